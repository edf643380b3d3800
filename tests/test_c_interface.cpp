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
#include <functional>
#include <new>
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

// Catches a C function that sets OSFILE_errno, as its loud twin does: each
// call on every specification (the empty one too), failing or not.
TEST(CInterface, LeavesOsfileErrnoAlone) {
  Fixture f;
  FILE* sink = tmpfile();
  ASSERT_NE(sink, nullptr);
  const auto nothing = [](const char*, void*) { return 0; };
  std::vector<const char*> specs(std::begin(kSpecs), std::end(kSpecs));
  specs.push_back("");
  for (const char* spec : specs) {
    char out[OSFILEC_PATH_SIZE], cause[256], buffer[8192];
    char* strings[64];
    size_t found = 0;
    FILE* stream = nullptr;
    OSFILEC_SEARCH* search = nullptr;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"name", [&] { OSFILEC_name(spec, out, sizeof out, nullptr); }},
        {"file", [&] { OSFILEC_file(spec, out, sizeof out, nullptr); }},
        {"open",
         [&] {
           if (OSFILEC_open(spec, "r", &stream, out, sizeof out, nullptr) == 0) fclose(stream);
         }},
        {"expand",
         [&] {
           OSFILEC_expand(spec, buffer, sizeof buffer, strings, 64, &found, nullptr, nullptr, 0);
         }},
        {"expand_each", [&] { OSFILEC_expand_each(spec, nothing, nullptr, cause, sizeof cause); }},
        {"glob", [&] { OSFILEC_glob(spec, nothing, nullptr); }},
        {"glob_each",
         [&] { OSFILEC_glob_each(spec, OSFILEC_SORT, nothing, nullptr, cause, sizeof cause); }},
        {"search",
         [&] {
           if (OSFILEC_search_open(spec, OSFILEC_SORT_AS_ENV, &search) != 0) return;
           while (OSFILEC_search_next(search, out, sizeof out, nullptr) == 0) {
           }
           OSFILEC_search_cause(search, cause, sizeof cause);
           OSFILEC_search_close(search);
         }},
        {"explain", [&] { OSFILEC_explain(spec, sink); }},
        {"explain_failure", [&] { OSFILEC_explain_failure(spec, cause, sizeof cause); }},
        {"check_logical",
         [&] {
           size_t directories = 0, existing = 0;
           OSFILEC_check_logical(spec, out, sizeof out, nullptr, cause, sizeof cause, &directories,
                                 &existing);
         }},
        {"logicals", [&] { OSFILEC_logicals(nothing, nullptr); }},
    };
    for (const auto& call : calls) {
      OSFILE_errno = 77;
      call.second();
      EXPECT_EQ(OSFILE_errno, 77) << call.first << " " << spec;
    }
  }
  fclose(sink);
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
  // A failed expansion leaves "" in the path, whatever the buffer held.
  memset(out, '#', sizeof out);
  EXPECT_EQ(OSFILEC_open("NOPE:x", "r", &stream, out, sizeof out, nullptr), OSFILEC_BAD_LOGICAL);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(stream, nullptr);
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

  // The search: the match that does not fit stays the next one.
  f.env.set("TARQ_SORT_FILES", "");
  OSFILEC_SEARCH* search = nullptr;
  ASSERT_EQ(OSFILEC_search_open("TWIN:*.txt", OSFILEC_SORT_AS_ENV, &search), 0);
  EXPECT_EQ(OSFILEC_search_next(search, out, 5, &needed), OSFILEC_TOO_SMALL);
  EXPECT_EQ(needed, a.size() + 1);
  ASSERT_EQ(OSFILEC_search_next(search, out, sizeof out, nullptr), 0);
  EXPECT_EQ(out, a);
  ASSERT_EQ(OSFILEC_search_next(search, out, sizeof out, nullptr), 0);
  EXPECT_EQ(out, f.tmp / "d1/isdir.txt");
  OSFILEC_search_close(search);
  OSFILEC_search_close(nullptr);
  EXPECT_EQ(OSFILEC_search_open("", OSFILEC_SORT, &search), OSFILE_EMPTY_FILESPEC);
  EXPECT_EQ(search, nullptr);
}

