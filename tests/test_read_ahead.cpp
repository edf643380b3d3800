// test_read_ahead.cpp - the streaming search reading ahead on threads of
// its own: the same matches in the same order as without, threads that
// block every signal and end with the search, and a child of fork that
// reads on without them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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

// The ids once they are back to want, or after 2 s: a thread that
// pthread_join has seen end leaves /proc a moment later.
std::set<std::string> tasks_settled(const std::set<std::string>& want) {
  std::set<std::string> now = tasks();
  for (int i = 0; i < 200 && now != want; ++i) {
    usleep(10000);
    now = tasks();
  }
  return now;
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

// A tree of directories d0 .. d(n-1) with a seeded number of names each,
// and a logical L naming them all (through T, the tree), some twice, one
// missing, one through glob (a wildcard in its directory part).
class ReadAhead : public ::testing::Test {
 protected:
  void make(int n, unsigned seed) {
    std::mt19937 rng(seed);
    // (A value holds at most 255 characters: ten directories a group.)
    std::string value, group;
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
  TempDir tmp_;
  EnvGuard env_;
};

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
      const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
      struct rlimit limit;
      if (lowest < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
      close(lowest);
      limit.rlim_cur = static_cast<rlim_t>(lowest) + 1;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
      const Searched got = search("L:*.dat", sort, 1);
      if (got == without) return 0;
      fprintf(stderr, "%zu matches of %zu, statuses", got.matches.size(), without.matches.size());
      for (const int status : got.statuses) fprintf(stderr, " %d", status);
      return 1;
    });
    EXPECT_EQ(r.status, 0) << "sort " << sort << ": " << r.err;
  }
}

// Catches threads left running after the search, started without read
// ahead being asked, or taking signals meant for the caller's threads.
TEST_F(ReadAhead, ThreadsBlockSignalsAndEndWithTheSearch) {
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
  const std::set<std::string> before = tasks();
  const unsigned long long own = blocked("/proc/thread-self/status");
  for (const int read_ahead : {0, 1}) {
    long handle = 0;
    ASSERT_EQ(OSFILE_stream_init("L:*.dat", &handle, OSFILE_SORT_NONE, read_ahead), 0);
    char result[OSFILE_RESULT_SIZE];
    ASSERT_EQ(OSFILE_stream_find(&handle, result), 0);
    // The caller's own thread keeps its mask.
    EXPECT_EQ(blocked("/proc/thread-self/status"), own) << "read_ahead " << read_ahead;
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
    EXPECT_EQ(tasks_settled(before), before) << "threads after OSFILE_stream_end";
  }
  // A search that matches nothing starts anew at its next call: its
  // threads end with that first search.
  long handle = 0;
  ASSERT_EQ(OSFILE_stream_init("L:*.none", &handle, OSFILE_SORT_NONE, 1), 0);
  char result[OSFILE_RESULT_SIZE];
  EXPECT_EQ(OSFILE_stream_find(&handle, result), 6);
  EXPECT_EQ(tasks_settled(before), before);
  OSFILE_stream_end(&handle);
  // The C search's threads end at OSFILEC_search_close.
  OSFILEC_SEARCH* search = nullptr;
  ASSERT_EQ(OSFILEC_search_open_read_ahead("L:*.dat", OSFILEC_SORT_NONE, &search), 0);
  ASSERT_EQ(OSFILEC_search_next(search, result, sizeof result, nullptr), 0);
  EXPECT_GT(tasks().size(), before.size());
  OSFILEC_search_close(search);
  EXPECT_EQ(tasks_settled(before), before) << "threads after OSFILEC_search_close";
}

// The slow directories as logicals, each NAME=VALUE: F the file system,
// G0 .. G(groups-1) eight of its /late directories each (a value holds 255
// characters), and ALL naming the groups.
std::vector<std::string> late_logicals(const osfile_test::FailingFs& fs, int groups) {
  std::vector<std::string> vars = {"F=" + fs.at("")};
  std::string all;
  for (int g = 0; g < groups; ++g) {
    std::string value;
    for (int d = 0; d < 8; ++d) {
      char dir[32];
      snprintf(dir, sizeof dir, "F:late-%02d ", g * 8 + d);
      value += dir;
    }
    vars.push_back("G" + std::to_string(g) + "=" + value);
    all += "G" + std::to_string(g) + ": ";
  }
  vars.push_back("ALL=" + all);
  return vars;
}

void set_var(EnvGuard* env, const std::string& var) {
  env->set(var.substr(0, var.find('=')), var.substr(var.find('=') + 1));
}

