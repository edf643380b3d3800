// test_read_ahead.cpp - the streaming search reading ahead on the pool's
// threads: none made where directories are fast, the same matches in the
// same order as without, threads that block every signal and end when
// idle, an end that never waits, bounded memory and descriptors, and a
// child of fork that reads on without them. The threads begin once a read
// waits on its file system: the test file system makes it wait.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "failing_fs.h"
#include "fixture.h"
#include "osfile.h"
#include "osfile_public.h"
#include "read_ahead.h"

// The sanitizers' allocators are not fork-safe: a child of a threaded
// process can wait for ever on an allocator lock that a thread of the
// parent held (seen with GCC 12's AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSFILE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSFILE_TEST_SANITIZED 1
#endif
#endif

namespace {

using osfile_test::EnvGuard;
using osfile_test::TempDir;

struct Searched {
  std::vector<std::string> matches;
  std::vector<int> statuses;  // every call's but the matches'
  bool operator==(const Searched& o) const {
    return matches == o.matches && statuses == o.statuses;
  }
};

Searched search(const std::string& spec, int sort, int read_ahead) {
  long handle = 0;
  EXPECT_EQ(OSFILE_stream_init(spec.c_str(), &handle, sort, read_ahead), 0);
  Searched run;
  char result[OSFILE_RESULT_SIZE];
  for (int i = 0; i < 100000; ++i) {
    const int status = OSFILE_stream_find(&handle, result);
    if (status == 0) {
      run.matches.emplace_back(result);
      continue;
    }
    run.statuses.push_back(status);
    if (status != 4) break;
  }
  OSFILE_stream_end(&handle);
  return run;
}

// Lowers the process's descriptor limit to allow only n more descriptors
// than it has open (below the lowest free one); false where it cannot.
bool descriptors_left(int n) {
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct rlimit limit;
  if (lowest < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  close(lowest);
  limit.rlim_cur = static_cast<rlim_t>(lowest) + static_cast<rlim_t>(n);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The ids of this process's threads.
std::set<std::string> tasks() {
  std::set<std::string> ids;
  DIR* d = opendir("/proc/self/task");
  while (const struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
    if (e->d_name[0] != '.') ids.insert(e->d_name);
  }
  if (d != nullptr) closedir(d);
  return ids;
}

// The signals a thread blocks, from its status file; 0 when unread.
unsigned long long blocked(const std::string& status_file) {
  std::ifstream in(status_file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// The path of dir (a directory of the test's own) through the test file
// system: through its slow-lookup-NN/.. up to "/" and down again, so that
// its open waits on the file system's lookup (50 ms) and the search begins
// reading ahead there.
std::string slowed(const osfile_test::FailingFs& fs, const std::string& dir, int n = 0) {
  std::string up;
  for (const char c : fs.at("")) up += c == '/' ? "/.." : "";
  char through[32];
  snprintf(through, sizeof through, "slow-lookup-%02d", n % 64);
  return fs.at(through) + up + dir;
}

// The test file system, mounted for each test (skipped where it cannot be),
// and a tree of directories d0 .. d(n-1) with a seeded number of names
// each, and a logical L naming them all (through T, the tree), the first
// slowed, some twice, one missing, one through glob (a wildcard in its
// directory part).
class ReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.mount();
    if (!fs_.skip().empty()) GTEST_SKIP() << fs_.skip();
  }
  void make(int n, unsigned seed) {
    std::mt19937 rng(seed);
    // (A value holds at most 255 characters: ten directories a group.)
    std::string value = "S: ", group;
    env_.set("S", slowed(fs_, tmp_.path()));
    env_.set("T", tmp_.path());
    for (int d = 0; d < n; ++d) {
      tmp_.mkdir("d" + std::to_string(d));
      const int names = static_cast<int>(rng() % 200);
      for (int i = 0; i < names; ++i) {
        tmp_.touch("d" + std::to_string(d) + "/f" + std::to_string(rng() % 1000) + ".dat");
      }
      const std::string dir = "T:d" + std::to_string(d) + " ";
      group += dir;
      if (rng() % 5 == 0) group += dir;
      if (d % 10 == 9 || d + 1 == n) {
        const std::string name = "M" + std::to_string(d / 10);
        env_.set(name, group);
        value += name + ": ";
        group.clear();
      }
    }
    value += "T:missing T:d[0]";
    env_.set("L", value);
    env_.unset("TARQ_SORT_FILES");
  }
  osfile_test::FailingFs fs_;
  TempDir tmp_;
  EnvGuard env_;
};

// Catches threads that collate with the process's locale where the caller
// sorts under a thread locale of its own (uselocale): every candidate's
// matches come in the caller's order, as without read-ahead. The locale is
// made from the system's sources into the test's directory (en_US, where
// 'a' sorts before 'B'; in C after it).
TEST_F(ReadAhead, CollatesInTheCallersLocale) {
  if (access("/usr/share/i18n/locales/en_US", R_OK) != 0) GTEST_SKIP() << "no locale sources";
  std::string value;
  for (int d = 0; d < 8; ++d) {  // (a value holds at most 255 characters)
    const std::string dir = "d" + std::to_string(d);
    tmp_.mkdir(dir);
    for (const char* name : {"a.dat", "B.dat", "c.dat"}) tmp_.touch(dir + "/" + name);
    value += (value.empty() ? "" : " ") + (d == 0 ? std::string("S:") : tmp_ / dir);
  }
  env_.set("S", slowed(fs_, tmp_ / "d0"));
  env_.set("L", value);
  const osfile_test::Ran made = osfile_test::run_program(
      "/usr/bin/localedef", {"-i", "en_US", "-f", "UTF-8", tmp_ / "en_US.UTF-8"},
      {"PATH=/usr/bin:/bin", "HOME=" + tmp_.path()});
  if (made.status > 1) GTEST_SKIP() << "localedef: " << made.err;
  env_.set("LOCPATH", tmp_.path());
  // In a child: glibc's newlocale keeps a list it made from LOCPATH, which
  // the leak checkers would count against the test.
  const osfile_test::ChildResult r = osfile_test::run_in_child([] {
    const locale_t en = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr);
    if (en == nullptr) return 2;
    uselocale(en);
    const Searched without = search("L:*.dat", OSFILE_SORT, 0);
    const Searched ahead = search("L:*.dat", OSFILE_SORT, 1);
    for (const auto& m : without.matches) printf("%s\n", m.c_str());
    return ahead.matches == without.matches ? 0 : 1;
  });
  ASSERT_NE(r.status, 2) << "no en_US locale made";
  EXPECT_EQ(r.status, 0) << "the threads' order parts from the caller's";
  // The caller's own order: 'a' before 'B'.
  const std::string first = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(first.substr(first.rfind('/') + 1), "a.dat") << first;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 24);
}

// Catches read-ahead that changes a match, the order, or a status:
// against the same search without it, sorted and not, over seeded trees.
TEST_F(ReadAhead, SameMatchesInTheSameOrder) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    make(40, seed);
    for (const int sort : {OSFILE_SORT_NONE, OSFILE_SORT}) {
      const Searched without = search("L:*.dat", sort, 0);
      EXPECT_FALSE(without.matches.empty());
      EXPECT_EQ(search("L:*.dat", sort, 1), without) << "seed " << seed << ", sort " << sort;
      EXPECT_EQ(search("L:f1*", sort, 1), search("L:f1*", sort, 0)) << "seed " << seed;
    }
  }
}

