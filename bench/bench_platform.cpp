// bench_platform.cpp - the library against the platform doing the same work
// in the same run: the search iterator against raw glob calls (sorted and
// unsorted, growing with the number of files), the whole search against
// glob plus a printed line a match, the pattern match against glob copied
// into a vector, and stretch_file against the stat calls it stands for.
// With "--peak" it also compares the peak memory of the search iterator and
// of raw glob over 100,000 matches, each in a fresh child process.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench_support.h"
#include "osfile_public.h"

namespace {

using osfile_bench::dirs_value;
using osfile_bench::file_tree;
using osfile_bench::QuietStdout;

constexpr int kDirs = 4;

std::string tree_of(int files) {
  return file_tree("search" + std::to_string(files), kDirs, files);
}

void set_sorting(bool sorted) {
  if (sorted) {
    setenv("TARQ_SORT_FILES", "", 1);
  } else {
    unsetenv("TARQ_SORT_FILES");
  }
}

// The candidates osfile globs for DATA:*.dat.
std::vector<std::string> candidates(const std::string& root) {
  std::vector<std::string> c;
  for (int d = 0; d < kDirs; ++d) c.push_back(root + "/d" + std::to_string(d) + "/*.dat");
  return c;
}

// Globs the candidates as the search does: the first call without
// GLOB_APPEND, the rest with it.
void raw_glob(const std::vector<std::string>& cands, bool sorted, glob_t* g) {
  const int first = sorted ? 0 : GLOB_NOSORT;
  for (size_t i = 0; i < cands.size(); ++i) {
    glob(cands[i].c_str(), i == 0 ? first : first | GLOB_APPEND, nullptr, g);
  }
}

// 1 and growth: every match handed out through a 4096-byte buffer.
void search(benchmark::State& state, bool sorted) {
  const int files = static_cast<int>(state.range(0));
  const std::string root = tree_of(files);
  const std::vector<std::string> cands = candidates(root);
  setenv("DATA", dirs_value(root, kDirs).c_str(), 1);
  set_sorting(sorted);
  char result[OSFILE_RESULT_SIZE];
  auto lib = [&] {
    long handle = 0;
    OSFILE_init("DATA:*.dat", &handle);
    int n = 0;
    while (OSFILE_find(&handle, result) == 0) ++n;
    OSFILE_find_end(&handle);
    if (n != files) state.SkipWithError("wrong match count");
  };
  auto raw = [&] {
    glob_t g{};
    raw_glob(cands, sorted, &g);
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      memcpy(result, g.gl_pathv[i], strlen(g.gl_pathv[i]) + 1);
      benchmark::DoNotOptimize(result);
    }
    if (g.gl_pathc != static_cast<size_t>(files)) state.SkipWithError("wrong match count");
    globfree(&g);
  };
  osfile_bench::paired(state, lib, raw);
  state.SetItemsProcessed(state.iterations() * files);
}

// 2: the whole search, a line printed and flushed for each match.
void whole_search(benchmark::State& state) {
  const std::string root = tree_of(100000);
  const std::vector<std::string> cands = candidates(root);
  setenv("DATA", dirs_value(root, kDirs).c_str(), 1);
  set_sorting(false);
  QuietStdout quiet;
  auto lib = [&] {
    std::vector<std::string> res;
    OSFILE_search("DATA:*.dat", res);
    benchmark::DoNotOptimize(res.data());
  };
  auto raw = [&] {
    std::vector<std::string> res;
    glob_t g{};
    raw_glob(cands, false, &g);
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      res.emplace_back(g.gl_pathv[i]);
      printf("OSFILE_search:File search for %s found %s.\n", "DATA:*.dat", g.gl_pathv[i]);
      fflush(stdout);
    }
    globfree(&g);
    benchmark::DoNotOptimize(res.data());
  };
  osfile_bench::paired(state, lib, raw);
}

// 3: a pattern matched into a vector.
void pattern(benchmark::State& state) {
  const std::string pat = tree_of(100000) + "/d*/*.dat";
  set_sorting(false);
  std::vector<std::string> lib_res, raw_res;
  auto lib = [&] { benchmark::DoNotOptimize(OSFILE_glob(pat, lib_res)); };
  auto raw = [&] {
    glob_t g{};
    glob(pat.c_str(), GLOB_NOSORT, nullptr, &g);
    raw_res.clear();
    for (size_t i = 0; i < g.gl_pathc; ++i) raw_res.emplace_back(g.gl_pathv[i]);
    globfree(&g);
    benchmark::DoNotOptimize(raw_res.data());
  };
  osfile_bench::paired(state, lib, raw);
}

// 4: a logical of 100 short relative directories, the file in the last.
// 62 one-character and 38 two-character names fit the 255-character value.
std::vector<std::string> stretch_dirs() {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> dirs;
  for (char c : alphabet) dirs.emplace_back(1, c);
  for (int i = 0; dirs.size() < 100; ++i) dirs.emplace_back(2, alphabet[i]);
  return dirs;
}

void stretch_file(benchmark::State& state) {
  const std::string root = osfile_bench::fixture_root() + "/stretch100";
  const std::vector<std::string> dirs = stretch_dirs();
  mkdir(root.c_str(), 0755);
  for (const auto& d : dirs) mkdir((root + "/" + d).c_str(), 0755);
  fclose(fopen((root + "/" + dirs.back() + "/target").c_str(), "w"));
  if (chdir(root.c_str()) != 0) state.SkipWithError("cannot enter the fixture");
  std::string value;
  for (const auto& d : dirs) value += (value.empty() ? "" : " ") + d;
  setenv("HUNDRED", value.c_str(), 1);
  std::vector<std::string> paths;
  for (const auto& d : dirs) paths.push_back(d + "/target");

  char out[OSFILE_RESULT_SIZE];
  auto lib = [&] {
    if (OSFILE_stretch_file("HUNDRED:target", out) != 0) state.SkipWithError("not found");
    benchmark::DoNotOptimize(out);
  };
  auto raw = [&] {
    for (const auto& p : paths) {
      struct stat st;
      if (stat(p.c_str(), &st) == 0) {
        memcpy(out, p.c_str(), p.size() + 1);
        break;
      }
    }
    benchmark::DoNotOptimize(out);
  };
  osfile_bench::paired(state, lib, raw);
}

