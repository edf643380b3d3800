// test_c_interface.cpp - the C interface against its C++ twins: over one
// table of specifications, each C function gives the twin's result byte
// for byte and prints nothing; and the C interface's own rules: a result
// that does not fit is refused whole at the exact boundary, a search goes
// on after one, a callback can stop the expansion, and the last status is
// the thread's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "osfile.h"
#include "osfile_public.h"
#include "osfile_trace.h"

using osfile_test::CaptureStream;
using osfile_test::EnvGuard;
using osfile_test::TempDir;

namespace {

std::vector<std::string> cxx_candidates(const std::string& spec, int* status) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  *status = OSFILE_expand_logicals(&list);
  std::vector<std::string> out;
  if (*status == OSFILE_NORMAL) {
    for (const OSFILE_FLIST* n = list; n != nullptr; n = n->next) out.emplace_back(n->fname);
  }
  OSFILE_free_flist(&list);
  return out;
}

std::vector<std::string> c_candidates(const std::string& spec, int* status) {
  std::vector<std::string> out;
  char cause[256];
  *status = OSFILEC_expand_each(
      spec.c_str(),
      [](const char* c, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(c);
        return 0;
      },
      &out, cause, sizeof cause);
  return out;
}

// The matches and statuses of a whole C search, as stream_all gives the
// streaming search's.
osfile_test::Streamed c_search(const std::string& spec) {
  osfile_test::Streamed run;
  OSFILEC_SEARCH* search = nullptr;
  if (OSFILEC_search_open(spec.c_str(), OSFILEC_SORT_AS_ENV, &search) != 0) return run;
  char match[OSFILEC_PATH_SIZE];
  for (int calls = 0; calls < 64; ++calls) {
    const int status = OSFILEC_search_next(search, match, sizeof match, nullptr);
    run.statuses.push_back(status);
    if (status == 0) run.matches.emplace_back(match);
    if (status != 0 && status != 4) break;
  }
  OSFILEC_search_close(search);
  return run;
}

// What f printed on standard output while it ran.
template <class F>
std::string printed_by(F&& f) {
  CaptureStream out(stdout);
  f();
  return out.text();
}

struct Fixture {
  TempDir tmp;
  EnvGuard env;
  Fixture() {
    tmp.mkdir("d1");
    tmp.mkdir("d2/sub");
    tmp.mkdir("d1/isdir.txt");  // a directory named like the file
    for (const char* f : {"d1/a.txt", "d2/a.txt", "d2/b.txt", "d2/isdir.txt", "d2/sub/c.dat"}) {
      tmp.touch(f, f);
    }
    env.set("TWIN", tmp / "d1" + " " + tmp / "d2");
    env.set("NESTED", "TWIN:sub TWIN:");
    env.set("EMPTYL", "");
    env.set("CYCA", "CYCB:");
    env.set("CYCB", "CYCA:");
    env.unset("NOPE");
    env.unset("nope");
  }
};

const char* const kSpecs[] = {
    "TWIN:a.txt", "TWIN:b.txt", "TWIN:none",  "TWIN:isdir.txt", "NESTED:c.dat", "NESTED:",
    "plain/path", "NOPE:x",     "EMPTYL:x",   "CYCA:x",         "TWIN:*.txt",   "NESTED:*",
    "TWIN:*.no",  ":leading",   "TWIN:[ab]*", "TWIN:",
};

}  // namespace

