// bench_pattern.cpp - cost of a pattern with many stars against long names
// ("a*a*a*a*a*a*a*a*b" against names of 255 characters), through
// OSFILE_glob and through the search iterator, beside glob itself.
#include <benchmark/benchmark.h>
#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "osfile_public.h"

namespace {

std::string g_dir;

void remove_fixture() {
  std::string cmd = "rm -rf '" + g_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

// 200 distinct names of 255 characters, a third of them ending in "b".
const std::string& fixture() {
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/osfile-bench-XXXXXX";
    g_dir = mkdtemp(tmpl);
    atexit(remove_fixture);
    for (int i = 0; i < 200; ++i) {
      std::string name = "a" + std::to_string(i);
      name += std::string(254 - name.size(), 'a');
      name += i % 3 == 0 ? 'b' : 'c';
      fclose(fopen((g_dir + "/" + name).c_str(), "w"));
    }
    setenv("LONGNAMES", g_dir.c_str(), 1);
  }
  return g_dir;
}

const char kPattern[] = "a*a*a*a*a*a*a*a*b";

void BM_GlobItself(benchmark::State& state) {
  const std::string pattern = fixture() + "/" + kPattern;
  for (auto _ : state) {
    glob_t g{};
    glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g);
    benchmark::DoNotOptimize(g.gl_pathc);
    globfree(&g);
  }
}

void BM_OsfileGlob(benchmark::State& state) {
  const std::string pattern = fixture() + "/" + kPattern;
  std::vector<std::string> v;
  for (auto _ : state) benchmark::DoNotOptimize(OSFILE_glob(pattern, v));
}

void BM_SearchIterator(benchmark::State& state) {
  fixture();
  const std::string spec = std::string("LONGNAMES:") + kPattern;
  char result[OSFILE_RESULT_SIZE];
  for (auto _ : state) {
    long handle = 0;
    OSFILE_init(spec.c_str(), &handle);
    while (OSFILE_find(&handle, result) == 0) benchmark::DoNotOptimize(result);
    OSFILE_find_end(&handle);
  }
}

}  // namespace

BENCHMARK(BM_GlobItself);
BENCHMARK(BM_OsfileGlob);
BENCHMARK(BM_SearchIterator);
BENCHMARK_MAIN();
