// test_faults.cpp - the file system and the process refusing or changing
// under a search: an unreadable directory among a logical's directories,
// directories removed between OSFILE_init and OSFILE_find, no descriptors
// left, and a fork while another thread holds a search lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "num2str.h"
#include "osfile.h"
#include "osfile_public.h"
#include "osfile_trace.h"

using osfile_test::remove_tree;

namespace {

constexpr int kSkip = 77;
constexpr uid_t kNobody = 65534;

class Faults : public osfile_test::TwoDirs {
 protected:
  void SetUp() override {
    chmod(tmp_.path().c_str(), 0755);
    TwoDirs::SetUp();
    touch({"d1/x.dat", "d2/x.dat", "d2/y.dat"});
    env_.set("TARQ_SORT_FILES", "");
  }
  void TearDown() override { chmod(d1_.c_str(), 0755); }
};

}  // namespace

// Catches an unreadable directory that fails the search or the stretch
// instead of being passed over. Root reads anything, so the checks run in
// a child that gives up root first.
TEST_F(Faults, UnreadableDirectoryIsPassedOver) {
  ASSERT_EQ(chmod(d1_.c_str(), 0), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(kSkip);
    if (access(d1_.c_str(), R_OK) == 0) _exit(kSkip);  // still readable: nothing to show
    std::string report;
    osfile_test::Found found = osfile_test::find_all("DATA:*.dat");
    for (const auto& m : found.matches) report += m + "\n";
    report += "end " + std::to_string(found.end_status) + "\n";
    char out[OSFILE_RESULT_SIZE];
    report += "file " + std::to_string(OSFILE_stretch_file("DATA:x.dat", out)) + " " + out + "\n";
    std::vector<std::string> v;
    report += "glob " + std::to_string(OSFILE_glob(d1_ + "/*", v)) + "\n";
    if (write(fds[1], report.data(), report.size()) < 0) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "cannot give up the right to read";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, d2_ + "/x.dat\n" + d2_ + "/y.dat\nend 5\nfile 0 " + d2_ + "/x.dat\nglob 0\n");
}

// Catches a directory passed over that the C search says nothing of: its
// matches are the others', and OSFILEC_search_skipped names the directory
// and its errno, each time it is asked, and stops where its callback asks.
TEST_F(Faults, TheCSearchNamesTheDirectoriesItPassedOver) {
  ASSERT_EQ(chmod(d1_.c_str(), 0), 0);
  const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return kSkip;
    if (access(d1_.c_str(), R_OK) == 0) return kSkip;
    OSFILEC_SEARCH* s = nullptr;
    if (OSFILEC_search_open("DATA:*.dat", OSFILEC_SORT, &s) != OSFILEC_OK) return 1;
    char m[OSFILEC_PATH_SIZE];
    while (OSFILEC_search_next(s, m, sizeof m, nullptr) == OSFILEC_OK) printf("%s\n", m);
    struct Seen {
      std::string text;
      int left;
    } seen{"", 3};
    const auto each = [](const char* dir, int err, void* data) {
      Seen* s = static_cast<Seen*>(data);
      s->text += std::string(dir) + " " + strerror(err) + "\n";
      return --s->left == 0 ? 1 : 0;
    };
    for (int i = 0; i < 2; ++i) printf("%d ", OSFILEC_search_skipped(s, each, &seen));
    printf("\n%s", seen.text.c_str());
    seen = {"", 1};
    printf("%d\n", OSFILEC_search_skipped(s, each, &seen));
    OSFILEC_search_close(s);
    return 0;
  });
  if (r.status == kSkip) GTEST_SKIP() << "cannot give up the right to read";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, d2_ + "/x.dat\n" + d2_ + "/y.dat\n0 0 \n" + d1_ + " Permission denied\n" + d1_ +
                       " Permission denied\n" + std::to_string(OSFILEC_STOPPED) + "\n");
}