// Catches a C call that takes "" for a specification (OSFILEC_name gave 0
// and "", OSFILEC_expand one candidate, OSFILEC_open 6 with errno 0): each
// refuses it with 1 and writes nothing, as OSFILEC_search_open does.
TEST(CInterface, EveryCallRefusesAnEmptySpec) {
  Fixture f;
  char out[64];
  size_t needed = 77, found = 77;
  char* strings[2] = {nullptr, nullptr};
  FILE* stream = reinterpret_cast<FILE*>(&found);
  OSFILEC_SEARCH* search = reinterpret_cast<OSFILEC_SEARCH*>(&found);
  int called = 0;
  const auto each = [](const char*, void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  FILE* explained = tmpfile();
  ASSERT_NE(explained, nullptr);
  const struct {
    const char* call;
    std::function<int()> run;
    int status;  // what it returns: the status, or explain's verdict
  } cases[] = {
      {"name", [&] { return OSFILEC_name("", out, sizeof out, &needed); }, 1},
      {"file", [&] { return OSFILEC_file("", out, sizeof out, &needed); }, 1},
      {"open", [&] { return OSFILEC_open("", "w", &stream, out, sizeof out, &needed); }, 1},
      {"expand",
       [&] {
         return OSFILEC_expand("", out, sizeof out, strings, 2, &found, &needed, out, sizeof out);
       },
       1},
      {"expand_each", [&] { return OSFILEC_expand_each("", each, &called, out, sizeof out); }, 1},
      {"search_open", [&] { return OSFILEC_search_open("", OSFILEC_SORT, &search); }, 1},
      {"explain", [&] { return OSFILEC_explain("", explained); }, 2},
      {"explain_failure", [&] { return OSFILEC_explain_failure("", out, sizeof out); }, 1},
  };
  for (const auto& c : cases) {
    memset(out, '#', sizeof out);
    errno = 0;
    EXPECT_EQ(c.run(), c.status) << c.call;
    EXPECT_EQ(OSFILEC_last_status(), OSFILEC_EMPTY_FILESPEC) << c.call;
    for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(out[i], '#') << c.call << " wrote " << i;
  }
  EXPECT_EQ(needed, 77u);
  EXPECT_EQ(found, 77u);
  EXPECT_EQ(strings[0], nullptr);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(search, nullptr);
  EXPECT_EQ(ftell(explained), 0) << "explain wrote to the stream";
  fclose(explained);
}

// Catches the C search's loops as users write them going wrong: the
// header's loop, a loop that grows its buffer to *needed and calls again
// (which lost the match that did not fit), and one that waits for 5 alone
// (which never ended where nothing matched, searching the disk on every
// call). Each must hand out every match once, in the order of the
// streaming search, and end.
TEST(CInterface, SearchLoopsAsUsersWriteThem) {
  Fixture f;
  f.env.set("TARQ_SORT_FILES", "");
  enum Loop { kHeaders, kGrowAndRetry, kUntilTheEnd };
  const struct {
    const char* spec;
    std::vector<std::string> want;
    int last;  // the header's loop's last status
  } cases[] = {
      {"TWIN:*.txt", {"d1/a.txt", "d1/isdir.txt", "d2/a.txt", "d2/b.txt", "d2/isdir.txt"}, 5},
      {"TWIN:b*", {"d2/b.txt"}, 5},
      {"TWIN:*.no", {}, 6},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(f.tmp / w);
    for (Loop loop : {kHeaders, kGrowAndRetry, kUntilTheEnd}) {
      OSFILEC_SEARCH* s = nullptr;
      ASSERT_EQ(OSFILEC_search_open(c.spec, OSFILEC_SORT_AS_ENV, &s), OSFILEC_OK);
      std::vector<std::string> got;
      std::vector<char> m(loop == kGrowAndRetry ? 1 : OSFILEC_PATH_SIZE);
      int st;
      int calls = 0;
      for (;;) {
        size_t needed = 0;
        st = OSFILEC_search_next(s, m.data(), m.size(), &needed);
        ASSERT_LT(++calls, 100) << c.spec << " loop " << loop << ": it never ends";
        if (st == OSFILEC_OK) {
          got.emplace_back(m.data());
        } else if (loop == kGrowAndRetry && st == OSFILEC_TOO_SMALL) {
          m.resize(needed);
        } else if (loop != kUntilTheEnd || st == OSFILEC_NO_MORE_FILES) {
          break;
        }
      }
      EXPECT_EQ(got, want) << c.spec << " loop " << loop;
      EXPECT_EQ(st, loop == kUntilTheEnd ? OSFILEC_NO_MORE_FILES : c.last)
          << c.spec << " loop " << loop;
      // The end stays the end.
      EXPECT_EQ(OSFILEC_search_next(s, m.data(), m.size(), nullptr), OSFILEC_NO_MORE_FILES);
      OSFILEC_search_close(s);
    }
  }
}

// Catches a listing that reads past an environment entry without '='
// (execve allows one), offers the empty name of one that begins with it,
// or offers a name the environment holds twice, twice: in a child, whose
// environment is set to exactly such entries.
TEST(CInterface, LogicalsOfAnOddEnvironment) {
  TempDir tmp;
  const std::string dir = tmp.mkdir("d");
  const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    std::vector<std::string> entries = {"NOEQUALS",           "=" + dir,
                                        "TWICE=" + dir,       "ONE=" + dir,
                                        "TWICE=/nonexistent", "GONE=/nonexistent"};
    std::vector<char*> env;
    for (std::string& e : entries) env.push_back(&e[0]);
    env.push_back(nullptr);
    environ = env.data();
    std::vector<std::string> names;
    const int status = OSFILEC_logicals(
        [](const char* name, void* data) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(name);
          return 0;
        },
        &names);
    for (const std::string& name : names) printf("%s\n", name.c_str());
    return status;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ONE\nTWICE\n");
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

// Catches a cause buffer of one byte, or one byte short, that is left
// untouched, not cut, or cut without saying so: every size from none to
// room to spare, for a logical that fails and one that works.
TEST(CInterface, CheckLogicalCutsTheCauseToFit) {
  Fixture f;
  char full[256];
  OSFILE_LOGICAL_CHECK check;
  ASSERT_EQ(OSFILE_check_logical("CYCA", nullptr, 0, full, sizeof full, &check), 2);
  const std::string why = full;
  ASSERT_GT(why.size(), 2u);
  for (size_t size : {size_t{1}, size_t{2}, why.size(), why.size() + 1, why.size() + 2}) {
    std::string cause(size + 1, 'X');
    EXPECT_EQ(OSFILEC_check_logical("CYCA", nullptr, 0, nullptr, &cause[0], size, nullptr, nullptr),
              OSFILEC_TOO_SMALL)  // no room for the line
        << size;
    EXPECT_EQ(cause.c_str(), why.substr(0, size - 1)) << size;
    EXPECT_EQ(cause[size], 'X') << size;  // nothing past the size given
    char line[256];
    EXPECT_EQ(OSFILEC_check_logical("CYCA", line, sizeof line, nullptr, &cause[0], size, nullptr,
                                    nullptr),
              2)
        << size;
    EXPECT_EQ(OSFILEC_last_status(), size > why.size() ? OSFILE_BAD_LOGICAL : OSFILEC_TOO_SMALL)
        << size;
    // A logical that works leaves "" whatever the room.
    cause.assign(size + 1, 'X');
    EXPECT_EQ(OSFILEC_check_logical("TWIN", line, sizeof line, nullptr, &cause[0], size, nullptr,
                                    nullptr),
              0)
        << size;
    EXPECT_EQ(cause[0], '\0') << size;
    EXPECT_EQ(OSFILEC_last_status(), 0) << size;
  }
  // No cause asked for (none, or no room given): nothing is cut, and the
  // last status is the expansion's.
  char untouched = 'X', line[256];
  for (char* cause : {static_cast<char*>(nullptr), &untouched}) {
    EXPECT_EQ(OSFILEC_check_logical("CYCA", line, sizeof line, nullptr, cause, 0, nullptr, nullptr),
              2);
    EXPECT_EQ(OSFILEC_last_status(), OSFILE_BAD_LOGICAL);
  }
  EXPECT_EQ(untouched, 'X');
  // A line of one byte holds "" of a name that names no logical, whose
  // counts are 0.
  char one = 'X';
  size_t needed = 9, directories = 9, existing = 9;
  EXPECT_EQ(OSFILEC_check_logical("A:B", &one, 1, &needed, nullptr, 0, &directories, &existing), 2);
  EXPECT_EQ(OSFILEC_last_status(), OSFILEC_BAD_LOGICAL) << "a name holding ':' names no logical";
  EXPECT_EQ(one, '\0');
  EXPECT_EQ(needed, 1u);
  EXPECT_EQ(directories, 0u);
  EXPECT_EQ(existing, 0u);
  // And the C++ check cuts a line to one byte itself.
  one = 'X';
  EXPECT_EQ(OSFILE_check_logical("TWIN", &one, 1, nullptr, 0, &check), 0);
  EXPECT_EQ(one, '\0');
  EXPECT_GT(check.line_length, 0u);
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

// Catches a last status that holds a verdict (whose text then names
// another failure), or that a text lookup resets.
TEST(CInterface, LastStatusIsAStatusNeverAVerdict) {
  Fixture f;
  FILE* sink = tmpfile();
  char cause[256], tiny[4], line[256];
  const struct {
    const char* what;
    int verdict;  // what the call returns
    int last;     // the status it leaves
  } cases[] = {
      {"explain NOPE:x", OSFILEC_explain("NOPE:x", sink), OSFILE_BAD_LOGICAL},
      {"explain EMPTYL:x", OSFILEC_explain("EMPTYL:x", sink), OSFILE_NO_PATH},
      {"explain TWIN:a.txt", OSFILEC_explain("TWIN:a.txt", sink), OSFILEC_OK},
      {"explain deep", OSFILEC_explain(("/*" + std::string(600, '/')).c_str(), sink),
       OSFILE_SEARCH_ERROR},
      {"explain_failure NOPE:x", OSFILEC_explain_failure("NOPE:x", cause, sizeof cause),
       OSFILE_BAD_LOGICAL},
      {"explain_failure cut", OSFILEC_explain_failure("NOPE:x", tiny, sizeof tiny),
       OSFILEC_TOO_SMALL},
      {"explain_failure TWIN:x", OSFILEC_explain_failure("TWIN:x", cause, sizeof cause),
       OSFILEC_OK},
      {"check NOPE",
       OSFILEC_check_logical("NOPE", line, sizeof line, nullptr, cause, sizeof cause, nullptr,
                             nullptr),
       OSFILE_BAD_LOGICAL},
      {"check a:b",
       OSFILEC_check_logical("a:b", line, sizeof line, nullptr, cause, sizeof cause, nullptr,
                             nullptr),
       OSFILE_BAD_LOGICAL},
      {"check TWIN",
       OSFILEC_check_logical("TWIN", line, sizeof line, nullptr, cause, sizeof cause, nullptr,
                             nullptr),
       OSFILEC_OK},
  };
  fclose(sink);
  const int verdicts[] = {2, 2, 0, 2, 1, 1, 0, 2, 2, 0};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].verdict, verdicts[i]) << cases[i].what;
  }
  // Each call's own last status, read right after it.
  const auto last_after = [](const std::function<void()>& call) {
    call();
    return OSFILEC_last_status();
  };
  FILE* s = tmpfile();
  EXPECT_EQ(last_after([&] { OSFILEC_explain("NOPE:x", s); }), OSFILE_BAD_LOGICAL);
  EXPECT_EQ(last_after([&] { OSFILEC_explain("EMPTYL:x", s); }), OSFILE_NO_PATH);
  EXPECT_EQ(last_after([&] { OSFILEC_explain("TWIN:a.txt", s); }), OSFILEC_OK);
  EXPECT_EQ(last_after([&] { OSFILEC_explain(("/*" + std::string(600, '/')).c_str(), s); }),
            OSFILE_SEARCH_ERROR);
  fclose(s);
  EXPECT_EQ(last_after([&] { OSFILEC_explain_failure("NOPE:x", cause, sizeof cause); }),
            OSFILE_BAD_LOGICAL);
  EXPECT_EQ(last_after([&] { OSFILEC_explain_failure("NOPE:x", tiny, sizeof tiny); }),
            OSFILEC_TOO_SMALL);
  EXPECT_EQ(last_after([&] { OSFILEC_explain_failure("TWIN:x", cause, sizeof cause); }),
            OSFILEC_OK);
  EXPECT_EQ(last_after([&] {
              OSFILEC_check_logical("NOPE", line, sizeof line, nullptr, cause, sizeof cause,
                                    nullptr, nullptr);
            }),
            OSFILE_BAD_LOGICAL);
  EXPECT_EQ(last_after([&] {
              OSFILEC_check_logical("TWIN", line, sizeof line, nullptr, tiny, sizeof tiny, nullptr,
                                    nullptr);
            }),
            OSFILEC_OK);  // a cause of a logical that works is "": it fits
  EXPECT_EQ(last_after([&] {
              OSFILEC_check_logical("NOPE", line, sizeof line, nullptr, tiny, sizeof tiny, nullptr,
                                    nullptr);
            }),
            OSFILEC_TOO_SMALL);
  EXPECT_EQ(last_after([&] {
              OSFILEC_check_logical("TWIN", line, 3, nullptr, nullptr, 0, nullptr, nullptr);
            }),
            OSFILEC_TOO_SMALL);
  // The text names what was found, and asking for it changes nothing.
  OSFILEC_explain_failure("NOPE:x", cause, sizeof cause);
  EXPECT_STREQ(OSFILEC_status_text(OSFILEC_last_status()), "Filespec contains undefined logical");
  EXPECT_EQ(OSFILEC_last_status(), OSFILE_BAD_LOGICAL);
  // The one table: the package's texts, and those past the suite's table.
  for (int code = 0; code <= 10; ++code)
    EXPECT_STREQ(OSFILEC_status_text(code), OSFILE_perror(code));
  EXPECT_STREQ(OSFILEC_status_text(11), "Logical expansion failed");
  EXPECT_STREQ(OSFILEC_status_text(12), "Result buffer too small");
  EXPECT_STREQ(OSFILEC_status_text(13), "Stopped by the caller");
  EXPECT_STREQ(OSFILEC_status_text(14), "OSFILE status 14");
}

