// test_hostile.cpp - hostile input through every entry point that takes a
// specification: expansion, stretch resolution and the search iterator,
// from one table. Limits, format directives, quotes, colons, high bytes,
// huge texts, cycles and the largest search lists the limits allow; and
// patterns deep enough to exhaust glob's stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "expansion_limits.h"
#include "fixture.h"
#include "osfile_public.h"

using osfile_test::CaptureStdout;
using osfile_test::EnvGuard;
using osfile_test::List;
using osfile_test::TempDir;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string rep(size_t n, char c) {
  return std::string(n, c);
}

std::string tokens(size_t n, const std::string& each) {
  std::string v;
  for (size_t i = 0; i < n; ++i) v += (i ? " " : "") + each;
  return v;
}

// n one-character directories, cycling through letters and digits.
std::string one_char_dirs(size_t n) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string v;
  for (size_t i = 0; i < n; ++i) v += std::string(i ? " " : "") + alphabet[i % alphabet.size()];
  return v;
}

struct Row {
  const char* what;
  Env env;
  std::string spec;
  int status;         // of the expansion
  size_t count;       // candidates on success, 0 to skip
  std::string first;  // the first candidate on success
  std::string out;    // a piece of standard output, printed verbatim
};

}  // namespace

// Catches a crash, an overrun, a cut text, a format directive interpreted,
// or a wrong status at any entry point, for input beyond the limits and
// for the largest input within them.
TEST(Hostile, EveryEntryPoint) {
  const std::string too_long = "ERROR: OSFILE_expand_logicals: ";
  const std::string mib(1 << 20, 'm');
  // clang-format off
  std::vector<Row> rows = {
      {"name of 80", {{rep(80, 'N'), "/n"}}, rep(80, 'N') + ":f", 3, 0, "", too_long + "logical name too long"},
      {"format in a name", {{"%s%n%x", "/v"}}, "%s%n%x:f", 0, 1, "/v/f", ""},
      {"format in an undefined name", {}, "%n%s%x:f", 3, 0, "", "variable %n%s%x in %n%s%x:f\n"},
      {"format in a value", {{"P", "%s%n%x /b"}}, "P:f", 0, 2, "%s%n%x/f", ""},
      {"format in a path", {}, "/tmp/%s%n%x", 0, 1, "/tmp/%s%n%x", ""},
      {"format in the loop dump", {{"E%n", ""}}, "E%n:%s", 11, 0, "", "  list=E%n:%s\n"},
      {"format in a refused text", {{"S", "s"}}, "S:%n" + rep(252, 't'), 3, 0, "", "too long in S:%n"},
      {"quote runs around a value", {{"Q", "\"'/q'\""}}, "Q:f", 0, 1, "/q/f", ""},
      {"quote inside a value", {{"Q", "/a\"b"}}, "Q:f", 0, 1, "/a\"b/f", ""},
      {"quotes in the rest", {{"Q", "/q"}}, "Q:'x\"", 0, 1, "/q/'x\"", ""},
      {"quote in a name", {{"'Q", "/q"}}, "'Q:x", 0, 1, "/q/x", ""},
      {"value of one quote", {{"Q", "'"}}, "Q:x", 11, 0, "", "  list=Q:x\n"},
      {"value of quotes and blanks", {{"Q", "\"' \t'\""}}, "Q:x", 11, 0, "", "  list=Q:x\n"},
      {"lone colon", {}, ":", 3, 0, "", "variable  in :\n"},
      {"two colons", {}, "::", 3, 0, "", "variable  in ::\n"},
      {"high bytes, raised name", {{"\xe9T", "/e"}}, "\xe9t:x", 0, 1, "/e/x", ""},
      {"high bytes in a value", {{"H", "/\xff\xfe /\x80"}}, "H:x", 0, 2, "/\xff\xfe/x", ""},
      {"value of 1 MiB", {{"M", mib}}, "M:x", 3, 0, "", too_long + "logical value too long"},
      {"text of 1 MiB with a logical", {{"M", "/m"}}, "M:" + mib, 3, 0, "", too_long + "file specification too long"},
      {"text of 1 MiB without one", {}, "/" + mib, 0, 1, "/" + mib, ""},
      {"cycle of 1", {{"C1", "C1:"}}, "C1:x", 3, 0, "", too_long + "substituted result too long"},
      {"cycle of 2", {{"C2A", "C2B:"}, {"C2B", "C2A:"}}, "C2A:x", 3, 0, "", too_long + "substituted result too long"},
      {"cycle of 3", {{"C3A", "C3B:"}, {"C3B", "C3C:"}, {"C3C", "C3A:"}}, "C3A:x", 3, 0, "", too_long + "substituted result too long"},
      {"8192 through two levels", {{"A", tokens(64, "B:0")}, {"B", one_char_dirs(128)}}, "A:f", 0, 8192, "a/0/f", ""},
      {"65536 through three levels", {{"A", tokens(64, "B:0")}, {"B", tokens(64, "C:0")}, {"C", one_char_dirs(16)}}, "A:f", 0, 65536, "a/0/0/f", ""},
      {"one more is refused", {{"A", tokens(64, "B:0")}, {"B", tokens(64, "C:0")}, {"C", one_char_dirs(17)}}, "A:f", 3, 0, "", "more than 65536 candidates expanding C:0/0/f\n"},
  };
  // clang-format on
  for (const auto& l : osfile_test::limit_cases()) {
    const bool ok = l.status == 0;
    rows.push_back(
        {l.what, l.env, l.spec, l.status, ok ? l.want.size() : 0, ok ? l.want.front() : "", l.out});
  }
  ASSERT_EQ(tokens(64, "B:0").size(), 255u);
  ASSERT_EQ(one_char_dirs(128).size(), 255u);
  for (const auto& r : rows) {
    EnvGuard env;
    for (const char* name : {"%n%s%x", "%N%S%X"}) env.unset(name);
    for (const auto& kv : r.env) env.set(kv.first, kv.second);
    const std::string tag = std::string(r.what);

    List list({r.spec});
    CaptureStdout cap;
    int status = OSFILE_expand_logicals(list.top());
    std::string out = cap.text();
    EXPECT_EQ(status, r.status) << tag;
    if (!r.out.empty()) {
      EXPECT_NE(out.find(r.out), std::string::npos) << tag << "\n" << out.substr(0, 400);
    }
    if (status == 0) {
      auto texts = list.texts();
      if (r.count) {
        EXPECT_EQ(texts.size(), r.count) << tag;
      }
      EXPECT_EQ(texts.front(), r.first) << tag;
    }

    std::string name(std::max<size_t>(OSFILE_RESULT_SIZE, r.spec.size() + 1), '\0');
    {
      CaptureStdout quiet;
      // A specification no result buffer holds is refused: no path is
      // that long.
      EXPECT_EQ(OSFILE_stretch_name(r.spec.c_str(), &name[0]),
                r.status == 0 && r.spec.size() < OSFILE_RESULT_SIZE ? 0 : 11)
          << tag;
    }
    if (r.status == 0 && r.spec.size() < OSFILE_RESULT_SIZE) {
      EXPECT_EQ(std::string(name.c_str()), r.first) << tag;
    }

    long handle = 0;
    ASSERT_EQ(OSFILE_init(r.spec.c_str(), &handle), 0) << tag;
    char result[OSFILE_RESULT_SIZE];
    int found;
    {
      CaptureStdout quiet;
      found = OSFILE_find(&handle, result);
    }
    if (r.status == 0) {
      // A wildcard candidate no result buffer holds is refused before glob
      // sees it; a plain one is looked up.
      bool overlong = false;
      for (const auto& t : list.texts()) {
        overlong |= t.size() >= size_t{OSFILE_RESULT_SIZE} && strpbrk(t.c_str(), "*?[") != nullptr;
      }
      if (overlong) {
        EXPECT_EQ(found, 4) << tag;
      } else {
        EXPECT_TRUE(found == 0 || found == 6) << tag << ": " << found;
      }
    } else {
      EXPECT_EQ(found, r.status) << tag;
    }
    OSFILE_find_end(&handle);
  }
}

