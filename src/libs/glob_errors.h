// glob_errors.h - which directory errors a search passes over: the error
// callback that every glob call of the library gets.
#ifndef OSFILE_LIBS_GLOB_ERRORS_H
#define OSFILE_LIBS_GLOB_ERRORS_H

#include <cerrno>

namespace osfile_internal {

// glob calls this when it cannot open a directory. A directory that is
// missing, not a directory or not permitted holds no match and is passed
// over (0). Anything else (no descriptors, no memory, an I/O error) would
// make a search report "nothing" for files that exist, so it stops the glob,
// which then returns GLOB_ABORTED.
inline int glob_error(const char* /*path*/, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ELOOP:
    case ENAMETOOLONG:
      return 0;
    default:
      return 1;
  }
}

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_GLOB_ERRORS_H
