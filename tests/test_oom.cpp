// test_oom.cpp - the out-of-memory stop: each allocation the package makes,
// made to fail in turn, ends the process with exactly one 20-byte line on
// standard error and exit status 1. This executable replaces malloc, so it
// is built without sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "fixture.h"
#include "osfile_public.h"

extern "C" void* __libc_malloc(size_t size);

namespace {
bool g_armed = false;
int g_fail_at = 0;  // the allocation, counted from arming, that fails
int g_count = 0;
}  // namespace

extern "C" void* malloc(size_t size) {
  if (g_armed && ++g_count == g_fail_at) return nullptr;
  return __libc_malloc(size);
}

namespace {

struct Outcome {
  int exit_code;
  std::string err;
};

// Runs call in a child whose n-th allocation fails. The child exits 0 when
// the call made fewer than n allocations, and 3 when it went on after the
// failure.
Outcome run_failing(int n, const std::function<void()>& call) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IONBF, 0);  // stdio allocates no buffer
    g_count = 0;
    g_fail_at = n;
    g_armed = true;
    call();
    g_armed = false;
    _exit(g_count >= n ? 3 : 0);
  }
  close(fds[1]);
  Outcome o{-1, ""};
  char buf[256];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) o.err.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// Fails each allocation of call in turn; returns how many it made.
int fail_each(const char* what, const std::function<void()>& call) {
  for (int n = 1; n < 1000; ++n) {
    Outcome o = run_failing(n, call);
    if (o.exit_code == 0) return n - 1;
    EXPECT_EQ(o.exit_code, 1) << what << ", allocation " << n;
    EXPECT_EQ(o.err, "TARQ: Out of memory\n") << what << ", allocation " << n;
  }
  ADD_FAILURE() << what << " never completed";
  return 0;
}

}  // namespace

// Catches an allocation whose failure is ignored, returned, or reported
// with anything but the one stop line.
TEST(OutOfMemory, EveryAllocationStops) {
  osfile_test::EnvGuard env{{"DATA", "/a /b"}, {"A", "B:1 B:2"}, {"B", "/p /q"}};
  EXPECT_EQ(fail_each("insert",
                      [] {
                        OSFILE_FLIST* list = nullptr;
                        OSFILE_insert_flist(&list, nullptr, "x");
                        OSFILE_free_flist(&list);
                      }),
            2);
  EXPECT_GE(fail_each("stretch_name",
                      [] {
                        char out[OSFILE_RESULT_SIZE];
                        OSFILE_stretch_name("DATA:x", out);
                      }),
            5);
  EXPECT_GE(fail_each("stretch_file",
                      [] {
                        char out[OSFILE_RESULT_SIZE];
                        OSFILE_stretch_file("A:x", out);
                      }),
            8);
}