// Catches a matcher that backtracks without bound on many stars against
// long names. CTest's timeout is what fails a hang; nothing here is timed.
TEST(Hostile, ManyStarsAgainstLongNames) {
  TempDir tmp;
  const std::string dir = tmp.mkdir("long");
  tmp.touch("long/" + rep(255, 'a'));
  tmp.touch("long/" + rep(254, 'a') + "c");
  tmp.touch("long/" + rep(200, 'a') + "b");
  const std::string pattern = "a*a*a*a*a*a*a*a*b";
  std::vector<std::string> v;
  EXPECT_EQ(OSFILE_glob(dir + "/" + pattern, v), 1u);
  EnvGuard env{{"LONG", dir + " " + dir}};
  std::vector<std::string> res;
  CaptureStdout quiet;
  EXPECT_EQ(OSFILE_search("LONG:" + pattern, res), 2);
}

// Catches a pattern too deep for glob's recursion reaching it: a colon-free
// pattern of 5000 characters of "/*" crashed glob through every entry
// point. It is refused before glob runs; at 4096 characters too, while
// 4095 still reaches glob.
TEST(Hostile, PatternTooLongForAnyResultIsRefused) {
  TempDir tmp;
  for (size_t length : {size_t{4096}, size_t{5000}}) {
    std::string pattern = tmp.path();
    while (pattern.size() + 2 <= length) pattern += "/*";
    if (pattern.size() < length) pattern += "x";
    ASSERT_EQ(pattern.size(), length);

    long handle = 0;
    ASSERT_EQ(OSFILE_init(pattern.c_str(), &handle), 0);
    char result[OSFILE_RESULT_SIZE];
    OSFILE_errno = 0;
    {
      CaptureStdout cap;
      EXPECT_EQ(OSFILE_find(&handle, result), 4) << length;
      EXPECT_EQ(cap.text(),
                "ERROR: OSFILE_find: Pattern too long for the result buffer: " + pattern + "\n");
    }
    EXPECT_EQ(OSFILE_errno, 4);
    EXPECT_STREQ(result, "");
    {
      CaptureStdout quiet;  // a failed first call searches anew
      EXPECT_EQ(OSFILE_find(&handle, result), 4) << length;
    }
    OSFILE_find_end(&handle);

    std::vector<std::string> res = {"kept"};
    {
      CaptureStdout quiet;
      EXPECT_THROW(OSFILE_search(pattern, res), std::runtime_error) << length;
    }
    std::vector<std::string> v = {"kept"};
    try {
      OSFILE_glob(pattern, v);
      ADD_FAILURE() << length << ": no exception";
    } catch (const std::length_error& e) {
      EXPECT_EQ(e.what(),
                "OSFILE_glob: Pattern too long: " + std::to_string(length) + " characters");
    }
    EXPECT_EQ(v, std::vector<std::string>{"kept"});
  }

  // The limit is on the pattern's length, not on what it would match:
  // seven components of 200 bracket expressions each name a path of about
  // 1,430 characters, which exists and fits.
  std::string rel, brackets = tmp.path();
  for (int i = 0; i < 7; ++i) {
    rel += (i ? "/" : "") + std::string(200, 'a');
    brackets += "/";
    for (int j = 0; j < 200; ++j) brackets += "[a]";
  }
  const std::string dir = tmp.mkdir(rel);
  ASSERT_GE(brackets.size(), size_t{OSFILE_RESULT_SIZE});
  std::vector<std::string> v;
  EXPECT_THROW(OSFILE_glob(brackets, v), std::length_error);
  EXPECT_EQ(OSFILE_glob(dir, v), 1u);  // the path itself fits and is there
}

