// glob_call.cpp - every glob call of the library: the pattern rules, the
// lock, directory reading through functions of ours (so that an error
// while reading is seen, not taken for the end), the error policy and the
// recording of directories that could not be read.
#include "glob_call.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "guard.h"
#include "trace.h"

namespace osfile_internal {

namespace {

// The glob call in progress on this thread. glob's directory functions
// and error callback take no argument of the caller's, so glob_locked sets
// this around the call.
struct Call {
  Trace* trace;
  const OSFILE_FLIST* node;
  Skipped* skipped;
  int failed;   // the first error that fails the glob; 0 while none has
  bool forced;  // an open refused because the glob has failed already
};
thread_local Call t_call = {nullptr, nullptr, nullptr, 0, false};

// The directory glob is reading, with its path for the trace. glob reads
// one directory at a time, closing it before it opens the next, so one
// record a thread is enough; a read error on any other directory is
// recorded without its path. No allocation: this file adds no way to run
// out of memory to glob's own.
constexpr size_t kDirPathSize = OSFILE_RESULT_SIZE;
struct Reading {
  DIR* dir;
  char path[kDirPathSize];
};
thread_local Reading t_reading = {nullptr, {}};

void note(const char* path, int error, bool passed) {
  record_unreadable(t_call.trace, t_call.node, t_call.skipped, path, error, passed);
}

void fail(int error) {
  if (t_call.failed == 0) t_call.failed = error;
}

// glob calls this when gl_opendir fails, with errno.
int on_open_error(const char* path, int error) {
  if (t_call.forced) return 1;
  note(path, error, passed_over(error));
  if (passed_over(error)) return 0;
  fail(error);
  return 1;  // stop: glob returns GLOB_ABORTED
}

void* open_dir(const char* path) {
  // After a failed read, fail every further open at once: the glob is
  // lost, and its callback stops it.
  if (t_call.failed != 0) {
    t_call.forced = true;
    errno = t_call.failed;
    return nullptr;
  }
  DIR* dir =
      retry_interrupted([&] { return opendir(path); }, [](const DIR* d) { return d == nullptr; });
  if (dir == nullptr) return nullptr;
  // It opened, so the kernel took path as shorter than PATH_MAX; the copy
  // is bounded all the same.
  t_reading.dir = dir;
  snprintf(t_reading.path, sizeof t_reading.path, "%s", path);
  return dir;
}

// Hands glob the next entry, or null at the end. readdir returns null at
// the end and on an error alike, and tells them apart only by errno.
struct dirent* read_dir(void* handle) {
  DIR* dir = static_cast<DIR*>(handle);
  struct dirent* entry = retry_interrupted(
      [&] {
        errno = 0;
        return readdir(dir);
      },
      [](const struct dirent* e) { return e == nullptr && errno != 0; });
  if (entry != nullptr || errno == 0) return entry;
  const int error = errno;
  bool passed;
  directory_fault(error, true, &passed);
  note(t_reading.dir == dir ? t_reading.path : "(a directory)", error, passed);
  fail(error);
  return nullptr;
}

void close_dir(void* handle) {
  DIR* dir = static_cast<DIR*>(handle);
  if (t_reading.dir == dir) t_reading.dir = nullptr;
  closedir(dir);
}

// The lookups glob makes of names follow the same policy: a name that is
// missing, refused, a link loop, too long or under something that is no
// directory is no match; any other failure (an I/O error, a stale handle,
// a mount that went away, no memory) fails the glob, never reads as no
// match.
int looked_up(int rc) {
  if (rc != 0 && !passed_over(errno)) fail(errno);
  return rc;
}

int stat_path(const char* path, struct stat* st) {
  return looked_up(stat(path, st));
}

int lstat_path(const char* path, struct stat* st) {
  return looked_up(lstat(path, st));
}

}  // namespace

void record_unreadable(Trace* trace, const OSFILE_FLIST* node, Skipped* skipped, const char* path,
                       int error, bool passed) {
  // A missing one holds nothing, which the candidate's state already says.
  if (error == ENOENT || error == ENOTDIR) return;
  if (trace != nullptr) trace->unreadable(node, path, error);
  if (skipped != nullptr && passed) guarded([&] { skipped->push_back({path, error}); });
}

bool passed_over(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EPERM:
      return true;
    default:
      return false;
  }
}

int directory_fault(int error, bool opened, bool* passed) {
  *passed = !opened && passed_over(error);
  return *passed ? GLOB_NOMATCH : GLOB_ABORTED;
}

bool has_wildcard(const char* pattern) {
  return scan_unescaped(pattern, SIZE_MAX, [](size_t, char c) { return is_wildcard(c); });
}

size_t glob_levels(const char* pattern) {
  size_t first = 0;
  if (!scan_unescaped(pattern, SIZE_MAX, [&](size_t i, char c) {
        first = i;
        return is_wildcard(c);
      })) {
    return 0;
  }
  size_t levels = 0;
  for (const char* p = pattern + first; *p != '\0'; ++p) {
    if (*p == '/') ++levels;
  }
  return levels;
}

Refusal refusal_of(const char* pattern, size_t* measure) {
  if (!has_wildcard(pattern)) return Refusal::kNone;
  // glob copies the pattern onto the stack at each level it recurses: the
  // length and the levels together bound the stack it takes.
  *measure = strlen(pattern);
  if (*measure >= static_cast<size_t>(OSFILE_RESULT_SIZE)) return Refusal::kTooLong;
  *measure = glob_levels(pattern);
  if (*measure > static_cast<size_t>(OSFILE_PATTERN_LEVELS)) return Refusal::kTooDeep;
  return Refusal::kNone;
}

int glob_locked(pthread_mutex_t* lock, const char* pattern, int flags, glob_t* out, Trace* trace,
                const OSFILE_FLIST* node, Skipped* skipped) {
  // GLOB_APPEND keeps what out holds; the directory functions are set on
  // every call, before the first as before any other.
  out->gl_opendir = open_dir;
  out->gl_readdir = read_dir;
  out->gl_closedir = close_dir;
  out->gl_stat = stat_path;
  out->gl_lstat = lstat_path;
  t_call = {trace, node, skipped, 0, false};
  pthread_mutex_lock(lock);
  int rc = glob(pattern, flags | GLOB_ALTDIRFUNC, on_open_error, out);
  pthread_mutex_unlock(lock);
  if (t_call.failed != 0) rc = GLOB_ABORTED;
  t_call = {nullptr, nullptr, nullptr, 0, false};
  return rc;
}

}  // namespace osfile_internal