// Catches a C function whose result, status or chosen file differs from
// its C++ twin's, or that prints on standard output.
TEST(CInterface, SameResultsAsTheTwins) {
  Fixture f;
  for (const char* spec : kSpecs) {
    SCOPED_TRACE(spec);
    char cxx[OSFILE_RESULT_SIZE], c[OSFILEC_PATH_SIZE];
    // name and file: the same text; a failure of the twin (11) is the C
    // function's failure, more precisely said.
    int twin = OSFILE_stretch_name(spec, cxx);
    int status;
    EXPECT_EQ(printed_by([&] { status = OSFILEC_name(spec, c, sizeof c, nullptr); }), "");
    EXPECT_EQ(status == 0, twin == 0);
    if (twin == 0) {
      EXPECT_STREQ(c, cxx);
    }
    int expanded;
    cxx_candidates(spec, &expanded);
    if (twin != 0) {
      EXPECT_EQ(status, expanded);
    }

    cxx[0] = '\0';
    twin = OSFILE_stretch_file(spec, cxx);
    EXPECT_EQ(printed_by([&] { status = OSFILEC_file(spec, c, sizeof c, nullptr); }), "");
    EXPECT_EQ(status == 0, twin == 0);
    if (twin == 0) {
      EXPECT_STREQ(c, cxx);
    }
    if (twin != 0) {
      EXPECT_EQ(status, expanded == 0 ? OSFILE_FILE_NOT_FOUND : expanded);
    }

    // open: the same file (the same inode), the same errno when none opens.
    errno = 0;
    FILE* twin_stream = OSFILE_stretch_fopen(spec, "r");
    const int twin_errno = errno;
    FILE* stream = nullptr;
    EXPECT_EQ(printed_by([&] { status = OSFILEC_open(spec, "r", &stream, c, sizeof c, nullptr); }),
              "");
    EXPECT_EQ(stream != nullptr, twin_stream != nullptr);
    if (stream != nullptr && twin_stream != nullptr) {
      struct stat a, b, byname;
      ASSERT_EQ(fstat(fileno(stream), &a), 0);
      ASSERT_EQ(fstat(fileno(twin_stream), &b), 0);
      ASSERT_EQ(stat(c, &byname), 0);
      EXPECT_EQ(a.st_ino, b.st_ino);
      EXPECT_EQ(a.st_ino, byname.st_ino);
      EXPECT_EQ(status, 0);
    } else if (expanded == 0) {
      EXPECT_EQ(status, OSFILE_FILE_NOT_FOUND);
      EXPECT_EQ(errno, twin_errno);
    }
    if (stream != nullptr) fclose(stream);
    if (twin_stream != nullptr) fclose(twin_stream);

    // expand, both forms.
    int c_status;
    const std::vector<std::string> want = cxx_candidates(spec, &expanded);
    EXPECT_EQ(c_candidates(spec, &c_status), want);
    EXPECT_EQ(c_status, expanded);
    char buffer[8192];
    char* strings[64];
    size_t found = 0, needed = 0;
    c_status =
        OSFILEC_expand(spec, buffer, sizeof buffer, strings, 64, &found, &needed, nullptr, 0);
    EXPECT_EQ(c_status, expanded);
    ASSERT_EQ(found, want.size());
    for (size_t i = 0; i < found && c_status == 0; ++i) EXPECT_EQ(strings[i], want[i]);

    // The cause, as the quiet expansion gives it.
    char cause[512], twin_cause[512];
    OSFILE_explain_failure(spec, twin_cause, sizeof twin_cause);
    char each_cause[512];
    OSFILEC_expand_each(
        spec, [](const char*, void*) { return 0; }, nullptr, each_cause, sizeof each_cause);
    EXPECT_EQ(OSFILEC_explain_failure(spec, cause, sizeof cause), expanded != 0 ? 1 : 0);
    EXPECT_STREQ(cause, twin_cause);
    EXPECT_STREQ(each_cause, twin_cause);

    // search: the streaming search's matches and statuses, quietly.
    osfile_test::Streamed got;
    EXPECT_EQ(printed_by([&] { got = c_search(spec); }), "");
    const osfile_test::Streamed twin_run = osfile_test::stream_all(spec);
    EXPECT_EQ(got.matches, twin_run.matches);
    EXPECT_EQ(got.statuses, twin_run.statuses);
  }
}

