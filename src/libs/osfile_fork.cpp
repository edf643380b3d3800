// osfile_fork.cpp - fork handlers that keep the two search locks and the
// trace's lock usable in a child: a fork while another thread is inside
// glob, or writing a trace, must not hand the child a mutex held by a
// thread that does not exist there.
#include <pthread.h>

#include "osfile_public.h"
#include "trace.h"

namespace {

// Taken in one fixed order; nothing else in the library holds two.
void take_locks() {
  pthread_mutex_lock(&glob_lock);
  pthread_mutex_lock(&globLock);
  pthread_mutex_lock(&osfile_internal::g_trace_lock);
}

void release_locks() {
  pthread_mutex_unlock(&osfile_internal::g_trace_lock);
  pthread_mutex_unlock(&globLock);
  pthread_mutex_unlock(&glob_lock);
}

// Registered once, when the library is loaded; glibc drops the handlers
// again if the library is unloaded.
[[maybe_unused]] const int registered = pthread_atfork(take_locks, release_locks, release_locks);

}  // namespace
