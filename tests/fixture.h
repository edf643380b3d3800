// fixture.h - helpers shared by the tests: environment guards, temporary
// trees, the two-directory fixture, capture of standard output, an owner
// for candidate lists, a whole run of the search iterator and a function
// run in a child process.
#ifndef OSFILE_TESTS_FIXTURE_H
#define OSFILE_TESTS_FIXTURE_H

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "osfile_public.h"

namespace osfile_test {

// Removes name below the directory parent with all it holds. Works relative
// to descriptors, so trees deeper than PATH_MAX go too.
inline void remove_tree(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    unlinkat(parent, name, 0);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> entries;
  while (struct dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") entries.push_back(n);
  }
  for (const auto& n : entries) remove_tree(::dirfd(dir), n.c_str());
  closedir(dir);
  unlinkat(parent, name, AT_REMOVEDIR);
}

// Sets and unsets environment variables, restoring every one on destruction.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(std::initializer_list<std::pair<std::string, std::string>> vars) {
    for (const auto& v : vars) set(v.first, v.second);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/osfile-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    path_ = buf.data();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove_tree(AT_FDCWD, path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Creates the directory rel (and its parents) below the root.
  std::string mkdir(const std::string& rel) const {
    std::string p = path_;
    size_t start = 0;
    while (start <= rel.size()) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      p += "/" + rel.substr(start, slash - start);
      ::mkdir(p.c_str(), 0755);
      start = slash + 1;
    }
    return p;
  }
  // Creates the file rel holding text; its directory must exist.
  std::string touch(const std::string& rel, const std::string& text = "") const {
    std::string p = *this / rel;
    std::ofstream(p) << text;
    return p;
  }

 private:
  std::string path_;
};

// Two directories, d1 and d2, below a temporary root, with DATA set to
// "d1 d2" and TARQ_SORT_FILES unset. Each test adds the files it needs.
class TwoDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    d1_ = tmp_.mkdir("d1");
    d2_ = tmp_.mkdir("d2");
    env_.set("DATA", d1_ + " " + d2_);
    env_.unset("TARQ_SORT_FILES");
  }
  void touch(std::initializer_list<const char*> files) {
    for (const char* f : files) tmp_.touch(f);
  }
  TempDir tmp_;
  EnvGuard env_;
  std::string d1_, d2_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Directories below the directory *path, in components of up to 250
// characters, until *path (made the deepest) is length characters long,
// and the files named in the deepest: each step relative to a descriptor,
// as the path may grow longer than open takes. Returns how many levels.
inline int make_deep_directory(std::string* path, size_t length,
                               const std::vector<std::string>& files) {
  int fd = open(path->c_str(), O_RDONLY | O_DIRECTORY);
  int depth = 0;
  while (path->size() < length) {
    const std::string name(std::min<size_t>(250, length - path->size() - 1), 'd');
    mkdirat(fd, name.c_str(), 0755);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    *path += "/" + name;
    ++depth;
  }
  for (const std::string& name : files) close(openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644));
  close(fd);
  return depth;
}

// The platform's own matches of patterns, one glob call each, in order:
// the oracle for the library's match order.
inline std::vector<std::string> raw_glob(const std::vector<std::string>& patterns, bool sorted) {
  std::vector<std::string> out;
  for (const auto& p : patterns) {
    glob_t g{};
    if (glob(p.c_str(), sorted ? 0 : GLOB_NOSORT, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    }
    globfree(&g);
  }
  return out;
}

// Captures what is written to a standard stream (the stdio stream and its
// descriptor) between construction and text().
class CaptureStream {
 public:
  explicit CaptureStream(FILE* stream) : stream_(stream), fd_(fileno(stream)) {
    fflush(stream_);
    saved_ = dup(fd_);
    file_ = tmpfile();
    dup2(fileno(file_), fd_);
  }
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  ~CaptureStream() { restore(); }
  std::string text() {
    restore();
    return text_;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    fclose(file_);
  }
  FILE* stream_;
  int fd_;
  int saved_ = -1;
  FILE* file_ = nullptr;
  std::string text_;
};

struct CaptureStdout : CaptureStream {
  CaptureStdout() : CaptureStream(stdout) {}
};
struct CaptureStderr : CaptureStream {
  CaptureStderr() : CaptureStream(stderr) {}
};

// Owns a candidate list and releases it with OSFILE_free_flist.
class List {
 public:
  explicit List(const std::vector<std::string>& texts = {}) {
    OSFILE_FLIST* last = nullptr;
    for (const auto& t : texts) {
      OSFILE_insert_flist(&head_, last, t.c_str());
      last = last ? last->next : head_;
    }
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  ~List() { OSFILE_free_flist(&head_); }
  OSFILE_FLIST** top() { return &head_; }
  OSFILE_FLIST* head() const { return head_; }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const OSFILE_FLIST* n = head_; n != nullptr; n = n->next) out.emplace_back(n->fname);
    return out;
  }

 private:
  OSFILE_FLIST* head_ = nullptr;
};

