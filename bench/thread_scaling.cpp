// thread_scaling.cpp - searches in many threads: 64 directories of
// ENTRIES names each (made once below ROOT), split across 1, 2, 4 and 8
// caller threads, each thread running its own search of its share, by
// the streaming search (which reads DIR/PATTERN candidates itself, with
// no lock) and by the iterator (glob, under glob_lock). Prints the wall
// time of each, the median of ROUNDS runs.
//   thread_scaling ROOT [ENTRIES [ROUNDS]]
// With --slow, the directories are MOUNT/late-00 .. late-63 of the test
// file system (bench/slow_dirs.sh mounts it), whose every open and first
// batch take 5 ms, and each thread runs one streaming search of its share
// (a search list), read ahead and not; first, the time of one thread's
// search of late-00 alone, the figure the 64 are held to.
//   thread_scaling --slow MOUNT [ROUNDS]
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

// The slow directories as logicals: G0 .. G7 name eight each, and Sn_t the
// t-th of n threads' share (a logical's value holds 255 characters).
void name_slow(const std::string& mount) {
  for (int g = 0; g < 8; ++g) {
    std::string value;
    for (int d = 0; d < 8; ++d) {
      char dir[16];
      snprintf(dir, sizeof dir, "/late-%02d ", g * 8 + d);
      value += mount + dir;
    }
    setenv(("G" + std::to_string(g)).c_str(), value.c_str(), 1);
  }
  setenv("ONE", (mount + "/late-00").c_str(), 1);
  for (int threads : {1, 2, 4, 8}) {
    for (int t = 0; t < threads; ++t) {
      std::string value;
      for (int g = t * 8 / threads; g < (t + 1) * 8 / threads; ++g)
        value += "G" + std::to_string(g) + ": ";
      setenv(("S" + std::to_string(threads) + "_" + std::to_string(t)).c_str(), value.c_str(), 1);
    }
  }
}

// threads == 0: one thread's search of ONE.
double run_slow(int threads, int read_ahead) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < std::max(threads, 1); ++t) {
    pool.emplace_back([=] {
      const std::string spec =
          threads == 0 ? "ONE:*.dat"
                       : "S" + std::to_string(threads) + "_" + std::to_string(t) + ":*.dat";
      char out[OSFILE_RESULT_SIZE];
      long handle = 0;
      OSFILE_stream_init(spec.c_str(), &handle, OSFILE_SORT_NONE, read_ahead);
      while (OSFILE_stream_find(&handle, out) == 0) {
      }
      OSFILE_stream_end(&handle);
    });
  }
  for (auto& th : pool) th.join();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int slow(const std::string& mount, int rounds) {
  name_slow(mount);
  unsetenv("TARQ_SORT_FILES");
  unsetenv("OSFILE_TRACE");
  std::vector<double> one;
  for (int r = 0; r < rounds; ++r) one.push_back(run_slow(0, 1));
  std::sort(one.begin(), one.end());
  printf("one directory: %.1f ms\n\n", one[one.size() / 2]);
  printf("| threads | read ahead, ms | not, ms |\n|---:|---:|---:|\n");
  for (int threads : {1, 2, 4, 8}) {
    double medians[2];
    for (int read_ahead = 1; read_ahead >= 0; --read_ahead) {
      std::vector<double> times;
      for (int r = 0; r < rounds; ++r) times.push_back(run_slow(threads, read_ahead));
      std::sort(times.begin(), times.end());
      medians[1 - read_ahead] = times[times.size() / 2];
    }
    printf("| %d | %.1f | %.1f |\n", threads, medians[0], medians[1]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: thread_scaling ROOT [ENTRIES [ROUNDS]]\n"
            "       thread_scaling --slow MOUNT [ROUNDS]\n");
    return 2;
  }
  if (std::string(argv[1]) == "--slow") {
    if (argc < 3) return 2;
    return slow(argv[2], argc > 3 ? atoi(argv[3]) : 5);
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
