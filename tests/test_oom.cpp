// test_oom.cpp - allocation failures. Each allocation the status-code layer
// makes itself, made to fail in turn, ends the process with exactly one
// 20-byte line on standard error and exit status 1. A failing allocation of
// glob's gives the search exactly what it gives glob called directly, and
// one of the C++ library's reaches the caller as std::bad_alloc. This
// executable replaces malloc and tells the kinds apart by the caller's
// address; under a sanitizer, whose allocator it would bypass, it leaves
// the allocator alone and every test skips itself.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "osfile.h"
#include "osfile_public.h"
#include "osfile_trace.h"

// A sanitizer in the flags, however it was given (OSFILE_SANITIZE or a
// packager's CMAKE_CXX_FLAGS).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSFILE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define OSFILE_TEST_SANITIZED 1
#endif
#endif

// glibc's own allocator, under the names it exports for this.
extern "C" void* __libc_malloc(size_t size);            // NOLINT(bugprone-reserved-identifier)
extern "C" void* __libc_calloc(size_t n, size_t size);  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __libc_realloc(void* p, size_t size);  // NOLINT(bugprone-reserved-identifier)

namespace {

// Who made an allocation, by the library its caller's code lies in.
enum Kind { kOurs, kCxx, kOther };

struct Range {
  uintptr_t begin, end;
  Kind kind;
};
Range g_code[16];  // code of libosfile, libtarq_suite and libstdc++
int g_ncode = 0;

// (Read by every thread: the search's reading threads allocate too.)
std::atomic<bool> g_armed{false};
Kind g_fail_kind = kOurs;   // which kind of allocation is counted and failed
int g_fail_at = 0;          // the counted allocation that fails
bool g_fail_after = false;  // and with it every one after it
std::atomic<int> g_count{0};

int find_code(struct dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  Kind kind;
  if (strstr(name, "libosfile.so") != nullptr || strstr(name, "libtarq_suite.so") != nullptr) {
    kind = kOurs;
  } else if (strstr(name, "libstdc++.so") != nullptr) {
    kind = kCxx;
  } else {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum && g_ncode < 16; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
      uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
      g_code[g_ncode++] = {begin, begin + ph.p_memsz, kind};
    }
  }
  return 0;
}

}  // namespace

#ifndef OSFILE_TEST_SANITIZED
namespace {
Kind kind_of(uintptr_t pc) {
  for (int i = 0; i < g_ncode; ++i) {
    if (pc >= g_code[i].begin && pc < g_code[i].end) return g_code[i].kind;
  }
  return kOther;
}

// True when this allocation, made from pc, is the one to fail; it fails
// as the real allocator fails, with errno ENOMEM.
bool fails_now(void* pc) {
  if (!g_armed) return false;
  if (kind_of(reinterpret_cast<uintptr_t>(pc)) != g_fail_kind) return false;
  const int n = ++g_count;
  if (g_fail_after ? n < g_fail_at : n != g_fail_at) return false;
  errno = ENOMEM;
  return true;
}
}  // namespace

// The compiler may turn malloc and a clearing memset into calloc, and glob
// grows its path list with realloc: all three count. (The C library's
// declarations name their parameters with reserved names.)
extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) {
  return fails_now(__builtin_return_address(0)) ? nullptr : __libc_malloc(size);
}
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
  return fails_now(__builtin_return_address(0)) ? nullptr : __libc_calloc(n, size);
}
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
  return fails_now(__builtin_return_address(0)) ? nullptr : __libc_realloc(p, size);
}
#endif

namespace {

// Arms the failing allocation for its scope.
struct Armed {
  Armed() { g_armed = true; }
  ~Armed() { g_armed = false; }
};

struct Outcome {
  int exit_code;
  std::string err;
};

// Runs call in a child whose n-th counted allocation fails. call returns
// the child's exit status; the child exits 100 when the call made fewer
// than n counted allocations.
Outcome run_failing(int n, Kind kind, const std::function<int()>& call, bool after = false) {
  osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    setvbuf(stdout, nullptr, _IONBF, 0);  // stdio allocates no buffer
    g_count = 0;
    g_fail_at = n;
    g_fail_after = after;
    g_fail_kind = kind;
    int status = call();
    return g_count < n ? 100 : status;
  });
  return {r.status, r.err};
}

