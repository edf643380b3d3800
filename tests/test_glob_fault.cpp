// test_glob_fault.cpp - glob failures other than no-match, which a real file
// system does not produce on demand: this executable interposes glob and
// globfree to fail chosen patterns, to lengthen chosen matches and to track
// every path list glob hands out, so that one never released shows; and
// open and getdents64, the streaming search's own reading, to the same
// ends and to answer EINTR.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "explain_oracle.h"
#include "fixture.h"
#include "osfile.h"
#include "osfile_public.h"

using osfile_test::CaptureStdout;

namespace {
using GlobFn = int (*)(const char*, int, int (*)(const char*, int), glob_t*);
using GlobfreeFn = void (*)(glob_t*);
using GetdentsFn = ssize_t (*)(int, void*, size_t);

const char* g_fail_on = nullptr;  // a pattern containing this fails
int g_fail_code = GLOB_NOSPACE;
// The first match that a pattern containing this adds becomes a path of
// kLongMatch bytes, as a file system with names longer than NAME_MAX gives.
const char* g_lengthen_on = nullptr;
constexpr size_t kLongMatch = 5000;
size_t g_long_match = kLongMatch;  // the length the lengthened match has
std::set<char**> g_live;           // path lists handed out and not yet released
// An open of a path holding g_interrupt_on (when g_interrupt_opens), and
// each getdents64 of such a directory (when g_interrupt_reads), is
// answered EINTR g_interrupts times before it is made.
const char* g_interrupt_on = nullptr;
bool g_interrupt_opens = false, g_interrupt_reads = false;
// The same for glob's own reading, through opendir and readdir.
bool g_interrupt_opendirs = false, g_interrupt_readdirs = false;
int g_interrupts = 0;
int g_interrupts_left = 0;
bool interrupted(const std::string& path, bool wanted) {
  if (!wanted || g_interrupt_on == nullptr ||
      (path + "/").find(g_interrupt_on) == std::string::npos) {
    return false;
  }
  if (g_interrupts_left > 0) {
    --g_interrupts_left;
    errno = EINTR;
    return true;
  }
  g_interrupts_left = g_interrupts;  // for the next call
  return false;
}
// An open of a path holding g_hold_on waits while g_holding (at most 10 s,
// then g_hold_timed_out), with g_held_waiting set.
const char* g_hold_on = nullptr;
std::atomic<bool> g_holding{false}, g_held_waiting{false}, g_hold_timed_out{false};
std::atomic<int> g_held_opens{0};
void hold(const char* path) {
  if (g_hold_on == nullptr || strstr(path, g_hold_on) == nullptr) return;
  ++g_held_opens;
  g_held_waiting = true;
  for (int i = 0; g_holding; ++i) {
    if (i == 10000) {
      g_hold_timed_out = true;
      return;
    }
    usleep(1000);
  }
}
// An open of g_slow_open (a path) first sleeps 1 ms, as a file system that
// makes it wait would: the read-ahead begins after such a read.
std::string g_slow_open;
void slow(const char* path) {
  if (!g_slow_open.empty() && g_slow_open == path) usleep(1000);
}
using OpenFn = int (*)(const char*, int, ...);
int open_as(const char* name, const char* path, int flags, va_list args) {
  static OpenFn real_open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  static OpenFn real_open64 = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  if (interrupted(path, g_interrupt_opens)) return -1;
  slow(path);
  hold(path);
  return (strcmp(name, "open") == 0 ? real_open : real_open64)(path, flags, mode);
}
}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_as("open", path, flags, args);
  va_end(args);
  return fd;
}
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_as("open64", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" __attribute__((visibility("default"))) int glob(const char* pattern, int flags,
                                                           int (*errfunc)(const char*, int),
                                                           glob_t* pglob) {
  static GlobFn real = reinterpret_cast<GlobFn>(dlsym(RTLD_NEXT, "glob"));
  if (g_fail_on != nullptr && strstr(pattern, g_fail_on) != nullptr) return g_fail_code;
  if (flags & GLOB_APPEND) g_live.erase(pglob->gl_pathv);
  const size_t before = (flags & GLOB_APPEND) ? pglob->gl_pathc : 0;
  int rc = real(pattern, flags, errfunc, pglob);
  if (pglob->gl_pathv != nullptr) g_live.insert(pglob->gl_pathv);
  if (rc == 0 && g_lengthen_on != nullptr && strstr(pattern, g_lengthen_on) != nullptr) {
    char*& path = pglob->gl_pathv[pglob->gl_offs + before];
    free(path);  // globfree releases paths with free
    path = static_cast<char*>(malloc(g_long_match + 1));
    memset(path, 'n', g_long_match);
    path[0] = '/';
    path[g_long_match] = '\0';
  }
  return rc;
}

