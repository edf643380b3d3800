// guard.h - the out-of-memory stop of the status-code layer and the one
// guard that turns an allocation failure into it. Depends on nothing of the
// library, so that every file may use it.
#ifndef OSFILE_LIBS_GUARD_H
#define OSFILE_LIBS_GUARD_H

#include <new>

namespace osfile_internal {

// Writes "TARQ: Out of memory" and a newline to standard error in one
// write and ends the process with exit(1); a thread that comes here while
// another is on its way out waits for it.
[[noreturn]] void oom_stop();

// Runs f and returns what it returns; the status-code layer has no way to
// return an allocation failure, so it ends the process as everywhere else
// there. Nothing else is caught: a caller's exception passes through.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    oom_stop();
  }
}

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_GUARD_H
