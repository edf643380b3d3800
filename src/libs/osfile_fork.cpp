// osfile_fork.cpp - fork handlers that keep the two search locks usable in
// a child: a fork while another thread is inside glob must not hand the
// child a mutex held by a thread that does not exist there.
#include <pthread.h>

#include "osfile_public.h"

namespace {

// Taken in one fixed order; nothing else in the library holds both.
void take_locks() {
  pthread_mutex_lock(&glob_lock);
  pthread_mutex_lock(&globLock);
}

void release_locks() {
  pthread_mutex_unlock(&globLock);
  pthread_mutex_unlock(&glob_lock);
}

// Registered once, when the library is loaded; glibc drops the handlers
// again if the library is unloaded.
[[maybe_unused]] const int registered = pthread_atfork(take_locks, release_locks, release_locks);

}  // namespace
