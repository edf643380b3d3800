// test_cpp_interface.cpp - the C++ interface (osfile.hpp) against the C
// interface, which runs the same steps: a table of specifications through
// both (results, statuses, causes, order), both forms of every call, the
// search as a range, the directories it passed over, and the edges of
// length where a buffer would be written past.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fixture.h"
#include "osfile.h"
#include "osfile.hpp"

namespace fs = std::filesystem;

namespace {

using osfile_test::EnvGuard;
using osfile_test::TempDir;

struct Fixture {
  TempDir tmp;
  EnvGuard env;
  Fixture() {
    tmp.mkdir("d1");
    tmp.mkdir("d2/sub");
    for (const char* f : {"d1/a.txt", "d2/a.txt", "d2/b.txt", "d2/sub/c.dat"}) tmp.touch(f, f);
    env.set("TWIN", tmp / "d1" + " " + tmp / "d2");
    env.set("NESTED", "TWIN:sub TWIN:");
    env.set("CYCA", "CYCB:");
    env.set("CYCB", "CYCA:");
    env.set("TARQ_SORT_FILES", "");
    env.unset("NOPE");
    env.unset("nope");
  }
};

const char* const kSpecs[] = {
    "TWIN:a.txt", "TWIN:b.txt", "TWIN:none",  "NESTED:c.dat", "NESTED:",   "plain/path",
    "NOPE:x",     "CYCA:x",     "TWIN:*.txt", "NESTED:*",     "TWIN:*.no", ":leading",
};

// The C interface's answer for spec: a status and a text (the path, or
// the cause for a failed expansion).
std::pair<int, std::string> c_stretch(bool file, const char* spec) {
  char out[OSFILEC_PATH_SIZE];
  const int status = file ? OSFILEC_file(spec, out, sizeof out, nullptr)
                          : OSFILEC_name(spec, out, sizeof out, nullptr);
  if (status == OSFILEC_OK) return {status, out};
  char cause[1024];
  OSFILEC_explain_failure(spec, cause, sizeof cause);
  return {status, cause};
}

std::vector<std::string> c_expand(const char* spec, int* status) {
  std::vector<std::string> out;
  *status = OSFILEC_expand_each(
      spec,
      [](const char* c, void* d) {
        static_cast<std::vector<std::string>*>(d)->emplace_back(c);
        return 0;
      },
      &out, nullptr, 0);
  return out;
}

std::vector<std::string> c_search(const char* spec, int* last) {
  std::vector<std::string> out;
  OSFILEC_SEARCH* s = nullptr;
  *last = OSFILEC_search_open(spec, OSFILEC_SORT_AS_ENV, &s);
  char m[OSFILEC_PATH_SIZE];
  while (*last == OSFILEC_OK && (*last = OSFILEC_search_next(s, m, sizeof m, nullptr)) == 0) {
    out.emplace_back(m);
  }
  OSFILEC_search_close(s);
  return out;
}

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

}  // namespace

// Catches a C++ call whose result, status or cause differs from the C
// interface's for the same specification, or whose two forms differ: the
// throwing one's exception type, code and text, the error_code one never
// throwing and leaving an empty result.
TEST(CppInterface, SameAnswersAsTheCInterface) {
  Fixture f;
  for (const char* spec : kSpecs) {
    for (bool file : {false, true}) {
      const auto want = c_stretch(file, spec);
      std::error_code ec = std::make_error_code(std::errc::io_error);
      const std::optional<fs::path> got =
          file ? osfile::file(spec, ec) : std::optional<fs::path>(osfile::name(spec, ec));
      if (want.first == OSFILEC_OK) {
        EXPECT_FALSE(ec) << spec;
        ASSERT_TRUE(got.has_value()) << spec;
        EXPECT_EQ(got->string(), want.second) << spec;
      } else if (want.first == OSFILEC_FILE_NOT_FOUND) {
        EXPECT_FALSE(ec) << spec;  // nothing exists: no value, no error
        EXPECT_FALSE(got.has_value()) << spec;
      } else {
        EXPECT_EQ(ec, std::error_code(want.first, osfile::category())) << spec;
        EXPECT_TRUE(!got.has_value() || got->empty()) << spec;
        try {
          file ? (void)osfile::file(spec) : (void)osfile::name(spec);
          ADD_FAILURE() << spec << ": no exception";
        } catch (const osfile::error& e) {
          EXPECT_EQ(e.code(), ec) << spec;
          EXPECT_EQ(std::string(e.what()), std::string(spec) + ": " + want.second) << spec;
        }
      }
    }
    int status;
    const std::vector<std::string> candidates = c_expand(spec, &status);
    std::error_code ec;
    const std::vector<fs::path> expanded = osfile::expand(spec, ec);
    EXPECT_EQ(ec.value(), status) << spec;
    EXPECT_EQ(strings(expanded), status == 0 ? candidates : std::vector<std::string>()) << spec;

    int last;
    const std::vector<std::string> matches = c_search(spec, &last);
    std::vector<std::string> got;
    osfile::search s(spec, {}, ec);
    ASSERT_FALSE(ec) << spec;
    for (auto it = s.begin(ec); !ec && it != s.end(); it.increment(ec)) got.push_back(it->string());
    EXPECT_EQ(got, matches) << spec;
    // The end and nothing found are no error; a failed start is the C
    // search's status.
    EXPECT_EQ(ec.value(),
              last == OSFILEC_NO_MORE_FILES || last == OSFILEC_FILE_NOT_FOUND ? 0 : last)
        << spec;
  }
}