namespace {

struct Thrown {
  int at;
};

}  // namespace

// Catches a callback's exception that leaks what the call held (the
// sanitizer build's leak check), leaves the last status unset, or comes
// out as another exception.
TEST(CInterface, ACallbackThatThrowsPassesThrough) {
  Fixture f;
  const auto thrower = [](const char*, void* data) -> int {
    throw Thrown{++*static_cast<int*>(data)};
  };
  const auto bad_alloc = [](const char*, void*) -> int { throw std::bad_alloc(); };
  const struct {
    const char* what;
    std::function<int(int (*)(const char*, void*), void*)> call;
  } cases[] = {
      {"expand_each",
       [](int (*each)(const char*, void*), void* data) {
         return OSFILEC_expand_each("TWIN:a.txt", each, data, nullptr, 0);
       }},
      {"glob", [&](int (*each)(const char*, void*),
                   void* data) { return OSFILEC_glob((f.tmp / "d2/*.txt").c_str(), each, data); }},
      {"glob_each",
       [&](int (*each)(const char*, void*), void* data) {
         return OSFILEC_glob_each((f.tmp / "d2/*.txt").c_str(), OSFILEC_SORT, each, data, nullptr,
                                  0);
       }},
      {"logicals",
       [](int (*each)(const char*, void*), void* data) { return OSFILEC_logicals(each, data); }},
  };
  for (const auto& c : cases) {
    int calls = 0;
    OSFILEC_name("TWIN:x", nullptr, 0, nullptr);  // a last status to overwrite
    try {
      c.call(thrower, &calls);
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const Thrown& t) {
      EXPECT_EQ(t.at, 1) << c.what;
    }
    EXPECT_EQ(calls, 1) << c.what;
    EXPECT_EQ(OSFILEC_last_status(), OSFILEC_STOPPED) << c.what;
    // The callback's own allocation failure is its own, not the library's
    // stop: it passes through too.
    EXPECT_THROW(c.call(bad_alloc, nullptr), std::bad_alloc) << c.what;
  }
}

