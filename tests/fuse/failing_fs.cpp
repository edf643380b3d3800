// failing_fs.cpp - a small FUSE file system for test_search_faults whose
// directories fail on purpose, mounted with: failing_fs -f -o
// max_threads=128 MOUNTPOINT (several threads, so that an interrupt is seen
// while a read waits, and a search's reads at once are served at once).
//   /ok                  a.dat, b.dat, c.dat
//   /open-ERR            opendir fails with ERR (EACCES, EPERM, EIO, ...)
//   /read-ERR            500 names; the second batch of entries fails with ERR
//   /lookup              a.dat, and eio.dat, whose lookup fails with EIO
//   /slow-lookup-00 .. /slow-lookup-63 500 names each; the lookup of each
//                        takes 50 ms, so that a path through it
//                        (slow-lookup-NN/..) waits in its open, longer than
//                        a loaded machine keeps its caller from asking
//   /slow                500 names; the second batch of each opened stream
//                        is first answered EINTR, as a read that a signal
//                        interrupts is; /stuck answers EINTR every time
//   /late-00 .. /late-63 100 names each; each open and each first batch
//                        of entries takes 5 ms, as on a network file system
//                        (for the benchmarks)
//   /many                200,000 names (f000000.dat ..)
//   /endless             names without end: e000000000, e000000001, ..
//   /most-at-once        one name: the most opens of the /late directories
//                        served at once since it was last listed
//   /held-00 .. /held-63 100 names each; each open waits while the file
//                        system holds (from the mount on, and again once
//                        /hold is looked up) until /release is looked up
//   /held-open-ERR       an open waits as a /held directory's does, then
//                        fails with ERR (EMFILE, say: as if the process had
//                        run short of descriptors meanwhile)
//   /held-short          an open waits as a /held directory's does, then
//                        fails with EMFILE while a /paced directory's read
//                        is unfinished (its last batch not asked for: the
//                        descriptors those reads hold), else opens on 100
//                        names
//   /paced-00 .. /paced-63 2,000 names each, read in batches; each open
//                        takes 5 ms
//   /hang-open           an open that never answers, until its reader is
//                        interrupted or killed (then EINTR), as a hung
//                        network file system whose waits are killable
//   /hang-read           500 names; the second batch of entries never
//                        answers, as /hang-open's open
//   /counts              held.N: the opens of /held directories waiting
//                        now; paced-opens.N and paced-batches.N: the opens
//                        of /paced directories served, and their batches
//                        of entries, since the mount; held-short-by.N: the
//                        thread that last opened /held-short
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kNames = 500;
constexpr int kLateNames = 100;
constexpr int kManyNames = 200000;
constexpr int kPacedNames = 2000;
constexpr auto kLateDelay = std::chrono::milliseconds(5);
constexpr auto kSlowLookupDelay = std::chrono::milliseconds(50);

// Whether dir is one of /PREFIX00 .. /PREFIX63.
bool is_numbered(const std::string& dir, const std::string& prefix) {
  const size_t n = prefix.size();
  return dir.size() == n + 2 && dir.compare(0, n, prefix) == 0 && isdigit(dir[n]) &&
         isdigit(dir[n + 1]) && std::stoi(dir.substr(n)) < 64;
}
bool is_late(const std::string& dir) {
  return is_numbered(dir, "late-");
}

// The /late opens in progress, and the most at once.
std::atomic<int> g_late_now{0};
std::atomic<int> g_late_most{0};

// Whether opens of /held directories wait, and how many wait now. (They
// poll: when the file system is unmounted, libfuse cancels its threads,
// and a sleep is a point where that ends them.)
std::atomic<bool> g_holding{true};
std::atomic<int> g_held_now{0};

std::atomic<int> g_paced_opens{0};
std::atomic<int> g_paced_batches{0};
std::atomic<int> g_paced_unfinished{0};
std::atomic<int> g_held_short_by{0};

// Set when /slow is opened, taken by its first later batch. (What readdir
// does to fi->fh is not kept by the high-level interface.)
std::atomic<bool> g_interrupt_next{false};

