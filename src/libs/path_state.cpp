// path_state.cpp - the state of a candidate as one word, for explain, the
// trace and expand --check.
#include "path_state.h"

#include <sys/stat.h>

#include <cerrno>

#include "osfile_trace.h"

namespace osfile_internal {

const char* path_state(const char* path) {
  const int saved = errno;
  struct stat st;
  const char* word = "missing";
  if (stat(path, &st) == 0) {
    word = S_ISREG(st.st_mode) ? "file" : S_ISDIR(st.st_mode) ? "directory" : "other";
  } else if (errno == ENOENT || errno == ELOOP) {
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) word = "dangling";
  } else if (errno == EACCES) {
    word = "denied";
  } else if (errno == ENOTDIR) {
    word = "not-a-directory";
  }
  errno = saved;
  return word;
}

}  // namespace osfile_internal

const char* OSFILE_path_state(const char* path) {
  return osfile_internal::path_state(path);
}
