// thread_scaling.cpp - searches in many threads: 64 directories of
// ENTRIES names each (made once below ROOT), split across 1, 2, 4 and 8
// caller threads, each thread running its own search of its share, by
// the streaming search (which reads DIR/PATTERN candidates itself, with
// no lock) and by the iterator (glob, under glob_lock). Prints the wall
// time of each, the median of ROUNDS runs.
//   thread_scaling ROOT [ENTRIES [ROUNDS]]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "osfile_public.h"

namespace {

constexpr int kDirectories = 64;

void make_tree(const std::string& root, int entries) {
  const std::string done = root + "/done";
  struct stat st;
  if (stat(done.c_str(), &st) == 0) return;
  mkdir(root.c_str(), 0755);
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = root + "/d" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < entries; ++i) {
      FILE* f = fopen((dir + "/f" + std::to_string(i) + ".dat").c_str(), "w");
      if (f != nullptr) fclose(f);
    }
  }
  FILE* f = fopen(done.c_str(), "w");
  if (f != nullptr) fclose(f);
}

// One thread's searches of directories [first, first + count), one
// search a directory.
size_t search(const std::string& root, int first, int count, bool streamed) {
  char out[OSFILE_RESULT_SIZE];
  size_t n = 0;
  for (int d = first; d < first + count; ++d) {
    const std::string pattern = root + "/d" + std::to_string(d) + "/*.dat";
    long handle = 0;
    if (streamed) {
      OSFILE_stream_init(pattern.c_str(), &handle, OSFILE_SORT_NONE);
      while (OSFILE_stream_find(&handle, out) == 0) ++n;
      OSFILE_stream_end(&handle);
    } else {
      OSFILE_init(pattern.c_str(), &handle);
      while (OSFILE_find(&handle, out) == 0) ++n;
      OSFILE_find_end(&handle);
    }
  }
  return n;
}

double run(const std::string& root, int threads, bool streamed) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  const int share = kDirectories / threads;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] { search(root, t * share, share, streamed); });
  }
  for (auto& th : pool) th.join();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: thread_scaling ROOT [ENTRIES [ROUNDS]]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int entries = argc > 2 ? atoi(argv[2]) : 10000;
  const int rounds = argc > 3 ? atoi(argv[3]) : 5;
  make_tree(root, entries);
  unsetenv("TARQ_SORT_FILES");
  unsetenv("OSFILE_TRACE");
  printf("| threads | streaming search, ms | iterator (glob), ms |\n|---:|---:|---:|\n");
  for (int threads : {1, 2, 4, 8}) {
    double medians[2];
    for (int streamed = 1; streamed >= 0; --streamed) {
      std::vector<double> times;
      for (int r = 0; r < rounds; ++r) times.push_back(run(root, threads, streamed != 0));
      std::sort(times.begin(), times.end());
      medians[1 - streamed] = times[times.size() / 2];
    }
    printf("| %d | %.1f | %.1f |\n", threads, medians[0], medians[1]);
  }
  return 0;
}