// Catches a refused candidate reported as a missing one: with the file
// below a directory the user cannot enter and nothing below the other,
// in either order, every surface gives the refusal, as a PATH search
// (execvp) does: errno EACCES after OSFILE_stretch_fopen and OSFILEC_open
// (its path the denied candidate), the denied candidate and EACCES from
// the quiet stretch, and the command's "permission denied" line, its
// status still 1. In a child that gives up root first.
TEST_F(Faults, ADeniedCandidateIsReportedOverAMissingOne) {
  ASSERT_EQ(chmod(d1_.c_str(), 0), 0);  // d1 holds x.dat, d2 holds no f.dat
  touch({"d1/f.dat"});
  const std::string denied = d1_ + "/f.dat";
  for (const std::string& order : {d1_ + " " + d2_, d2_ + " " + d1_}) {
    env_.set("L", order);
    const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return kSkip;
      if (access(d1_.c_str(), X_OK) == 0) return kSkip;  // still searchable
      std::string report;
      errno = 0;
      FILE* f = OSFILE_stretch_fopen("L:f.dat", "r");
      report += std::string("fopen ") + (f == nullptr ? "null " : "a stream ") + strerror(errno);
      char path[OSFILEC_PATH_SIZE];
      errno = 0;
      const int opened = OSFILEC_open("L:f.dat", "r", &f, path, sizeof path, nullptr);
      report += "\nC open " + std::to_string(opened) + " " + strerror(errno) + " " + path;
      char out[OSFILE_RESULT_SIZE];
      OSFILE_STRETCH_RESULT found{};
      const int quiet = OSFILE_stretch_quietly("L:f.dat", OSFILE_STRETCH_FILE, out, sizeof out,
                                               nullptr, 0, &found);
      report += "\nquietly " + std::to_string(quiet) + " " + strerror(found.lookup_error) + " " +
                out + "\n";
      fputs(report.c_str(), stdout);
#ifdef OSFILE_CLI
      const osfile_test::Ran cli =
          osfile_test::run_program(OSFILE_CLI, {"file", "L:f.dat"}, {"L=" + order});
      printf("command %d %s%s", cli.status, cli.out.c_str(), cli.err.c_str());
#endif
      return 0;
    });
    if (r.status == kSkip) GTEST_SKIP() << "cannot give up the right to search";
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = "fopen null Permission denied\nC open 6 Permission denied " + denied +
                       "\nquietly 6 Permission denied " + denied + "\n";
#ifdef OSFILE_CLI
    want += "command 1 osfile: L:f.dat: permission denied: " + denied +
            " (2 candidates tried; see: osfile explain 'L:f.dat')\n";
#endif
    EXPECT_EQ(r.out, want) << order;
  }
}

// Catches a search that fails, or that kept something from before it ran,
// when a directory goes away before the first OSFILE_find; and matches
// that are lost when one goes away after it.
TEST_F(Faults, DirectoryRemovedUnderASearch) {
  long handle = 0;
  ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
  remove_tree(AT_FDCWD, d1_.c_str());
  char result[OSFILE_RESULT_SIZE];
  std::vector<std::string> got;
  int status;
  while ((status = OSFILE_find(&handle, result)) == 0) got.emplace_back(result);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(got, (std::vector<std::string>{d2_ + "/x.dat", d2_ + "/y.dat"}));
  OSFILE_find_end(&handle);

  // All matching happens on the first call: what it found is handed out.
  ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
  ASSERT_EQ(OSFILE_find(&handle, result), 0);
  remove_tree(AT_FDCWD, d2_.c_str());
  EXPECT_EQ(OSFILE_find(&handle, result), 0);
  EXPECT_EQ(result, d2_ + "/y.dat");
  EXPECT_EQ(OSFILE_find(&handle, result), 5);
  OSFILE_find_end(&handle);

  // With every directory gone, nothing matches.
  ASSERT_EQ(OSFILE_init("DATA:*.dat", &handle), 0);
  EXPECT_EQ(OSFILE_find(&handle, result), 6);
  OSFILE_find_end(&handle);
}