// Catches a result cut to fit, one refused that fits, a needed size that
// is off by one, and a search that stops, or repeats, after a match too
// long for the caller's buffer.
TEST(CInterface, AResultThatDoesNotFitIsRefusedWhole) {
  Fixture f;
  const std::string a = f.tmp / "d1/a.txt";
  char out[OSFILEC_PATH_SIZE];
  size_t needed = 0;
  memset(out, '#', sizeof out);
  EXPECT_EQ(OSFILEC_name("TWIN:a.txt", out, a.size(), &needed), OSFILEC_TOO_SMALL);
  EXPECT_EQ(needed, a.size() + 1);
  EXPECT_STREQ(out, "");
  for (size_t i = 1; i < sizeof out; ++i) ASSERT_EQ(out[i], '#') << i;
  EXPECT_EQ(OSFILEC_last_status(), OSFILEC_TOO_SMALL);
  EXPECT_EQ(OSFILEC_name("TWIN:a.txt", out, a.size() + 1, &needed), 0);
  EXPECT_EQ(out, a);
  EXPECT_EQ(OSFILEC_last_status(), 0);
  EXPECT_EQ(OSFILEC_file("TWIN:a.txt", out, 0, &needed), OSFILEC_TOO_SMALL);
  EXPECT_EQ(OSFILEC_file("TWIN:a.txt", out, a.size() + 1, nullptr), 0);

  // open keeps the stream when only its path does not fit.
  FILE* stream = nullptr;
  EXPECT_EQ(OSFILEC_open("TWIN:a.txt", "r", &stream, out, 4, &needed), OSFILEC_TOO_SMALL);
  EXPECT_EQ(needed, a.size() + 1);
  ASSERT_NE(stream, nullptr);
  fclose(stream);
  EXPECT_EQ(OSFILEC_open("TWIN:isdir.txt", "r", &stream, out, sizeof out, nullptr), 0);
  EXPECT_EQ(out, f.tmp / "d2/isdir.txt");
  fclose(stream);

  // expand: too few strings or too few bytes, at the boundary.
  char buffer[4096];
  char* strings[2];
  size_t found = 0;
  const size_t bytes = (f.tmp / "d1/x").size() + 1 + (f.tmp / "d2/x").size() + 1;
  EXPECT_EQ(
      OSFILEC_expand("TWIN:x", buffer, sizeof buffer, strings, 1, &found, &needed, nullptr, 0),
      OSFILEC_TOO_SMALL);
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(needed, bytes);
  EXPECT_EQ(OSFILEC_expand("TWIN:x", buffer, bytes - 1, strings, 2, &found, &needed, nullptr, 0),
            OSFILEC_TOO_SMALL);
  EXPECT_EQ(OSFILEC_expand("TWIN:x", buffer, bytes, strings, 2, &found, &needed, nullptr, 0), 0);
  EXPECT_EQ(strings[1], f.tmp / "d2/x");

  // The search: the match that does not fit is passed over.
  f.env.set("TARQ_SORT_FILES", "");
  OSFILEC_SEARCH* search = nullptr;
  ASSERT_EQ(OSFILEC_search_open("TWIN:*.txt", OSFILEC_SORT_AS_ENV, &search), 0);
  EXPECT_EQ(OSFILEC_search_next(search, out, 5, &needed), OSFILEC_TOO_SMALL);
  EXPECT_EQ(needed, a.size() + 1);
  ASSERT_EQ(OSFILEC_search_next(search, out, sizeof out, nullptr), 0);
  EXPECT_EQ(out, f.tmp / "d1/isdir.txt");
  OSFILEC_search_close(search);
  OSFILEC_search_close(nullptr);
  EXPECT_EQ(OSFILEC_search_open("", OSFILEC_SORT, &search), OSFILE_EMPTY_FILESPEC);
  EXPECT_EQ(search, nullptr);
}

// Catches a callback's stop that is not reported or goes on, a check of a
// logical that differs from the C++ one, a listing that offers what does
// not work, and status texts and versions that are not the library's.
TEST(CInterface, CallbacksChecksAndTexts) {
  Fixture f;
  int calls = 0;
  EXPECT_EQ(OSFILEC_expand_each(
                "TWIN:x",
                [](const char*, void* data) {
                  ++*static_cast<int*>(data);
                  return 1;
                },
                &calls, nullptr, 0),
            OSFILEC_STOPPED);
  EXPECT_EQ(calls, 1);

  char line[256], cause[256], twin_line[256], twin_cause[256];
  size_t needed = 0, directories = 0, existing = 0;
  for (const char* name : {"TWIN", "NESTED", "EMPTYL", "CYCA", "NOPE"}) {
    OSFILE_LOGICAL_CHECK check;
    const int twin = OSFILE_check_logical(name, twin_line, sizeof twin_line, twin_cause,
                                          sizeof twin_cause, &check);
    EXPECT_EQ(OSFILEC_check_logical(name, line, sizeof line, &needed, cause, sizeof cause,
                                    &directories, &existing),
              twin)
        << name;
    EXPECT_STREQ(line, twin_line) << name;
    EXPECT_STREQ(cause, twin_cause) << name;
    EXPECT_EQ(directories, check.directories) << name;
    EXPECT_EQ(existing, check.existing) << name;
    EXPECT_EQ(needed, check.line_length + 1) << name;
  }
  EXPECT_EQ(OSFILEC_check_logical("TWIN", line, 3, &needed, nullptr, 0, nullptr, nullptr),
            OSFILEC_TOO_SMALL);
  EXPECT_STREQ(line, "");

  std::vector<std::string> names;
  EXPECT_EQ(OSFILEC_logicals(
                [](const char* name, void* data) {
                  static_cast<std::vector<std::string>*>(data)->emplace_back(name);
                  return 0;
                },
                &names),
            0);
  for (const char* works : {"NESTED", "TWIN"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), works), names.end()) << works;
  }
  for (const char* fails : {"EMPTYL", "CYCA", "CYCB"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), fails), names.end()) << fails;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  // A name longer than a logical's may be is passed over without a
  // lookup; one at the limit is judged as any other.
  const std::string at_limit(OSFILE_NAME_MAX, 'L'), past = at_limit + "L";
  f.env.set(at_limit, f.tmp / "d1");
  f.env.set(past, f.tmp / "d1");
  names.clear();
  OSFILEC_logicals(
      [](const char* name, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return 0;
      },
      &names);
  EXPECT_NE(std::find(names.begin(), names.end(), at_limit), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), past), names.end());
  EXPECT_EQ(OSFILEC_check_logical(past.c_str(), line, sizeof line, nullptr, cause, sizeof cause,
                                  nullptr, nullptr),
            2);
  EXPECT_EQ(
      OSFILEC_check_logical(at_limit.c_str(), nullptr, 0, &needed, nullptr, 0, nullptr, nullptr),
      OSFILEC_TOO_SMALL);

  EXPECT_STREQ(OSFILEC_status_text(6), OSFILE_perror(6));
  EXPECT_STREQ(OSFILEC_status_text(OSFILEC_TOO_SMALL), "Result buffer too small");
  EXPECT_STREQ(OSFILEC_status_text(99), "OSFILE status 99");
  EXPECT_STREQ(OSFILEC_version(), OSFILE_version());
  EXPECT_STREQ(OSFILEC_path_state((f.tmp / "d1").c_str()), "directory");
}

