// test_search.cpp - the search iterator (OSFILE_init, OSFILE_find,
// OSFILE_find_end) and the whole search (OSFILE_search) over small trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "osfile_public.h"
#include "osfile_trace.h"

using osfile_test::CaptureStdout;
using osfile_test::find_all;
using osfile_test::Found;
using osfile_test::raw_glob;

namespace {

const std::string kNotFound = "ERROR: OSFILE_find: Logical expansion failed\n";

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Makes a path of exactly total characters below base: nested directories
// of long names, then one file. Returns the file's path and its depth.
std::pair<std::string, int> make_deep(const std::string& base, size_t total) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  std::string path = base;
  int depth = 0;
  while (total - path.size() - 1 > 255) {
    std::string name(std::min<size_t>(250, total - path.size() - 1 - 2), 'd');
    mkdirat(fd, name.c_str(), 0755);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    path += "/" + name;
    ++depth;
  }
  std::string file(total - path.size() - 1, 'f');
  close(openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644));
  close(fd);
  return {path + "/" + file, depth};
}

std::string deep_pattern(int depth) {
  std::string p = "DEEP:";
  for (int i = 0; i < depth; ++i) p += "*/";
  return p + "*";
}

class Search : public osfile_test::TwoDirs {
 protected:
  void SetUp() override {
    TwoDirs::SetUp();
    touch({"d1/a.txt", "d2/x.dat", "d2/y.dat", "d2/z.dat"});
  }
};

}  // namespace

// Catches a null or empty specification that gets a context.
TEST_F(Search, InitRefusesEmpty) {
  for (const char* spec : {"", static_cast<const char*>(nullptr)}) {
    long handle = 12345;
    OSFILE_errno = 0;
    EXPECT_EQ(OSFILE_init(spec, &handle), 1);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(OSFILE_errno, 1);
  }
}

// Catches a no-match in the first directory taken as failure, a wrong end
// status, and an end that does not stay.
TEST_F(Search, MatchesAcrossDirectoriesThenNoMore) {
  long handle = 0;
  ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
  char result[OSFILE_RESULT_SIZE];
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(OSFILE_find(&handle, result), 0);
    got.emplace_back(result);
  }
  EXPECT_EQ(sorted(got),
            (std::vector<std::string>{d2_ + "/x.dat", d2_ + "/y.dat", d2_ + "/z.dat"}));
  for (int i = 0; i < 2; ++i) {
    snprintf(result, sizeof result, "junk");
    OSFILE_errno = 0;
    EXPECT_EQ(OSFILE_find(&handle, result), 5);
    EXPECT_STREQ(result, "");
    EXPECT_EQ(OSFILE_errno, 5);
  }
  OSFILE_find_end(&handle);
  EXPECT_EQ(handle, 0);
}

// Catches a context whose public fields say other than their comments: the
// state before the first call and once the matches are read, and the
// index before the first match, at each, and at the end, where it stays.
TEST_F(Search, ContextSaysWhereTheSearchStands) {
  long handle = 0;
  ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
  const auto* context = reinterpret_cast<const OSFILE_SEARCH*>(handle);
  EXPECT_STREQ(context->fspec, "DATA:*.dat");
  EXPECT_EQ(context->status, -2);
  EXPECT_EQ(context->index, -1);
  EXPECT_EQ(context->glob_called, 0);
  char result[OSFILE_RESULT_SIZE];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(OSFILE_find(&handle, result), 0);
    EXPECT_EQ(context->status, 0) << i;
    EXPECT_EQ(context->index, i);
    EXPECT_EQ(context->glob_called, 1) << i;
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(OSFILE_find(&handle, result), 5);
    EXPECT_EQ(context->index, 3) << "after the end, call " << i;
  }
  OSFILE_find_end(&handle);
}

