// bench_versions.cpp - the calls whose cost an untraced trace must not
// raise, timed in one process against whichever build of the library it
// is linked with, so that compare_versions.sh can run two releases side
// by side: a one-directory stretch_file, a one-directory expansion and a
// search of 8 directories x 10,000 entries. Prints one line per call:
// its name and the median nanoseconds of a call over the samples. A second
// argument divides the number of calls, for a run under callgrind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "osfile_public.h"

namespace {

using Clock = std::chrono::steady_clock;

// The median time per call of fn, run calls times in each of samples.
template <class F>
double median_ns(int samples, int calls, F&& fn) {
  std::vector<double> per_call;
  for (int s = 0; s < samples; ++s) {
    const auto begin = Clock::now();
    for (int i = 0; i < calls; ++i) fn();
    const std::chrono::duration<double, std::nano> spent = Clock::now() - begin;
    per_call.push_back(spent.count() / calls);
  }
  std::sort(per_call.begin(), per_call.end());
  return per_call[per_call.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: bench_versions SEARCH_ROOT [DIVISOR]\n");
    return 2;
  }
  const int divisor = argc == 3 ? atoi(argv[2]) : 1;
  if (divisor < 1) return 2;
  const std::string root = argv[1];
  setenv("ONE", root.c_str(), 1);
  // Nested, so that the value stays within its 255 characters.
  setenv("EIGHT", "ONE:d0 ONE:d1 ONE:d2 ONE:d3 ONE:d4 ONE:d5 ONE:d6 ONE:d7", 1);
  unsetenv("TARQ_SORT_FILES");

  setvbuf(stdout, nullptr, _IOLBF, 0);
  char out[OSFILE_RESULT_SIZE];
  printf("stretch_file %.1f\n", median_ns(21, 200000 / divisor, [&] {
           if (OSFILE_stretch_file("ONE:d0", out) != 0) {
             fprintf(stderr, "stretch_file failed\n");
             abort();
           }
         }));
  printf("expand %.1f\n", median_ns(21, 200000 / divisor, [] {
           OSFILE_FLIST* list = nullptr;
           OSFILE_insert_flist(&list, nullptr, "ONE:file.dat");
           if (OSFILE_expand_logicals(&list) != 0) abort();
           OSFILE_free_flist(&list);
         }));
  printf("search %.1f\n", median_ns(7 / divisor > 0 ? 7 / divisor : 1, 3, [&] {
           long handle = 0;
           OSFILE_init("EIGHT:*.dat", &handle);
           size_t n = 0;
           while (OSFILE_find(&handle, out) == 0) ++n;
           OSFILE_find_end(&handle);
           if (n != 80000) {
             fprintf(stderr, "search found %zu, not 80000\n", n);
             abort();
           }
         }));
  return 0;
}