// Catches a guard on a caller's buffer that writes into one of 0 bytes,
// leaves anything but "" in one of 1, or refuses a result that fits
// exactly: every buffer of the C interface and of the quiet C++ calls.
TEST(CInterface, BuffersOfZeroOneAndExactlyTheSize) {
  Fixture f;
  const std::string a = f.tmp / "d1/a.txt";
  constexpr char kCanary = '#';
  // call(buffer, size) returns the status; want is the whole result.
  const struct {
    const char* what;
    std::string want;
    int ok;  // the status when it fits
    std::function<int(char*, size_t)> call;
  } cases[] = {
      {"name", a, 0, [](char* b, size_t n) { return OSFILEC_name("TWIN:a.txt", b, n, nullptr); }},
      {"file", a, 0, [](char* b, size_t n) { return OSFILEC_file("TWIN:a.txt", b, n, nullptr); }},
      {"open path", a, 0,
       [](char* b, size_t n) {
         FILE* s = nullptr;
         const int st = OSFILEC_open("TWIN:a.txt", "r", &s, b, n, nullptr);
         if (s != nullptr) fclose(s);
         return st;
       }},
      {"expand buffer", a + '\0' + (f.tmp / "d2/a.txt"), 0,
       [](char* b, size_t n) {
         char* strings[2];
         size_t found = 0;
         return OSFILEC_expand("TWIN:a.txt", b, n, strings, 2, &found, nullptr, nullptr, 0);
       }},
      {"search_next", f.tmp / "d2/sub/c.dat", 0,
       [](char* b, size_t n) {
         OSFILEC_SEARCH* s = nullptr;
         OSFILEC_search_open("TWIN:sub/*.dat", OSFILEC_SORT, &s);
         const int st = OSFILEC_search_next(s, b, n, nullptr);
         OSFILEC_search_close(s);
         return st;
       }},
      {"search_batch", f.tmp / "d2/sub/c.dat", 0,
       [](char* b, size_t n) {
         OSFILEC_SEARCH* s = nullptr;
         OSFILEC_search_open("TWIN:sub/*.dat", OSFILEC_SORT, &s);
         size_t count = 0;
         const int st = OSFILEC_search_batch(s, b, n, &count, nullptr);
         OSFILEC_search_close(s);
         return st;
       }},
      {"check_logical line", "TWIN = \"" + f.tmp / "d1" + " " + f.tmp / "d2" + "\"", 0,
       [](char* b, size_t n) {
         return OSFILEC_check_logical("TWIN", b, n, nullptr, nullptr, 0, nullptr, nullptr);
       }},
      {"explain_failure cause", "logical NOPE is not defined (tried NOPE and nope)", 1,
       [](char* b, size_t n) { return OSFILEC_explain_failure("NOPE:x", b, n); }},
      {"expand_each cause", "logical NOPE is not defined (tried NOPE and nope)", OSFILE_BAD_LOGICAL,
       [](char* b, size_t n) {
         return OSFILEC_expand_each(
             "NOPE:x", [](const char*, void*) { return 0; }, nullptr, b, n);
       }},
      {"OSFILE_check_logical cause", "logical NOPE is not defined (tried NOPE and nope)", 2,
       [](char* b, size_t n) {
         OSFILE_LOGICAL_CHECK check;
         return OSFILE_check_logical("NOPE", nullptr, 0, b, n, &check);
       }},
      {"OSFILE_expand_quietly cause", "logical NOPE is not defined (tried NOPE and nope)",
       OSFILE_BAD_LOGICAL,
       [](char* b, size_t n) {
         osfile_test::List list({"NOPE:x"});
         return OSFILE_expand_quietly(list.top(), b, n);
       }},
  };
  for (const auto& c : cases) {
    const size_t exact = c.want.size() + 1;
    // The C interface refuses a result that does not fit whole; the
    // causes of the C++ calls are cut to fit. Either way: nothing past
    // size, "" in a byte, and the whole result in exactly its size.
    std::vector<char> buf(exact + 1, kCanary);
    c.call(buf.data(), 0);
    EXPECT_EQ(buf[0], kCanary) << c.what << ": a buffer of 0 bytes was written";
    c.call(buf.data(), 1);
    EXPECT_EQ(buf[0], '\0') << c.what;
    EXPECT_EQ(buf[1], kCanary) << c.what << ": a buffer of 1 byte was written past";
    std::fill(buf.begin(), buf.end(), kCanary);
    EXPECT_EQ(c.call(buf.data(), exact), c.ok) << c.what;
    EXPECT_EQ(std::string(buf.data(), exact - 1), c.want) << c.what;
    EXPECT_EQ(buf[exact - 1], '\0') << c.what;
    EXPECT_EQ(buf[exact], kCanary) << c.what << ": written past its size";
  }
  // The glob's cause, at the same three sizes.
  const std::string deep = "/*" + std::string(600, '/');
  const std::string why =
      "pattern too deep for the search stack (600 levels; at most 512): " + deep;
  std::vector<char> buf(why.size() + 2, kCanary);
  const auto nothing = [](const char*, void*) { return 0; };
  EXPECT_EQ(OSFILEC_glob_each(deep.c_str(), OSFILEC_SORT, nothing, nullptr, buf.data(), 0),
            OSFILE_SEARCH_ERROR);
  EXPECT_EQ(buf[0], kCanary);
  OSFILEC_glob_each(deep.c_str(), OSFILEC_SORT, nothing, nullptr, buf.data(), 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], kCanary);
  OSFILEC_glob_each(deep.c_str(), OSFILEC_SORT, nothing, nullptr, buf.data(), why.size() + 1);
  EXPECT_EQ(std::string(buf.data()), why);
  EXPECT_EQ(buf[why.size() + 1], kCanary);
}

