// bench_expand.cpp - cost of expansion, which has no platform counterpart:
// per candidate through three levels of nested logicals (growing from 10 to
// 1,000 candidates), per call for a one-directory stretch, and a list of
// thousands of candidates that resolves fully against the same list where
// some candidates keep a logical with an empty value and so end at the pass
// limit; the second must cost about the same as the first, not a thousand
// passes; and three logicals within every limit whose last refers to
// itself, 16 million steps that end at the text limit, with the peak
// memory of the process. Started with OSFILE_TRACE=1 (and 2>/dev/null),
// the same benchmarks show what a trace costs: the last shows that it
// stays within a constant factor of the expansion on such input.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "osfile_public.h"

namespace {

// A = 64 x "B:0"; B = 63 one-letter directories and "E:e"; 4096 candidates.
void set_logicals(const char* e_value) {
  std::string a, b;
  for (int i = 0; i < 64; ++i) a += (i ? " " : "") + std::string("B:0");
  const std::string dirs = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  for (char d : dirs) b += std::string(1, d) + " ";
  b += "E:e";
  setenv("A", a.c_str(), 1);
  setenv("B", b.c_str(), 1);
  setenv("E", e_value, 1);
}

void expand(benchmark::State& state, const char* e_value, int want) {
  set_logicals(e_value);
  // The pass-limit report lists every candidate; keep it out of the
  // benchmark's own report while the loop runs.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, STDOUT_FILENO);
  for (auto _ : state) {
    OSFILE_FLIST* list = nullptr;
    OSFILE_insert_flist(&list, nullptr, "A:x");
    int status = OSFILE_expand_logicals(&list);
    if (status != want) state.SkipWithError("unexpected status");
    OSFILE_free_flist(&list);
  }
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(devnull);
  state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_ExpandResolves(benchmark::State& state) {
  expand(state, "/e", 0);
}
void BM_ExpandEmptyLogicalHitsPassLimit(benchmark::State& state) {
  expand(state, "", 11);
}

// Three levels: L1 has a directories "L2:i", L2 has b of "L3:j", L3 has c
// directories; a * b * c candidates, each "/root/kN/jN/iN/f".
void three_levels(int a, int b, int c) {
  std::string l1, l2, l3;
  for (int i = 0; i < a; ++i) l1 += (i ? " " : "") + std::string("L2:") + std::to_string(i);
  for (int j = 0; j < b; ++j) l2 += (j ? " " : "") + std::string("L3:") + std::to_string(j);
  for (int k = 0; k < c; ++k) l3 += (k ? " " : "") + std::string("/root/") + std::to_string(k);
  setenv("L1", l1.c_str(), 1);
  setenv("L2", l2.c_str(), 1);
  setenv("L3", l3.c_str(), 1);
}

void BM_ThreeLevels(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // 10 = 10 x 1 x 1, 100 = 10 x 10 x 1, 1000 = 10 x 10 x 10.
  three_levels(10, n >= 100 ? 10 : 1, n >= 1000 ? 10 : 1);
  for (auto _ : state) {
    OSFILE_FLIST* list = nullptr;
    OSFILE_insert_flist(&list, nullptr, "L1:f");
    if (OSFILE_expand_logicals(&list) != 0) state.SkipWithError("expansion failed");
    OSFILE_free_flist(&list);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_OneDirectoryStretch(benchmark::State& state) {
  setenv("ONE", "/data/run", 1);
  char out[OSFILE_RESULT_SIZE];
  for (auto _ : state) {
    OSFILE_stretch_name("ONE:file.dat", out);
    benchmark::DoNotOptimize(out);
  }
}

// A = 64 x "B:a", B = 64 x "C:a", C = 16 x "E:a", E = "E:": 65,536
// candidates, each growing by one character a pass to the text limit.
void BM_CycleAtTheCandidateCap(benchmark::State& state) {
  std::string a, b, c;
  for (int i = 0; i < 64; ++i) a += (i ? " " : "") + std::string("B:a");
  for (int i = 0; i < 64; ++i) b += (i ? " " : "") + std::string("C:a");
  for (int i = 0; i < 16; ++i) c += (i ? " " : "") + std::string("E:a");
  setenv("A", a.c_str(), 1);
  setenv("B", b.c_str(), 1);
  setenv("C", c.c_str(), 1);
  setenv("E", "E:", 1);
  char out[OSFILE_RESULT_SIZE];
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, STDOUT_FILENO);
  for (auto _ : state) {
    if (OSFILE_stretch_name("A:x", out) != 11) state.SkipWithError("unexpected status");
  }
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(devnull);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

}  // namespace

BENCHMARK(BM_CycleAtTheCandidateCap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeLevels)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_OneDirectoryStretch);
BENCHMARK(BM_ExpandResolves);
BENCHMARK(BM_ExpandEmptyLogicalHitsPassLimit);
BENCHMARK_MAIN();