// Catches a pool that never grows over directories whose every open and
// first read wait 5 ms on their file system, or grows past its bound or
// past the candidates it has to read: 64 of them, 8 logicals of 8, and
// 12, each read once, the matches as without.
TEST(ReadAheadSlow, GrowsWhileReadsWait) {
  osfile_test::FailingFs fs;
  fs.mount();
  if (!fs.skip().empty()) GTEST_SKIP() << fs.skip();
  EnvGuard env;
  for (const std::string& var : late_logicals(fs, 8)) set_var(&env, var);
  // (ThreadSanitizer starts a thread of its own with the first one made:
  // made before the count.)
  std::thread([] {}).join();
  const std::set<std::string> before = tasks_settled(tasks());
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
    EXPECT_EQ(tasks_settled(before), before) << spec;
    EXPECT_EQ(matches, search(spec, OSFILE_SORT_NONE, 0).matches) << spec;
    return matches.size();
  };
  size_t most = 0;
  EXPECT_EQ(run("ALL:*.dat", &most), 6400u);
  // (The readers, and the one thread that watches them to grow the pool.)
  EXPECT_GT(most, 8u + 1) << "the pool did not grow";
  EXPECT_LE(most, 64u + 1);
  // Grown, never past a thread for each candidate waiting to be read.
  env.set("TWELVE", "G0: F:late-08 F:late-09 F:late-10 F:late-11");
  EXPECT_EQ(run("TWELVE:*.dat", &most), 1200u);
  EXPECT_LE(most, 12u + 1);
  fs.unmount();
}

// Catches a search that hangs or loses matches when its threads run the
// process short of descriptors on a slow file system, where the reads
// ahead also pause while the caller waits: each is let go, the caller
// reads the rest alone, and every match comes as without read-ahead.
TEST(ReadAheadSlow, ShortOfDescriptorsWhileReadsPause) {
#ifdef OSFILE_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe in a threaded process";
#endif
  osfile_test::FailingFs fs;
  fs.mount();
  if (!fs.skip().empty()) GTEST_SKIP() << fs.skip();
  EnvGuard env;
  for (const std::string& var : late_logicals(fs, 8)) set_var(&env, var);
  const Searched without = search("ALL:*.dat", OSFILE_SORT_NONE, 0);
  ASSERT_EQ(without.matches.size(), 6400u);
  // Room for the caller's read and a few of the threads': bounded by an
  // alarm, so that a hang fails the child rather than the run.
  const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    alarm(60);
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct rlimit limit;
    if (lowest < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    close(lowest);
    limit.rlim_cur = static_cast<rlim_t>(lowest) + 3;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    const Searched got = search("ALL:*.dat", OSFILE_SORT_NONE, 1);
    if (got == without) return 0;
    fprintf(stderr, "%zu matches of %zu", got.matches.size(), without.matches.size());
    return 1;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  fs.unmount();
}

#ifdef OSFILE_CLI
// Catches a switch of read-ahead that does nothing: the command reads the
// slow directories several at once unless told --no-read-ahead, and the C
// search only when opened to read ahead, as the file system's count of
// the most opens it served at once shows.
TEST(ReadAheadSlow, OnlyWhenAsked) {
  osfile_test::FailingFs fs;
  fs.mount();
  if (!fs.skip().empty()) GTEST_SKIP() << fs.skip();
  EnvGuard env;
  const std::vector<std::string> vars = late_logicals(fs, 4);
  for (const std::string& var : vars) set_var(&env, var);
  // The most opens at once since the last look.
  const auto most = [&] {
    DIR* d = opendir(fs.at("most-at-once").c_str());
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
  fs.unmount();
}
#endif

// The heap's bytes in use, once they have not changed for 100 ms (or after
// 20 s): what the search's threads hold once they have stopped reading.
size_t heap_settled() {
  const auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  size_t last = in_use();
  for (int same = 0, i = 0; same < 5 && i < 1000; ++i) {
    usleep(20000);
    const size_t now = in_use();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Catches read-ahead whose threads hold more than its bound, or do not
// read ahead at all: 64 candidates, each a directory of 200,000 names (all
// of them would take some 1.2 GB), and a caller that takes one match and
// waits. What the heap then holds beyond what one directory read without
// read-ahead holds is within kReadAheadBytes and a few directories' more
// (each read may pass the bound by its last growth), and at least half of
// it.
TEST(ReadAheadMemory, HeldWithinItsBound) {
#ifdef OSFILE_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator is not the one mallinfo2 counts";
#endif
  osfile_test::FailingFs fs;
  fs.mount();
  if (!fs.skip().empty()) GTEST_SKIP() << fs.skip();
  EnvGuard env;
  env.set("F", fs.at(""));
  env.set("M", "F:many F:many F:many F:many F:many F:many F:many F:many");
  env.set("MANY", "M: M: M: M: M: M: M: M:");
  // The heap a search holds once it has handed out its first match.
  const auto held = [](int read_ahead) {
    const size_t before = heap_settled();
    long handle = 0;
    char result[OSFILE_RESULT_SIZE];
    EXPECT_EQ(OSFILE_stream_init("MANY:*", &handle, OSFILE_SORT_NONE, read_ahead), 0);
    EXPECT_EQ(OSFILE_stream_find(&handle, result), 0);
    const size_t after = heap_settled();
    OSFILE_stream_end(&handle);
    return after > before ? after - before : 0;
  };
  const size_t one = held(0);
  ASSERT_GT(one, size_t{200000} * 20) << "the directory was not read";
  const size_t ahead = held(1) - one;
  EXPECT_LE(ahead, osfile_internal::kReadAheadBytes + 4 * one) << one << " bytes a directory";
  EXPECT_GE(ahead, osfile_internal::kReadAheadBytes / 2) << one << " bytes a directory";
  fs.unmount();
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
