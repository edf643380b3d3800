// test_search_faults.cpp - the search's policy for directories that fail,
// on a FUSE file system that fails on purpose (fuse/failing_fs.cpp): each
// error at open and while reading, through OSFILE_find, OSFILE_search and
// OSFILE_glob, a read interrupted by a signal, and what explain shows of
// them. Skipped, with the reason, where no FUSE file system can be
// mounted (no /dev/fuse, no permission, built without libfuse3).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "explain_oracle.h"
#include "failing_fs.h"
#include "fixture.h"
#include "osfile_public.h"
#ifdef OSFILE_CLI
#include "osfile_cli.h"
#endif

using osfile_test::CaptureStdout;
using osfile_test::EnvGuard;

namespace {

class SearchFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fs_.mount(); }
  static void TearDownTestSuite() { fs_.unmount(); }
  void SetUp() override {
    if (!fs_.skip().empty()) GTEST_SKIP() << fs_.skip();
    env_.unset("TARQ_SORT_FILES");
  }
  static std::string at(const std::string& rel) { return fs_.at(rel); }

  static osfile_test::FailingFs fs_;
  EnvGuard env_;
};

osfile_test::FailingFs SearchFaults::fs_;

// What each of the three entry points made of one pattern.
struct Outcome {
  osfile_test::Found found;
  std::string printed;
  int searched;  // OSFILE_search's count; -1 when it threw
  std::string thrown;
  size_t globbed;  // OSFILE_glob's count; 99 when it threw
  std::string glob_thrown;
};

Outcome run_all(const std::string& spec, const std::string& pattern) {
  Outcome o;
  {
    CaptureStdout cap;
    o.found = osfile_test::find_all(spec);
    o.printed = cap.text();
  }
  std::vector<std::string> res;
  try {
    CaptureStdout quiet;
    o.searched = OSFILE_search(spec, res);
  } catch (const std::runtime_error& e) {
    o.searched = -1;
    o.thrown = e.what();
  }
  std::deque<std::string> d = {"old"};
  try {
    o.globbed = OSFILE_glob(pattern, d);
  } catch (const std::logic_error& e) {
    o.globbed = 99;
    o.glob_thrown = e.what();
  }
  return o;
}

}  // namespace

// Catches an error opening a directory that is passed over when it should
// fail the search (or the reverse), at each errno of the policy.
TEST_F(SearchFaults, OpenErrors) {
  const struct {
    const char* error;
    bool passed_over;
  } cases[] = {
      {"EACCES", true}, {"EPERM", true}, {"ELOOP", true},   {"ENAMETOOLONG", true},
      {"ENOENT", true}, {"EIO", false},  {"ESTALE", false}, {"ENOTCONN", false},
  };
  for (const auto& c : cases) {
    const std::string dir = at(std::string("open-") + c.error);
    env_.set("L", dir + " " + at("ok"));
    Outcome o = run_all("L:*.dat", dir + "/*.dat");
    if (c.passed_over) {
      EXPECT_EQ(o.found.matches.size(), 3u) << c.error;
      EXPECT_EQ(o.found.end_status, 5) << c.error;
      EXPECT_EQ(o.printed, "") << c.error;
      EXPECT_EQ(o.searched, 3) << c.error;
      EXPECT_EQ(o.globbed, 0u) << c.error;
    } else {
      EXPECT_TRUE(o.found.matches.empty()) << c.error;
      EXPECT_EQ(o.found.end_status, 4) << c.error;
      EXPECT_EQ(o.printed, "ERROR: OSFILE_find: File match (glob) failed on " + dir + "/*.dat\n")
          << c.error;
      EXPECT_EQ(o.thrown, "Unexpected search error") << c.error;
      EXPECT_EQ(o.glob_thrown,
                "OSFILE_glob: Unexpected error searching for \"" + dir + "/*.dat\", status = 2")
          << c.error;
    }
  }
}