// The streaming search reads a DIR/PATTERN candidate itself, with
// getdents64: a directory whose path holds g_fail_on fails its read with
// EIO, and one whose path holds g_lengthen_on gives one entry, a *.dat
// name as long as makes its match g_long_match bytes. (The C library's
// declaration names its parameters with reserved names.)
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) ssize_t getdents64(int fd, void* buf,
                                                                     size_t size) {
  static GetdentsFn real = reinterpret_cast<GetdentsFn>(dlsym(RTLD_NEXT, "getdents64"));
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  const std::string dir(path, n > 0 ? static_cast<size_t>(n) : 0);
  if (interrupted(dir, g_interrupt_reads)) return -1;
  if (g_fail_on != nullptr && (dir + "/").find(g_fail_on) != std::string::npos) {
    errno = EIO;
    return -1;
  }
  const ssize_t got = real(fd, buf, size);
  if (got <= 0 || g_lengthen_on == nullptr ||
      (dir + "/").find(g_lengthen_on) == std::string::npos) {
    return got;
  }
  const std::string name = std::string(g_long_match - dir.size() - 5, 'n') + ".dat";
  struct Head {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
  };
  const size_t at = offsetof(Head, type) + 1;
  const size_t reclen = (at + name.size() + 1 + 7) / 8 * 8;
  if (reclen > size) return got;
  Head head = {1, 1, static_cast<unsigned short>(reclen), DT_REG};
  memset(buf, 0, reclen);
  memcpy(buf, &head, at);
  memcpy(static_cast<char*>(buf) + at, name.c_str(), name.size() + 1);
  return static_cast<ssize_t>(reclen);
}

// glob reads through the search's directory functions, which call opendir
// and readdir: interrupted as open and getdents64 are.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) DIR* opendir(const char* path) {
  using OpendirFn = DIR* (*)(const char*);
  static OpendirFn real = reinterpret_cast<OpendirFn>(dlsym(RTLD_NEXT, "opendir"));
  if (interrupted(path, g_interrupt_opendirs)) return nullptr;
  return real(path);
}
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) struct dirent* readdir(DIR* dir) {
  using ReaddirFn = struct dirent* (*)(DIR*);
  static ReaddirFn real = reinterpret_cast<ReaddirFn>(dlsym(RTLD_NEXT, "readdir"));
  if (g_interrupt_readdirs) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(dir));
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (interrupted(std::string(path, n > 0 ? static_cast<size_t>(n) : 0), true)) return nullptr;
  }
  return real(dir);
}

extern "C" __attribute__((visibility("default"))) void globfree(glob_t* pglob) {
  static GlobfreeFn real = reinterpret_cast<GlobfreeFn>(dlsym(RTLD_NEXT, "globfree"));
  g_live.erase(pglob->gl_pathv);
  real(pglob);
}

namespace {

class GlobFault : public osfile_test::TwoDirs {
 protected:
  void SetUp() override {
    TwoDirs::SetUp();
    touch({"d1/a.dat", "d2/b.dat"});
    g_live.clear();
  }
  void TearDown() override {
    g_slow_open.clear();
    g_fail_on = nullptr;
    g_lengthen_on = nullptr;
    g_interrupt_on = nullptr;
    g_interrupt_opens = g_interrupt_reads = g_interrupt_opendirs = g_interrupt_readdirs = false;
    g_hold_on = nullptr;
    EXPECT_TRUE(g_live.empty()) << g_live.size() << " glob result(s) never released";
  }
};

}  // namespace

