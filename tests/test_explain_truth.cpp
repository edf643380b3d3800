// test_explain_truth.cpp - explain against the real calls over generated
// environments and specifications (nested and case-fallback logicals,
// directory names with wildcard characters, logical names with '/', values
// at the limits, cycles), and the cases where explain once told a
// different story. OSFILE_TRUTH_SEED and OSFILE_TRUTH_CASES change the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "explain_oracle.h"
#include "fixture.h"

using osfile_test::EnvGuard;
using osfile_test::TempDir;

namespace {

unsigned long setting(const char* name, unsigned long fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : fallback;
}

// A small tree whose directory and file names hold what globs differently
// from a literal path.
class Truth : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d :
         {"d1", "d2", "app[2]", "app2", "s*t", "q?", "sub/deep", "empty", "x[1]d"}) {
      tmp_.mkdir(d);
    }
    for (const char* f :
         {"d1/a.dat", "d1/b.txt", "d1/x[1]", "d2/a.dat", "d2/x1", "app[2]/conf", "app2/conf",
          "s*t/a.dat", "q?/a.dat", "sub/deep/f.dat", "d1/back\\slash"}) {
      tmp_.touch(f);
    }
    env_.unset("TARQ_SORT_FILES");
  }
  TempDir tmp_;
  EnvGuard env_;
};

}  // namespace

// Catches explain disagreeing with expand, name, file or search, or with
// the exit status they imply, anywhere in a space of generated cases.
TEST_F(Truth, RandomEnvironmentsAgreeWithTheRealCalls) {
  const unsigned long seed = setting("OSFILE_TRUTH_SEED", 20261221);
  const unsigned long n = setting("OSFILE_TRUTH_CASES", 1500);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  const std::string root = tmp_.path();
  const std::vector<std::string> names = {"A", "B", "low", "LOW", "q/r", "C", "E"};
  const std::vector<std::string> dirs = {
      root + "/d1",
      root + "/d2",
      root + "/app[2]",
      root + "/s*t",
      root + "/q?",
      root + "/d1/",
      root + "/sub",
      root + "/none",
      root + "/x[1]d",
      root + "/*",
      root + "/d[12]",
      "q",
      root + "/empty",
      "'" + root + "/d2'",
      std::string(254, 'L'),
      std::string(255, 'L'),
      "\"",
  };
  const std::vector<std::string> rests = {
      "a.dat",      "*.dat", "x[1]", "conf",    "*",           "?.dat",  "[ab].*", "none",
      "deep/*.dat", "",      "r:z",  "a.dat:b", "back\\slash", "x\\[1]", "\\*.dat"};
  size_t failures = 0;
  for (unsigned long i = 0; i < n && failures < 5; ++i) {
    EnvGuard env;
    for (const auto& name : names) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (kind == 0) {
        env.unset(name);
        continue;
      }
      std::string value;
      const int count = kind == 1 ? 0 : std::uniform_int_distribution<int>(1, 3)(rng);
      for (int d = 0; d < count; ++d) {
        if (!value.empty()) value += " ";
        // A reference to another logical (or itself) a third of the time.
        value += std::uniform_int_distribution<int>(0, 2)(rng) == 0
                     ? pick(names) + ":" + pick({"", "sub", "d1"})
                     : pick(dirs);
      }
      if (kind == 2) value = std::string(255 + std::uniform_int_distribution<int>(0, 1)(rng), 'v');
      env.set(name, value);
    }
    std::string spec = pick(names) + ":" + pick(rests);
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
      spec = pick(dirs) + "/" + pick(rests);  // no logical, or a colon later
    } else if (std::uniform_int_distribution<int>(0, 4)(rng) == 0) {
      for (char& c : spec) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    const std::string differs = osfile_oracle::check(spec);
    if (!differs.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << " case " << i << ": " << spec << "\n" << differs;
    }
  }
}

// Catches each way explain once disagreed with the real calls: literal
// brackets in a directory or a file name, a logical name holding '/' taken
// for a cycle.
TEST_F(Truth, CasesThatOnceDiffered) {
  const std::string root = tmp_.path();
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    std::string spec;
    int status;
    std::string last;
  } cases[] = {
      {{{"CONF", root + "/app[2]"}}, "CONF:conf", 0, "matches: 1"},
      {{{"DATA", root + "/d1"}}, "DATA:x[1]", 0, "matches: 0"},
      {{{"q/r", "q"}}, "q/r:r:z", 1, "file: none"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    for (const auto& kv : c.env) env.set(kv.first, kv.second);
    EXPECT_EQ(osfile_oracle::check(c.spec), "") << c.spec;
    FILE* stream = tmpfile();
    EXPECT_EQ(OSFILE_explain(c.spec.c_str(), stream), c.status) << c.spec;
    const std::string text = osfile_test::read_stream(stream);
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), c.last + "\n") << text;
  }
  // The q/r tree in whole: both levels and the leaf.
  EnvGuard env{{"q/r", "q"}};
  FILE* stream = tmpfile();
  OSFILE_explain("q/r:r:z", stream);
  EXPECT_EQ(osfile_test::read_stream(stream),
            "q/r:r:z\n  q/r = \"q\"\n    q/r:z\n      q/r = \"q\"\n        q/z\tmissing\n"
            "name: q/z\nfile: none\n");
}
