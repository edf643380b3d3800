// osfile_fork.cpp - the library's one set of fork handlers: they keep the
// glob lock, the trace's lock and the read-ahead's locks usable in a
// child. A fork while another thread is inside glob, writing a trace or
// reading ahead must not hand the child a mutex held by a thread that
// does not exist there.
#include <pthread.h>

#include "osfile_public.h"
#include "read_ahead.h"
#include "trace.h"

namespace {

// Taken in one fixed order: the glob lock, the trace's, the read-ahead's.
// No thread holding a later one of them waits for an earlier one.
void take_locks() {
  pthread_mutex_lock(&glob_lock);
  pthread_mutex_lock(&osfile_internal::g_trace_lock);
  osfile_internal::read_ahead_before_fork();
}

void release_in_parent() {
  osfile_internal::read_ahead_after_fork_parent();
  pthread_mutex_unlock(&osfile_internal::g_trace_lock);
  pthread_mutex_unlock(&glob_lock);
}

void release_in_child() {
  osfile_internal::read_ahead_after_fork_child();
  pthread_mutex_unlock(&osfile_internal::g_trace_lock);
  pthread_mutex_unlock(&glob_lock);
}

// Registered once, when the library is loaded; glibc drops the handlers
// again if the library is unloaded.
[[maybe_unused]] const int registered =
    pthread_atfork(take_locks, release_in_parent, release_in_child);

}  // namespace