// Catches a glob failure that is not reported as 4, and a retry that keeps
// or leaks what the failed attempt had matched.
TEST_F(GlobFault, SearchRetriedAfterGlobFailure) {
  long handle = 0;
  ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
  char result[OSFILE_RESULT_SIZE];
  g_fail_on = "/d2/";
  {
    OSFILE_errno = 0;
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_find(&handle, result), 4);
    EXPECT_EQ(cap.text(), "ERROR: OSFILE_find: File match (glob) failed on " + d2_ + "/*.dat\n");
    EXPECT_EQ(OSFILE_errno, 4);
    EXPECT_STREQ(result, "");
  }
  g_fail_on = nullptr;
  std::vector<std::string> got;
  while (OSFILE_find(&handle, result) == 0) got.emplace_back(result);
  EXPECT_EQ(got, (std::vector<std::string>{d1_ + "/a.dat", d2_ + "/b.dat"}));
  OSFILE_find_end(&handle);
}

// Catches a glob failure in the whole search that ends as a normal one.
TEST_F(GlobFault, WholeSearchThrows) {
  g_fail_on = "/d1/";
  std::vector<std::string> res;
  CaptureStdout cap;
  EXPECT_THROW(
      {
        try {
          OSFILE_search("DATA:*.dat", res);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Unexpected search error");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(cap.text(), "ERROR: OSFILE_find: File match (glob) failed on " + d1_ +
                            "/*.dat\nOSFILE_search:An error occurred during the search for: "
                            "DATA:*.dat\nUnexpected search error\n");
  EXPECT_TRUE(res.empty());
}

// Catches a pattern-match failure that is swallowed, worded wrongly, or
// that clears the caller's container.
TEST_F(GlobFault, PatternMatchThrowsLogicError) {
  const struct {
    int code;
    const char* status;
  } cases[] = {{GLOB_NOSPACE, "1"}, {GLOB_ABORTED, "2"}};
  for (const auto& c : cases) {
    g_fail_code = c.code;
    g_fail_on = "/d1/";
    const std::string pattern = d1_ + "/*.dat";
    std::vector<std::string> v = {"keep"};
    std::deque<std::string> d = {"keep"};
    const std::string want =
        "OSFILE_glob: Unexpected error searching for \"" + pattern + "\", status = " + c.status;
    try {
      OSFILE_glob(pattern, v);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), want);
    }
    EXPECT_THROW(OSFILE_glob(pattern, d), std::logic_error);
    EXPECT_EQ(v, std::vector<std::string>{"keep"});
    EXPECT_EQ(d.size(), 1u);
  }
  g_fail_code = GLOB_NOSPACE;
}