// Catches a batch that loses, repeats or reorders a match, drops a
// failure that comes after some matches, loses a match that did not fit,
// or leaves a stale match in a buffer it hands nothing in: the batches of
// a search are its matches one by one.
TEST(CInterface, BatchesAreTheMatchesOneByOne) {
  Fixture f;
  for (int i = 0; i < 300; ++i) f.tmp.touch("d2/m" + std::to_string(i) + ".s");
  for (const size_t size : {size_t{64}, size_t{200}, size_t{4096}, size_t{65536}}) {
    OSFILEC_SEARCH* one = nullptr;
    OSFILEC_SEARCH* bulk = nullptr;
    ASSERT_EQ(OSFILEC_search_open("TWIN:*.s", OSFILEC_SORT, &one), 0);
    ASSERT_EQ(OSFILEC_search_open("TWIN:*.s", OSFILEC_SORT, &bulk), 0);
    std::vector<std::string> by_one, by_batch;
    char match[OSFILEC_PATH_SIZE];
    int st;
    size_t needed_one = 0;
    while ((st = OSFILEC_search_next(one, match, sizeof match, &needed_one)) == 0) {
      by_one.emplace_back(match);
      EXPECT_EQ(needed_one, by_one.back().size() + 1);
    }
    EXPECT_EQ(st, 5);
    EXPECT_EQ(needed_one, 0u);
    std::vector<char> buf(size);
    size_t count = 0, needed = 0, batches = 0;
    while ((st = OSFILEC_search_batch(bulk, buf.data(), buf.size(), &count, &needed)) == 0) {
      ++batches;
      for (const char* p = buf.data(); count-- > 0; p += strlen(p) + 1) by_batch.emplace_back(p);
    }
    EXPECT_EQ(st, 5) << size;
    EXPECT_STREQ(buf.data(), "") << size;  // not the last batch's first match
    EXPECT_EQ(needed, 0u) << size;         // nothing was too big
    EXPECT_EQ(by_batch, by_one) << size;
    if (size <= 4096) {
      EXPECT_GT(batches, 1u) << size;
    }
    EXPECT_LT(batches, by_one.size()) << size;
    OSFILEC_search_close(one);
    OSFILEC_search_close(bulk);
  }
  // A match that does not fit alone is refused and stays the next.
  OSFILEC_SEARCH* s = nullptr;
  ASSERT_EQ(OSFILEC_search_open("TWIN:sub/*.dat", OSFILEC_SORT, &s), 0);
  char small[8];
  size_t count = 9, needed = 0;
  EXPECT_EQ(OSFILEC_search_batch(s, small, sizeof small, &count, &needed), OSFILEC_TOO_SMALL);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(needed, (f.tmp / "d2/sub/c.dat").size() + 1);
  char match[OSFILEC_PATH_SIZE];
  EXPECT_EQ(OSFILEC_search_next(s, match, sizeof match, nullptr), 0);
  EXPECT_EQ(match, f.tmp / "d2/sub/c.dat");
  OSFILEC_search_close(s);
  // A refused pattern: 4 on its own, and its cause in explain's words.
  const std::string deep = "/*" + std::string(600, '/');
  ASSERT_EQ(OSFILEC_search_open(deep.c_str(), OSFILEC_SORT, &s), 0);
  std::vector<char> buf(4096, 'x');
  EXPECT_EQ(OSFILEC_search_batch(s, buf.data(), buf.size(), &count, nullptr), 4);
  EXPECT_EQ(buf[0], '\0');
  char cause[1024];
  EXPECT_EQ(OSFILEC_search_cause(s, cause, sizeof cause), 0);
  const std::string why =
      "pattern too deep for the search stack (600 levels; at most 512): " + deep;
  EXPECT_STREQ(cause, why.c_str());
  // Cut to fit, with the status that says so.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{9}, why.size(), why.size() + 1}) {
    std::vector<char> cut(size + 1, 'x');
    EXPECT_EQ(OSFILEC_search_cause(s, size == 0 ? nullptr : cut.data(), size),
              size > why.size() ? 0 : OSFILEC_TOO_SMALL)
        << size;
    if (size > 0) {
      EXPECT_EQ(std::string(cut.data()), why.substr(0, size - 1)) << size;
    }
    EXPECT_EQ(cut[size], 'x') << size;
  }
  OSFILEC_search_close(s);
}