// Catches sorting that ignores TARQ_SORT_FILES (set to "" counts as set),
// sorts across directories, or changes the platform's unsorted order.
TEST_F(Search, SortedOnlyWhenAsked) {
  for (int i = 0; i < 40; ++i) {
    tmp_.touch("d1/" + std::to_string((i * 7919) % 1000) + ".dat");
    tmp_.touch("d2/" + std::to_string((i * 104729) % 997) + "b.dat");
  }
  const std::vector<std::string> patterns = {d1_ + "/*.dat", d2_ + "/*.dat"};

  Found unsorted_run = find_all("DATA:*.dat");
  EXPECT_EQ(unsorted_run.end_status, 5);
  EXPECT_EQ(unsorted_run.matches, raw_glob(patterns, false));

  env_.set("TARQ_SORT_FILES", "");
  Found sorted_run = find_all("DATA:*.dat");
  std::vector<std::string> want = raw_glob(patterns, true);
  EXPECT_EQ(sorted_run.matches, want);
  ASSERT_EQ(want.size(), 83u);
  // Sorted within each directory, the first directory's matches first.
  EXPECT_TRUE(std::is_sorted(want.begin(), want.begin() + 40));
  EXPECT_TRUE(std::is_sorted(want.begin() + 40, want.end()));
  EXPECT_EQ(want.front().rfind(d1_, 0), 0u);

  // The streaming search's sort argument over the environment: none,
  // sorted, or as the environment says, with it set and not.
  for (const bool set : {true, false}) {
    osfile_test::EnvGuard sort;
    if (!set) sort.unset("TARQ_SORT_FILES");
    const struct {
      int sort;
      bool sorted;
    } orders[] = {{OSFILE_SORT_NONE, false},
                  {OSFILE_SORT, true},
                  {9, true},
                  {OSFILE_SORT_AS_ENV, set},
                  {-7, set}};
    for (const auto& o : orders) {
      long handle = 0;
      ASSERT_EQ(OSFILE_stream_init("DATA:*.dat", &handle, o.sort), 0);
      std::vector<std::string> got;
      char result[OSFILE_RESULT_SIZE];
      while (OSFILE_stream_find(&handle, result) == 0) got.emplace_back(result);
      OSFILE_stream_end(&handle);
      EXPECT_EQ(got, o.sorted ? want : unsorted_run.matches) << o.sort << (set ? " set" : "");
    }
  }
  ASSERT_NE(want, unsorted_run.matches);
}

// Catches a failed first call that is not searched again, or that keeps
// what it found before.
TEST_F(Search, PlainNameNotFoundThenRetried) {
  EXPECT_EQ(find_all("DATA:x.dat").matches, (std::vector<std::string>{d2_ + "/x.dat"}));

  long handle = 0;
  ASSERT_EQ(OSFILE_init("DATA:new.dat", &handle), 0);
  char result[OSFILE_RESULT_SIZE];
  OSFILE_errno = 0;
  EXPECT_EQ(OSFILE_find(&handle, result), 6);
  EXPECT_EQ(OSFILE_errno, 6);
  EXPECT_STREQ(result, "");
  tmp_.touch("d1/new.dat");
  EXPECT_EQ(OSFILE_find(&handle, result), 0);
  EXPECT_EQ(result, d1_ + "/new.dat");
  EXPECT_EQ(OSFILE_find(&handle, result), 5);
  OSFILE_find_end(&handle);
}

// Catches a zero or null handle that is dereferenced, and a null result
// that is not checked first.
TEST_F(Search, ZeroHandleAndNullResult) {
  char result[OSFILE_RESULT_SIZE];
  long zero = 0;
  for (long* h : {&zero, static_cast<long*>(nullptr)}) {
    snprintf(result, sizeof result, "junk");
    OSFILE_errno = 0;
    EXPECT_EQ(OSFILE_find(h, result), 1);
    EXPECT_STREQ(result, "");
    EXPECT_EQ(OSFILE_errno, 1);
    OSFILE_find_end(h);
  }
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(OSFILE_find(&zero, nullptr), 2);
  EXPECT_EQ(OSFILE_errno, 2);

  long handle = 0;
  ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
  EXPECT_EQ(OSFILE_find(&handle, nullptr), 2);
  EXPECT_EQ(OSFILE_find(&handle, result), 0);  // the search itself is intact
  OSFILE_find_end(&handle);
}

// Catches expansion failures with the wrong status, lines or OSFILE_errno,
// and a context that cannot be ended after one.
TEST_F(Search, ExpansionFailure) {
  env_.unset("NOPE");
  env_.unset("nope");
  env_.set("EMPTY", "");
  long handle = 0;
  char result[OSFILE_RESULT_SIZE];
  ASSERT_EQ(OSFILE_init("NOPE:*.dat", &handle), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    OSFILE_errno = 0;
    snprintf(result, sizeof result, "junk");
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_find(&handle, result), 3);
    EXPECT_EQ(cap.text(),
              "ERROR: OSFILE_expand_logical: Failed to translate variable NOPE in NOPE:*.dat\n" +
                  kNotFound);
    EXPECT_EQ(OSFILE_errno, 3);
    EXPECT_STREQ(result, "");
  }
  OSFILE_find_end(&handle);

  ASSERT_EQ(OSFILE_init("EMPTY:*", &handle), 0);
  OSFILE_errno = 6;
  CaptureStdout cap;
  EXPECT_EQ(OSFILE_find(&handle, result), 11);
  EXPECT_EQ(
      cap.text(),
      "ERROR: OSFILE_expand_logicals broken out of infinite loop:\n  list=EMPTY:*\n" + kNotFound);
  EXPECT_EQ(OSFILE_errno, 6);
  OSFILE_find_end(&handle);
}