// Catches read-ahead failing a read that the search without it makes: in a
// process that can open one descriptor more, the threads' reads at once
// run it short, and the search must still give what it gives without.
TEST_F(ReadAhead, ShortOfDescriptorsReadsAsWithout) {
  make(40, 7);
  for (const int sort : {OSFILE_SORT_NONE, OSFILE_SORT}) {
    const Searched without = search("L:*.dat", sort, 0);
    const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
      if (!descriptors_left(1)) return 2;
      const Searched got = search("L:*.dat", sort, 1);
      if (got == without) return 0;
      fprintf(stderr, "%zu matches of %zu, statuses", got.matches.size(), without.matches.size());
      for (const int status : got.statuses) fprintf(stderr, " %d", status);
      return 1;
    });
    EXPECT_EQ(r.status, 0) << "sort " << sort << ": " << r.err;
  }
}

// The ids once they are back to want, or after 20 s: the pool's threads
// end once idle for a while, and leave /proc a moment after.
std::set<std::string> tasks_ended(const std::set<std::string>& want) {
  std::set<std::string> now = tasks();
  for (int i = 0; i < 2000 && now != want; ++i) {
    usleep(10000);
    now = tasks();
  }
  return now;
}

// This process's threads once the pool's, idle from an earlier test of
// the same process, have ended: the ids, once unchanged for longer than an
// idle thread lives (or after 20 s). A process of one or two threads (this
// one, a sanitizer's) has none of the pool's, and is taken at once.
std::set<std::string> without_idle_pool() {
  std::set<std::string> now = tasks();
  for (int unchanged = 0, i = 0; now.size() > 2 && unchanged < 300 && i < 2000; ++i) {
    usleep(10000);
    const std::set<std::string> later = tasks();
    unchanged = later == now ? unchanged + 1 : 0;
    now = later;
  }
  return now;
}

// Catches a thread made where directories are fast (in memory): 64 of ten
// names, through each surface that reads ahead, sorted and not, give the
// matches they give without, and the process gains no thread throughout
// (one of the pool's, idle since an earlier test, may end meanwhile).
TEST(ReadAheadFast, NoThreadWhereDirectoriesAreFast) {
  TempDir tmp;
  EnvGuard env;
  std::string all;
  for (int g = 0; g < 8; ++g) {
    std::string group;
    for (int d = 0; d < 8; ++d) {
      const std::string dir = "d" + std::to_string(g * 8 + d);
      tmp.mkdir(dir);
      for (int i = 0; i < 10; ++i) tmp.touch(dir + "/f" + std::to_string(i) + ".dat");
      group += tmp / dir + " ";
    }
    env.set("G" + std::to_string(g), group);
    all += "G" + std::to_string(g) + ": ";
  }
  env.set("ALL", all);
  std::thread([] {}).join();  // (ThreadSanitizer's own thread, made first)
  const std::set<std::string> before = without_idle_pool();
  const auto none_new = [&before] {
    const std::set<std::string> now = tasks();
    return std::includes(before.begin(), before.end(), now.begin(), now.end());
  };
  for (const int sort : {OSFILE_SORT_NONE, OSFILE_SORT}) {
    const Searched without = search("ALL:*.dat", sort, 0);
    ASSERT_EQ(without.matches.size(), 640u);
    long handle = 0;
    ASSERT_EQ(OSFILE_stream_init("ALL:*.dat", &handle, sort, 1), 0);
    char result[OSFILE_RESULT_SIZE];
    std::vector<std::string> matches;
    while (OSFILE_stream_find(&handle, result) == 0) {
      matches.emplace_back(result);
      EXPECT_TRUE(none_new()) << "a thread made, " << matches.size() << " matches in";
    }
    OSFILE_stream_end(&handle);
    EXPECT_EQ(matches, without.matches) << sort;
    OSFILEC_SEARCH* s = nullptr;
    ASSERT_EQ(OSFILEC_search_open_read_ahead("ALL:*.dat", sort, &s), 0);
    matches.clear();
    while (OSFILEC_search_next(s, result, sizeof result, nullptr) == 0) {
      matches.emplace_back(result);
      EXPECT_TRUE(none_new()) << "a thread made by the C search, " << matches.size() << " in";
    }
    OSFILEC_search_close(s);
    EXPECT_EQ(matches, without.matches) << sort;
  }
}