// Catches a last status shared between threads.
TEST(CInterface, LastStatusIsPerThread) {
  Fixture f;
  char out[8];
  EXPECT_EQ(OSFILEC_name("NOPE:x", out, sizeof out, nullptr), OSFILE_BAD_LOGICAL);
  int other = -1;
  std::thread t([&] {
    OSFILEC_name("plain", out, sizeof out, nullptr);
    other = OSFILEC_last_status();
  });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(OSFILEC_last_status(), OSFILE_BAD_LOGICAL);
}

// Catches a sort request the search ignores, or one that reads the
// environment instead; and a glob that differs from OSFILE_glob, prints,
// or hands a failure out as nothing matched.
TEST(CInterface, SortAndGlob) {
  Fixture f;
  for (int i = 0; i < 40; ++i) f.tmp.touch("d2/m" + std::to_string(i) + ".s");
  f.env.unset("TARQ_SORT_FILES");
  const auto all = [](const char* spec, int sort) {
    std::vector<std::string> out;
    OSFILEC_SEARCH* search = nullptr;
    EXPECT_EQ(OSFILEC_search_open(spec, sort, &search), 0);
    char match[OSFILEC_PATH_SIZE];
    while (OSFILEC_search_next(search, match, sizeof match, nullptr) == 0) out.emplace_back(match);
    OSFILEC_search_close(search);
    return out;
  };
  std::vector<std::string> sorted = all("TWIN:m*.s", OSFILEC_SORT);
  ASSERT_EQ(sorted.size(), 40u);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  f.env.set("TARQ_SORT_FILES", "");
  EXPECT_EQ(all("TWIN:m*.s", OSFILEC_SORT_AS_ENV), sorted);
  std::vector<std::string> unsorted = all("TWIN:m*.s", OSFILEC_SORT_NONE);
  std::vector<std::string> resorted = unsorted;
  std::sort(resorted.begin(), resorted.end());
  EXPECT_EQ(resorted, sorted);
  // glob leaves the directory's order alone: as readdir gives it, unsorted.
  std::vector<std::string> cxx;
  OSFILE_glob(f.tmp / "d2/m*.s", cxx);
  std::vector<std::string> c;
  int status;
  EXPECT_EQ(printed_by([&] {
              status = OSFILEC_glob((f.tmp / "d2/m*.s").c_str(),
                                    [](const char* m, void* data) {
                                      static_cast<std::vector<std::string>*>(data)->emplace_back(m);
                                      return 0;
                                    },
                                    &c);
            }),
            "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c, cxx);
  std::string deep;
  while (deep.size() < 5000) deep += "/*";
  EXPECT_EQ(OSFILEC_glob(
                deep.c_str(), [](const char*, void*) { return 0; }, nullptr),
            OSFILE_SEARCH_ERROR);
  EXPECT_EQ(OSFILEC_glob((f.tmp / "none*").c_str(), [](const char*, void*) { return 1; }, nullptr),
            0);
}
