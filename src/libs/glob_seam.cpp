// glob_seam.cpp - every glob call of the library: the lock, the error
// policy and the recording of directories that could not be read.
#include "glob_seam.h"

#include <cerrno>

#include "trace.h"

namespace osfile_internal {

namespace {

// Where the error callback records, for the glob call in progress on this
// thread. glob's callback takes no argument of the caller's, so the seam
// sets this around the call, and only when something is traced.
struct Sink {
  Trace* trace;
  const OSFILE_FLIST* node;
};
thread_local Sink t_sink = {nullptr, nullptr};

int on_error(const char* path, int error) {
  // A directory that is not there holds nothing, which the candidate's
  // state already says; every other error is a directory not read.
  if (t_sink.trace != nullptr && error != ENOENT && error != ENOTDIR) {
    t_sink.trace->unreadable(t_sink.node, path, error);
  }
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ELOOP:
    case ENAMETOOLONG:
      return 0;
    default:
      // Passing this over would report "nothing" for files that exist.
      return 1;
  }
}

}  // namespace

int glob_locked(pthread_mutex_t* lock, const char* pattern, int flags, glob_t* out, Trace* trace,
                const OSFILE_FLIST* node) {
  if (trace != nullptr) t_sink = {trace, node};
  pthread_mutex_lock(lock);
  const int rc = glob(pattern, flags, on_error, out);
  pthread_mutex_unlock(lock);
  if (trace != nullptr) t_sink = {nullptr, nullptr};
  return rc;
}

bool has_wildcard(const char* pattern) {
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == '\\') {
      if (*++p == '\0') break;
    } else if (*p == '*' || *p == '?' || *p == '[') {
      return true;
    }
  }
  return false;
}

}  // namespace osfile_internal