// Catches threads that take signals meant for the caller's threads, that
// never end once idle, that are made for glob's candidates, or that the
// C search does not use: a search whose first directory waits reads ahead
// on threads of the pool, which block every signal and end a while after
// the search.
TEST_F(ReadAhead, ThreadsBlockSignalsAndEndWhenIdle) {
  make(30, 7);
  // What a thread that blocks every signal shows.
  unsigned long long all_blocked = 0;
  std::thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    all_blocked = blocked("/proc/thread-self/status");
  }).join();
  ASSERT_NE(all_blocked, 0u);
  const std::set<std::string> before = without_idle_pool();
  const unsigned long long own = blocked("/proc/thread-self/status");
  for (const int read_ahead : {0, 1}) {
    long handle = 0;
    ASSERT_EQ(OSFILE_stream_init("L:*.dat", &handle, OSFILE_SORT_NONE, read_ahead), 0);
    char result[OSFILE_RESULT_SIZE];
    ASSERT_EQ(OSFILE_stream_find(&handle, result), 0);
    // The caller's own thread keeps its mask.
    EXPECT_EQ(blocked("/proc/thread-self/status"), own) << "read_ahead " << read_ahead;
    // Every match taken, the pool's threads are idle (none is making a
    // thread, which blocks every signal while it does, whatever its own).
    while (OSFILE_stream_find(&handle, result) == 0) {
    }
    const std::set<std::string> during = tasks();
    if (read_ahead == 0) {
      EXPECT_EQ(during, before) << "threads without read-ahead";
    } else {
      EXPECT_GT(during.size(), before.size());
      for (const auto& id : during) {
        if (before.count(id) != 0) continue;
        // (At least these: a thread glibc is still starting blocks its
        // own two as well.)
        const unsigned long long mask = blocked("/proc/self/task/" + id + "/status");
        EXPECT_EQ(mask & all_blocked, all_blocked) << "thread " << id << ": " << std::hex << mask;
      }
    }
    OSFILE_stream_end(&handle);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(tasks_ended(before), before) << "threads long after OSFILE_stream_end";
  }
  // A search whose every candidate is glob's (a wildcard before the last
  // component) has no thread.
  long handle = 0;
  env_.set("G", slowed(fs_, tmp_.path()) + " " + tmp_.path());
  ASSERT_EQ(OSFILE_stream_init("G:d*/f*.dat", &handle, OSFILE_SORT_NONE, 1), 0);
  char result[OSFILE_RESULT_SIZE];
  EXPECT_EQ(OSFILE_stream_find(&handle, result), 0);
  EXPECT_EQ(tasks(), before) << "threads for glob's candidates";
  OSFILE_stream_end(&handle);
  // The C search's reads ahead, the same way.
  OSFILEC_SEARCH* search = nullptr;
  ASSERT_EQ(OSFILEC_search_open_read_ahead("L:*.dat", OSFILEC_SORT_NONE, &search), 0);
  ASSERT_EQ(OSFILEC_search_next(search, result, sizeof result, nullptr), 0);
  EXPECT_GT(tasks().size(), before.size());
  OSFILEC_search_close(search);
  EXPECT_EQ(tasks_ended(before), before) << "threads long after OSFILEC_search_close";
}

// Logicals naming dirs in order, each NAME=VALUE: F the file system,
// GROUP0 .. eight of dirs each (a value holds 255 characters), and ALL
// naming the groups.
std::vector<std::string> logicals_of(const osfile_test::FailingFs& fs, const std::string& group,
                                     const std::string& all, const std::vector<std::string>& dirs) {
  std::vector<std::string> vars = {"F=" + fs.at("")};
  std::string groups;
  for (size_t g = 0; g * 8 < dirs.size(); ++g) {
    std::string value;
    for (size_t d = g * 8; d < std::min(dirs.size(), g * 8 + 8); ++d) value += "F:" + dirs[d] + " ";
    vars.push_back(group + std::to_string(g) + "=" + value);
    groups += group + std::to_string(g) + ": ";
  }
  vars.push_back(all + "=" + groups);
  return vars;
}

// The test file system's directories PREFIX00 .. from first, n of them,
// from the first again past 63.
std::vector<std::string> numbered(const std::string& prefix, int first, int n) {
  std::vector<std::string> dirs;
  for (int i = first; i < first + n; ++i) {
    char dir[32];
    snprintf(dir, sizeof dir, "%s%02d", prefix.c_str(), i % 64);
    dirs.emplace_back(dir);
  }
  return dirs;
}

// The slow directories as logicals: G0 .. G(groups-1) eight of the /late
// directories each, and ALL naming the groups.
std::vector<std::string> late_logicals(const osfile_test::FailingFs& fs, int groups) {
  return logicals_of(fs, "G", "ALL", numbered("late-", 0, groups * 8));
}

void set_var(EnvGuard* env, const std::string& var) {
  env->set(var.substr(0, var.find('=')), var.substr(var.find('=') + 1));
}

// The slow tests' file system, mounted for each (skipped where it cannot
// be), and their environment.
class ReadAheadSlow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.mount();
    if (!fs_.skip().empty()) GTEST_SKIP() << fs_.skip();
  }
  osfile_test::FailingFs fs_;
  EnvGuard env_;
};