// Catches a match longer than the result buffer that is written past it,
// cut, or skipped; one of 4095 characters still fits.
TEST_F(Search, MatchMustFitTheResultBuffer) {
  env_.set("DEEP", tmp_.mkdir("deep4095"));
  auto fits = make_deep(tmp_ / "deep4095", 4095);
  Found ok = find_all(deep_pattern(fits.second));
  EXPECT_EQ(ok.matches, (std::vector<std::string>{fits.first}));

  env_.set("DEEP", tmp_.mkdir("deep4096"));
  auto over = make_deep(tmp_ / "deep4096", 4096);
  long handle = 0;
  ASSERT_EQ(OSFILE_init(deep_pattern(over.second).c_str(), &handle), 0);
  char result[OSFILE_RESULT_SIZE + 64];
  memset(result, 0xdb, sizeof result);
  {
    OSFILE_errno = 0;
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_find(&handle, result), 4);
    EXPECT_EQ(cap.text(),
              "ERROR: OSFILE_find: Match too long for the result buffer: " + over.first + "\n");
    EXPECT_EQ(OSFILE_errno, 4);
    EXPECT_STREQ(result, "");
    for (size_t i = 1; i < sizeof result; ++i) ASSERT_EQ(result[i] & 0xff, 0xdb) << i;
  }
  // The call after it goes on: there is nothing more.
  EXPECT_EQ(OSFILE_find(&handle, result), 5);
  OSFILE_find_end(&handle);
}

// Catches a search whose too-long matches fail more than their own calls
// on an ordinary file system: a directory 3,860 characters deep holding
// two short names and one of 250 bytes hands out the two, the long one
// failing alone, in glob's order, and then ends.
TEST_F(Search, TooLongMatchFailsItsCallAlone) {
  env_.set("DEEP", tmp_.mkdir("deep"));
  std::string path = tmp_ / "deep";
  // (And on either side of the result's size: a match of 4,095
  // characters fits with its NUL, one of 4,096 does not.)
  const std::string fits(OSFILE_RESULT_SIZE - 1 - 3860 - 1, 'a');
  const std::string one_more(fits.size() + 1, 'b');
  const int depth = osfile_test::make_deep_directory(
      &path, 3860, {"short", "zz", std::string(250, 'l'), fits, one_more});
  ASSERT_EQ(path.size(), 3860u);
  const std::pair<std::string, int> dir = {path, depth};
  std::string pattern;
  for (int i = 0; i < dir.second; ++i) pattern += "*/";
  const std::vector<std::string> globbed =
      osfile_test::raw_glob({tmp_ / "deep/" + pattern + "*"}, false);
  ASSERT_EQ(globbed.size(), 5u);
  std::vector<int> want, got;
  for (const auto& m : globbed) want.push_back(m.size() >= OSFILE_RESULT_SIZE ? 4 : 0);
  want.push_back(5);
  long handle = 0;
  ASSERT_EQ(OSFILE_init(deep_pattern(dir.second).c_str(), &handle), 0);
  char result[OSFILE_RESULT_SIZE];
  CaptureStdout cap;
  for (int status = 0; status != 5 && got.size() < 10;) {
    got.push_back(status = OSFILE_find(&handle, result));
  }
  OSFILE_find_end(&handle);
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::count(want.begin(), want.end(), 4), 2);
  std::string lines;
  for (const auto& m : globbed) {
    if (m == path + "/" + one_more || m == path + "/" + std::string(250, 'l')) {
      lines += "ERROR: OSFILE_find: Match too long for the result buffer: " + m + "\n";
    }
  }
  EXPECT_EQ(cap.text(), lines);
}

// Catches wrong match lines, a cleared vector, a wrong count, and a
// no-match taken as failure.
TEST_F(Search, WholeSearchReportsEachMatch) {
  env_.set("TARQ_SORT_FILES", "1");
  std::vector<std::string> res = {"one", "two"};
  CaptureStdout cap;
  EXPECT_EQ(OSFILE_search("DATA:*.dat", res), 5);
  std::string want;
  for (const char* f : {"x", "y", "z"}) {
    want += "OSFILE_search:File search for DATA:*.dat found " + d2_ + "/" + f + ".dat.\n";
  }
  EXPECT_EQ(cap.text(), want);
  EXPECT_EQ(res, (std::vector<std::string>{"one", "two", d2_ + "/x.dat", d2_ + "/y.dat",
                                           d2_ + "/z.dat"}));

  CaptureStdout none;
  EXPECT_EQ(OSFILE_search("DATA:*.none", res), 5);
  EXPECT_EQ(none.text(), "");
  EXPECT_EQ(res.size(), 5u);
}

