// trace_probe.cpp - a program for test_trace, which starts it with and
// without OSFILE_TRACE (read once per process). argv[1] says what it does:
//   calls SPEC PATTERN  each traced call once: the stretch functions on
//                       SPEC, an expansion, a search for PATTERN (and with
//                       PROBE_SIGPIPE set, whether SIGPIPE is pending and
//                       whether it is blocked)
//   write SPEC          OSFILE_stretch_fopen(SPEC, "w") and "data\n" into it
//   read SPEC           OSFILE_stretch_fopen(SPEC, "r"), its text to stdout
//   threads SPEC        4 threads, each 20 OSFILE_stretch_file calls on SPEC
//   name SPEC           one OSFILE_stretch_name
//   search PATTERN      one search to its end
//   each CALL SPEC      the entry point CALL once on SPEC (see each_call)
//   first CALL SPEC     the search CALL on SPEC, ended after its first call
//   own SPEC            one OSFILE_stretch_name, then the program's own
//                       "out" on standard output and "err" on standard error
//                       (with PROBE_LOWEST set, its status is the lowest free
//                       descriptor)
//   fork SPEC           a thread's OSFILE_stretch_name(SPEC) blocked in its
//                       trace's write (standard error a full pipe) while
//                       another thread forks: "the fork waited" when the
//                       fork came only once the trace was written
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "osfile.h"
#include "osfile_public.h"
#include "osfile_trace.h"