// Catches a pool that never grows over directories whose every open and
// first read wait 5 ms on their file system, or grows past its bound or
// past the candidates it has to read: 64 of them, 8 logicals of 8, and
// 12, each read once, the matches as without.
TEST_F(ReadAheadSlow, GrowsWhileReadsWait) {
  for (const std::string& var : late_logicals(fs_, 8)) set_var(&env_, var);
  // (ThreadSanitizer starts a thread of its own with the first one made:
  // made before the count.)
  std::thread([] {}).join();
  const std::set<std::string> before = without_idle_pool();
  // The matches, and the most threads the search had while handing them.
  const auto run = [&](const char* spec, size_t* most) {
    long handle = 0;
    EXPECT_EQ(OSFILE_stream_init(spec, &handle, OSFILE_SORT_NONE, 1), 0);
    std::vector<std::string> matches;
    char result[OSFILE_RESULT_SIZE];
    int status;
    *most = 0;
    while ((status = OSFILE_stream_find(&handle, result)) == 0) {
      matches.emplace_back(result);
      if (matches.size() % 50 == 1) *most = std::max(*most, tasks().size() - before.size());
    }
    OSFILE_stream_end(&handle);
    EXPECT_EQ(status, 5) << spec;
    EXPECT_EQ(matches, search(spec, OSFILE_SORT_NONE, 0).matches) << spec;
    return matches.size();
  };
  size_t most = 0;
  EXPECT_EQ(run("ALL:*.dat", &most), 6400u);
  EXPECT_GT(most, 8u) << "the pool did not grow";
  EXPECT_LE(most, osfile_internal::kReadAheadThreadsMost);
  // Never past a thread for each candidate waiting to be read (the first
  // is the caller's).
  EXPECT_EQ(tasks_ended(before), before);
  env_.set("TWELVE", "G0: F:late-08 F:late-09 F:late-10 F:late-11");
  EXPECT_EQ(run("TWELVE:*.dat", &most), 1200u);
  EXPECT_LE(most, 11u);
}

// Catches a search that hangs or loses matches when its threads run the
// process short of descriptors on a slow file system, where the reads
// ahead also pause while the caller waits: each is let go, the caller
// reads the rest alone, and every match comes as without read-ahead.
TEST_F(ReadAheadSlow, ShortOfDescriptorsWhileReadsPause) {
#ifdef OSFILE_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe in a threaded process";
#endif
  for (const std::string& var : late_logicals(fs_, 8)) set_var(&env_, var);
  const Searched without = search("ALL:*.dat", OSFILE_SORT_NONE, 0);
  ASSERT_EQ(without.matches.size(), 6400u);
  // Room for the caller's read and a few of the threads': bounded by an
  // alarm, so that a hang fails the child rather than the run.
  const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    alarm(60);
    if (!descriptors_left(3)) return 2;
    const Searched got = search("ALL:*.dat", OSFILE_SORT_NONE, 1);
    if (got == without) return 0;
    fprintf(stderr, "%zu matches of %zu", got.matches.size(), without.matches.size());
    return 1;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The test file system's counts (/counts), by name.
std::map<std::string, int> counts(const osfile_test::FailingFs& fs) {
  std::map<std::string, int> n;
  DIR* d = opendir(fs.at("counts").c_str());
  while (const struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
    const char* dot = strchr(e->d_name, '.');
    if (e->d_name[0] != '.' && dot != nullptr) n[std::string(e->d_name, dot)] = atoi(dot + 1);
  }
  if (d != nullptr) closedir(d);
  return n;
}

// Looks up the file system's /hold or /release: the opens of its /held
// directories wait from then on, or no longer.
void look_up(const osfile_test::FailingFs& fs, const char* name) {
  struct stat st;
  EXPECT_EQ(stat(fs.at(name).c_str(), &st), 0) << name;
}

// Whether ready() is, or comes to be within 20 s.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    usleep(10000);
  }
  return ready();
}

// A search of spec read ahead whose caller, on a thread of its own, takes
// the matches of its first directory (/late-00, whose open waits, so that
// the search reads ahead) and then waits for the next while the file
// system holds: during() runs then, and the search goes on once the file
// system lets go. Returns every match.
std::vector<std::string> while_held(const osfile_test::FailingFs& fs, const std::string& spec,
                                    const std::function<void()>& during) {
  look_up(fs, "hold");
  long handle = 0;
  EXPECT_EQ(OSFILE_stream_init(spec.c_str(), &handle, OSFILE_SORT_NONE, 1), 0);
  char result[OSFILE_RESULT_SIZE];
  int status = -1;
  std::vector<std::string> matches;
  std::thread caller([&] {
    while ((status = OSFILE_stream_find(&handle, result)) == 0 && strstr(result, "/late-00/")) {
      matches.emplace_back(result);
    }
  });
  during();
  look_up(fs, "release");
  caller.join();
  // (On past a directory that fails, as search() goes.)
  for (; status == 0 || status == 4; status = OSFILE_stream_find(&handle, result)) {
    if (status == 0) matches.emplace_back(result);
  }
  OSFILE_stream_end(&handle);
  return matches;
}

// Catches a pool that does not grow to read every candidate in its window
// at once while their reads wait, grows past its bound, the window or the
// candidates, or stops reading ahead after a directory that fails: behind
// a first directory whose open waits 5 ms (the caller's, which begins the
// reading ahead), opens that wait until the test lets them go, 10, 12, 64
// and 70 of them (all at once but past 64 beyond the caller's next, which
// the caller may read itself), and 12 after a directory that cannot be
// opened.
TEST_F(ReadAheadSlow, ReadsAsManyAtOnceAsItMay) {
  std::thread([] {}).join();  // (ThreadSanitizer's own thread, as above)
  const std::set<std::string> before = without_idle_pool();
  const struct {
    const char* first;  // a directory before the held ones, or none
    int held, at_once, or_one_more;
  } kCases[] = {{nullptr, 10, 10, 10},
                {nullptr, 12, 12, 12},
                {nullptr, 64, 64, 64},
                {nullptr, 70, 64, 65},
                {"open-EACCES", 12, 12, 12}};
  for (const auto& c : kCases) {
    std::vector<std::string> dirs = numbered("held-", 0, c.held);
    if (c.first != nullptr) dirs.insert(dirs.begin(), c.first);
    dirs.insert(dirs.begin(), "late-00");
    for (const std::string& var : logicals_of(fs_, "H", "HELD", dirs)) set_var(&env_, var);
    const std::string name = std::to_string(c.held) + " held" + (c.first ? " after one" : "");
    const std::vector<std::string> got = while_held(fs_, "HELD:*.dat", [&] {
      EXPECT_TRUE(eventually([&] { return counts(fs_)["held"] >= c.at_once; }))
          << counts(fs_)["held"] << " at once: " << name;
      usleep(50000);  // (time for any more to begin)
      EXPECT_LE(counts(fs_)["held"], c.or_one_more) << name;
      // (A thread a candidate at most, and the caller's own.)
      EXPECT_LE(tasks().size() - before.size(),
                std::min(dirs.size() - 1, osfile_internal::kReadAheadThreadsMost) + 1)
          << name;
    });
    EXPECT_EQ(got.size(), static_cast<size_t>(c.held + 1) * 100) << name;
    EXPECT_EQ(tasks_ended(before), before) << name;  // (for the next case's count)
  }
}