// Catches a search that is no range: range-for, std::distance and an
// algorithm see every match once, a break ends it early, and a moved-from
// search is empty while the moved-to one goes on.
TEST(CppInterface, TheSearchIsARange) {
  Fixture f;
  std::vector<std::string> all;
  for (const fs::path& p : osfile::search("TWIN:*.txt")) all.push_back(p.string());
  EXPECT_EQ(all,
            (std::vector<std::string>{f.tmp / "d1/a.txt", f.tmp / "d2/a.txt", f.tmp / "d2/b.txt"}));
  osfile::search counted("TWIN:*.txt");
  EXPECT_EQ(std::distance(counted.begin(), counted.end()), 3);
  osfile::search found("TWIN:*.txt", {osfile::sort::sorted});
  const auto b = std::find_if(found.begin(), found.end(),
                              [](const fs::path& p) { return p.filename() == "b.txt"; });
  ASSERT_NE(b, found.end());
  EXPECT_EQ(b->string(), f.tmp / "d2/b.txt");

  osfile::search first("TWIN:*.txt");
  for (const fs::path& p : first) {
    EXPECT_EQ(p.string(), f.tmp / "d1/a.txt");
    break;
  }
  osfile::search moved = std::move(first);
  EXPECT_EQ(first.begin(), first.end());  // NOLINT(bugprone-use-after-move): what it says
  std::vector<std::string> rest;
  // It goes on from where the first left it: the match it stood at, then
  // the rest.
  for (const fs::path& p : moved) rest.push_back(p.string());
  EXPECT_EQ(rest,
            (std::vector<std::string>{f.tmp / "d1/a.txt", f.tmp / "d2/a.txt", f.tmp / "d2/b.txt"}));

  // Nothing matched is no error, and no match; an empty spec is refused.
  osfile::search none("TWIN:*.no");
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_THROW(osfile::search(""), osfile::error);
  std::error_code ec;
  osfile::search empty("", {}, ec);
  EXPECT_EQ(ec, osfile::errc::empty_filespec);
  EXPECT_EQ(empty.begin(), empty.end());
}

// Catches open taking another candidate than the library's order, or an
// error that is not the most telling try's, and glob and explain parting
// from their twins.
TEST(CppInterface, OpenGlobAndExplain) {
  Fixture f;
  fs::path opened;
  std::fstream in = osfile::open("TWIN:b.txt", std::ios::in, &opened);
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(opened.string(), f.tmp / "d2/b.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "d2/b.txt");
  {
    std::fstream out = osfile::open("TWIN:new.txt", std::ios::out, &opened);
    ASSERT_TRUE(out.is_open());
    out << "made";
  }
  EXPECT_EQ(opened.string(), f.tmp / "d1/new.txt");
  std::error_code ec;
  std::fstream none = osfile::open("TWIN:none", std::ios::in, ec);
  EXPECT_FALSE(none.is_open());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  try {
    osfile::open("TWIN:none", std::ios::in);
    ADD_FAILURE() << "no exception";
  } catch (const osfile::error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(e.what()), "TWIN:none: no candidate opened (No such file or directory: " +
                                         f.tmp / "d2/none" + ")");
  }
  EXPECT_THROW(osfile::open("NOPE:x", std::ios::in), osfile::error);

  EXPECT_EQ(strings(osfile::glob(f.tmp / "d2/*.txt", osfile::sort::sorted)),
            (std::vector<std::string>{f.tmp / "d2/a.txt", f.tmp / "d2/b.txt"}));
  std::string deep = f.tmp.path();
  while (deep.size() < 5000) deep += "/*";
  EXPECT_TRUE(osfile::glob(deep, osfile::sort::none, ec).empty());
  EXPECT_EQ(ec, osfile::errc::search_error);

  FILE* c = tmpfile();
  ASSERT_EQ(OSFILEC_explain("TWIN:a.txt", c), 0);
  std::string want(static_cast<size_t>(ftell(c)), '\0');
  rewind(c);
  ASSERT_EQ(fread(&want[0], 1, want.size(), c), want.size());
  fclose(c);
  EXPECT_EQ(osfile::explain("TWIN:a.txt"), want);
  EXPECT_EQ(osfile::explain("", ec), "");
  EXPECT_EQ(ec, osfile::errc::empty_filespec);
}

