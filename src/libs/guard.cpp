// guard.cpp - the out-of-memory stop: one write of its line to standard
// error, then exit(1), once whichever threads run out.
#include "guard.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace osfile_internal {

namespace {
constexpr char kOomLine[] = "TARQ: Out of memory\n";
}  // namespace

void oom_stop() {
  // Once a process: a thread that runs out of memory while another is
  // stopping (the search's reading threads can, together) waits for that
  // one's exit to end it, so the line is written once and exit runs once.
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) {
    for (;;) pause();
  }
  ssize_t ignored = write(STDERR_FILENO, kOomLine, sizeof kOomLine - 1);
  (void)ignored;
  exit(1);
}

}  // namespace osfile_internal