const struct {
  const char* name;
  int error;
} kErrors[] = {
    {"EACCES", EACCES},     {"EPERM", EPERM},     {"ELOOP", ELOOP}, {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOENT", ENOENT},     {"ENOTDIR", ENOTDIR}, {"EIO", EIO},     {"ESTALE", ESTALE},
    {"ENOTCONN", ENOTCONN}, {"EMFILE", EMFILE},
};

// The error a directory's name asks for, after prefix; 0 for none.
int error_of(const std::string& dir, const char* prefix) {
  const size_t n = strlen(prefix);
  if (dir.compare(0, n, prefix) != 0) return 0;
  for (const auto& e : kErrors) {
    if (dir.compare(n, std::string::npos, e.name) == 0) return e.error;
  }
  return 0;
}

bool is_directory(const std::string& dir) {
  return dir == "ok" || dir == "slow" || dir == "lookup" || is_numbered(dir, "slow-lookup-") ||
         dir == "stuck" || dir == "many" || dir == "endless" || dir == "most-at-once" ||
         dir == "counts" || dir == "held-short" || is_late(dir) || is_numbered(dir, "held-") ||
         is_numbered(dir, "paced-") || dir == "hang-open" || dir == "hang-read" ||
         error_of(dir, "open-") != 0 || error_of(dir, "held-open-") != 0 ||
         error_of(dir, "read-") != 0;
}

int get_attr(const char* path, struct stat* st, struct fuse_file_info*) {
  memset(st, 0, sizeof *st);
  const std::string p = path;
  const size_t slash = p.find('/', 1);
  const std::string dir = p.substr(1, slash == std::string::npos ? slash : slash - 1);
  if (slash == std::string::npos && is_numbered(dir, "slow-lookup-")) {
    std::this_thread::sleep_for(kSlowLookupDelay);
  }
  if (p == "/" || (slash == std::string::npos && is_directory(dir))) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (p == "/lookup/eio.dat") return -EIO;
  if (p == "/release" || p == "/hold") {
    g_holding = p == "/hold";
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    return 0;
  }
  if (slash != std::string::npos && is_directory(dir)) {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    return 0;
  }
  return -ENOENT;
}

// Answers nothing until the request is interrupted (its reader had a
// signal, or was killed): then EINTR. (It polls, as the held opens do.)
int hang() {
  while (fuse_interrupted() == 0) usleep(1000);
  return -EINTR;
}

int open_dir(const char* path, struct fuse_file_info*) {
  if (strcmp(path, "/hang-open") == 0) return hang();
  if (strcmp(path, "/slow") == 0) g_interrupt_next = true;
  if (is_late(path + 1)) {
    const int now = ++g_late_now;
    for (int most = g_late_most; now > most && !g_late_most.compare_exchange_weak(most, now);) {
    }
    std::this_thread::sleep_for(kLateDelay);
    --g_late_now;
  }
  const int held_error = error_of(path + 1, "held-open-");
  const bool short_of = strcmp(path, "/held-short") == 0;
  if (short_of) g_held_short_by = fuse_get_context()->pid;  // (the caller's thread)
  if (is_numbered(path + 1, "held-") || held_error != 0 || short_of) {
    ++g_held_now;
    while (g_holding) usleep(1000);
    --g_held_now;
  }
  if (short_of && g_paced_unfinished > 0) return -EMFILE;
  if (is_numbered(path + 1, "paced-")) {
    std::this_thread::sleep_for(kLateDelay);
    ++g_paced_opens;
    ++g_paced_unfinished;
  }
  const int error = held_error != 0 ? held_error : error_of(path + 1, "open-");
  return error != 0 ? -error : 0;
}

int read_dir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
             struct fuse_file_info*, enum fuse_readdir_flags) {
  const std::string p = path;
  if (p == "/") {
    if (offset > 0) return 0;
    fill(buf, "ok", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
  }
  const std::string dir = p.substr(1);
  if (dir == "ok" || dir == "lookup") {
    if (offset > 0) return 0;
    for (const char* name : dir == "ok" ? std::vector<const char*>{"a.dat", "b.dat", "c.dat"}
                                        : std::vector<const char*>{"a.dat", "eio.dat"}) {
      fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
  }
  if (is_late(dir) || is_numbered(dir, "held-") || dir == "held-short") {
    if (offset > 0) return 0;
    if (is_late(dir)) std::this_thread::sleep_for(kLateDelay);
    for (int i = 0; i < kLateNames; ++i) {
      char name[32];
      snprintf(name, sizeof name, "f%03d.dat", i);
      fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
  }
  if (dir == "endless") {
    for (off_t i = offset;; ++i) {
      char name[32];
      snprintf(name, sizeof name, "e%09lld", static_cast<long long>(i));
      if (fill(buf, name, nullptr, i + 1, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    return 0;
  }
  if (dir == "most-at-once") {
    if (offset > 0) return 0;
    fill(buf, std::to_string(g_late_most.exchange(0)).c_str(), nullptr, 0,
         static_cast<fuse_fill_dir_flags>(0));
    return 0;
  }
  if (dir == "counts") {
    if (offset > 0) return 0;
    for (const std::string& name :
         {"held." + std::to_string(g_held_now), "paced-opens." + std::to_string(g_paced_opens),
          "paced-batches." + std::to_string(g_paced_batches),
          "held-short-by." + std::to_string(g_held_short_by)}) {
      fill(buf, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
  }
  if (is_numbered(dir, "paced-")) {
    ++g_paced_batches;
    if (offset >= kPacedNames) --g_paced_unfinished;
    for (int i = static_cast<int>(offset); i < kPacedNames; ++i) {
      char name[32];
      snprintf(name, sizeof name, "f%04d.dat", i);
      if (fill(buf, name, nullptr, i + 1, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    return 0;
  }
  if (dir == "many") {
    for (int i = static_cast<int>(offset); i < kManyNames; ++i) {
      char name[32];
      snprintf(name, sizeof name, "f%06d.dat", i);
      if (fill(buf, name, nullptr, i + 1, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    return 0;
  }
  // Names with offsets, so that the kernel asks in batches.
  if (offset > 0 && dir == "hang-read") return hang();
  if (offset > 0) {
    const int error = error_of(dir, "read-");
    if (error != 0) return -error;
    if (dir == "stuck" || (dir == "slow" && g_interrupt_next.exchange(false))) return -EINTR;
  }
  for (int i = static_cast<int>(offset); i < kNames; ++i) {
    char name[32];
    snprintf(name, sizeof name, "f%03d.dat", i);
    if (fill(buf, name, nullptr, i + 1, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

void* init(struct fuse_conn_info*, struct fuse_config* config) {
  config->intr = 1;  // fuse_interrupted() reports the reader's signal
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  return nullptr;
}

void on_interrupt(int) {}

}  // namespace

int main(int argc, char** argv) {
  // libfuse tells the thread serving a request that its reader was
  // interrupted (or killed) with SIGUSR1, and catches that signal only
  // where intr is set before init() sets it; uncaught, it would end the
  // file system.
  struct sigaction interrupt = {};
  interrupt.sa_handler = on_interrupt;
  sigaction(SIGUSR1, &interrupt, nullptr);
  struct fuse_operations ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = get_attr;
  ops.opendir = open_dir;
  ops.readdir = read_dir;
  ops.init = init;
  return fuse_main(argc, argv, &ops, nullptr);
}