// Catches a read that fails part way through a directory taken for its
// end, or handed out cut short: every error there, a refusal as much as
// an I/O error, fails the search, with no match of that directory handed
// out.
TEST_F(SearchFaults, ReadErrors) {
  for (const char* error : {"EIO", "ESTALE", "EACCES", "EPERM"}) {
    const std::string dir = at(std::string("read-") + error);
    env_.set("L", at("ok") + " " + dir);
    Outcome o = run_all("L:*.dat", dir + "/*.dat");
    EXPECT_TRUE(o.found.matches.empty()) << error;
    EXPECT_EQ(o.found.end_status, 4) << error;
    EXPECT_EQ(o.printed, "ERROR: OSFILE_find: File match (glob) failed on " + dir + "/*.dat\n")
        << error;
    EXPECT_EQ(o.searched, -1) << error;
    EXPECT_EQ(o.thrown, "Unexpected search error") << error;
    EXPECT_EQ(o.globbed, 99u) << error;
    // The streaming search hands out the first directory's matches, then
    // fails on this one.
    const osfile_test::Streamed s = osfile_test::stream_all("L:*.dat");
    EXPECT_EQ(s.matches.size(), 3u) << error;
    EXPECT_EQ(s.statuses, (std::vector<int>{0, 0, 0, 4, 5})) << error;
  }
}

// Catches a lookup that fails with an I/O error read as "missing", in
// the state word and in a search: its own word, and a failed search.
TEST_F(SearchFaults, FailedLookups) {
  env_.set("L", at("lookup"));
  EXPECT_STREQ(OSFILE_path_state(at("lookup/eio.dat").c_str()), "error (Input/output error)");
  EXPECT_STREQ(OSFILE_path_state(at("lookup/a.dat").c_str()), "file");
  FILE* stream = tmpfile();
  EXPECT_EQ(OSFILE_explain("L:eio.dat", stream), 1);
  const std::string text = osfile_test::read_stream(stream);
  EXPECT_NE(text.find("/lookup/eio.dat\terror (Input/output error)\n"), std::string::npos) << text;
  // A plain name is only looked up: its failed lookup fails the search.
  Outcome o = run_all("L:eio.dat", at("lookup/eio.dat"));
  EXPECT_EQ(o.found.end_status, 4);
  EXPECT_EQ(o.printed,
            "ERROR: OSFILE_find: File match (glob) failed on " + at("lookup/eio.dat") + "\n");
  EXPECT_EQ(o.globbed, 99u);
  const osfile_test::Found ok = osfile_test::find_all("L:a.dat");
  EXPECT_EQ(ok.matches, std::vector<std::string>{at("lookup/a.dat")});
#ifdef OSFILE_CLI
  const std::vector<std::string> env = {"L=" + at("lookup")};
  osfile_test::Ran r = osfile_test::run_program(OSFILE_CLI, {"file", "L:eio.dat"}, env);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "osfile: L:eio.dat: cannot tell whether " + at("lookup/eio.dat") +
                       " exists (Input/output error; see: osfile explain 'L:eio.dat')\n");
  EXPECT_EQ(r.status, 2);
  r = osfile_test::run_program(OSFILE_CLI, {"expand", "--check", "L:eio.dat"}, env);
  EXPECT_EQ(r.out, at("lookup/eio.dat") + "\terror (Input/output error)\n");
  EXPECT_EQ(r.status, 0);
#endif
}

// Catches an interrupted read taken for the end of a directory, or for a
// failure: the second batch of /slow is answered EINTR first, as a read a
// signal interrupts is, and every name must come back; and a read that is
// interrupted on every try, which must end the search, not keep it.
TEST_F(SearchFaults, InterruptedReadIsRetried) {
  env_.set("S", at("slow"));
  osfile_test::Found found = osfile_test::find_all("S:*.dat");
  EXPECT_EQ(found.matches.size(), 500u);
  EXPECT_EQ(found.end_status, 5);
  std::vector<std::string> res;
  {
    CaptureStdout quiet;
    EXPECT_EQ(OSFILE_search("S:*.dat", res), 500);
  }
  std::vector<std::string> v;
  EXPECT_EQ(OSFILE_glob(at("slow/*.dat"), v), 500u);

  env_.set("S", at("stuck"));
  CaptureStdout cap;
  found = osfile_test::find_all("S:*.dat");
  EXPECT_TRUE(found.matches.empty());
  EXPECT_EQ(found.end_status, 4);
  EXPECT_EQ(cap.text(),
            "ERROR: OSFILE_find: File match (glob) failed on " + at("stuck") + "/*.dat\n");
}