namespace {

// A pattern of the given shape that makes glob recurse levels levels,
// filled to 4095 characters with a literal prefix below root (which is
// empty: glob recurses to the bottom and finds nothing).
std::string shaped(const std::string& root, const std::string& shape, size_t levels) {
  std::string body;
  if (shape == "/*") {
    body = "*";
    for (size_t i = 0; i < levels; ++i) body += "/*";
  } else if (shape == "///*") {
    body = "*";
    for (size_t i = 0; i < levels; i += 3)
      body += std::string(std::min<size_t>(3, levels - i), '/') + "*";
  } else if (shape == "*///") {
    body = "*" + std::string(levels, '/');
  } else {  // brackets, escapes and a question mark
    body = "[ab]";
    for (size_t i = 0; i < levels; ++i) body += i % 2 ? "/\\x[0-9]" : "/?";
  }
  std::string prefix = root + "/";
  while (prefix.size() + body.size() < size_t{OSFILE_RESULT_SIZE} - 1) {
    prefix += prefix.size() % 200 == 0 ? '/' : 'p';
  }
  return prefix + body;
}

struct Deep {
  std::string pattern;
  int find = -1;
  std::string printed;
  size_t globbed = 99;
  std::string thrown;
};

// Searches and matches d.pattern on a thread with exactly the stack the
// header documents (four times that under a sanitizer, whose frames are
// larger).
void on_documented_stack(Deep* d) {
  size_t stack = OSFILE_SEARCH_STACK;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  stack *= 4;
#endif
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  Deep* r = static_cast<Deep*>(arg);
                  long handle = 0;
                  OSFILE_init(r->pattern.c_str(), &handle);
                  char result[OSFILE_RESULT_SIZE];
                  {
                    CaptureStdout cap;
                    r->find = OSFILE_find(&handle, result);
                    r->printed = cap.text();
                  }
                  OSFILE_find_end(&handle);
                  std::vector<std::string> v;
                  try {
                    r->globbed = OSFILE_glob(r->pattern, v);
                  } catch (const std::length_error& e) {
                    r->thrown = e.what();
                  }
                  return nullptr;
                },
                d),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

