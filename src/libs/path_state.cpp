// path_state.cpp - the state of a candidate as one word, for explain, the
// trace and expand --check.
#include "path_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "glob_call.h"
#include "guard.h"

#include "osfile_trace.h"

namespace osfile_internal {

namespace {

// "error (TEXT)" for errno error, made once for each and kept: a static
// text, as every state word is.
const char* error_word(int error) {
  static constexpr int kErrors = 256;  // past every errno Linux has
  static std::once_flag once;
  static std::string* words = nullptr;
  std::call_once(once, [] {
    words = guarded([] { return new std::string[kErrors]; });
    for (int e = 0; e < kErrors; ++e) {
      words[e] = guarded([&] { return std::string("error (") + strerror(e) + ")"; });
    }
  });
  return error >= 0 && error < kErrors ? words[error].c_str() : "error";
}

}  // namespace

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
  } else if (!passed_over(errno)) {
    // A lookup that failed for another reason than the search passes over
    // says nothing of the path: its own word, with the system's text.
    word = error_word(errno);
  }
  errno = saved;
  return word;
}

}  // namespace osfile_internal

const char* OSFILE_path_state(const char* path) {
  return osfile_internal::path_state(path);
}