// Catches explain showing a directory that failed, or was refused, as
// holding nothing: each is named with the system's reason.
TEST_F(SearchFaults, ExplainNamesEachDirectoryAndItsReason) {
  const struct {
    const char* dir;
    const char* reason;
    const char* last;
  } cases[] = {
      {"open-EACCES", "Permission denied", "matches: 3"},
      {"open-EIO", "Input/output error", nullptr},
      {"read-EIO", "Input/output error", nullptr},
  };
  for (const auto& c : cases) {
    const std::string dir = at(c.dir);
    env_.set("L", dir + " " + at("ok"));
    EXPECT_EQ(osfile_oracle::check("L:*.dat"), "") << c.dir;
    FILE* stream = tmpfile();
    const int status = OSFILE_explain("L:*.dat", stream);
    const std::string text = osfile_test::read_stream(stream);
    EXPECT_NE(text.find("\n      " + dir + "\tunreadable (" + c.reason + ")\n"), std::string::npos)
        << text;
    const std::string last =
        c.last != nullptr ? c.last : "error: search failed on " + dir + "/*.dat";
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), last + "\n") << text;
    EXPECT_EQ(status, c.last != nullptr ? 0 : 2) << c.dir;
  }
}

// Catches a command that says nothing of a directory it passed over, that
// changes its results for one, or that exits 0 (find exits 1): each is
// named once, and the status is 1 where nothing failed.
TEST_F(SearchFaults, TheCommandReportsEachDirectoryItPassedOver) {
#ifndef OSFILE_CLI
  GTEST_SKIP() << "built without the command";
#else
  const struct {
    const char* dir;
    const char* reason;
  } cases[] = {{"open-EACCES", "Permission denied"}, {"open-EPERM", "Operation not permitted"}};
  for (const auto& c : cases) {
    const std::string dir = at(c.dir);
    const std::vector<std::string> env = {"L=" + dir + " " + at("ok") + " " + dir};
    osfile_test::Ran r =
        osfile_test::run_program(OSFILE_CLI, {"search", "--sort", "L:*.dat", "L:a.*"}, env);
    EXPECT_EQ(r.out, at("ok/a.dat") + "\n" + at("ok/b.dat") + "\n" + at("ok/c.dat") + "\n" +
                         at("ok/a.dat") + "\n")
        << c.dir;
    EXPECT_EQ(r.err, "osfile: " + dir + ": skipped (" + c.reason + ")\n") << c.dir;
    EXPECT_EQ(r.status, 1) << c.dir << ": a search passed over a directory";
  }
#endif
}

// Catches a Tab that a directory without end keeps for ever, or that reads
// more or fewer entries than its bound: the last names offered are the
// last ones read, e000000000 being the first.
TEST_F(SearchFaults, CompletionReadsADirectoryWithoutEndToItsBound) {
#ifndef OSFILE_CLI
  GTEST_SKIP() << "built without the command";
#else
  using osfile_cli::kMostEntriesRead;
  char last[32];
  snprintf(last, sizeof last, "e%09zu", kMostEntriesRead - 1);
  const std::string prefix(last, strlen(last) - 1);  // its last ten
  std::string want;
  for (size_t n = (kMostEntriesRead - 1) / 10 * 10; n < kMostEntriesRead; ++n) {
    char name[32];
    snprintf(name, sizeof name, "F:endless/e%09zu\n", n);
    want += name;
  }
  const osfile_test::Ran r = osfile_test::run_program(
      OSFILE_CLI, {"complete", "--", "file", "F:endless/" + prefix}, {"F=" + at("")});
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.status, 0) << r.err;
#endif
}