// Catches a pattern that overflows glob's stack although it is accepted,
// for each shape of recursion (glob recurses once per '/' after the first
// wildcard, empty components included), and a refusal one level past the
// bound that is missing or worded wrongly.
TEST(Hostile, DeepestAcceptedPatternOfEachShapeFitsTheDocumentedStack) {
  TempDir tmp;
  const size_t bound = OSFILE_PATTERN_LEVELS;
  for (const std::string shape : {"/*", "///*", "*///", "[ab]/?/\\x"}) {
    Deep ok;
    ok.pattern = shaped(tmp.path(), shape, bound);
    ASSERT_EQ(ok.pattern.size(), size_t{OSFILE_RESULT_SIZE} - 1) << shape;
    on_documented_stack(&ok);
    EXPECT_EQ(ok.find, 6) << shape;
    EXPECT_EQ(ok.printed, "") << shape;
    EXPECT_EQ(ok.globbed, 0u) << shape;

    Deep deep;
    deep.pattern = shaped(tmp.path(), shape, bound + 1);
    on_documented_stack(&deep);
    EXPECT_EQ(deep.find, 4) << shape;
    EXPECT_EQ(deep.printed,
              "ERROR: OSFILE_find: Pattern too deep for the search stack: " + deep.pattern + "\n")
        << shape;
    EXPECT_EQ(deep.thrown,
              "OSFILE_glob: Pattern too deep: " + std::to_string(bound + 1) + " levels")
        << shape;
  }
}

// Catches a plain path refused for its length: without a wildcard glob
// only looks it up, so 5,000 characters find nothing, as glob says.
TEST(Hostile, LongPlainPathIsLookedUp) {
  TempDir tmp;
  std::string path = tmp.path();
  while (path.size() < 5000) path += "/x";
  long handle = 0;
  ASSERT_EQ(OSFILE_init(path.c_str(), &handle), 0);
  char result[OSFILE_RESULT_SIZE];
  CaptureStdout cap;
  EXPECT_EQ(OSFILE_find(&handle, result), 6);
  OSFILE_find_end(&handle);
  std::vector<std::string> res = {"kept"};
  EXPECT_EQ(OSFILE_search(path, res), 1);
  std::deque<std::string> d = {"old"};
  EXPECT_EQ(OSFILE_glob(path, d), 0u);
  EXPECT_EQ(cap.text(), "");
}