// Catches reads ahead that go on while the caller waits for the candidate
// it takes next, where they wait on their file system, or that do not
// begin: while the open of the directory after a first slow one is held,
// the 20 after it (each open 5 ms, 2,000 names in batches) all open and
// read their first batch, and then pause; the matches are those without
// read-ahead.
TEST_F(ReadAheadSlow, PauseWhileTheCallerWaits) {
  std::vector<std::string> dirs = numbered("paced-", 0, 20);
  dirs.insert(dirs.begin(), {"late-00", "held-00"});
  for (const std::string& var : logicals_of(fs_, "P", "PACED", dirs)) set_var(&env_, var);
  const std::map<std::string, int> was = counts(fs_);
  const std::vector<std::string> got = while_held(fs_, "PACED:*.dat", [&] {
    EXPECT_TRUE(eventually([&] {
      return counts(fs_)["paced-opens"] - was.at("paced-opens") == 20;
    })) << counts(fs_)["paced-opens"] - was.at("paced-opens")
        << " opened";
    usleep(100000);  // (time for reads that go on to read on)
    const int batches = counts(fs_)["paced-batches"] - was.at("paced-batches");
    EXPECT_GE(batches, 20) << "a first batch not read";
    EXPECT_LE(batches, 2 * 20) << "reads went on while the caller waited";
  });
  look_up(fs_, "release");
  EXPECT_EQ(got, search("PACED:*.dat", OSFILE_SORT_NONE, 0).matches);
  EXPECT_EQ(got.size(), 200u + 20 * 2000);
}

// Catches reads ahead that pause while the caller waits although they do
// not wait on their file system, or that go on though their opens did:
// while the open of the directory after a first slow one is held, the
// reads of eight on tmpfs after it go on to their end (inotify sees them closed); named through
// the test file system (each through one of its slow-lookup-NN/.., up to
// the root and down again: a lookup of its own, which no other open has
// just made, and longer than the caller takes to ask for its first match
// after the reads begin), so that each open waits for a lookup but no
// batch waits, they pause. (A read whose open or getdents64 call waits on
// anything, a lock of the kernel's or of a sanitizer's interception, say,
// looks like one that waits on its file system, and pauses as well: not
// every one of the eight on tmpfs need go on, so one is asked for.)
TEST_F(ReadAheadSlow, FastReadsGoOnWhileTheCallerWaits) {
  TempDir tmp;
  std::string up;  // from the test file system's root up to "/"
  for (const char c : fs_.at("")) up += c == '/' ? "/.." : "";
  for (int d = 0; d < 8; ++d) {
    const std::string dir = "d" + std::to_string(d);
    tmp.mkdir(dir);
    for (int i = 0; i < 100; ++i) tmp.touch(dir + "/f" + std::to_string(i) + ".dat");
  }
  for (const bool go_on : {true, false}) {
    env_.set("F", fs_.at(""));
    std::string value = "F:late-00 F:held-00";
    const int watcher = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    for (int d = 0; d < 8; ++d) {
      const std::string dir = tmp / ("d" + std::to_string(d));
      ASSERT_GE(inotify_add_watch(watcher, dir.c_str(), IN_CLOSE_NOWRITE), 0);
      const std::string var = "D" + std::to_string(d);
      env_.set(var, go_on ? dir : fs_.at(numbered("slow-lookup-", d, 1)[0]) + up + dir);
      value += " " + var + ":";
    }
    env_.set("L", value);
    std::set<int> closed;
    const auto read_closed = [&] {
      alignas(struct inotify_event) char events[4096];
      for (ssize_t n; (n = read(watcher, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
          closed.insert(e->wd);
          at += static_cast<ssize_t>(sizeof *e + e->len);
        }
      }
      return !closed.empty();
    };
    const std::vector<std::string> got = while_held(fs_, "L:*.dat", [&] {
      if (go_on) {
        EXPECT_TRUE(eventually(read_closed)) << "none of 8 read while the caller waited";
      } else {
        usleep(200000);  // (time for reads that go on to end, past their lookups)
        EXPECT_FALSE(read_closed()) << closed.size() << " of 8 read while the caller waited";
      }
    });
    close(watcher);
    EXPECT_EQ(got.size(), 200u + 8 * 100) << go_on;
  }
}

// Catches an end that waits for a read nobody needs: behind a slow first
// directory, three without end read ahead, a directory whose second batch
// never answers, and one whose open never does; the caller takes its first
// match and ends the search (OSFILE_stream_end, OSFILEC_search_close),
// which returns, and the threads end once their reads do. (In a child,
// under an alarm: an end that waits fails it.)
TEST_F(ReadAheadSlow, AnEndThatNeverWaits) {
  env_.set("F", fs_.at(""));
  for (const char* value : {"F:late-00 F:endless F:endless F:endless", "F:late-00 F:hang-read F:ok",
                            "F:late-00 F:ok F:hang-open"}) {
    env_.set("L", value);
    for (const bool c_search : {false, true}) {
      const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
        alarm(30);
        char result[OSFILE_RESULT_SIZE];
        // Until the threads have begun the later reads.
        const auto begun = [&] { return tasks().size() > 2; };
        if (c_search) {
          OSFILEC_SEARCH* s = nullptr;
          if (OSFILEC_search_open_read_ahead("L:*", OSFILEC_SORT, &s) != 0) return 2;
          if (OSFILEC_search_next(s, result, sizeof result, nullptr) != 0) return 3;
          if (!eventually(begun)) return 4;
          usleep(50000);  // (time for the reads to reach their file system)
          OSFILEC_search_close(s);
        } else {
          long handle = 0;
          if (OSFILE_stream_init("L:*", &handle, OSFILE_SORT, 1) != 0) return 2;
          if (OSFILE_stream_find(&handle, result) != 0) return 3;
          if (!eventually(begun)) return 4;
          usleep(50000);
          OSFILE_stream_end(&handle);
        }
        printf("%s\n", strstr(result, "/late-00/"));
        return 0;
      });
      EXPECT_EQ(r.status, 0) << value << (c_search ? ", C" : "") << ": " << r.err;
      EXPECT_EQ(r.out, "/late-00/f000.dat\n") << value;
    }
  }
