// test_faults.cpp - the file system changing or refusing under a search:
// an unreadable directory among a logical's directories, and directories
// removed between OSFILE_init and OSFILE_find.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"
#include "osfile_public.h"

using osfile_test::EnvGuard;
using osfile_test::remove_tree;
using osfile_test::TempDir;

namespace {

constexpr int kSkip = 77;
constexpr uid_t kNobody = 65534;

std::vector<std::string> find_all(const std::string& spec, int* end_status) {
  std::vector<std::string> matches;
  long handle = 0;
  OSFILE_init(spec.c_str(), &handle);
  char result[OSFILE_RESULT_SIZE];
  while ((*end_status = OSFILE_find(&handle, result)) == 0) matches.emplace_back(result);
  OSFILE_find_end(&handle);
  return matches;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(tmp_.path().c_str(), 0755);
    d1_ = tmp_.mkdir("d1");
    d2_ = tmp_.mkdir("d2");
    for (const char* f : {"d1/x.dat", "d2/x.dat", "d2/y.dat"}) tmp_.touch(f);
    env_.set("DATA", d1_ + " " + d2_);
    env_.set("TARQ_SORT_FILES", "");
  }
  void TearDown() override { chmod(d1_.c_str(), 0755); }
  TempDir tmp_;
  EnvGuard env_;
  std::string d1_, d2_;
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
    int end_status = -1;
    for (const auto& m : find_all("DATA:*.dat", &end_status)) report += m + "\n";
    report += "end " + std::to_string(end_status) + "\n";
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
