// trace_probe.cpp - a program for test_trace, which starts it with and
// without OSFILE_TRACE (read once per process). argv[1] says what it does:
//   calls SPEC PATTERN  each traced call once: the stretch functions on
//                       SPEC, an expansion, a search for PATTERN
//   write SPEC          OSFILE_stretch_fopen(SPEC, "w") and "data\n" into it
//   read SPEC           OSFILE_stretch_fopen(SPEC, "r"), its text to stdout
//   threads SPEC        4 threads, each 20 OSFILE_stretch_file calls on SPEC
//   name SPEC           one OSFILE_stretch_name
//   search PATTERN      one search to its end
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fixture.h"
#include "osfile_public.h"

namespace {

const char* g_spec;

void* stretch_files(void*) {
  char buf[OSFILE_RESULT_SIZE];
  for (int i = 0; i < 20; ++i) OSFILE_stretch_file(g_spec, buf);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  g_spec = argv[2];
  char buf[OSFILE_RESULT_SIZE];
  if (what == "calls" && argc == 4) {
    OSFILE_stretch_name(argv[2], buf);
    OSFILE_stretch_file(argv[2], buf);
    FILE* f = OSFILE_stretch_fopen(argv[2], "r");
    if (f != nullptr) fclose(f);
    osfile_test::List list({"DATA:x", "NOPE:y"});
    OSFILE_expand_logicals(list.top());
    osfile_test::Found found = osfile_test::find_all(argv[3]);
    printf("%zu matches\n", found.matches.size());
    return 0;
  }
  if (what == "write") {
    FILE* f = OSFILE_stretch_fopen(argv[2], "w");
    if (f == nullptr) return 1;
    fputs("data\n", f);
    return fclose(f) == 0 ? 0 : 1;
  }
  if (what == "read") {
    FILE* f = OSFILE_stretch_fopen(argv[2], "r");
    if (f == nullptr) return 1;
    int c;
    while ((c = getc(f)) != EOF) putchar(c);
    fclose(f);
    return 0;
  }
  if (what == "threads") {
    pthread_t threads[4];
    for (pthread_t& t : threads) pthread_create(&t, nullptr, stretch_files, nullptr);
    for (pthread_t& t : threads) pthread_join(t, nullptr);
    return 0;
  }
  if (what == "name") return OSFILE_stretch_name(argv[2], buf);
  if (what == "search") return osfile_test::find_all(argv[2]).end_status;
  return 2;
}
