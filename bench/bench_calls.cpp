// bench_calls.cpp - one kind of call, run a given number of times inside
// run_calls, so that callgrind counts the instructions of those calls
// alone (--toggle-collect=run_calls); instructions_per_call.sh runs it
// against two builds of the library. Only calls that 1.2.0 has.
//   bench_calls ROOT KIND N
// KIND: stretch_name, stretch_file, expand (eight directories), expand_one
// (one), find, stream, c_search; and, for the same search without the
// library, glob (raw glob of each directory, unsorted) and floor (a reader
// a user could write: getdents64 and fnmatch into an arena). A search is
// of 8 directories x 10,000 entries below ROOT (d0 .. d7). Built against a release without the
// streaming search or the C interface, OSFILE_BENCH_NO_STREAM and
// OSFILE_BENCH_NO_C leave those kinds out.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef OSFILE_BENCH_NO_C
#include "osfile.h"
#endif
#include "osfile_public.h"

namespace {

size_t search_iterator(char* out) {
  long handle = 0;
  OSFILE_init("EIGHT:*.dat", &handle);
  size_t n = 0;
  while (OSFILE_find(&handle, out) == 0) ++n;
  OSFILE_find_end(&handle);
  return n;
}

#ifndef OSFILE_BENCH_NO_STREAM
size_t search_stream(char* out) {
  long handle = 0;
  OSFILE_stream_init("EIGHT:*.dat", &handle);
  size_t n = 0;
  while (OSFILE_stream_find(&handle, out) == 0) ++n;
  OSFILE_stream_end(&handle);
  return n;
}
#endif

#ifndef OSFILE_BENCH_NO_C
size_t search_c(char* out) {
  OSFILEC_SEARCH* search = nullptr;
  OSFILEC_search_open("EIGHT:*.dat", OSFILEC_SORT_NONE, &search);
  size_t n = 0;
  while (OSFILEC_search_next(search, out, OSFILE_RESULT_SIZE, nullptr) == 0) ++n;
  OSFILEC_search_close(search);
  return n;
}
#endif

std::string g_root;  // ROOT

size_t search_glob() {
  size_t n = 0;
  for (int d = 0; d < 8; ++d) {
    const std::string pattern = g_root + "/d" + std::to_string(d) + "/*.dat";
    glob_t g{};
    if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) n += g.gl_pathc;
    globfree(&g);
  }
  return n;
}

// The floor: each directory read with getdents64, each entry matched with
// fnmatch, each match's path into one arena.
size_t search_floor() {
  static char buffer[32 * 1024];
  std::vector<char> arena;
  std::vector<size_t> offsets;
  for (int d = 0; d < 8; ++d) {
    const std::string dir = g_root + "/d" + std::to_string(d);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    arena.clear();
    ssize_t got;
    while ((got = getdents64(fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += e->d_reclen;
        if (fnmatch("*.dat", e->d_name, FNM_PERIOD) != 0) continue;
        offsets.push_back(arena.size());
        arena.insert(arena.end(), dir.begin(), dir.end());
        arena.push_back('/');
        arena.insert(arena.end(), e->d_name, e->d_name + strlen(e->d_name) + 1);
      }
    }
    close(fd);
  }
  return offsets.size();
}

// Not inlined: callgrind collects inside it alone.
__attribute__((noinline)) size_t run_calls(const std::string& kind, int n) {
  char out[OSFILE_RESULT_SIZE];
  size_t done = 0;
  for (int i = 0; i < n; ++i) {
    if (kind == "stretch_name") {
      done += OSFILE_stretch_name("ONE:d0/x.dat", out) == 0;
    } else if (kind == "stretch_file") {
      done += OSFILE_stretch_file("ONE:d0", out) == 0;
    } else if (kind == "expand") {
      OSFILE_FLIST* list = nullptr;
      OSFILE_insert_flist(&list, nullptr, "EIGHT:file.dat");
      done += OSFILE_expand_logicals(&list) == 0;
      OSFILE_free_flist(&list);
    } else if (kind == "expand_one") {
      OSFILE_FLIST* list = nullptr;
      OSFILE_insert_flist(&list, nullptr, "ONE:file.dat");
      done += OSFILE_expand_logicals(&list) == 0;
      OSFILE_free_flist(&list);
    } else if (kind == "glob") {
      done += search_glob();
    } else if (kind == "floor") {
      done += search_floor();
    } else if (kind == "find") {
      done += search_iterator(out);
#ifndef OSFILE_BENCH_NO_STREAM
    } else if (kind == "stream") {
      done += search_stream(out);
#endif
#ifndef OSFILE_BENCH_NO_C
    } else if (kind == "c_search") {
      done += search_c(out);
#endif
    }
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bench_calls ROOT KIND N\n");
    return 2;
  }
  g_root = argv[1];
  setenv("ONE", argv[1], 1);
  setenv("EIGHT", "ONE:d0 ONE:d1 ONE:d2 ONE:d3 ONE:d4 ONE:d5 ONE:d6 ONE:d7", 1);
  unsetenv("TARQ_SORT_FILES");
  unsetenv("OSFILE_TRACE");
  const size_t done = run_calls(argv[2], atoi(argv[3]));
  printf("%s %zu\n", argv[2], done);
  return done > 0 ? 0 : 1;
}