#ifdef OSFILE_CLI
  // The command over a directory that fails and one whose open never
  // answers, read ahead: it ends as without read-ahead, at the failure.
  const std::vector<std::string> vars = {"F=" + fs_.at(""), "L=F:late-00 F:open-EIO F:hang-open"};
  const auto in_child = [] { alarm(30); };
  const osfile_test::Ran without = osfile_test::run_program(
      OSFILE_CLI, {"search", "--no-read-ahead", "L:*.dat"}, vars, {}, in_child);
  EXPECT_EQ(without.status, 2) << without.err;
  EXPECT_EQ(std::count(without.out.begin(), without.out.end(), '\n'), 100) << without.out;
  const osfile_test::Ran ahead =
      osfile_test::run_program(OSFILE_CLI, {"search", "L:*.dat"}, vars, {}, in_child);
  EXPECT_EQ(ahead.status, 2) << ahead.err;
  EXPECT_EQ(ahead.out, without.out);
  EXPECT_EQ(ahead.err, without.err);
#endif
}

// Catches a search read ahead that, begun again, reads a directory twice
// or keeps its last run's candidates: 20 paced directories in which
// nothing matches, searched twice by one handle (a search that finds
// nothing begins again at its next call), each opened once a run.
TEST_F(ReadAheadSlow, BegunAgainReadsEachDirectoryOnce) {
  for (const std::string& var : logicals_of(fs_, "P", "PACED", numbered("paced-", 0, 20))) {
    set_var(&env_, var);
  }
  const int was = counts(fs_)["paced-opens"];
  long handle = 0;
  ASSERT_EQ(OSFILE_stream_init("PACED:*.none", &handle, OSFILE_SORT_NONE, 1), 0);
  char result[OSFILE_RESULT_SIZE];
  for (int run = 1; run <= 2; ++run) {
    EXPECT_EQ(OSFILE_stream_find(&handle, result), OSFILE_FILE_NOT_FOUND) << run;
    EXPECT_EQ(counts(fs_)["paced-opens"] - was, 20 * run) << run;
  }
  OSFILE_stream_end(&handle);
}