// Catches a match longer than the result buffer written past it: a pattern
// whose bound assumes NAME_MAX-byte names gets back a 5000-byte path. The
// call that meets it fails alone and the search goes on after it.
TEST_F(GlobFault, MatchLongerThanTheResultIsNeverWritten) {
  // At the edge: a match of OSFILE_RESULT_SIZE - 1 characters fits with its
  // NUL, one of OSFILE_RESULT_SIZE does not.
  for (const size_t length : {size_t{OSFILE_RESULT_SIZE} - 1, size_t{OSFILE_RESULT_SIZE}}) {
    g_lengthen_on = "/d1/";
    g_long_match = length;
    const std::string edge = "/" + std::string(length - 1, 'n');
    std::vector<char> buf(OSFILE_RESULT_SIZE + 64, '\xdb');
    long handle = 0;
    ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
    CaptureStdout cap;
    const int status = OSFILE_find(&handle, buf.data());
    OSFILE_find_end(&handle);
    g_long_match = kLongMatch;
    if (length < OSFILE_RESULT_SIZE) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(std::string(buf.data()), edge);
      EXPECT_EQ(cap.text(), "");
    } else {
      EXPECT_EQ(status, 4);
      EXPECT_STREQ(buf.data(), "");
      EXPECT_EQ(cap.text(),
                "ERROR: OSFILE_find: Match too long for the result buffer: " + edge + "\n");
    }
    for (size_t i = OSFILE_RESULT_SIZE; i < buf.size(); ++i) {
      ASSERT_EQ(static_cast<unsigned char>(buf[i]), 0xdb) << length << ": written at " << i;
    }
  }

  g_lengthen_on = "/d1/";
  const std::string long_match = "/" + std::string(kLongMatch - 1, 'n');
  long handle = 0;
  ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
  // The result buffer with a guard behind it, for builds without ASan.
  char buf[OSFILE_RESULT_SIZE + 64];
  memset(buf, 0xdb, sizeof buf);
  {
    OSFILE_errno = 0;
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_find(&handle, buf), 4);
    EXPECT_EQ(cap.text(),
              "ERROR: OSFILE_find: Match too long for the result buffer: " + long_match + "\n");
  }
  EXPECT_EQ(OSFILE_errno, 4);
  EXPECT_STREQ(buf, "");
  for (size_t i = OSFILE_RESULT_SIZE; i < sizeof buf; ++i) {
    ASSERT_EQ(static_cast<unsigned char>(buf[i]), 0xdb) << "written at " << i;
  }
  EXPECT_EQ(OSFILE_find(&handle, buf), 0);
  EXPECT_EQ(buf, d2_ + "/b.dat");
  EXPECT_EQ(OSFILE_find(&handle, buf), 5);
  OSFILE_find_end(&handle);

  // The whole search keeps what it had and fails as for any search error.
  g_lengthen_on = "/d2/";
  std::vector<std::string> res;
  CaptureStdout cap;
  EXPECT_THROW(OSFILE_search("DATA:*.dat", res), std::runtime_error);
  EXPECT_EQ(res, std::vector<std::string>{d1_ + "/a.dat"});
  EXPECT_NE(cap.text().find("Match too long for the result buffer: " + long_match +
                            "\nOSFILE_search:An error occurred during the search for: DATA:*.dat"),
            std::string::npos);
}

// The two ways a streaming search reads a candidate: glob's (a wildcard
// in the directory part, d[1]) and its own (DIR/PATTERN). Each names the
// directories as the logical holds them, and the long match that a
// lengthened d2 gives.
struct Route {
  const char* name;
  std::string d1, d2;  // as written in the logical: the candidates' text
  std::string long_match;
};

std::vector<Route> routes(const std::string& d1, const std::string& d2) {
  const auto bracketed = [](const std::string& d) {
    return d.substr(0, d.size() - 1) + "[" + d.back() + "]";
  };
  return {
      {"glob", bracketed(d1), bracketed(d2), "/" + std::string(kLongMatch - 1, 'n')},
      {"own reading", d1, d2, d2 + "/" + std::string(kLongMatch - d2.size() - 5, 'n') + ".dat"},
  };
}

// Catches explain counting a match the search never hands out, or missing
// a search that failed: explain's reading of each fault is the search's.
TEST_F(GlobFault, ExplainReadsFaultsAsTheSearchDoes) {
  for (const Route& r : routes(d1_, d2_)) {
    env_.set("DATA", r.d1 + " " + r.d2);
    const std::string on = r.d2.substr(r.d2.rfind('/')) + "/";  // "/d2/" or "/d[2]/"
    const struct {
      const char* lengthen_on;
      const char* fail_on;
      std::string last;
    } cases[] = {
        {on.c_str(), nullptr,
         "error: match too long for the result buffer (5000 characters; at most 4095): " +
             r.long_match},
        {nullptr, on.c_str(), "error: search failed on " + r.d2 + "/*.dat"},
        {nullptr, nullptr, "matches: 2"},
    };
    for (const auto& c : cases) {
      g_lengthen_on = c.lengthen_on;
      g_fail_on = c.fail_on;
      // (The oracle reads d2 with glob: for the reader's faults it is left out.)
      if (r.d2 != d2_ || c.last == "matches: 2") {
        EXPECT_EQ(osfile_oracle::check("DATA:*.dat"), "") << r.name << ": " << c.last;
      }
      FILE* stream = tmpfile();
      const int status = OSFILE_explain("DATA:*.dat", stream);
      const std::string text = osfile_test::read_stream(stream);
      EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), c.last + "\n") << r.name;
      EXPECT_EQ(status, c.fail_on == nullptr && c.lengthen_on == nullptr ? 0 : 2)
          << r.name << ": " << c.last;
    }
  }
}