// Catches running out of descriptors taken for "nothing found": with every
// descriptor in use glob cannot open the directories, and the search, the
// whole search and the pattern match must each fail, not report no files.
TEST_F(Faults, NoDescriptorsFailTheSearch) {
  const std::string pattern = d2_ + "/*.dat";
  auto exhaust = [] {
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 64;  // the soft limit: valgrind keeps the hard one
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(90);
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    if (errno != EMFILE) _exit(91);
  };
  osfile_test::ChildResult find = osfile_test::run_in_child([&] {
    exhaust();
    long handle = 0;
    OSFILE_init("DATA:*.dat", &handle);
    char result[OSFILE_RESULT_SIZE];
    int status = OSFILE_find(&handle, result);
    OSFILE_find_end(&handle);
    return status == 4 && OSFILE_errno == 4 ? 0 : 10 + status;
  });
  EXPECT_EQ(find.status, 0);
  EXPECT_EQ(find.out, "ERROR: OSFILE_find: File match (glob) failed on " + d1_ + "/*.dat\n");

  // UndefinedBehaviorSanitizer checks each dynamic type it has not met
  // through a pipe, which needs descriptors: meet the streams and the
  // exception first.
  auto meet_stream_types = [] {
    std::vector<std::string> res;
    OSFILE_search("DATA:*.dat", res);
    TARQ_STR::num2str(0);
    try {
      throw std::logic_error("met");
    } catch (const std::logic_error& e) {
      if (e.what()[0] != 'm') _exit(92);
    }
  };
  osfile_test::ChildResult whole = osfile_test::run_in_child([&] {
    meet_stream_types();
    exhaust();
    std::vector<std::string> res;
    try {
      OSFILE_search("DATA:*.dat", res);
    } catch (const std::runtime_error&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(whole.status, 0) << whole.out << whole.err;

  osfile_test::ChildResult match = osfile_test::run_in_child([&] {
    meet_stream_types();
    exhaust();
    std::vector<std::string> v;
    try {
      OSFILE_glob(pattern, v);
    } catch (const std::logic_error& e) {
      return std::string(e.what()).find(", status = 2") != std::string::npos ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(match.status, 0) << match.out << match.err;
}

#if defined(__SANITIZE_THREAD__)
// A forked child cannot join the parent's threads, which do not exist
// there; ThreadSanitizer would report each as leaked when the child exits.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "report_thread_leaks=0";
}
#endif

// Catches a child that inherits a search lock held by a thread that does
// not exist there: a thread holds each lock in turn while another forks.
// The fork waits until the lock is let go, and the child's searches must
// still finish (alarm ends a hang).
TEST_F(Faults, ForkWhileAnotherThreadHoldsASearchLock) {
  // Plain pthreads: the child inherits no heap block of a thread object
  // that it can never release.
  struct Holder {
    pthread_mutex_t* lock;
    std::atomic<bool> held{false}, let_go{false};
  };
  struct Forker {
    std::function<osfile_test::ChildResult()> fork;
    osfile_test::ChildResult child;
    std::atomic<bool> forked{false};
  };
  // glob_lock is the one lock every glob call takes, the pattern match's
  // too.
  for (pthread_mutex_t* lock : {&glob_lock}) {
    const char* name = "glob_lock";
    Holder h{lock};
    pthread_t holder, forker;
    ASSERT_EQ(pthread_create(
                  &holder, nullptr,
                  [](void* arg) -> void* {
                    Holder* h = static_cast<Holder*>(arg);
                    pthread_mutex_lock(h->lock);
                    h->held = true;
                    while (!h->let_go) usleep(1000);
                    pthread_mutex_unlock(h->lock);
                    return nullptr;
                  },
                  &h),
              0);
    while (!h.held) sched_yield();
    Forker f;
    f.fork = [&] {
      return osfile_test::run_in_child([&] {
        alarm(10);
        std::vector<std::string> res, v;
        OSFILE_search("DATA:*.dat", res);
        OSFILE_glob(d2_ + "/*.dat", v);
        return res.size() == 3 && v.size() == 2 ? 0 : 1;
      });
    };
    ASSERT_EQ(pthread_create(
                  &forker, nullptr,
                  [](void* arg) -> void* {
                    Forker* f = static_cast<Forker*>(arg);
                    f->child = f->fork();
                    f->forked = true;
                    return nullptr;
                  },
                  &f),
              0);
    usleep(100000);
    EXPECT_FALSE(f.forked) << "the fork went ahead while " << name << " was held";
    h.let_go = true;
    pthread_join(holder, nullptr);
    pthread_join(forker, nullptr);
    osfile_test::ChildResult child = f.child;
    EXPECT_EQ(child.status, 0) << name << child.err;
  }
}