// Catches a read ahead that runs short of descriptors and leaves the
// caller waiting, or reads again before the other reads have let their
// descriptors go: behind a slow first directory, the caller waits for one
// whose open the test file system holds and then fails with EMFILE
// (/held-short: while a paced read is unfinished), opened by a thread,
// while 20 reads after it pause, or one, and alone; the search ends as
// without read-ahead. (In a child, under an alarm: a hang
// fails it.)
TEST_F(ReadAheadSlow, ShortOfDescriptorsWhileTheCallerWaits) {
#ifdef OSFILE_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe in a threaded process";
#endif
  const struct {
    const char* first;  // a directory before it, or none
    const char* dir;    // the held open that fails
    int paced;          // the paced reads after it
  } kCases[] = {
      {"late-00", "held-short", 20},
      {"late-00", "held-short", 1},
      {"late-00", "held-open-EMFILE", 0},
  };
  for (const auto& c : kCases) {
    const std::string name =
        std::string(c.dir) + ", a thread's, " + std::to_string(c.paced) + " after it";
    std::vector<std::string> dirs = numbered("paced-", 0, c.paced);
    dirs.insert(dirs.begin(), c.dir);
    if (c.first != nullptr) dirs.insert(dirs.begin(), c.first);
    for (const std::string& var : logicals_of(fs_, "S", "SHORT", dirs)) set_var(&env_, var);
    look_up(fs_, "release");
    const Searched without = search("SHORT:*.dat", OSFILE_SORT_NONE, 0);
    const bool opens = strcmp(c.dir, "held-short") == 0;  // (no paced read is unfinished)
    ASSERT_EQ(without.matches.size(),
              (c.first ? 100u : 0u) + (opens ? 100u : 0u) + static_cast<size_t>(c.paced) * 2000)
        << name;
    // Which thread opens it first is a race: tried until it is the one
    // the case is for.
    osfile_test::ChildResult r{4, "", ""};
    for (int tries = 0; tries < 20 && r.status == 4; ++tries) {
      r = osfile_test::run_in_child([&] {
        alarm(30);
        struct stat st;
        if (stat(fs_.at("hold").c_str(), &st) != 0) return 2;
        const int opened = counts(fs_)["paced-opens"];
        std::atomic<int> caller_id{0};
        Searched got;
        std::thread caller([&] {
          caller_id = static_cast<int>(gettid());
          got = search("SHORT:*.dat", OSFILE_SORT_NONE, 1);
        });
        const bool began = eventually([&] {
          std::map<std::string, int> n = counts(fs_);
          return n["held"] == 1 && n["paced-opens"] - opened == c.paced;
        });
        usleep(100000);  // (time for the caller to wait, and the reads to pause)
        // (Only /held-short says which thread opened it.)
        const bool fits =
            strcmp(c.dir, "held-short") != 0 || counts(fs_)["held-short-by"] != caller_id;
        const bool released = stat(fs_.at("release").c_str(), &st) == 0;
        caller.join();
        if (!began || !released) return 3;
        if (!(got == without)) {
          fprintf(stderr, "%zu matches of %zu, %zu statuses", got.matches.size(),
                  without.matches.size(), got.statuses.size());
          return 1;
        }
        return fits ? 0 : 4;
      });
    }
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
}

#ifdef OSFILE_CLI
// Catches a switch of read-ahead that does nothing: the command reads the
// slow directories several at once unless told --no-read-ahead, and the C
// search only when opened to read ahead, as the file system's count of
// the most opens it served at once shows.
TEST_F(ReadAheadSlow, OnlyWhenAsked) {
  const std::vector<std::string> vars = late_logicals(fs_, 4);
  for (const std::string& var : vars) set_var(&env_, var);
  // The most opens at once since the last look.
  const auto most = [&] {
    DIR* d = opendir(fs_.at("most-at-once").c_str());
    std::string name;
    while (const struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
      if (e->d_name[0] != '.') name = e->d_name;
    }
    if (d != nullptr) closedir(d);
    return name.empty() ? -1 : std::stoi(name);
  };
  most();
  for (const bool ahead : {true, false}) {
    std::vector<std::string> args = {"search", "ALL:*.dat"};
    if (!ahead) args.insert(args.begin() + 1, "--no-read-ahead");
    const osfile_test::Ran r = osfile_test::run_program(OSFILE_CLI, args, vars);
    EXPECT_EQ(r.status, 0) << r.err;
    if (ahead) {
      EXPECT_GT(most(), 1) << "the command did not read ahead";
    } else {
      EXPECT_EQ(most(), 1) << "--no-read-ahead read ahead";
    }
    // OSFILE_stream_init's shorter forms never read ahead.
    for (const int form : {2, 3}) {
      long handle = 0;
      ASSERT_EQ(form == 2 ? OSFILE_stream_init("ALL:*.dat", &handle)
                          : OSFILE_stream_init("ALL:*.dat", &handle, OSFILE_SORT_NONE),
                0);
      char m[OSFILE_RESULT_SIZE];
      size_t n = 0;
      while (OSFILE_stream_find(&handle, m) == 0) ++n;
      OSFILE_stream_end(&handle);
      EXPECT_EQ(n, 3200u);
      EXPECT_EQ(most(), 1) << "OSFILE_stream_init of " << form << " arguments read ahead";
    }
    OSFILEC_SEARCH* s = nullptr;
    ASSERT_EQ((ahead ? OSFILEC_search_open_read_ahead : OSFILEC_search_open)("ALL:*.dat", 0, &s),
              OSFILEC_OK);
    char m[OSFILE_RESULT_SIZE];
    size_t n = 0;
    while (OSFILEC_search_next(s, m, sizeof m, nullptr) == OSFILEC_OK) ++n;
    OSFILEC_search_close(s);
    EXPECT_EQ(n, 3200u);
    if (ahead) {
      EXPECT_GT(most(), 1) << "the C search opened to read ahead did not";
    } else {
      EXPECT_EQ(most(), 1) << "the C search read ahead unasked";
    }
  }
}
#endif

// The process's resident bytes now (VmRSS) or at their peak (VmHWM).
size_t resident(const char* which) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(which, 0) == 0) return std::stoull(line.substr(strlen(which))) << 10;
  }
  return 0;
}

// The resident bytes once they have not changed for 500 ms (or after 20 s):
// what the search holds once its threads have stopped reading.
size_t resident_settled() {
  size_t last = resident("VmRSS:");
  for (int same = 0, i = 0; same < 25 && i < 1000; ++i) {
    usleep(20000);
    const size_t now = resident("VmRSS:");
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Catches read-ahead that holds more than its bound, counting the slot the
// caller takes next or not, or keeps what its threads freed, or does not
// read ahead at all: in a child each (a peak of its own), behind a slow
// first directory, (1) a caller that takes one match and then is busy while
// the next directory has no end, (2) 64 directories of 200,000 names (all
// would take some 1.2 GB) taken whole. The peak beyond the plain search's
// is within the bound the header promises and a few directories' more
// (each read may pass it by its last batch), and (1) reads at least to the
// bound.
TEST(ReadAheadMemory, HeldWithinItsBound) {
#ifdef OSFILE_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
#endif
  osfile_test::FailingFs fs;
  fs.mount();
  if (!fs.skip().empty()) GTEST_SKIP() << fs.skip();
  EnvGuard env;
  env.set("F", fs.at(""));
  env.set("ENDLESS", "F:late-00 F:endless");
  env.set("M", "F:many F:many F:many F:many F:many F:many F:many F:many");
  env.set("MANY", "F:late-00 M: M: M: M: M: M: M: M:");
  // The bound OSFILE_stream_init promises: "about 64 MiB of matches".
  constexpr size_t kBound = size_t{64} << 20;
  // What the child's search of spec holds beyond what it held before: its
  // peak, or once settled after one match.
  const auto held = [](const char* spec, int read_ahead, bool busy) {
    const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
      alarm(120);
      const size_t before = resident("VmRSS:");
      long handle = 0;
      char result[OSFILE_RESULT_SIZE];
      if (OSFILE_stream_init(spec, &handle, OSFILE_SORT_NONE, read_ahead) != 0) return 1;
      size_t got = 0, grown = 0;
      if (busy) {
        got = OSFILE_stream_find(&handle, result) == 0;
        grown = resident_settled() - before;
      } else {
        while (OSFILE_stream_find(&handle, result) == 0) ++got;
        grown = resident("VmHWM:") - before;
      }
      OSFILE_stream_end(&handle);
      printf("%zu %zu\n", got, grown);
      return 0;
    });
    size_t got = 0, grown = 0;
    EXPECT_EQ(sscanf(r.out.c_str(), "%zu %zu", &got, &grown), 2) << r.status << r.err;
    return std::make_pair(got, grown);
  };
  const auto plain = held("MANY:*", 0, false);
  ASSERT_EQ(plain.first, size_t{64} * 200000 + 100);
  const size_t one = plain.second;  // (one directory at a time, and its copies)
  const auto whole = held("MANY:*", 1, false);
  EXPECT_EQ(whole.first, plain.first);
  EXPECT_LE(whole.second, one + kBound + 4 * one) << one << " bytes a directory";
  const auto busy = held("ENDLESS:*", 1, true);
  EXPECT_EQ(busy.first, 1u);
  EXPECT_LE(busy.second, kBound + 4 * one) << "an endless directory read on past the bound";
  EXPECT_GE(busy.second, kBound / 2) << "the endless directory was not read ahead";
  fs.unmount();
}

