// trace_probe.cpp - a program for test_trace: makes each traced call once
// on the specification argv[1] and the search argv[2], so that a test can
// start it with and without OSFILE_TRACE, which is read once per process.
#include <cstdio>

#include "fixture.h"
#include "osfile_public.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char buf[OSFILE_RESULT_SIZE];
  OSFILE_stretch_name(argv[1], buf);
  OSFILE_stretch_file(argv[1], buf);
  FILE* f = OSFILE_stretch_fopen(argv[1], "r");
  if (f != nullptr) fclose(f);
  osfile_test::List list({"DATA:x", "NOPE:y"});
  OSFILE_expand_logicals(list.top());
  osfile_test::Found found = osfile_test::find_all(argv[2]);
  printf("%zu matches\n", found.matches.size());
  return 0;
}
