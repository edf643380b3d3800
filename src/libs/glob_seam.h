// glob_seam.h - the one way the library calls glob: under the caller's
// lock, with one policy for directories that cannot be read, each of them
// recorded for the trace.
#ifndef OSFILE_LIBS_GLOB_SEAM_H
#define OSFILE_LIBS_GLOB_SEAM_H

#include <glob.h>
#include <pthread.h>

#include "osfile_public.h"

namespace osfile_internal {

class Trace;

// glob(pattern, flags) into out under lock. A directory that is missing,
// not a directory, not permitted, a link loop or too long a name holds no
// match and is passed over; any other error opening one (no descriptors,
// no memory, an I/O error) stops the glob, which then returns
// GLOB_ABORTED. Each directory passed over or failed is recorded into
// trace (may be null) as one that node's pattern could not read.
int glob_locked(pthread_mutex_t* lock, const char* pattern, int flags, glob_t* out, Trace* trace,
                const OSFILE_FLIST* node);

// Whether pattern holds a wildcard character (*, ? or [) that a backslash
// does not escape: whether glob may match anything but pattern itself.
bool has_wildcard(const char* pattern);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_GLOB_SEAM_H