// Catches a pool that takes the descriptors other code of the process
// needs: in a process that may open a few more than it has, one thread's
// search reads 64 slow directories ahead while another thread searches a
// directory of its own again and again without read-ahead; every plain
// search finds its match.
TEST_F(ReadAheadSlow, DescriptorsShared) {
#ifdef OSFILE_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe in a threaded process";
#endif
  for (const std::string& var : late_logicals(fs_, 8)) set_var(&env_, var);
  TempDir tmp;
  tmp.touch("a.dat");
  env_.set("T", tmp.path());
  const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    alarm(60);
    if (!descriptors_left(8)) return 2;
    std::atomic<bool> done{false};
    size_t ahead = 0;
    std::thread reader([&] {
      ahead = search("ALL:*.dat", OSFILE_SORT_NONE, 1).matches.size();
      done = true;
    });
    int searches = 0, failed = 0;
    while (!done || searches < 20) {
      const Searched plain = search("T:*.dat", OSFILE_SORT_NONE, 0);
      failed += plain.matches.size() != 1;
      ++searches;
    }
    reader.join();
    printf("%zu %d of %d\n", ahead, failed, searches);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find(' ')), "6400") << r.out;
  EXPECT_EQ(r.out.substr(r.out.find(' ') + 1, 2), "0 ") << "plain searches failed: " << r.out;
}

// Catches a child of fork whose search waits for threads it does not
// have, or loses what they were reading: a fork after the first match,
// both the parent and the child read on to the end.
TEST_F(ReadAhead, ChildOfForkReadsOn) {
#ifdef OSFILE_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe in a threaded process";
#endif
  make(40, 11);
  const Searched want = search("L:*.dat", OSFILE_SORT, 0);
  for (int taken = 1; taken <= 3; ++taken) {
    long handle = 0;
    ASSERT_EQ(OSFILE_stream_init("L:*.dat", &handle, OSFILE_SORT, 1), 0);
    char result[OSFILE_RESULT_SIZE];
    std::vector<std::string> first;
    for (int i = 0; i < taken; ++i) {
      ASSERT_EQ(OSFILE_stream_find(&handle, result), 0);
      first.emplace_back(result);
    }
    const auto rest = [&] {
      Searched run{first, {}};
      int status;
      while ((status = OSFILE_stream_find(&handle, result)) == 0) run.matches.emplace_back(result);
      run.statuses.push_back(status);
      return run;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(20);  // a child that waits for ever fails, not hangs
      const Searched got = rest();
      OSFILE_stream_end(&handle);
      _exit(got == want ? 0 : 1);
    }
    EXPECT_EQ(rest(), want);
    OSFILE_stream_end(&handle);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child after " << taken << " matches: status " << status;
  }
}

}  // namespace

// Catches a batch that waits for a later directory once it holds a match
// (a Python program's first match waited for every directory that fit):
// over ok and a directory whose open is held, the first batch comes while
// the open waits, with ok's matches alone; the next, once the open is let
// go, with the other's. Without read-ahead and with it; in a child, under
// an alarm, for a batch that would wait for ever.
TEST_F(ReadAheadSlow, ABatchEndsWithItsCandidate) {
  env_.set("L", fs_.at("ok") + " " + fs_.at("held-00"));
  for (bool read_ahead : {false, true}) {
    look_up(fs_, "hold");
    const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
      alarm(20);
      OSFILEC_SEARCH* s = nullptr;
      const int opened = read_ahead ? OSFILEC_search_open_read_ahead("L:*", OSFILEC_SORT, &s)
                                    : OSFILEC_search_open("L:*", OSFILEC_SORT, &s);
      if (opened != OSFILEC_OK) return 1;
      std::vector<char> buffer(size_t{1} << 16);
      size_t count = 0, needed = 0;
      int status = OSFILEC_search_batch(s, buffer.data(), buffer.size(), &count, &needed);
      printf("%d %zu %s\n", status, count, buffer.data());
      struct stat st;
      stat(fs_.at("release").c_str(), &st);
      status = OSFILEC_search_batch(s, buffer.data(), buffer.size(), &count, &needed);
      printf("%d %zu\n", status, count);
      OSFILEC_search_close(s);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << (read_ahead ? "read ahead: " : "") << r.err;
    EXPECT_EQ(r.out, "0 3 " + fs_.at("ok/a.dat") + "\n0 100\n") << (read_ahead ? "read ahead" : "");
  }
}