// What a whole run of the search iterator gave.
struct Found {
  std::vector<std::string> matches;
  int end_status;  // the status that ended the matches; -1 when init failed
};

// Makes, below tmp, a directory whose path is short enough to open and
// holds "s.dat" and a name that makes a match too long for the result
// buffer; returns its path.
inline std::string make_long_match_dir(const TempDir& tmp) {
  std::string dir = tmp.path();
  while (dir.size() < OSFILE_RESULT_SIZE - 200) {
    dir += "/" + std::string(200, 'L');
    tmp.mkdir(dir.substr(tmp.path().size() + 1));
  }
  const int fd = open(dir.c_str(), O_DIRECTORY | O_CLOEXEC);
  for (const std::string& name : {std::string(250, 'Q') + ".dat", std::string("s.dat")}) {
    const int file = openat(fd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (file >= 0) close(file);
  }
  if (fd >= 0) close(fd);
  return dir;
}

// Runs the search iterator on spec to its end. Every failing call must
// leave "" in the result, and the end must zero the handle.
inline Found find_all(const std::string& spec) {
  Found run{{}, -1};
  long handle = 0;
  if (OSFILE_init(spec.c_str(), &handle) != 0) return run;
  char result[OSFILE_RESULT_SIZE];
  while ((run.end_status = OSFILE_find(&handle, result)) == 0) run.matches.emplace_back(result);
  EXPECT_STREQ(result, "") << spec;
  OSFILE_find_end(&handle);
  EXPECT_EQ(handle, 0) << spec;
  return run;
}

// What a run of the streaming search gave: every status of every call, to
// the first that is neither 0 nor 4 (a failure that fails its call alone),
// or 64 calls; and the matches of the calls that gave 0.
struct Streamed {
  std::vector<std::string> matches;
  std::vector<int> statuses;
};

inline Streamed stream_all(const std::string& spec) {
  Streamed run;
  long handle = 0;
  if (OSFILE_stream_init(spec.c_str(), &handle) != 0) return run;
  char result[OSFILE_RESULT_SIZE];
  for (int calls = 0; calls < 64; ++calls) {
    const int status = OSFILE_stream_find(&handle, result);
    run.statuses.push_back(status);
    if (status == 0) {
      run.matches.emplace_back(result);
    } else {
      EXPECT_STREQ(result, "") << spec;
    }
    if (status != 0 && status != 4) break;
  }
  OSFILE_stream_end(&handle);
  EXPECT_EQ(handle, 0) << spec;
  return run;
}

inline std::string read_stream(FILE* f) {
  std::string text;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// How a function run in a child ended: its return value as the exit status
// (128 + the signal when one killed it), and what it wrote to standard
// output and standard error.
struct ChildResult {
  int status;
  std::string out, err;
};

// Runs fn in a forked child, so that what it does to the process (limits,
// descriptors, locks, a crash) stays there.
inline ChildResult run_in_child(const std::function<int()>& fn) {
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  if (out == nullptr || err == nullptr) abort();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    int status = fn();
    fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_stream(out),
          read_stream(err)};
}

// How a program run by run_program ended.
struct Ran {
  std::string out, err;
  int status;  // the exit status, or -1 when a signal ended it
};

// Runs the program at path with args and exactly env (plus the sanitizers'
// settings, so that a sanitized build stays sanitized), with the
// descriptors in closed closed; in_child, when given, runs in the child
// just before the program (a directory, a limit, a descriptor).
inline Ran run_program(const char* path, const std::vector<std::string>& args,
                       std::vector<std::string> env, const std::vector<int>& closed = {},
                       const std::function<void()>& in_child = {}) {
  for (char** e = environ; *e != nullptr; ++e) {
    std::string var = *e;
    if (var.find("SAN_OPTIONS=") != std::string::npos) env.push_back(var);
  }
  std::vector<char*> argv = {const_cast<char*>(path)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  FILE* out = tmpfile();
  FILE* err = tmpfile();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    for (int fd : closed) close(fd);
    if (in_child) in_child();
    execve(path, argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {read_stream(out), read_stream(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace osfile_test

#endif  // OSFILE_TESTS_FIXTURE_H
