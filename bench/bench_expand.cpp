// bench_expand.cpp - cost of expansion: a list of thousands of candidates
// that resolves fully, against the same list where some candidates keep a
// logical with an empty value and so end at the pass limit. The second must
// cost about the same as the first, not a thousand passes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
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

}  // namespace

BENCHMARK(BM_ExpandResolves);
BENCHMARK(BM_ExpandEmptyLogicalHitsPassLimit);
BENCHMARK_MAIN();
