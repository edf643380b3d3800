// glob_call.h - the one way the library calls glob: which patterns it may
// be given, the lock, the directory functions and the one policy for a
// directory that cannot be opened or read, each such directory recorded
// for the trace.
#ifndef OSFILE_LIBS_GLOB_CALL_H
#define OSFILE_LIBS_GLOB_CALL_H

#include <glob.h>
#include <pthread.h>

#include <cerrno>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "osfile_public.h"
#include "stops.h"

namespace osfile_internal {

class Trace;

// Tries of one open or read that a signal interrupts before its EINTR
// fails the search.
constexpr int kMaxRetries = 64;

// Calls call() again while it fails (failed(result)) with EINTR, a signal
// having interrupted it before it did anything: at most kMaxRetries times
// in a row, so that a file system that answers EINTR to every try cannot
// keep the caller for ever; past that the error stands.
template <class Call, class Failed>
auto retry_interrupted(Call call, Failed failed) -> decltype(call()) {
  for (int interrupted = 0;;) {
    auto result = call();
    if (!failed(result) || errno != EINTR || ++interrupted > kMaxRetries) return result;
  }
}

// Calls each(i, c) for every character c of pattern (at most n of them,
// up to its NUL) that no backslash escapes, in order, until each returns
// true; returns whether one did. A backslash and the character after it
// are stepped over, as glob steps over them.
template <class Each>
bool scan_unescaped(const char* pattern, size_t n, Each each) {
  for (size_t i = 0; i < n && pattern[i] != '\0'; ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 < n && pattern[i + 1] != '\0') ++i;
    } else if (each(i, pattern[i])) {
      return true;
    }
  }
  return false;
}

// Whether c is a character glob takes as a wildcard where unescaped.
inline bool is_wildcard(char c) {
  return c == '*' || c == '?' || c == '[';
}

// The one policy for a directory that cannot be read: one whose open
// fails for a reason passed_over() names holds no match (GLOB_NOMATCH);
// any other failed open, and any failed read of one that opened (what
// was read of it is not all it holds), fails the read (GLOB_ABORTED).
// *passed says which.
int directory_fault(int error, bool opened, bool* passed);

// The one policy for a failed open or lookup: whether errno error means
// the path holds no match (missing, not a directory, a link loop, too
// long a name, refused), as against a failure that says nothing of it.
bool passed_over(int error);

// Records a directory that could not be opened or read into trace (may be
// null) as one that node's pattern could not read, and one passed over
// into skipped (may be null); a missing one is not recorded.
void record_unreadable(Trace* trace, const OSFILE_FLIST* node, Skipped* skipped, const char* path,
                       int error, bool passed);

// Whether pattern holds a wildcard character (*, ? or [) that a backslash
// does not escape: whether glob may match anything but pattern itself.
bool has_wildcard(const char* pattern);

// The levels glob recurses for pattern: one for each '/' after its first
// wildcard character, empty components included.
size_t glob_levels(const char* pattern);

// What keeps pattern from glob; *measure is its length or its levels. A
// pattern without wildcards is only looked up, so it is never refused.
Refusal refusal_of(const char* pattern, size_t* measure);

// glob(pattern, flags) into out under lock, reading directories through
// the library's functions. Passed over, as holding no match: a directory
// that is missing, not a directory, a link loop, too long a name, or not
// permitted to open (ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, EACCES, EPERM),
// and a name whose lookup fails so. Retried: EINTR. Any other error
// opening a directory or looking up a name, and any error reading a
// directory that opened, fails the glob with GLOB_ABORTED, whatever glob
// itself returned. Every
// directory passed over or failed but a missing one is recorded into
// trace (may be null) as one that node's pattern could not read, and each
// one passed over into skipped (may be null).
int glob_locked(pthread_mutex_t* lock, const char* pattern, int flags, glob_t* out, Trace* trace,
                const OSFILE_FLIST* node, Skipped* skipped = nullptr);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_GLOB_CALL_H