// Catches a streaming search that loses the matches before a failing
// candidate, hands out nothing after it, or gives a too-long match
// otherwise than by failing its own call.
TEST_F(GlobFault, StreamingSearchFailsLaterCandidatesInTurn) {
  for (const Route& r : routes(d1_, d2_)) {
    env_.set("TRIO", r.d1 + " " + r.d2 + " " + r.d1);
    const std::string on2 = r.d2.substr(r.d2.rfind('/')) + "/";
    const std::string on_all = r.d2 == d2_ ? "/d" : "/d[";
    const struct {
      const char* fail_on;
      const char* lengthen_on;
      std::vector<std::string> matches;
      std::vector<int> statuses;
      std::string printed;
    } cases[] = {
        {on2.c_str(),
         nullptr,
         {d1_ + "/a.dat", d1_ + "/a.dat"},
         {0, 4, 0, 5},
         "ERROR: OSFILE_find: File match (glob) failed on " + r.d2 + "/*.dat\n"},
        {nullptr,
         on2.c_str(),
         {d1_ + "/a.dat", d1_ + "/a.dat"},
         {0, 4, 0, 5},
         "ERROR: OSFILE_find: Match too long for the result buffer: " + r.long_match + "\n"},
        {on_all.c_str(),
         nullptr,
         {},
         {4, 4, 4, 6},
         "ERROR: OSFILE_find: File match (glob) failed on " + r.d1 +
             "/*.dat\nERROR: OSFILE_find: File match (glob) failed on " + r.d2 +
             "/*.dat\nERROR: OSFILE_find: File match (glob) failed on " + r.d1 + "/*.dat\n"},
    };
    for (const auto& c : cases) {
      g_fail_on = c.fail_on;
      g_lengthen_on = c.lengthen_on;
      CaptureStdout cap;
      osfile_test::Streamed got = osfile_test::stream_all("TRIO:*.dat");
      EXPECT_EQ(got.matches, c.matches) << r.name;
      EXPECT_EQ(got.statuses, c.statuses) << r.name;
      EXPECT_EQ(cap.text(), c.printed) << r.name;
      // The C search in batches: each failure after the matches before it.
      osfile_test::Streamed batched;
      OSFILEC_SEARCH* search = nullptr;
      ASSERT_EQ(OSFILEC_search_open("TRIO:*.dat", OSFILEC_SORT_NONE, &search), 0);
      std::vector<char> buf(size_t{2} * OSFILEC_PATH_SIZE);
      for (int call = 0; call < 16; ++call) {
        size_t count = 0;
        const int status = OSFILEC_search_batch(search, buf.data(), buf.size(), &count, nullptr);
        for (const char* m = buf.data(); count-- > 0; m += strlen(m) + 1) {
          batched.matches.emplace_back(m);
          batched.statuses.push_back(0);
        }
        if (status != 0) batched.statuses.push_back(status);
        if (status != 0 && status != 4) break;
      }
      OSFILEC_search_close(search);
      EXPECT_EQ(batched.matches, c.matches) << r.name;
      EXPECT_EQ(batched.statuses, c.statuses) << r.name;
    }
  }
}

namespace {
// The descriptors this process has open, by number.
std::set<int> open_descriptors() {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  for (const dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
  }
  fds.erase(dirfd(d));
  closedir(d);
  return fds;
}

// Runs spec under each interruption of the calls on the directory whose
// path holds "/big/" (opens, reads or both, as often as the bound allows
// and once more), with *opens and *reads the switches of the calls the
// reading in question makes: past the bound the outcome and lines of
// failed, else those of want; never a descriptor left open.
void check_interruptions(const std::string& spec, bool* opens, bool* reads,
                         const osfile_test::Streamed& want, const osfile_test::Streamed& failed,
                         const std::string& failure) {
  const struct {
    bool opens, reads;
    int interrupts;  // how often each
    bool fails;
  } cases[] = {
      {true, false, 64, false}, {true, false, 65, true}, {false, true, 64, false},
      {false, true, 65, true},  {true, true, 64, false}, {true, true, 0, false},
  };
  const std::set<int> before = open_descriptors();
  for (const auto& c : cases) {
    g_interrupt_on = "/big/";
    *opens = c.opens;
    *reads = c.reads;
    g_interrupts = g_interrupts_left = c.interrupts;
    CaptureStdout cap;
    const osfile_test::Streamed got = osfile_test::stream_all(spec);
    g_interrupt_on = nullptr;
    const std::string what =
        std::to_string(c.opens) + std::to_string(c.reads) + " " + std::to_string(c.interrupts);
    EXPECT_EQ(got.statuses, c.fails ? failed.statuses : want.statuses) << what;
    EXPECT_EQ(got.matches, c.fails ? failed.matches : want.matches) << what;
    EXPECT_EQ(cap.text(), c.fails ? failure : "") << what;
    EXPECT_EQ(open_descriptors(), before) << what;
  }
  *opens = *reads = false;
}
}  // namespace