// Fails each allocation of kind (ours unless said) in call in turn;
// returns how many it made.
int fail_each_of_ours(const char* what, const std::function<void()>& call, Kind kind = kOurs) {
  for (int n = 1; n < 1000; ++n) {
    Outcome o = run_failing(n, kind, [&] {
      call();
      return 3;  // went on after the failure
    });
    if (o.exit_code == 100) return n - 1;
    EXPECT_EQ(o.exit_code, 1) << what << ", allocation " << n;
    EXPECT_EQ(o.err, "TARQ: Out of memory\n") << what << ", allocation " << n;
  }
  ADD_FAILURE() << what << " never completed";
  return 0;
}

// Fails each allocation of the given kind in call in turn; returns the exit
// status for each n.
std::vector<int> fail_each_of(Kind kind, const std::function<int()>& call) {
  std::vector<int> seen;
  for (int n = 1; n < 2000; ++n) {
    Outcome o = run_failing(n, kind, call);
    if (o.exit_code == 100) return seen;
    seen.push_back(o.exit_code);
  }
  ADD_FAILURE() << "never completed";
  return seen;
}

// What a search status says, for comparing a search with glob itself.
int outcome_of(int glob_rc, size_t matches) {
  if (glob_rc != 0 && glob_rc != GLOB_NOMATCH) return 4;
  return matches == 0 ? 6 : 0;
}

class OutOfMemory : public osfile_test::TwoDirs {
 protected:
  static void SetUpTestSuite() {
    g_ncode = 0;
    dl_iterate_phdr(find_code, nullptr);
  }
  void SetUp() override {
#ifdef OSFILE_TEST_SANITIZED
    GTEST_SKIP() << "a sanitizer owns the allocator these tests replace";
#endif
    ASSERT_GE(g_ncode, 3) << "the libraries' code was not found";
    TwoDirs::SetUp();
    touch({"d2/x.dat", "d2/y.dat"});
    env_.set("A", "B:1 B:2");
    env_.set("B", "/p /q");
  }
};

}  // namespace

// Catches an allocation of ours whose failure is ignored, returned, or
// reported with anything but the one stop line.
TEST_F(OutOfMemory, EachOfOurAllocationsStops) {
  const struct {
    const char* what;
    std::function<void()> call;  // arms the failure around the calls it tests
    int allocations;             // how many it makes at least
    bool exact;
  } cases[] = {
      {"insert",
       [] {
         OSFILE_FLIST* list = nullptr;
         Armed armed;
         OSFILE_insert_flist(&list, nullptr, "x");
       },
       2, true},
      {"stretch_name",
       [] {
         char out[OSFILE_RESULT_SIZE];
         Armed armed;
         OSFILE_stretch_name("DATA:x", out);
       },
       5, false},
      {"stretch_file",
       [] {
         char out[OSFILE_RESULT_SIZE];
         Armed armed;
         OSFILE_stretch_file("A:x", out);
       },
       8, false},
      {"init",
       [] {
         long handle = 0;
         Armed armed;
         OSFILE_init("DATA:*.dat", &handle);
       },
       3, true},
      {"find",
       [] {
         long handle = 0;
         OSFILE_init("DATA:*.dat", &handle);
         char out[OSFILE_RESULT_SIZE];
         Armed armed;
         OSFILE_find(&handle, out);
       },
       5, false},
  };
  for (const auto& c : cases) {
    const int made = fail_each_of_ours(c.what, c.call);
    if (c.exact) {
      EXPECT_EQ(made, c.allocations) << c.what;
    } else {
      EXPECT_GE(made, c.allocations) << c.what;
    }
  }
}

