// oom.h - the out-of-memory stop of the status-code layer, for the
// library's sources that share it.
#ifndef OSFILE_LIBS_OOM_H
#define OSFILE_LIBS_OOM_H

namespace osfile_internal {

// Writes "TARQ: Out of memory" and a newline to standard error in one
// write and ends the process with exit(1).
[[noreturn]] void oom_stop();

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_OOM_H