// Catches failures that are not thrown, thrown with the wrong text, or
// reported with the wrong lines, the pass limit among them.
TEST_F(Search, WholeSearchFailures) {
  env_.unset("UNDEFINED");
  env_.unset("undefined");
  env_.set("EMPTY", "");
  env_.set("DEEP", tmp_.mkdir("deep"));
  auto over = make_deep(tmp_ / "deep", 4200);
  const struct {
    std::string spec;
    int errno_before;
    std::string what;
    std::string out;
  } cases[] = {
      {"", 0, "Filespec is empty",
       "OSFILE_search:File search init failed for \nFilespec is empty\n"},
      {"UNDEFINED:x", 0, "Filespec contains undefined logical",
       "ERROR: OSFILE_expand_logical: Failed to translate variable UNDEFINED in UNDEFINED:x\n" +
           kNotFound +
           "OSFILE_search:An error occurred during the search for: UNDEFINED:x\n"
           "Filespec contains undefined logical\n"},
      {"EMPTY:x", 6, "OSFILE status 11",
       "ERROR: OSFILE_expand_logicals broken out of infinite loop:\n  list=EMPTY:x\n" + kNotFound +
           "OSFILE_search:An error occurred during the search for: EMPTY:x\nOSFILE status 11\n"},
      {deep_pattern(over.second), 0, "Unexpected search error",
       "ERROR: OSFILE_find: Match too long for the result buffer: " + over.first +
           "\nOSFILE_search:An error occurred during the search for: " + deep_pattern(over.second) +
           "\nUnexpected search error\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> res = {"kept"};
    OSFILE_errno = c.errno_before;
    CaptureStdout cap;
    try {
      OSFILE_search(c.spec, res);
      ADD_FAILURE() << c.spec << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.what) << c.spec;
    }
    EXPECT_EQ(cap.text(), c.out) << c.spec;
    EXPECT_EQ(res, std::vector<std::string>{"kept"}) << c.spec;
  }
}

