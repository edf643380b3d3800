// trace_output.cpp - where a traced call's trace goes: the OSFILE_TRACE
// and OSFILE_TRACE_FILE switches, read once per process; a descriptor of
// the trace's own; each call's block written whole, under one lock, with a
// header that names the thread; and the trace turned off at the first
// write that fails, without SIGPIPE.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "trace.h"

namespace osfile_internal {

pthread_mutex_t g_trace_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

enum : int { kUnread = 0, kOff = 1, kOn = 2 };

// kUnread until the first traced call reads the switches; then kOn or
// kOff, and kOff for good once a write fails.
std::atomic<int> g_switch{kUnread};
pthread_once_t g_once = PTHREAD_ONCE_INIT;
int g_fd = -1;                             // under g_trace_lock once on
const std::vector<std::string>* g_filter;  // null: every call

// The names of a comma-separated list; kept for the life of the process.
const std::vector<std::string>* names_of(const char* list) {
  auto* names = new std::vector<std::string>;
  for (const char* p = list;;) {
    const char* comma = strchr(p, ',');
    const size_t len = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
    if (len > 0) names->emplace_back(p, len);
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return names;
}

// The descriptor the trace writes to: OSFILE_TRACE_FILE, appended and
// never through a symbolic link; or a close-on-exec duplicate of standard
// error as it is now, so that a descriptor 2 the program closes and
// reuses later never receives a trace. -1 when there is none.
int trace_descriptor() {
  const char* file = secure_getenv("OSFILE_TRACE_FILE");
  if (file != nullptr && *file != '\0') {
    return open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fcntl(STDERR_FILENO, F_GETFD) < 0) return -1;
  return fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

// secure_getenv: a set-user-ID program must not be made to describe its
// files to whoever started it, nor to write them where they say.
void read_switches() {
  const int saved = errno;
  const char* value = secure_getenv("OSFILE_TRACE");
  int state = kOff;
  if (value != nullptr && *value != '\0' && strcmp(value, "0") != 0) {
    if (strcmp(value, "1") != 0 && strcmp(value, "all") != 0) {
      guarded([&] { g_filter = names_of(value); });
    }
    g_fd = trace_descriptor();
    if (g_fd >= 0) state = kOn;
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
