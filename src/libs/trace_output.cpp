// trace_output.cpp - where a traced call's trace goes: the OSFILE_TRACE
// and OSFILE_TRACE_FILE switches, read once per process; a descriptor of
// the trace's own; each call's block written whole, under one lock, with a
// header that names the thread; and the trace turned off at the first
// write that fails, without SIGPIPE.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "escape.h"
#include "expand.h"
#include "logical_name.h"
#include "trace.h"

namespace osfile_internal {

pthread_mutex_t g_trace_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

enum : int { kUnread = 0, kOff = 1, kOn = 2 };

// kUnread until the first traced call reads the switches; then kOn or
// kOff, and kOff for good once a write fails.
std::atomic<int> g_switch{kUnread};
pthread_once_t g_once = PTHREAD_ONCE_INIT;
int g_fd = -1;                // under g_trace_lock once on
const TraceFilter* g_filter;  // null: every call

// Whether an entry of OSFILE_TRACE's list can be a logical's name.
bool can_be_a_name(const std::string& name) {
  return !name.empty() && name.size() <= static_cast<size_t>(OSFILE_NAME_MAX) &&
         name.find_first_of(": \t=") == std::string::npos;
}

// One line on standard error about a switch that does nothing as it is
// set, while standard error is open (a program that closed it gets
// none); each at most once a process, as the switches are read once.
void warn(const std::string& what) {
  if (fcntl(STDERR_FILENO, F_GETFD) < 0) return;
  const std::string line = "osfile: " + what + "\n";
  // A reader that has gone away must not kill the program: no SIGPIPE.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  if (written < 0 && errno == EPIPE && !was_pending) {
    const struct timespec none = {0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::string quoted(const char* value) {
  return "\"" + escaped(value) + "\"";
}

// The names of a comma-separated list, blanks around each ignored, each
// in the other case too, as the expansion falls back to it; kept for the
// life of the process. Says so when an entry cannot be a logical's name,
// or when none is defined, which traces nothing.
const TraceFilter* filter_of(const char* value) {
  auto* names = new TraceFilter;
  std::string bad;
  bool defined = false;
  for (const char* p = value;;) {
    const char* comma = strchr(p, ',');
    std::string name(p, comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p));
    const size_t first = name.find_first_not_of(" \t");
    name = first == std::string::npos
               ? ""
               : name.substr(first, name.find_last_not_of(" \t") - first + 1);
    if (can_be_a_name(name)) {
      char other[kNameSize];
      other_case(name.c_str(), other);
      defined = defined || getenv(name.c_str()) != nullptr || getenv(other) != nullptr;
      names->insert(name);
      names->insert(other);
    } else if (bad.empty() && !name.empty()) {  // an empty entry is no mistake
      bad = "'" + escaped(name.c_str()) + "'";
    }
    if (comma == nullptr) break;
    p = comma + 1;
  }
  if (!bad.empty()) {
    warn("OSFILE_TRACE=" + quoted(value) + ": " + bad +
         " cannot be a logical's name; set 1 to trace every call, or logical names separated "
         "by commas");
  } else if (!defined) {
    warn("OSFILE_TRACE=" + quoted(value) +
         ": no logical it names is defined here, so no call is traced; set 1 to trace every "
         "call");
  }
  return names;
}

// Opens path for the trace without following a symbolic link in any
// component: each directory opened in turn below the last with
// O_NOFOLLOW, and the file itself with the flags given (O_NOFOLLOW among
// them). Each step is relative to a directory already open, so nothing
// can be swapped for a link between the checks. -1 with errno (ELOOP for
// a link) when it does not open.
int open_no_links(const char* path, int flags, mode_t mode) {
  std::string rest = path;
  int dir = open(rest[0] == '/' ? "/" : ".", O_DIRECTORY | O_PATH | O_CLOEXEC);
  size_t at = rest.find_first_not_of('/');
  for (size_t slash;
       dir >= 0 && at != std::string::npos && (slash = rest.find('/', at)) != std::string::npos;) {
    const std::string name = rest.substr(at, slash - at);
    const int next = openat(dir, name.c_str(), O_DIRECTORY | O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    struct stat st;
    if (next < 0 && error == ENOTDIR && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      error = ELOOP;  // a link where a directory stands
    }
    close(dir);
    errno = error;
    dir = next;
    at = rest.find_first_not_of('/', slash);
  }
  if (dir < 0) return -1;
  const int file = openat(dir, at == std::string::npos ? "." : rest.c_str() + at, flags, mode);
  const int error = errno;
  close(dir);
  errno = error;
  return file;
}

// Why fd, just opened on the trace file, must not take the trace: "" when
// it may. A regular file of the caller's own, a FIFO with a reader (one
// without is refused at the open), a terminal or /dev/null.
std::string refusal_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return strerror(errno);
  if (S_ISREG(st.st_mode)) {
    return st.st_uid == geteuid() ? "" : "it belongs to another user";
  }
  if (S_ISFIFO(st.st_mode)) return "";
  if (S_ISCHR(st.st_mode)) {
    struct stat null;
    const bool dev_null = stat("/dev/null", &null) == 0 && null.st_rdev == st.st_rdev;
    if (dev_null || isatty(fd)) return "";
  }
  return "it is no file, FIFO or terminal";
}

// The descriptor the trace writes to: OSFILE_TRACE_FILE, appended, or a
// close-on-exec duplicate of standard error as it is now, so that a
// descriptor 2 the program closes and reuses later never receives a
// trace; always at 3 or above, so that none of the program's standard
// streams can be it. -1 when there is none.
int trace_descriptor() {
  const char* file = secure_getenv("OSFILE_TRACE_FILE");
  if (file == nullptr || *file == '\0') {
    if (fcntl(STDERR_FILENO, F_GETFD) < 0) return -1;
    return fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  // Non-blocking: a FIFO that no one reads is refused at once (ENXIO)
  // instead of holding the program here for good.
  int fd = open_no_links(
      file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  std::string why;
  if (fd < 0) {
    why = errno == ENXIO   ? "a FIFO that no one reads"
          : errno == ELOOP ? "a symbolic link on the way"
                           : strerror(errno);
  } else {
    why = refusal_of(fd);
    if (why.empty() && fd < 3) {
      const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      close(fd);
      fd = high;
      if (fd < 0) why = strerror(errno);
    }
    if (!why.empty() && fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    guarded([&] {
      warn("OSFILE_TRACE_FILE=" + quoted(file) + ": cannot trace into it (" + why +
           "), so nothing is traced");
    });
    return -1;
  }
  // Writes block as to any file from now on.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// secure_getenv: a set-user-ID program must not be made to describe its
// files to whoever started it, nor to write them where they say.
void read_switches() {
  const int saved = errno;
  const char* value = secure_getenv("OSFILE_TRACE");
  int state = kOff;
  if (value != nullptr && *value != '\0' && strcmp(value, "0") != 0) {
    if (strcmp(value, "1") != 0 && strcmp(value, "all") != 0) {
      guarded([&] { g_filter = filter_of(value); });
    }
    g_fd = guarded([] { return trace_descriptor(); });
    if (g_fd >= 0) state = kOn;
  } else {
    const char* file = secure_getenv("OSFILE_TRACE_FILE");
    if (file != nullptr && *file != '\0') {
      guarded([&] {
        warn("OSFILE_TRACE_FILE=" + quoted(file) +
             " is set, but OSFILE_TRACE is not, so nothing is traced; set OSFILE_TRACE=1 too");
      });
    }
  }
  g_switch.store(state, std::memory_order_release);
  errno = saved;
}

// Holds SIGPIPE back while it lives, and takes off again one that a write
// raised meanwhile, so a reader that has gone away never kills the program
// being traced.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
  ~PipeSignalHeld() {
    if (raised_ && !was_pending_) {
      const struct timespec none = {0, 0};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// Writes all of p[0..n) to g_fd; false when a write fails.
bool write_all(const char* p, size_t n, PipeSignalHeld* held) {
  while (n > 0) {
    const ssize_t done = write(g_fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (errno == EPIPE) held->raised();
      return false;
    }
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// Writes the trace as one block: the lock keeps other calls' blocks out of
// it. A failed write turns the trace off for good.
void write_trace(const Trace& trace) {
  pthread_mutex_lock(&g_trace_lock);
  if (g_fd >= 0) {
    bool ok = true;
    {
      PipeSignalHeld held;
      trace.write("osfile: ", [&](const char* p, size_t n) {
        if (ok) ok = write_all(p, n, &held);
      });
    }
    if (!ok) {
      g_switch.store(kOff, std::memory_order_relaxed);
      close(g_fd);
      g_fd = -1;
    }
  }
  pthread_mutex_unlock(&g_trace_lock);
}

}  // namespace

bool trace_maybe_on() {
  return g_switch.load(std::memory_order_relaxed) != kOff;
}

Trace* begin_trace(const char* call) {
  pthread_once(&g_once, read_switches);
  if (g_switch.load(std::memory_order_acquire) != kOn) return nullptr;
  Trace* trace = nullptr;
  guarded([&] {
    const std::string header =
        std::string(call) + " [thread " + std::to_string(syscall(SYS_gettid)) + "]";
    trace = new Trace(header.c_str(), g_filter);
  });
  return trace;
}

void end_trace(Trace* trace) {
  const int saved = errno;
  if (trace->wanted() && g_switch.load(std::memory_order_relaxed) == kOn) {
    write_trace(*trace);
  }
  delete trace;
  errno = saved;
}

}  // namespace osfile_internal
