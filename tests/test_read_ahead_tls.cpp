// test_read_ahead_tls.cpp - the read-ahead in a process whose thread-local
// storage leaves no room in the small stack its threads ask for: they are
// made with the default stack, and read as anywhere. (A test executable of
// its own: the storage below is every one of its threads'.)
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failing_fs.h"
#include "fixture.h"
#include "osfile_public.h"

// Twice the read-ahead's thread stack, in every thread of this process.
// (Of external linkage, so that it is kept although nothing reads it.)
thread_local char g_storage[size_t{512} << 10];

namespace {

using osfile_test::EnvGuard;
using osfile_test::TempDir;

size_t threads_now() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  while (const struct dirent* e = d != nullptr ? readdir(d) : nullptr) n += e->d_name[0] != '.';
  if (d != nullptr) closedir(d);
  return n;
}

// Catches a thread left unmade, or one made and then taken for unmade,
// where the small stack cannot be had: four directories read ahead (the
// first opened through the test file system, whose lookup waits, so that
// the search reads ahead) give the matches they give without, with the
// pool's threads reading.
TEST(ReadAheadLargeThreadStorage, ThreadsGetTheDefaultStack) {
  osfile_test::FailingFs fs;
  fs.mount();
  if (!fs.skip().empty()) GTEST_SKIP() << fs.skip();
  std::string up;  // from the test file system's root up to "/"
  for (const char c : fs.at("")) up += c == '/' ? "/.." : "";
  TempDir tmp;
  std::string value;
  for (int d = 0; d < 4; ++d) {
    const std::string dir = "d" + std::to_string(d);
    tmp.mkdir(dir);
    for (int i = 0; i < 50; ++i) tmp.touch(dir + "/f" + std::to_string(i) + ".dat");
    value += (d == 0 ? fs.at("slow-lookup-00") + up + (tmp / dir) : tmp / dir) + " ";
  }
  EnvGuard env({{"L", value}});
  const size_t before = threads_now();
  std::vector<std::string> without;
  for (const int read_ahead : {0, 1}) {
    std::vector<std::string> matches;
    size_t most = 0;
    long handle = 0;
    ASSERT_EQ(OSFILE_stream_init("L:*.dat", &handle, OSFILE_SORT, read_ahead), 0);
    char result[OSFILE_RESULT_SIZE];
    while (OSFILE_stream_find(&handle, result) == 0) {
      matches.emplace_back(result);
      most = std::max(most, threads_now());
    }
    OSFILE_stream_end(&handle);
    if (read_ahead) {
      EXPECT_EQ(matches, without);
      EXPECT_GT(most, before) << "no thread of the pool's";
    } else {
      EXPECT_EQ(matches.size(), 200u);
      EXPECT_EQ(most, before);
      without = matches;
    }
  }
}

}  // namespace
