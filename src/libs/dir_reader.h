// dir_reader.h - the streaming search's own reading of a directory. For a
// pattern whose wildcards all stand in its last component (DIR/PATTERN),
// it reads DIR with getdents64 and matches each entry with fnmatch as glob
// does, the paths into one arena: glob's matches, byte for byte and in
// glob's order, with no allocation a match and no lock. Every other
// pattern is glob's.
#ifndef OSFILE_LIBS_DIR_READER_H
#define OSFILE_LIBS_DIR_READER_H

#include <glob.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "glob_call.h"
#include "osfile_public.h"
#include "pages.h"

namespace osfile_internal {

class Trace;

// The bytes of directory entries one getdents64 call reads.
constexpr size_t kDirBufferSize = size_t{32} * 1024;

// What one reading of a directory found: the matches' paths in one arena
// and the directories it could not open or read, kept for the trace and
// the skipped list, which the engine records in candidate order.
struct DirMatches {
  using Paths = std::vector<char*, Pages<char*>>;
  struct Fault {
    std::string path;
    int error;
    bool passed;  // passed over, as against failing the search
  };
  std::vector<char, Pages<char>> arena;        // the matches' paths, each NUL-ended
  std::vector<size_t, Pages<size_t>> offsets;  // where each begins in arena
  Paths paths;  // into arena, in glob's order, once arena no longer moves
  std::vector<Fault> faults;
  int status = GLOB_NOMATCH;  // 0, GLOB_NOMATCH or GLOB_ABORTED

  void clear();
  // The bytes this record holds of the heap for its matches.
  size_t bytes() const {
    return arena.capacity() + offsets.capacity() * sizeof(size_t) +
           paths.capacity() * sizeof(char*);
  }
  // The paths as a glob result: out->gl_pathc and out->gl_pathv point into
  // this record, valid while it lasts unchanged; out is not glob's to free.
  void into(glob_t* out);
  // Records the faults into trace and skipped (either may be null), as
  // glob_locked records its own.
  void record(Trace* trace, const OSFILE_FLIST* node, Skipped* skipped) const;
};

// Told by a read, after its open and after each batch of entries, how
// many bytes its matches hold so far (DirMatches::bytes()), and whether one
// of its calls that ask the file system (the open, getdents64) waited on it
// since it was last told (waited_on_file_system: the call took long, and
// the reading thread made a voluntary context switch since switches was
// last looked at); it may hold the read there (the read-ahead does, to keep
// its bytes within its bound), and returns whether the read goes on. (A
// function and its data rather than a virtual call: no type check of the
// sanitizers' runs where the process is short of descriptors.)
struct ReadGate {
  bool (*goes_on)(void* data, size_t bytes, bool waited, bool after_open);
  void* data;
  // The reading thread's voluntary context switches when last looked at
  // (voluntary_switches(); -1: never), kept by the read across its calls.
  long switches;
};

// The calling thread's voluntary context switches: each a wait of its own
// (never a preemption); -1 when they cannot be read.
long voluntary_switches();

// The leading-dot rule of glob's matching (FNM_PERIOD) and of completion:
// a name that begins with '.' is taken only by a pattern or a prefix that
// begins with '.' too.
inline bool hidden_from(const char* name, const char* pattern) {
  return name[0] == '.' && pattern[0] != '.';
}

class DirReader {
 public:
  // One entry of a directory as list() gives it: its name and its type as
  // getdents64 gives it (DT_DIR, DT_LNK, DT_UNKNOWN...).
  struct Entry {
    std::string name;
    unsigned char type;
  };
  // Whether pattern is one this reader reads as glob would: its last
  // component holds a character that makes glob read the directory (* or
  // ?, or [ with a ] after it), and the part before it holds no wildcard
  // character and does not end in a backslash.
  static bool reads(const char* pattern);

  // Reads the directory of pattern (one that reads() takes) into m, as
  // glob(pattern, sorted ? 0 : GLOB_NOSORT) would match it, under the
  // glob calls' directory error policy (glob_locked), telling gate (if not
  // null) after the open and each batch of entries. A read the gate stops
  // ends with no match and no fault, GLOB_ABORTED: its caller drops it.
  // Returns m->status.
  int read(const char* pattern, bool sorted, DirMatches* m, ReadGate* gate = nullptr);

  // The entries of directory dir (never "." or "..") whose names begin
  // with prefix, under the leading-dot rule, into *out, at most `most`
  // entries read: the reading of read(), with its EINTR retries. Returns
  // 0, or the errno with which the open or a read failed; a read that
  // fails part way leaves *out empty, as read() takes no part of a
  // directory for all of it.
  int list(const char* dir, const char* prefix, size_t most, std::vector<Entry>* out);

 private:
  // The steps of a read: open the directory (EINTR retried; the buffer made
  // on the first), read the next batch of entries into the buffer (bytes,
  // 0 at the end, -1 with errno), and each entry of a batch. *waited is
  // set where a gate is given and the call waited on its file system.
  int open_dir(const char* path, ReadGate* gate, bool* waited);
  ssize_t next_batch(int fd, ReadGate* gate, bool* waited);
  // Reads the open directory fd's entries that match into m, telling gate:
  // 0 at their end, the errno of a batch that failed, -1 where the gate
  // stopped it.
  int read_entries(int fd, const char* name_pattern, const std::string& prefix, DirMatches* m,
                   ReadGate* gate, bool* waited);
  template <class Each>
  void each_entry(ssize_t got, Each&& each) const;

  // kDirBufferSize bytes, once the first read needs it, zeroed: its pages
  // are the process's before a getdents64 call writes into them.
  std::unique_ptr<char[]> buffer_;
};

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_DIR_READER_H