// Catches a reading thread of the search that runs out of memory and does
// anything but stop the process as the caller's thread would: a second
// line from another thread failing with it, a hang, a crash on the way
// out. Each of our allocations fails in turn, alone and with every one
// after it (so that several threads fail at once).
TEST_F(OutOfMemory, ReadAheadThreadsStopAsTheCallerDoes) {
  std::string dirs;
  for (int d = 0; d < 12; ++d) {
    const std::string dir = "r" + std::to_string(d);
    tmp_.mkdir(dir);
    for (int f = 0; f < 20; ++f) tmp_.touch(dir + "/f" + std::to_string(f) + ".dat");
    dirs += (d ? " R:" : "R:") + dir;
  }
  env_.set("R", tmp_.path());
  env_.set("MANY", dirs);
  const auto search = [] {
    long handle = 0;
    char out[OSFILE_RESULT_SIZE];
    Armed armed;
    if (OSFILE_stream_init("MANY:*.dat", &handle, OSFILE_SORT_NONE, 1) != 0) return 2;
    int status;
    int matches = 0;
    while ((status = OSFILE_stream_find(&handle, out)) == 0) ++matches;
    OSFILE_stream_end(&handle);
    return status == 5 && matches == 240 ? 3 : 4;  // went on after the failure
  };
  // Unarmed, every match. (In a child, as every search here: the first
  // search of a process reads its trace switches.)
  ASSERT_EQ(osfile_test::run_in_child(search).status, 3);
  for (const Kind kind : {kOurs, kCxx}) {
    for (const bool after : {false, true}) {
      const std::string what = std::string(kind == kOurs ? "ours" : "C++") + (after ? " on" : "");
      int n = 1;
      for (; n < 2000; ++n) {
        const Outcome o = run_failing(n, kind, search, after);
        if (o.exit_code == 100) break;
        EXPECT_EQ(o.exit_code, 1) << what << ", allocation " << n << ": " << o.err;
        EXPECT_EQ(o.err, "TARQ: Out of memory\n") << what << ", allocation " << n;
        if (HasFailure()) return;
      }
      EXPECT_GT(n, 12) << what << ": fewer allocations than directories read";
    }
  }
}

// The search's rule for a directory glob cannot open: only one that is
// missing, not a directory, not permitted, a loop or too long a name is
// passed over.
static int stop_unless_absent(const char*, int error) {
  return error != ENOENT && error != ENOTDIR && error != EACCES && error != EPERM &&
         error != ELOOP && error != ENAMETOOLONG;
}

// glob with the directory functions the search reads through: the
// platform's own, called as they are.
static int glob_as_the_search(const char* pattern, int flags, glob_t* g) {
  g->gl_opendir = [](const char* path) -> void* { return opendir(path); };
  g->gl_readdir = [](void* dir) { return readdir(static_cast<DIR*>(dir)); };
  g->gl_closedir = [](void* dir) { closedir(static_cast<DIR*>(dir)); };
  g->gl_stat = [](const char* path, struct stat* st) { return stat(path, st); };
  g->gl_lstat = [](const char* path, struct stat* st) { return lstat(path, st); };
  return glob(pattern, flags | GLOB_ALTDIRFUNC, stop_unless_absent, g);
}

// Catches a search that turns a failing allocation inside glob into a
// crash, a wrong match or a normal end where glob itself reports it. Each
// schedule of failures runs twice: through OSFILE_find, and through glob
// called directly with the same patterns and flags; the outcomes must
// agree. (Where glob itself aborts on a failure, so does the search.)
TEST_F(OutOfMemory, GlobAllocationFailureAsGlobReportsIt) {
  const std::string p1 = d1_ + "/*.dat", p2 = d2_ + "/*.dat";
  std::vector<int> search = fail_each_of(kOther, [] {
    long handle = 0;
    OSFILE_init("DATA:*.dat", &handle);
    char out[OSFILE_RESULT_SIZE];
    int status;
    {
      Armed armed;
      status = OSFILE_find(&handle, out);
    }
    if (status == 0 && strstr(out, "/d2/") == nullptr) return 50;  // a wrong match
    OSFILE_find_end(&handle);
    return status;
  });
  std::vector<int> direct = fail_each_of(kOther, [&] {
    glob_t g{};
    int rc;
    {
      Armed armed;
      rc = glob_as_the_search(p1.c_str(), GLOB_NOSORT, &g);
      if (rc == 0 || rc == GLOB_NOMATCH) {
        rc = glob_as_the_search(p2.c_str(), GLOB_APPEND | GLOB_NOSORT, &g);
      }
    }
    int outcome = outcome_of(rc, g.gl_pathc);
    globfree(&g);
    return outcome;
  });
  EXPECT_EQ(search, direct);
  EXPECT_NE(std::count(search.begin(), search.end(), 4), 0) << "no failure came back as 4";
}

// Catches an allocation failure of the C++ library in the object layer
// that crashes or is swallowed instead of reaching the caller as
// std::bad_alloc.
TEST_F(OutOfMemory, ObjectLayerThrowsBadAlloc) {
  const std::string pattern = d2_ + "/*.dat";
  for (int which = 0; which < 2; ++which) {
    std::vector<int> seen = fail_each_of(kCxx, [&] {
      std::vector<std::string> res;
      try {
        Armed armed;
        if (which == 0) {
          OSFILE_glob(pattern, res);
        } else {
          OSFILE_search("DATA:*.dat", res);
        }
      } catch (const std::bad_alloc&) {
        return 20;
      }
      return res.size() == 2 ? 0 : 50;
    });
    EXPECT_NE(std::count(seen.begin(), seen.end(), 20), 0) << which << ": no std::bad_alloc";
    for (int s : seen) EXPECT_TRUE(s == 0 || s == 20) << which << ": exit " << s;
  }
}

