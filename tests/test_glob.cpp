// test_glob.cpp - plain pattern match into a vector or a deque, and
// num2str.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "fixture.h"
#include "num2str.h"
#include "osfile_public.h"

using osfile_test::EnvGuard;
using osfile_test::raw_glob;
using osfile_test::TempDir;

namespace {

class Glob : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.mkdir("d");
    for (int i = 0; i < 40; ++i) tmp_.touch("d/" + std::to_string((i * 7919) % 1000) + ".dat");
    env_.unset("TARQ_SORT_FILES");
  }
  TempDir tmp_;
  EnvGuard env_;
  std::string dir_;
};

template <class C>
std::vector<std::string> as_vector(const C& c) {
  return std::vector<std::string>(c.begin(), c.end());
}

}  // namespace

// Catches a container that is appended to instead of replaced, a no-match
// that leaves old contents, and a logical that gets expanded.
TEST_F(Glob, ReplacesContents) {
  std::vector<std::string> v = {"old1", "old2"};
  EXPECT_EQ(OSFILE_glob(dir_ + "/*.none", v), 0u);
  EXPECT_TRUE(v.empty());

  const std::string file = dir_ + "/0.dat";
  std::deque<std::string> d = {"old"};
  EXPECT_EQ(OSFILE_glob(file, d), 1u);
  EXPECT_EQ(as_vector(d), std::vector<std::string>{file});

  env_.set("DATA", dir_);
  v = {"old"};
  EXPECT_EQ(OSFILE_glob("DATA:*.dat", v), 0u);
  EXPECT_TRUE(v.empty());
}

// Catches sorting that ignores TARQ_SORT_FILES, or an unsorted order other
// than the platform's, in either container.
TEST_F(Glob, SortedOnlyWhenAsked) {
  const std::string pattern = dir_ + "/*.dat";
  std::vector<std::string> v;
  std::deque<std::string> d;
  EXPECT_EQ(OSFILE_glob(pattern, v), 40u);
  EXPECT_EQ(OSFILE_glob(pattern, d), 40u);
  EXPECT_EQ(v, raw_glob({pattern}, false));
  EXPECT_EQ(as_vector(d), v);

  env_.set("TARQ_SORT_FILES", "");
  EXPECT_EQ(OSFILE_glob(pattern, v), 40u);
  EXPECT_EQ(OSFILE_glob(pattern, d), 40u);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  EXPECT_EQ(v, raw_glob({pattern}, true));
  EXPECT_EQ(as_vector(d), v);
}

// Catches an order argument that is read as another, or lets
// TARQ_SORT_FILES decide where it says itself: each order, with and
// without TARQ_SORT_FILES, in either container.
TEST_F(Glob, SortedAsTheArgumentSays) {
  const std::string pattern = dir_ + "/*.dat";
  const std::vector<std::string> unsorted = raw_glob({pattern}, false);
  const std::vector<std::string> sorted = raw_glob({pattern}, true);
  ASSERT_NE(unsorted, sorted) << "the directory's own order is sorted: no test";
  for (const bool env_sorts : {false, true}) {
    if (env_sorts) env_.set("TARQ_SORT_FILES", "");
    const struct {
      int sort;
      bool sorted;
    } cases[] = {{OSFILE_SORT_AS_ENV, env_sorts}, {OSFILE_SORT_NONE, false}, {OSFILE_SORT, true}};
    for (const auto& c : cases) {
      std::vector<std::string> v;
      std::deque<std::string> d;
      EXPECT_EQ(OSFILE_glob(pattern, v, c.sort), 40u);
      EXPECT_EQ(OSFILE_glob(pattern, d, c.sort), 40u);
      EXPECT_EQ(v, c.sorted ? sorted : unsorted) << "sort " << c.sort << ", env " << env_sorts;
      EXPECT_EQ(as_vector(d), v) << "sort " << c.sort << ", env " << env_sorts;
    }
  }
}

// Catches a wrong sign or formatting of the status text.
TEST(Num2str, DecimalText) {
  const struct {
    int n;
    const char* want;
  } cases[] = {{0, "0"}, {3, "3"}, {-42, "-42"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(TARQ_STR::num2str(c.n), c.want);
}
