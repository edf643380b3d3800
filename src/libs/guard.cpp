// guard.cpp - the out-of-memory stop: one write of its line to standard
// error, then exit(1).
#include "guard.h"

#include <unistd.h>

#include <cstdlib>

namespace osfile_internal {

namespace {
constexpr char kOomLine[] = "TARQ: Out of memory\n";
}  // namespace

void oom_stop() {
  ssize_t ignored = write(STDERR_FILENO, kOomLine, sizeof kOomLine - 1);
  (void)ignored;
  exit(1);
}

}  // namespace osfile_internal