// Catches an allocation of the trace whose failure escapes as
// std::bad_alloc from a status-code function, or ends the process any
// other way than the one stop line: each allocation of every traced call
// and of the explain functions fails in turn, with the trace on. The
// trace's containers allocate through the C++ library, so those are
// failed too.
TEST_F(OutOfMemory, TraceAllocationsStop) {
  const struct {
    const char* what;
    std::function<void()> call;
    bool cxx_allocates = true;
  } cases[] = {
      {"stretch_name",
       [] {
         char out[OSFILE_RESULT_SIZE];
         Armed armed;
         OSFILE_stretch_name("A:x", out);
       }},
      {"stretch_name failing",
       [] {
         char out[OSFILE_RESULT_SIZE];
         Armed armed;
         OSFILE_stretch_name("NOPE:x", out);
       }},
      {"stretch_file",
       [] {
         char out[OSFILE_RESULT_SIZE];
         Armed armed;
         OSFILE_stretch_file("DATA:x.dat", out);
       }},
      {"stretch_fopen",
       [] {
         FILE* f;
         {
           Armed armed;
           f = OSFILE_stretch_fopen("DATA:y.dat", "r");
         }
         if (f != nullptr) fclose(f);
       }},
      {"expand_logicals",
       [] {
         osfile_test::List list({"A:x"});
         Armed armed;
         OSFILE_expand_logicals(list.top());
       }},
      {"expand_quietly",
       [] {
         osfile_test::List list({"NOPE:x"});
         char cause[64];
         Armed armed;
         OSFILE_expand_quietly(list.top(), cause, sizeof cause);
       }},
      {"find",
       [] {
         long handle = 0;
         OSFILE_init("DATA:*.dat", &handle);
         char out[OSFILE_RESULT_SIZE];
         {
           Armed armed;
           OSFILE_find(&handle, out);
         }
         OSFILE_find_end(&handle);
       }},
      {"explain",
       [] {
         Armed armed;
         OSFILE_explain("DATA:*.dat", stdout);
       }},
      {"explain_failure",
       [] {
         char cause[64];
         memset(cause, 'J', sizeof cause);
         Armed armed;
         if (OSFILE_explain_failure("A:x:NOPE:y", cause, sizeof cause) == 1 && cause[0] == 'J') {
           _exit(60);  // returned without writing the cause
         }
       }},
      // The C interface: the same stop, never an exception into C.
      {"OSFILEC_name",
       [] {
         char out[OSFILEC_PATH_SIZE];
         Armed armed;
         OSFILEC_name("A:x", out, sizeof out, nullptr);
       }},
      {"OSFILEC_expand",
       [] {
         char buffer[8192], cause[64];
         char* strings[8];
         size_t found, needed;
         Armed armed;
         OSFILEC_expand("NOPE:x", buffer, sizeof buffer, strings, 8, &found, &needed, cause,
                        sizeof cause);
       }},
      {"OSFILEC_search_next",
       [] {
         OSFILEC_SEARCH* search = nullptr;
         OSFILEC_search_open("DATA:*.dat", OSFILEC_SORT, &search);
         char out[OSFILEC_PATH_SIZE];
         {
           Armed armed;
           OSFILEC_search_next(search, out, sizeof out, nullptr);
         }
         OSFILEC_search_close(search);
       }},
      {"OSFILEC_glob",
       [] {
         Armed armed;
         OSFILEC_glob(
             "/usr/bin/*", [](const char*, void*) { return 0; }, nullptr);
       },
       // glob's own result is handed out: nothing through the C++ library.
       false},
      {"OSFILEC_logicals",
       [] {
         Armed armed;
         OSFILEC_logicals([](const char*, void*) { return 0; }, nullptr);
       }},
  };
  for (const auto& c : cases) {
    for (Kind kind : {kOurs, kCxx}) {
      const int made = fail_each_of_ours(
          c.what,
          [&] {
            setenv("OSFILE_TRACE", "1", 1);
            c.call();
          },
          kind);
      if (kind == kCxx && c.cxx_allocates) {
        EXPECT_GT(made, 3) << c.what << ": the trace allocated nothing";
      }
    }
  }
}
