// dir_reader.cpp - the streaming search's reading of one directory
// (dir_reader.h): which patterns it reads, getdents64 and fnmatch as glob
// matches, the arena, and glob's order.
#include "dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <langinfo.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guard.h"
#include "osfile_trace.h"
#include "read_ahead_rules.h"
#include "trace.h"

namespace osfile_internal {

namespace {

// A directory entry as getdents64 writes it.
struct Entry64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];  // NUL-ended, within reclen
};

// Whether pattern (n characters) makes glob read a directory: a * or ?,
// or a [ with a ] after it, that no backslash escapes.
bool reads_directory(const char* pattern, size_t n) {
  bool bracket = false;
  return scan_unescaped(pattern, n, [&](size_t, char c) {
    if (c == '[') bracket = true;
    return c == '*' || c == '?' || (c == ']' && bracket);
  });
}

// Whether the directory part (n characters) is taken by glob as it stands,
// less its escapes: no wildcard character, escaped or not (an escaped one
// glob takes literally too, but what it calls special there is its own
// rule), and no backslash at its end (which glob reads with the '/'
// after it).
bool plain_directory(const char* dir, size_t n) {
  if (n > 0 && dir[n - 1] == '\\') return false;
  return std::none_of(dir, dir + n, is_wildcard);
}

// How a name is matched against the last component. fnmatch in general;
// but "*SUFFIX", SUFFIX holding none of * ? [ \, is matched without it
// where the characters fnmatch compares are the name's bytes, with the
// same verdict: with FNM_PERIOD (and no FNM_PATHNAME), * matches any run
// of characters but a leading '.', so such a pattern matches exactly a
// name that does not begin with '.' and ends in SUFFIX. Characters are
// bytes in a locale of one byte a character, and in UTF-8 for a name and
// a SUFFIX of ASCII alone (there each byte is a character of its own);
// any other name, or locale, goes to fnmatch.
class NameMatch {
 public:
  explicit NameMatch(const char* pattern) : pattern_(pattern) {
    if (pattern[0] != '*' || strpbrk(pattern + 1, "*?[\\") != nullptr) return;
    suffix_ = pattern + 1;
    suffix_length_ = strlen(suffix_);
    if (MB_CUR_MAX == 1) {
      bytes_ = kAllNames;
    } else if (strcmp(nl_langinfo(CODESET), "UTF-8") == 0 && ascii(suffix_, suffix_length_)) {
      bytes_ = kAsciiNames;
    }
  }

  // Whether name (length bytes) matches.
  bool operator()(const char* name, size_t length) const {
    if (bytes_ == kAllNames || (bytes_ == kAsciiNames && ascii(name, length))) {
      return !hidden_from(name, pattern_) && length >= suffix_length_ &&
             memcmp(name + length - suffix_length_, suffix_, suffix_length_) == 0;
    }
    return fnmatch(pattern_, name, FNM_PERIOD) == 0;
  }

 private:
  enum Bytes { kNever, kAsciiNames, kAllNames };
  static bool ascii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    }
    return true;
  }
  const char* pattern_;
  const char* suffix_ = nullptr;
  size_t suffix_length_ = 0;
  Bytes bytes_ = kNever;
};

}  // namespace

long voluntary_switches() {
  struct rusage usage;
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : -1;
}

namespace {

long monotonic_ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

// Runs call, a call that asks the file system, and with a gate sets
// *waited when it waited on it. The clock is read around every call (no
// system call: the vDSO's); the switches only after one that took
// kWaitedNs, against when they were last looked at: a directory in memory
// costs the clock alone.
template <class Call>
auto measured(ReadGate* gate, bool* waited, Call&& call) -> decltype(call()) {
  if (gate == nullptr) return call();
  const long began = monotonic_ns();
  auto result = call();
  const long wall = monotonic_ns() - began;
  if (wall >= kWaitedNs) {
    const long now = voluntary_switches();
    *waited = *waited || waited_on_file_system(wall, gate->switches, now);
    gate->switches = now;
  }
  return result;
}

}  // namespace

bool DirReader::reads(const char* pattern) {
  const char* slash = strrchr(pattern, '/');
  const char* name = slash == nullptr ? pattern : slash + 1;
  if (!reads_directory(name, strlen(name))) return false;
  return slash == nullptr || plain_directory(pattern, static_cast<size_t>(slash - pattern));
}