// Catches the search's own reading giving up on EINTR before its bound, or
// retrying past it, counting retries across the reads of one directory,
// or leaving a descriptor open: open and each getdents64 of a directory
// too big for one read are interrupted up to the bound (the matches as
// without) and once more (the failure EIO gives), and no descriptor is
// left open after any.
TEST_F(GlobFault, OwnReadingRetriesEintrToItsBound) {
  const std::string big = tmp_.mkdir("big");
  for (int i = 0; i < 3000; ++i) tmp_.touch("big/f" + std::to_string(100000 + i) + ".x");
  touch({"big/z.dat"});
  env_.set("PAIR", big + " " + d2_);
  const std::vector<std::string> both = {big + "/z.dat", d2_ + "/b.dat"};
  const std::set<int> before = open_descriptors();
  g_fail_on = "/big/";
  CaptureStdout failing;
  const osfile_test::Streamed failed = osfile_test::stream_all("PAIR:*.dat");
  const std::string failure = failing.text();
  g_fail_on = nullptr;
  ASSERT_EQ(failed.statuses, (std::vector<int>{4, 0, 5}));
  ASSERT_EQ(failure, "ERROR: OSFILE_find: File match (glob) failed on " + big + "/*.dat\n");
  EXPECT_EQ(open_descriptors(), before) << "EIO";
  check_interruptions("PAIR:*.dat", &g_interrupt_opens, &g_interrupt_reads, {both, {0, 0, 5}},
                      failed, failure);
}

// Catches the search's own reading taking descriptor 0 for a failed open:
// with standard input closed, the directory opens as 0, also after an
// interrupted open left errno EINTR.
TEST_F(GlobFault, OwnReadingWithStandardInputClosed) {
  const std::string want = d1_ + "/a.dat\n" + d2_ + "/b.dat\n";
  for (const int interrupts : {0, 1}) {
    const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
      close(STDIN_FILENO);
      const std::set<int> before = open_descriptors();
      g_interrupt_on = "/d1/";
      g_interrupt_opens = true;
      g_interrupts = g_interrupts_left = interrupts;
      const osfile_test::Streamed got = osfile_test::stream_all("DATA:*.dat");
      for (const std::string& m : got.matches) fprintf(stderr, "%s\n", m.c_str());
      return got.statuses == std::vector<int>{0, 0, 5} && open_descriptors() == before ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << interrupts;
    EXPECT_EQ(r.err, want) << interrupts;
  }
}

// Catches a search reading ahead whose first match waits on a later
// directory: the second directory's open is held (a thread of the search
// reads it, or will), and the first match must come while it is.
TEST_F(GlobFault, ReadAheadFirstMatchWaitsOnNoLaterDirectory) {
  const std::string held = tmp_.mkdir("held");
  touch({"held/h.dat"});
  env_.set("PAIR", d1_ + " " + held);
  g_hold_on = "/held";
  g_held_waiting = g_hold_timed_out = false;
  g_holding = true;
  long handle = 0;
  ASSERT_EQ(OSFILE_stream_init("PAIR:*.dat", &handle, OSFILE_SORT_NONE, 1), 0);
  char out[OSFILE_RESULT_SIZE];
  EXPECT_EQ(OSFILE_stream_find(&handle, out), 0);
  EXPECT_EQ(out, d1_ + "/a.dat");
  EXPECT_FALSE(g_hold_timed_out) << "the first match waited on the held directory";
  g_holding = false;
  EXPECT_EQ(OSFILE_stream_find(&handle, out), 0);
  EXPECT_EQ(out, held + "/h.dat");
  EXPECT_EQ(OSFILE_stream_find(&handle, out), 5);
  OSFILE_stream_end(&handle);
  EXPECT_FALSE(g_hold_timed_out);
}

