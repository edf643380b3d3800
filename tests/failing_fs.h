// failing_fs.h - mounts the FUSE file system that fails on purpose
// (fuse/failing_fs.cpp) for a test suite, or says why it cannot: no
// /dev/fuse, no permission, built without libfuse3.
#ifndef OSFILE_TESTS_FAILING_FS_H
#define OSFILE_TESTS_FAILING_FS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace osfile_test {

class FailingFs {
 public:
  FailingFs() = default;
  FailingFs(const FailingFs&) = delete;
  FailingFs& operator=(const FailingFs&) = delete;
  // A test that stops early leaves no file system mounted.
  ~FailingFs() { unmount(); }
  // Mounts it; skip() is "" when it is there, else why not.
  void mount() {
#ifndef FAILING_FS
    skip_ = "built without libfuse3";
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      skip_ = "no usable /dev/fuse";
      return;
    }
    char tmpl[] = "/tmp/osfile-fuse-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      skip_ = "no mount point";
      return;
    }
    mount_ = tmpl;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      // It ends with its owner, however the owner ends (a timeout's kill,
      // Ctrl-C), and libfuse's auto_unmount takes the mount away however
      // it ends itself: no dead mount is left behind. (Threads enough to
      // serve every read a search's pool makes at once.)
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execl(FAILING_FS, FAILING_FS, "-f", "-o", "max_threads=128,auto_unmount", mount_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string probe = mount_ + "/ok/a.dat";
    struct stat st;
    for (int i = 0; i < 100 && stat(probe.c_str(), &st) != 0; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (stat(probe.c_str(), &st) != 0) skip_ = "the FUSE file system did not mount";
#endif
  }
  void unmount() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);  // fuse_main unmounts on SIGTERM
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!mount_.empty()) rmdir(mount_.c_str());
    mount_.clear();
  }
  const std::string& skip() const {
    return skip_;
  }
  std::string at(const std::string& rel) const {
    return mount_ + "/" + rel;
  }

 private:
  std::string skip_;
  std::string mount_;
  pid_t pid_ = -1;
};

}  // namespace osfile_test

#endif  // OSFILE_TESTS_FAILING_FS_H