// Catches completion that takes an entry whose type the file system does
// not report (DT_UNKNOWN, as this one's) for no directory: it asks.
TEST_F(SearchFaults, CompletionAsksWhatAnEntryOfUnknownTypeIs) {
#ifndef OSFILE_CLI
  GTEST_SKIP() << "built without the command";
#else
  const osfile_test::Ran r =
      osfile_test::run_program(OSFILE_CLI, {"complete", "--", "file", "F:o"}, {"F=" + at("")});
  EXPECT_EQ(r.out, "F:ok/\n");
  EXPECT_EQ(r.status, 0) << r.err;
#endif
}

// Catches completion that takes a failed read for the end of a directory
// (offering the first batch of names of one whose second batch fails) or
// gives up on an interrupted one: it reads as a search does, so a
// directory whose read fails part way offers nothing, one interrupted is
// read again, and the other directories of the logical are offered all
// the same.
TEST_F(SearchFaults, CompletionReadsAsTheSearchDoes) {
#ifndef OSFILE_CLI
  GTEST_SKIP() << "built without the command";
#else
  const struct {
    const char* dirs;
    const char* word;
    std::string want;
  } cases[] = {
      {"read-EIO ok", "L:", "L:a.dat\nL:b.dat\nL:c.dat\n"},
      {"ok read-EIO", "L:f00", ""},
      {"read-ESTALE slow", "L:f49",
       [] {
         std::string w;
         for (int i = 490; i < 500; ++i) w += "L:f" + std::to_string(i) + ".dat\n";
         return w;
       }()},
  };
  for (const auto& c : cases) {
    std::string value;
    for (const char* d = c.dirs; *d != '\0';) {
      const char* end = strchr(d, ' ');
      const std::string dir = end == nullptr ? d : std::string(d, end);
      value += (value.empty() ? "" : " ") + at(dir);
      d = end == nullptr ? d + strlen(d) : end + 1;
    }
    const osfile_test::Ran r =
        osfile_test::run_program(OSFILE_CLI, {"complete", "--", "file", c.word}, {"L=" + value});
    EXPECT_EQ(r.out, c.want) << c.dirs;
    EXPECT_EQ(r.err, "") << c.dirs;
    EXPECT_EQ(r.status, 0) << c.dirs;
  }
#endif
}

namespace {

// Whether path is a mount point now (/proc/self/mountinfo's fifth field).
bool mounted(const std::string& path) {
  FILE* f = fopen("/proc/self/mountinfo", "r");
  if (f == nullptr) return false;
  char line[4096];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    char point[4096];
    found = sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1 && point == path;
  }
  fclose(f);
  return found;
}

}  // namespace

// Catches a test file system that outlives a test killed part way (a
// timeout, Ctrl-C) as a dead mount: its owner is killed outright, and the
// mount goes all the same.
TEST(FailingFsMount, GoesWithAKilledOwner) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(nullptr);
  const pid_t owner = fork();
  if (owner == 0) {
    close(fds[0]);
    osfile_test::FailingFs fs;
    fs.mount();
    const std::string said = (fs.skip().empty() ? fs.at("") : "skip: " + fs.skip()) + "\n";
    if (write(fds[1], said.data(), said.size()) < 0) _exit(1);
    close(fds[1]);
    pause();  // until killed
    _exit(0);
  }
  close(fds[1]);
  // One line: the file system the owner started holds the pipe open too.
  std::string said;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') said += c;
  close(fds[0]);
  if (said.compare(0, 6, "skip: ") == 0) {
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    GTEST_SKIP() << said;
  }
  const std::string point = said.substr(0, said.size() - 1);  // less its '/'
  ASSERT_TRUE(mounted(point)) << point;
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !mounted(point);
    if (!gone) usleep(50000);
  }
  EXPECT_TRUE(gone) << point << " is still mounted after its owner was killed";
  rmdir(point.c_str());
}