// Catches glob's reading through the search giving up on EINTR before its
// bound or retrying past it, counting retries across the reads of one
// directory, naming a directory it failed to read otherwise than by its
// path, or leaving a directory open: as the search's own reading, through
// opendir and readdir (one call an entry: a few entries are many reads),
// with the directory's name a glob pattern.
TEST_F(GlobFault, GlobReadingRetriesEintrToItsBound) {
  const std::string big = tmp_.mkdir("big");
  touch({"big/x.x", "big/y.x", "big/z.dat"});
  const std::string globbed = tmp_.path() + "/b[i]g";
  env_.set("PAIR", globbed + " " + d2_);
  const std::vector<std::string> both = {big + "/z.dat", d2_ + "/b.dat"};
  const std::string failure =
      "ERROR: OSFILE_find: File match (glob) failed on " + globbed + "/*.dat\n";
  check_interruptions("PAIR:*.dat", &g_interrupt_opendirs, &g_interrupt_readdirs, {both, {0, 0, 5}},
                      {{d2_ + "/b.dat"}, {4, 0, 5}}, failure);
  // The directory that failed, by its path, in explain's reading.
  g_interrupt_on = "/big/";
  g_interrupt_readdirs = true;
  g_interrupts = g_interrupts_left = 65;
  FILE* stream = tmpfile();
  EXPECT_EQ(OSFILE_explain("PAIR:*.dat", stream), 2);
  const std::string text = osfile_test::read_stream(stream);
  EXPECT_NE(text.find("\n      " + big + "\tunreadable (Interrupted system call)\n"),
            std::string::npos)
      << text;
}

// Catches a child of fork whose search waits for a read that a thread of
// the parent's was making, or a directory read twice: the fork comes while
// a thread of the search waits in a held directory's open (read ahead once
// the first directory's open waited); the child reads it itself and on to
// the end, and the parent's search opens it once.
TEST_F(GlobFault, ChildOfForkReadsWhatAThreadWasReading) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe in a threaded process";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe in a threaded process";
#endif
#endif
  const std::string held = tmp_.mkdir("held");
  touch({"held/h.dat"});
  env_.set("TRIO", d1_ + " " + held + " " + d2_);
  const std::vector<std::string> rest_of_it = {held + "/h.dat", d2_ + "/b.dat"};
  g_hold_on = "/held";
  g_held_waiting = g_hold_timed_out = false;
  g_held_opens = 0;
  g_holding = true;
  g_slow_open = d1_;
  long handle = 0;
  ASSERT_EQ(OSFILE_stream_init("TRIO:*.dat", &handle, OSFILE_SORT_NONE, 1), 0);
  char out[OSFILE_RESULT_SIZE];
  ASSERT_EQ(OSFILE_stream_find(&handle, out), 0);
  for (int i = 0; i < 10000 && !g_held_waiting; ++i) usleep(1000);
  ASSERT_TRUE(g_held_waiting) << "no thread read ahead";
  const auto rest = [&] {
    std::vector<std::string> matches;
    int status;
    while ((status = OSFILE_stream_find(&handle, out)) == 0) matches.emplace_back(out);
    return status == 5 ? matches : std::vector<std::string>{};
  };
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);          // a child that waits for ever fails, not hangs
    g_holding = false;  // (the holding thread is the parent's)
    const bool same = rest() == rest_of_it;
    OSFILE_stream_end(&handle);
    _exit(same ? 0 : 1);
  }
  g_holding = false;
  EXPECT_EQ(rest(), rest_of_it);
  OSFILE_stream_end(&handle);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child: status " << status;
  EXPECT_EQ(g_held_opens, 1);
  EXPECT_FALSE(g_hold_timed_out);
}