// --peak: the peak resident memory of each way, each in a fresh process
// that reports its own high-water mark (VmHWM, which starts anew at exec;
// the rusage figure would carry over the parent's size from before it).
long vm_hwm_kib() {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  fclose(f);
  return kib;
}

long child_peak(const char* self, const char* mode, const std::string& root, int files = 100000) {
  std::string cmd = std::string("'") + self + "' --peak-child " + mode + " '" + root + "' " +
                    std::to_string(files);
  FILE* p = popen(cmd.c_str(), "r");
  long kib = -1;
  if (p == nullptr || fscanf(p, "%ld", &kib) != 1 || pclose(p) != 0 || kib < 0) {
    fprintf(stderr, "peak child %s failed\n", mode);
    exit(1);
  }
  return kib;
}

int peak_child(const std::string& mode, const std::string& root, size_t files) {
  char result[OSFILE_RESULT_SIZE];
  size_t n = 0;
  const std::string pat = root + "/d*/*.dat";
  if (mode == "osfile") {
    setenv("DATA", dirs_value(root, kDirs).c_str(), 1);
    unsetenv("TARQ_SORT_FILES");
    long handle = 0;
    OSFILE_init("DATA:*.dat", &handle);
    while (OSFILE_find(&handle, result) == 0) ++n;
    OSFILE_find_end(&handle);
  } else if (mode == "glob") {
    glob_t g{};
    raw_glob(candidates(root), false, &g);
    for (size_t i = 0; i < g.gl_pathc; ++i, ++n) {
      memcpy(result, g.gl_pathv[i], strlen(g.gl_pathv[i]) + 1);
    }
    globfree(&g);
  } else if (mode == "pattern-glob") {
    glob_t g{};
    glob(pat.c_str(), GLOB_NOSORT, nullptr, &g);
    for (size_t i = 0; i < g.gl_pathc; ++i, ++n) {
      memcpy(result, g.gl_pathv[i], strlen(g.gl_pathv[i]) + 1);
    }
    globfree(&g);
  } else if (mode == "pattern-vector") {
    std::vector<std::string> v;
    n = OSFILE_glob(pat, v);
  } else if (mode == "pattern-deque") {
    std::deque<std::string> d;
    n = OSFILE_glob(pat, d);
  } else {
    n = files;  // the process alone
  }
  printf("%ld\n", vm_hwm_kib());
  return n == files ? 0 : 1;
}

void report_peak(const char* self) {
  const std::string root = tree_of(100000);
  const long base = child_peak(self, "none", root);
  const long lib = child_peak(self, "osfile", root);
  const long raw = child_peak(self, "glob", root);
  printf("\n| peak memory, 100,000 matches | KiB |\n|---|---:|\n");
  printf("| process without a search | %ld |\n| osfile: OSFILE_init/OSFILE_find | %ld |\n", base,
         lib);
  printf("| platform: raw glob | %ld |\n| ratio, whole process | %.3f |\n", raw,
         static_cast<double>(lib) / static_cast<double>(raw));
  printf("| ratio, the search's own memory | %.3f |\n",
         static_cast<double>(lib - base) / static_cast<double>(raw - base));

  // OSFILE_glob into each container against glob's own result.
  const int files = getenv("OSFILE_BENCH_LARGE") != nullptr ? 1000000 : 100000;
  const std::string big = tree_of(files);
  const long none = child_peak(self, "none", big, files);
  const long globbed = child_peak(self, "pattern-glob", big, files);
  printf("\n| peak memory, OSFILE_glob of %d names | KiB | ratio to glob, own memory |\n", files);
  printf("|---|---:|---:|\n| raw glob | %ld | 1.000 |\n", globbed);
  for (const char* mode : {"pattern-vector", "pattern-deque"}) {
    const long kib = child_peak(self, mode, big, files);
    printf("| %s | %ld | %.3f |\n", mode + 8, kib,
           static_cast<double>(kib - none) / static_cast<double>(globbed - none));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--peak-child") == 0) {
    return peak_child(argv[2], argv[3], strtoul(argv[4], nullptr, 10));
  }
  bool peak = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--peak") == 0) {
      peak = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int nargs = static_cast<int>(args.size());
  bool large = getenv("OSFILE_BENCH_LARGE") != nullptr;

  for (bool sorted : {false, true}) {
    auto* b =
        benchmark::RegisterBenchmark(sorted ? "search_sorted" : "search_unsorted", search, sorted);
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseManualTime();
    if (large) b->Arg(1000000);
  }
  benchmark::RegisterBenchmark("whole_search", whole_search)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("pattern", pattern)->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::RegisterBenchmark("stretch_file_100", stretch_file)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime();

  benchmark::Initialize(&nargs, args.data());
  osfile_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The program itself, by its own path: a benchmark may have changed the
  // directory that a relative argv[0] was relative to.
  constexpr size_t kSelfSize = 4096;  // PATH_MAX
  char self[kSelfSize];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) self[n] = '\0';
  if (peak) report_peak(n > 0 ? self : argv[0]);
  return 0;
}
