// main.cpp - a consumer of the installed package: resolves a stretch
// through a logical, matches a pattern, catches the exception an
// unresolvable Ofile throws across the library boundary, and does the same
// through the C++ interface (osfile.hpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ofile.h"
#include "osfile.hpp"
#include "osfile_public.h"
#include "osfile_version.h"

int main() {
  setenv("CONSUMER_DIR", "/x /y", 1);
  unsetenv("CONSUMER_NONE");
  unsetenv("consumer_none");
  char out[OSFILE_RESULT_SIZE];
  if (OSFILE_stretch_name("CONSUMER_DIR:f", out) != 0 || strcmp(out, "/x/f") != 0) {
    fprintf(stderr, "consumer: unexpected stretch result\n");
    return 1;
  }
  std::vector<std::string> matches;
  if (OSFILE_glob("/", matches) != 1 || matches[0] != "/") {
    fprintf(stderr, "consumer: unexpected glob result\n");
    return 1;
  }
  try {
    Ofile("CONSUMER_NONE:f").resolve();
    fprintf(stderr, "consumer: no exception\n");
    return 1;
  } catch (const Bad_val<std::string>& e) {
    if (e.arg != "CONSUMER_NONE:f") return 1;
  }
  if (osfile::name("CONSUMER_DIR:f") != "/x/f") {
    fprintf(stderr, "consumer: unexpected osfile::name result\n");
    return 1;
  }
  try {
    osfile::name("CONSUMER_NONE:f");
    return 1;
  } catch (const osfile::error& e) {
    if (e.code() != osfile::errc::bad_logical) return 1;
  }
  printf("osfile %s: %s\n", OSFILE_VERSION_STRING, out);
  return 0;
}