// Catches a cause said to be cut when it fit, or whole when it was cut:
// the last status after OSFILEC_explain_failure at the cause's edge is
// the expansion's, or OSFILEC_TOO_SMALL one byte short; with no room,
// nothing was cut.
TEST(CInterface, ExplainFailureSaysWhenTheCauseWasCut) {
  Fixture f;
  f.env.unset("NOPE9");
  f.env.unset("nope9");
  char whole[256];
  ASSERT_EQ(OSFILEC_explain_failure("NOPE9:x", whole, sizeof whole), 1);
  const int failed = OSFILEC_last_status();
  ASSERT_EQ(failed, OSFILE_BAD_LOGICAL);
  const std::string cause = whole;
  ASSERT_FALSE(cause.empty());
  for (const size_t size : {size_t{1}, cause.size(), cause.size() + 1}) {
    std::vector<char> buf(size + 1, 'x');
    EXPECT_EQ(OSFILEC_explain_failure("NOPE9:x", buf.data(), size), 1) << size;
    EXPECT_EQ(OSFILEC_last_status(), size > cause.size() ? failed : OSFILEC_TOO_SMALL) << size;
    EXPECT_EQ(std::string(buf.data()), cause.substr(0, size - 1)) << size;
    EXPECT_EQ(buf[size], 'x') << size;
  }
  EXPECT_EQ(OSFILEC_explain_failure("NOPE9:x", nullptr, 0), 1);
  EXPECT_EQ(OSFILEC_last_status(), failed);
  // An expansion that works cuts nothing, whatever the room.
  char none[1] = {'x'};
  EXPECT_EQ(OSFILEC_explain_failure("TWIN:x", none, sizeof none), 0);
  EXPECT_EQ(OSFILEC_last_status(), 0);
  EXPECT_EQ(none[0], '\0');
}