void DirMatches::clear() {
  arena.clear();
  offsets.clear();
  paths.clear();
  faults.clear();
  status = GLOB_NOMATCH;
}

void DirMatches::into(glob_t* out) {
  out->gl_pathc = paths.size();
  out->gl_pathv = paths.data();
  out->gl_offs = 0;
}

void DirMatches::record(Trace* trace, const OSFILE_FLIST* node, Skipped* skipped) const {
  for (const Fault& f : faults) {
    record_unreadable(trace, node, skipped, f.path.c_str(), f.error, f.passed);
  }
}

namespace {

// The directory as glob opens it for pattern, and the text glob writes
// before each name of its matches: "." and bare names for a pattern
// without '/', "/" and "/NAME" for a directory part that is "/" (as "//*"
// has), else the directory part less its escapes, a '/' and the name.
struct DirOfPattern {
  std::string dir;
  std::string prefix;
  const char* open_path;
  const char* name_pattern;
};

void split_pattern(const char* pattern, DirOfPattern* out) {
  const char* slash = strrchr(pattern, '/');
  out->name_pattern = slash == nullptr ? pattern : slash + 1;
  if (slash == pattern) {
    out->dir = "/";
  } else if (slash != nullptr) {
    for (const char* p = pattern; p < slash; ++p) {
      if (*p == '\\') ++p;  // never the last: plain_directory refused that
      out->dir += *p;
    }
  }
  out->prefix = slash == nullptr ? "" : out->dir == "/" ? out->dir : out->dir + "/";
  out->open_path = slash == nullptr ? "." : out->dir.c_str();
}

// A directory that could not be opened or read, under the glob calls' policy.
int fault(const char* path, int error, bool opened, DirMatches* m) {
  bool passed;
  m->status = directory_fault(error, opened, &passed);
  m->faults.push_back({path, error, passed});
  return m->status;
}

// glob sorts with a stable merge sort by strcoll: equal-collating names
// keep the directory's order, which is their order in the arena. (A sort
// that allocates nothing: std::stable_sort would go on without its buffer
// where memory ran out, not stop as the library does.)
void sort_as_glob(DirMatches::Paths* paths) {
  std::sort(paths->begin(), paths->end(), [](const char* a, const char* b) {
    const int order = strcoll(a, b);
    return order != 0 ? order < 0 : a < b;
  });
}

// glob (glibc's) gathers a directory's matches in blocks of 64, then 128,
// 256 and so on names, each new block put before the ones before it, and
// unsorted hands them out in that order: the newest block first, each in
// the directory's order. The same order from matches in the directory's:
// the whole reversed, then each block (now in reverse order of blocks)
// reversed back; in place, nothing allocated. (A differential test holds
// it to the platform's glob at the block boundaries.)
constexpr size_t kGlobFirstBlock = 64;

void as_glob_unsorted(DirMatches::Paths* paths) {
  const size_t n = paths->size();
  if (n <= kGlobFirstBlock) return;
  // The blocks' ends, in the directory's order: the last may be short.
  size_t last_start = 0, size = kGlobFirstBlock;
  while (last_start + size < n) {
    last_start += size;
    size *= 2;
  }
  std::reverse(paths->begin(), paths->end());
  // From the front now: the last block (n - last_start names), then each
  // block before it, halving.
  size_t at = 0, length = n - last_start;
  while (at < n) {
    std::reverse(paths->begin() + static_cast<std::ptrdiff_t>(at),
                 paths->begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    size /= 2;
    length = size;
  }
}

}  // namespace

int DirReader::open_dir(const char* path, ReadGate* gate, bool* waited) {
  const int fd = retry_interrupted(
      [&] {
        return measured(gate, waited, [&] {
          return open(path, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
        });
      },
      [](int f) { return f < 0; });
  if (fd >= 0 && buffer_ == nullptr) buffer_.reset(new char[kDirBufferSize]());
  return fd;
}

ssize_t DirReader::next_batch(int fd, ReadGate* gate, bool* waited) {
  return retry_interrupted(
      [&] {
        return measured(gate, waited,
                        [&] { return getdents64(fd, buffer_.get(), kDirBufferSize); });
      },
      [](ssize_t got) { return got < 0; });
}

template <class Each>
void DirReader::each_entry(ssize_t got, Each&& each) const {
  for (ssize_t at = 0; at < got;) {
    const Entry64* entry = reinterpret_cast<const Entry64*>(buffer_.get() + at);
    at += entry->reclen;
    // readdir hands out no entry of inode 0 (one deleted), so glob never
    // sees one.
    if (entry->ino != 0) each(entry->name, entry->type);
  }
}

int DirReader::read_entries(int fd, const char* name_pattern, const std::string& prefix,
                            DirMatches* m, ReadGate* gate, bool* waited) {
  const NameMatch matches(name_pattern);
  for (;;) {
    const ssize_t got = next_batch(fd, gate, waited);
    if (got < 0) return errno;
    if (got == 0) return 0;
    each_entry(got, [&](const char* name, unsigned char) {
      const size_t length = strlen(name);
      if (!matches(name, length)) return;
      m->offsets.push_back(m->arena.size());
      m->arena.insert(m->arena.end(), prefix.begin(), prefix.end());
      m->arena.insert(m->arena.end(), name, name + length + 1);
    });
    if (gate != nullptr && !gate->goes_on(gate->data, m->bytes(), *waited, false)) return -1;
    *waited = false;
  }
}

int DirReader::read(const char* pattern, bool sorted, DirMatches* m, ReadGate* gate) {
  DirOfPattern where;
  split_pattern(pattern, &where);
  m->clear();
  // With a gate, whether the calls that ask the file system waited on it.
  bool waited = false;
  const int fd = open_dir(where.open_path, gate, &waited);
  if (fd < 0) return fault(where.open_path, errno, false, m);
  const bool opened_on = gate == nullptr || gate->goes_on(gate->data, 0, waited, true);
  waited = false;
  const int error =
      opened_on ? read_entries(fd, where.name_pattern, where.prefix, m, gate, &waited) : -1;
  close(fd);
  if (error < 0) {
    m->clear();
    return m->status = GLOB_ABORTED;
  }
  if (error != 0) return fault(where.open_path, error, true, m);
  if (m->offsets.empty()) return m->status = GLOB_NOMATCH;
  m->paths.reserve(m->offsets.size());
  for (const size_t offset : m->offsets) m->paths.push_back(m->arena.data() + offset);
  if (sorted) {
    sort_as_glob(&m->paths);
  } else {
    as_glob_unsorted(&m->paths);
  }
  return m->status = 0;
}

int DirReader::list(const char* dir, const char* prefix, size_t most, std::vector<Entry>* out) {
  out->clear();
  bool waited = false;
  const int fd = open_dir(dir, nullptr, &waited);
  if (fd < 0) return errno;
  const size_t prefix_length = strlen(prefix);
  size_t seen = 0;
  int error = 0;
  while (seen < most) {
    const ssize_t got = next_batch(fd, nullptr, &waited);
    if (got <= 0) {
      // A read that fails part way hands out nothing, as a search's does.
      if (got < 0) error = errno;
      break;
    }
    each_entry(got, [&](const char* name, unsigned char type) {
      if (seen++ >= most) return;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
      if (strncmp(name, prefix, prefix_length) != 0 || hidden_from(name, prefix)) return;
      out->push_back({name, type});
    });
  }
  close(fd);
  if (error != 0) out->clear();
  return error;
}

}  // namespace osfile_internal

int OSFILE_directory_entries(const char* dir, const char* prefix, size_t most,
                             void (*each)(const char* name, int directory, void* data),
                             void* data) {
  using osfile_internal::DirReader;
  std::vector<DirReader::Entry> entries;
  const std::string path = dir[0] == '\0' ? "." : dir;
  const int error = osfile_internal::guarded(
      [&] { return DirReader().list(path.c_str(), prefix, most, &entries); });
  for (const DirReader::Entry& e : entries) {
    // The type as the directory gives it spares a stat on each; one that
    // does not say (DT_UNKNOWN), and a link, which may lead to a
    // directory, are asked.
    bool directory = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN || e.type == DT_LNK) {
      struct stat st;
      const std::string full = path + "/" + e.name;
      directory = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    each(e.name.c_str(), directory ? 1 : 0, data);
  }
  return error;
}