// Catches shared state between concurrent searches and pattern matches:
// each thread must see its own matches and its own failures.
TEST_F(Search, ConcurrentSearchesAndMatches) {
  env_.unset("NOPE_T");
  env_.unset("nope_t");
  std::atomic<int> wrong{0};
  CaptureStdout cap;  // the searches' lines are not what is checked here
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        switch ((t + i) % 3) {
          case 0: {
            std::vector<std::string> res;
            if (OSFILE_search("DATA:*.dat", res) != 3) ++wrong;
            break;
          }
          case 1:
            try {
              std::vector<std::string> res;
              OSFILE_search("NOPE_T:*.dat", res);
              ++wrong;
            } catch (const std::runtime_error& e) {
              if (std::string(e.what()) != "Filespec contains undefined logical") ++wrong;
            }
            break;
          default: {
            std::vector<std::string> res;
            if (OSFILE_glob(d2_ + "/*.dat", res) != 3) ++wrong;
            if (find_all("DATA:*.txt").matches.size() != 1) ++wrong;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Catches a streaming search whose matches, order, statuses or lines
// differ from the iterator's: both run on every row, sorted and not.
TEST_F(Search, StreamingSearchHandsOutWhatTheIteratorDoes) {
  tmp_.mkdir("d1/sub");
  touch({"d1/b.dat", "d1/a.dat", "d1/c.dat", "d1/sub/s.dat"});
  env_.set("NESTED", "DATA:sub DATA:");
  env_.unset("UNDEFINED");
  env_.unset("undefined");
  const struct {
    std::string spec;
    std::vector<int> statuses;  // of the streaming search, call by call
  } cases[] = {
      {"DATA:*.dat", {0, 0, 0, 0, 0, 0, 5}},
      {"NESTED:*.dat", {0, 0, 0, 0, 0, 0, 0, 5}},
      {"DATA:*.none", {6}},
      {"DATA:a.txt", {0, 5}},
      {"UNDEFINED:*", {3}},
      {d2_ + "/x.dat", {0, 5}},
  };
  for (bool sorted : {false, true}) {
    osfile_test::EnvGuard sort;
    if (sorted) sort.set("TARQ_SORT_FILES", "");
    for (const auto& c : cases) {
      std::string iterated, streamed;
      osfile_test::Found want;
      osfile_test::Streamed got;
      {
        CaptureStdout cap;
        want = find_all(c.spec);
        iterated = cap.text();
      }
      {
        CaptureStdout cap;
        got = osfile_test::stream_all(c.spec);
        streamed = cap.text();
      }
      EXPECT_EQ(got.matches, want.matches) << c.spec << (sorted ? " sorted" : "");
      EXPECT_EQ(got.statuses, c.statuses) << c.spec;
      EXPECT_EQ(got.statuses.back(), want.end_status) << c.spec;
      EXPECT_EQ(streamed, iterated) << c.spec;
    }
  }
  // A refused pattern: the same line and status from both, and the next
  // call of either searches anew. (An escape before the wildcard changes
  // nothing.)
  for (const std::string& refused : {tmp_.path() + "/*" + std::string(513, '/'),
                                     tmp_.path() + "/" + std::string(4200, 'x') + "*",
                                     tmp_.path() + "/\\x/*" + std::string(513, '/'),
                                     tmp_.path() + "/\\x" + std::string(4200, 'x') + "*"}) {
    long iterated = 0, streamed = 0;
    ASSERT_EQ(OSFILE_init(refused.c_str(), &iterated), 0);
    ASSERT_EQ(OSFILE_stream_init(refused.c_str(), &streamed), 0);
    char out[OSFILE_RESULT_SIZE];
    std::string by_iterator, by_stream;
    for (int call = 0; call < 2; ++call) {
      {
        CaptureStdout cap;
        EXPECT_EQ(OSFILE_find(&iterated, out), 4);
        by_iterator += cap.text();
      }
      CaptureStdout cap;
      EXPECT_EQ(OSFILE_stream_find(&streamed, out), 4);
      by_stream += cap.text();
    }
    OSFILE_find_end(&iterated);
    OSFILE_stream_end(&streamed);
    EXPECT_EQ(by_stream, by_iterator);
    const std::string line = refused.size() > 4095
                                 ? "ERROR: OSFILE_find: Pattern too long for the result buffer: "
                                 : "ERROR: OSFILE_find: Pattern too deep for the search stack: ";
    EXPECT_EQ(by_stream, line + refused + "\n" + line + refused + "\n");
  }
  // A zero handle and a null result, as for the iterator.
  long zero = 0;
  char result[OSFILE_RESULT_SIZE];
  EXPECT_EQ(OSFILE_stream_find(&zero, result), 1);
  EXPECT_EQ(OSFILE_stream_find(&zero, nullptr), 2);
  OSFILE_stream_end(&zero);
  OSFILE_errno = 0;
  EXPECT_EQ(OSFILE_stream_init("", &zero), 1);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(OSFILE_errno, 1);
}

// Catches a report of passed-over directories that hands one twice, in
// another order, with another errno, or counts other than it calls: two
// link loops around a directory that matches, asked after each call.
TEST_F(Search, StreamingSearchHandsEachSkippedDirectoryOnce) {
  const std::string loop1 = tmp_ / "loop1", loop2 = tmp_ / "loop2";
  ASSERT_EQ(symlink(loop1.c_str(), loop1.c_str()), 0);
  ASSERT_EQ(symlink(loop2.c_str(), loop2.c_str()), 0);
  env_.set("LOOPS", loop1 + " " + d2_ + " " + loop2);
  using Skipped = std::vector<std::pair<std::string, int>>;
  const auto skipped = [](long handle, Skipped* into) {
    return OSFILE_stream_skipped(
        handle,
        [](const char* dir, int error, void* data) {
          static_cast<Skipped*>(data)->emplace_back(dir, error);
        },
        into);
  };
  long handle = 0;
  ASSERT_EQ(OSFILE_stream_init("LOOPS:*.dat", &handle, OSFILE_SORT), 0);
  Skipped got;
  EXPECT_EQ(skipped(handle, &got), 0u);
  char result[OSFILE_RESULT_SIZE];
  ASSERT_EQ(OSFILE_stream_find(&handle, result), 0);
  EXPECT_EQ(skipped(handle, &got), 1u);
  EXPECT_EQ(skipped(handle, &got), 0u);
  EXPECT_EQ(got, (Skipped{{loop1, ELOOP}}));
  int status;
  while ((status = OSFILE_stream_find(&handle, result)) == 0) {
  }
  EXPECT_EQ(status, 5);
  EXPECT_EQ(skipped(handle, &got), 1u);
  EXPECT_EQ(got, (Skipped{{loop1, ELOOP}, {loop2, ELOOP}}));
  OSFILE_stream_end(&handle);
  // No search: nothing handed.
  EXPECT_EQ(skipped(0, &got), 0u);
  EXPECT_EQ(got.size(), 2u);
}
