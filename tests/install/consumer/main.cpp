// main.cpp - a consumer of the installed package: resolves a stretch
// through a logical and checks the result.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osfile_public.h"
#include "osfile_version.h"

int main() {
  setenv("CONSUMER_DIR", "/x /y", 1);
  char out[OSFILE_RESULT_SIZE];
  if (OSFILE_stretch_name("CONSUMER_DIR:f", out) != 0 || strcmp(out, "/x/f") != 0) {
    fprintf(stderr, "consumer: unexpected result\n");
    return 1;
  }
  printf("osfile %s: %s\n", OSFILE_VERSION_STRING, out);
  return 0;
}