namespace {

const char* g_spec;

void* stretch_files(void*) {
  char buf[OSFILE_RESULT_SIZE];
  for (int i = 0; i < 20; ++i) OSFILE_stretch_file(g_spec, buf);
  return nullptr;
}

int count(const char*, void* n) {
  ++*static_cast<int*>(n);
  return 0;
}

// Each entry point that opens a trace, called once on spec; a search to
// its end. Returns 0, or 2 for an unknown call.
int each_call(const std::string& call, const char* spec) {
  char buf[OSFILE_RESULT_SIZE];
  char cause[256];
  osfile_test::List list({spec});
  if (call == "OSFILE_expand_logicals") {
    OSFILE_expand_logicals(list.top());
  } else if (call == "OSFILE_expand_quietly") {
    OSFILE_expand_quietly(list.top(), nullptr, 0);
  } else if (call == "OSFILE_expand_quietly+cause") {
    OSFILE_expand_quietly(list.top(), cause, sizeof cause);
  } else if (call == "OSFILE_stretch_name") {
    OSFILE_stretch_name(spec, buf);
  } else if (call == "OSFILE_stretch_file") {
    OSFILE_stretch_file(spec, buf);
  } else if (call == "OSFILE_stretch_fopen") {
    FILE* f = OSFILE_stretch_fopen(spec, "r");
    if (f != nullptr) fclose(f);
  } else if (call == "OSFILE_stretch_quietly") {
    OSFILE_STRETCH_RESULT found;
    OSFILE_stretch_quietly(spec, OSFILE_STRETCH_FILE, buf, sizeof buf, cause, sizeof cause, &found);
  } else if (call == "OSFILEC_name") {
    OSFILEC_name(spec, buf, sizeof buf, nullptr);
  } else if (call == "OSFILEC_file") {
    OSFILEC_file(spec, buf, sizeof buf, nullptr);
  } else if (call == "OSFILEC_open") {
    FILE* f = nullptr;
    if (OSFILEC_open(spec, "r", &f, buf, sizeof buf, nullptr) == 0) fclose(f);
  } else if (call == "OSFILEC_expand") {
    char* strings[8];
    size_t found, needed;
    OSFILEC_expand(spec, buf, sizeof buf, strings, 8, &found, &needed, cause, sizeof cause);
  } else if (call == "OSFILEC_expand_each") {
    int n = 0;
    OSFILEC_expand_each(spec, count, &n, cause, sizeof cause);
  } else if (call == "OSFILEC_search_next") {
    OSFILEC_SEARCH* search = nullptr;
    if (OSFILEC_search_open(spec, OSFILEC_SORT, &search) != 0) return 1;
    // On past a failure of one call, as far as a refused pattern allows.
    for (int i = 0, st = 0; i < 64 && (st == 0 || st == 4); ++i) {
      st = OSFILEC_search_next(search, buf, sizeof buf, nullptr);
    }
    OSFILEC_search_close(search);
  } else if (call == "OSFILE_find") {
    osfile_test::find_all(spec);
  } else if (call == "OSFILE_stream_find") {
    long handle = 0;
    if (OSFILE_stream_init(spec, &handle, OSFILE_SORT) != 0) return 1;
    for (int i = 0, st = 0; i < 64 && (st == 0 || st == 4); ++i) {
      st = OSFILE_stream_find(&handle, buf);
    }
    OSFILE_stream_end(&handle);
  } else if (call == "OSFILE_search") {
    std::vector<std::string> res;
    try {
      OSFILE_search(spec, res);
    } catch (const std::exception&) {
    }
  } else {
    return 2;
  }
  return 0;
}

// The search call on spec once, then its end. Returns 0, or 2 for an
// unknown call.
int first_call(const std::string& call, const char* spec) {
  char buf[OSFILE_RESULT_SIZE];
  long handle = 0;
  if (call == "OSFILE_find") {
    if (OSFILE_init(spec, &handle) != 0) return 1;
    OSFILE_find(&handle, buf);
    OSFILE_find_end(&handle);
  } else if (call == "OSFILE_stream_find") {
    if (OSFILE_stream_init(spec, &handle, OSFILE_SORT) != 0) return 1;
    OSFILE_stream_find(&handle, buf);
    OSFILE_stream_end(&handle);
  } else if (call == "OSFILEC_search_next") {
    OSFILEC_SEARCH* search = nullptr;
    if (OSFILEC_search_open(spec, OSFILEC_SORT, &search) != 0) return 1;
    OSFILEC_search_next(search, buf, sizeof buf, nullptr);
    OSFILEC_search_close(search);
  } else {
    return 2;
  }
  return 0;
}

// The fork mode (above). The trace's lock is the library's own: it is held
// here the way a program holds it, by a trace write that blocks.
int fork_while_tracing(const char* spec) {
  int p[2];
  if (pipe(p) != 0) return 2;
  // Standard error a pipe filled to the brim: the trace's write blocks.
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  while (write(p[1], "x", 1) == 1) {
  }
  fcntl(p[1], F_SETFL, 0);
  if (dup2(p[1], STDERR_FILENO) < 0) return 2;
  static std::atomic<pid_t> tracer{0};
  static std::atomic<bool> traced{false}, forked{false};
  static const char* g_name;
  g_name = spec;
  pthread_t t, f;
  pthread_create(
      &t, nullptr,
      [](void*) -> void* {
        tracer = gettid();
        char buf[OSFILE_RESULT_SIZE];
        OSFILE_stretch_name(g_name, buf);
        traced = true;
        return nullptr;
      },
      nullptr);
  // Until the tracing thread is in write(2) (syscall 1), the lock held.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in("/proc/self/task/" + std::to_string(tracer) + "/syscall");
    std::string call;
    if (tracer != 0 && in >> call && call == "1") break;
    usleep(10000);
  }
  pthread_create(
      &f, nullptr,
      [](void*) -> void* {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        forked = true;
        if (child > 0) waitpid(child, nullptr, 0);
        return nullptr;
      },
      nullptr);
  usleep(100000);
  const bool early = forked;
  // Drained, the trace is written, and then the fork may come.
  char drain[4096];
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  while (!traced) {
    if (read(p[0], drain, sizeof drain) <= 0) usleep(1000);
  }
  pthread_join(t, nullptr);
  pthread_join(f, nullptr);
  puts(early ? "the fork went ahead" : "the fork waited");
  return early ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  g_spec = argv[2];
  char buf[OSFILE_RESULT_SIZE];
  if (what == "calls" && argc == 4) {
    OSFILE_stretch_name(argv[2], buf);
    OSFILE_stretch_file(argv[2], buf);
    FILE* f = OSFILE_stretch_fopen(argv[2], "r");
    if (f != nullptr) fclose(f);
    osfile_test::List list({"DATA:x", "NOPE:y"});
    OSFILE_expand_logicals(list.top());
    osfile_test::Found found = osfile_test::find_all(argv[3]);
    printf("%zu matches\n", found.matches.size());
    // Whether a SIGPIPE the program blocked is still pending: the trace
    // must take only one its own write raised.
    if (getenv("PROBE_SIGPIPE") != nullptr) {
      sigset_t pending, mask;
      sigpending(&pending);
      puts(sigismember(&pending, SIGPIPE) == 1 ? "SIGPIPE pending" : "SIGPIPE not pending");
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      puts(sigismember(&mask, SIGPIPE) == 1 ? "SIGPIPE blocked" : "SIGPIPE not blocked");
    }
    return 0;
  }
  if (what == "write") {
    FILE* f = OSFILE_stretch_fopen(argv[2], "w");
    if (f == nullptr) return 1;
    fputs("data\n", f);
    return fclose(f) == 0 ? 0 : 1;
  }
  if (what == "read") {
    FILE* f = OSFILE_stretch_fopen(argv[2], "r");
    if (f == nullptr) return 1;
    int c;
    while ((c = getc(f)) != EOF) putchar(c);
    fclose(f);
    return 0;
  }
  if (what == "threads") {
    pthread_t threads[4];
    for (pthread_t& t : threads) pthread_create(&t, nullptr, stretch_files, nullptr);
    for (pthread_t& t : threads) pthread_join(t, nullptr);
    return 0;
  }
  if (what == "each" && argc == 4) return each_call(argv[2], argv[3]);
  if (what == "first" && argc == 4) return first_call(argv[2], argv[3]);
  if (what == "own") {
    OSFILE_stretch_name(argv[2], buf);
    fputs("out\n", stdout);
    fflush(stdout);
    fputs("err\n", stderr);
    // With PROBE_LOWEST set, the status is the lowest free descriptor: a
    // standard one the program closed stays free for it.
    return getenv("PROBE_LOWEST") != nullptr ? open("/dev/null", O_RDONLY) : 0;
  }
  if (what == "name") return OSFILE_stretch_name(argv[2], buf);
  if (what == "fork") return fork_while_tracing(argv[2]);
  if (what == "search") return osfile_test::find_all(argv[2]).end_status;
  return 2;
}