// Catches a batch whose failure, held for the call after its matches,
// comes back again or as a stale match: a match too long to hand out
// between two that fit gives the first, then 4 alone, then the last.
TEST(CInterface, ABatchsHeldFailureComesOnce) {
  TempDir tmp;
  const std::string dir = osfile_test::make_long_match_dir(tmp);
  const std::string parent = dir.substr(0, dir.rfind('/'));
  tmp.mkdir(parent.substr(tmp.path().size() + 1) + "/0");
  tmp.touch(parent.substr(tmp.path().size() + 1) + "/0/s.dat");  // sorted first
  OSFILEC_SEARCH* s = nullptr;
  ASSERT_EQ(OSFILEC_search_open((parent + "/*/*.dat").c_str(), OSFILEC_SORT, &s), OSFILEC_OK);
  std::vector<char> buffer(size_t{1} << 16);
  std::vector<std::string> got;
  for (int i = 0; i < 6; ++i) {
    size_t count = 0;
    const int status = OSFILEC_search_batch(s, buffer.data(), buffer.size(), &count, nullptr);
    std::string step = std::to_string(status) + ":";
    for (const char* at = buffer.data(); count-- > 0; at += strlen(at) + 1) step += at;
    got.push_back(step);
    if (status == OSFILEC_NO_MORE_FILES) break;
  }
  OSFILEC_search_close(s);
  EXPECT_EQ(got, (std::vector<std::string>{"0:" + parent + "/0/s.dat", "4:", "0:" + dir + "/s.dat",
                                           "5:"}));
}