// Catches a buffer written past at the edges of length: a plain spec one
// short of the result size is its own name, one of it or more is an error
// (no path is that long), a spec with a NUL is refused, and a match too
// long to hand out fails its own step while the search goes on.
TEST(CppInterface, LongSpecsAndMatches) {
  Fixture f;
  const std::string fits = "/" + std::string(4094, 'x'), over = "/" + std::string(4095, 'x');
  EXPECT_EQ(osfile::name(fits).string(), fits);
  std::error_code ec;
  EXPECT_TRUE(osfile::name(over, ec).empty());
  EXPECT_EQ(ec, osfile::errc::no_path);
  EXPECT_TRUE(osfile::name(std::string_view("TWIN:a\0b", 8), ec).empty());
  EXPECT_EQ(ec, osfile::errc::no_path);

  const std::string dir = osfile_test::make_long_match_dir(f.tmp);
  osfile::search s(dir + "/*.dat", {osfile::sort::sorted});
  auto it = s.begin(ec);
  EXPECT_EQ(ec, osfile::errc::search_error);  // the long one comes first
  it.increment(ec);
  EXPECT_FALSE(ec);
  ASSERT_NE(it, s.end());
  EXPECT_EQ(it->string(), dir + "/s.dat");
  osfile::search thrown(dir + "/*.dat", {osfile::sort::sorted});
  try {
    thrown.begin();
    ADD_FAILURE() << "no exception";
  } catch (const osfile::error& e) {
    EXPECT_EQ(e.code(), osfile::errc::search_error);
    EXPECT_NE(std::string(e.what()).find(": match too long for the result buffer ("),
              std::string::npos);
  }
}

// Catches a directory passed over that the search says nothing of: as an
// unprivileged user, skipped() names it with its error, and the other
// directory's matches come all the same.
TEST(CppInterface, SkippedDirectories) {
  Fixture f;
  chmod(f.tmp.path().c_str(), 0755);
  ASSERT_EQ(chmod((f.tmp / "d1").c_str(), 0), 0);
  const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 77;
    if (access((f.tmp / "d1").c_str(), R_OK) == 0) return 77;
    osfile::search s("TWIN:*.txt");
    for (const fs::path& p : s) printf("%s\n", p.c_str());
    for (const auto& d : s.skipped())
      printf("%s %s\n", d.first.c_str(), d.second.message().c_str());
    return 0;
  });
  chmod((f.tmp / "d1").c_str(), 0755);
  if (r.status == 77) GTEST_SKIP() << "cannot give up the right to read";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, f.tmp / "d2/a.txt" + "\n" + f.tmp / "d2/b.txt" + "\n" + f.tmp / "d1" +
                       " Permission denied\n");
}

// Catches a C++ call that prints: every call, its failures included, with
// both standard streams captured, leaves them empty.
TEST(CppInterface, PrintsNothing) {
  Fixture f;
  const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    std::error_code ec;
    (void)osfile::name("NOPE:x", ec);
    (void)osfile::file("CYCA:x", ec);
    (void)osfile::expand("NOPE:x", ec);
    (void)osfile::open("TWIN:none", std::ios::in, ec);
    osfile::search failing("NOPE:*", {}, ec);
    (void)failing.begin(ec);
    (void)osfile::glob(std::string(5000, 'x') + "*", osfile::sort::none, ec);
    try {
      osfile::name("NOPE:x");
    } catch (const osfile::error&) {
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Catches output from a program that uses osfile.hpp alone: every call,
// failures included, prints nothing, to pipes and with its standard
// output and error closed (where a write could land on a descriptor the
// program opened since).
TEST(CppInterface, AProgramOfTheHeaderAlonePrintsNothing) {
  const osfile_test::Ran piped = osfile_test::run_program(CPP_ONLY_PROBE, {}, {});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "");
  const osfile_test::Ran closed = osfile_test::run_program(CPP_ONLY_PROBE, {}, {}, {1, 2});
  EXPECT_EQ(closed.status, 0);
  // Traced, each call's block under its own name, closed by its cause.
  const osfile_test::Ran traced = osfile_test::run_program(CPP_ONLY_PROBE, {}, {"OSFILE_TRACE=1"});
  EXPECT_EQ(traced.out, "");
  EXPECT_NE(traced.err.find("osfile: osfile::expand [thread "), std::string::npos) << traced.err;
  EXPECT_NE(
      traced.err.find("]\nosfile:   OSFILE_PROBE_NOPE:x\nosfile:     OSFILE_PROBE_NOPE is not "
                      "defined, nor osfile_probe_nope\nosfile:   error: logical "
                      "OSFILE_PROBE_NOPE is not defined (tried OSFILE_PROBE_NOPE and "
                      "osfile_probe_nope)\n"),
      std::string::npos)
      << traced.err;
}
