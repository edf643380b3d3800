// repeated_searches.cpp - a program's repeated streaming searches where
// read-ahead cannot help: 500 searches of 16 directories of ten names each
// (DIR, made by bench/read_ahead_cost.sh), read ahead and not, in turn for
// 20 rounds; prints both totals and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "osfile_public.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: repeated_searches DIR\n");
    return 2;
  }
  std::string a, b;
  for (int d = 0; d < 16; ++d)
    (d < 8 ? a : b) += std::string(argv[1]) + "/d" + std::to_string(d) + " ";
  setenv("RA", a.c_str(), 1);
  setenv("RB", b.c_str(), 1);
  setenv("RL", "RA: RB:", 1);
  char result[OSFILE_RESULT_SIZE];
  double seconds[2] = {0, 0};
  for (int round = 0; round < 20; ++round) {
    for (int ahead = 0; ahead < 2; ++ahead) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < 500; ++i) {
        long handle = 0;
        OSFILE_stream_init("RL:*.dat", &handle, OSFILE_SORT_NONE, ahead);
        while (OSFILE_stream_find(&handle, result) == 0) {
        }
        OSFILE_stream_end(&handle);
      }
      seconds[ahead] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  printf("| 16 | %.0f / %.0f | %.3f |\n", seconds[1] * 1000, seconds[0] * 1000,
         seconds[1] / seconds[0]);
  return 0;
}
