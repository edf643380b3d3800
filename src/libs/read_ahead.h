// read_ahead.h - the streaming search's read-ahead, when its caller asks
// for it. The design, whole:
// - Free where it cannot help. The caller reads each DIR/PATTERN candidate
//   itself, as without read-ahead, timing its open and getdents64 calls,
//   until one of them waits on its file system (waited_on_file_system).
//   Only then does the search begin reading ahead; a search of directories
//   in memory never does, and makes no thread.
// - One pool for the process. Its threads are made on first need, a few at
//   a time (each thread made makes more while reads could begin), up to
//   kReadAheadThreadsMost, and serve every search of the process; one with
//   nothing to read for kIdleNs ends; a child of fork starts with none, and
//   its searches read on alone.
// - The window. Threads read the candidates after the one the caller takes
//   next, at most kReadAheadCandidates of them, while the bytes of matches
//   held by every search's read-ahead (every slot, the one taken next too)
//   stay below kReadAheadBytes, and the reads at once below a share of the
//   descriptors the process had left (descriptor_room). Each candidate's
//   matches are still handed out in candidate order.
// - The first match no later. While the caller waits for the candidate it
//   takes next, reads of later ones that have waited on their file system
//   pause at each batch until a take ends: on a file system that shares its
//   rate among readers they do not slow the read the caller waits for.
// - An end that never waits. Ending a search marks it ended and returns:
//   its reads stop at their next batch, and one stuck in its file system
//   is abandoned; the thread ends its read when the file system answers.
//   Threads own a copy of each pattern and share the search's record, so
//   nothing they touch goes with the caller's search.
// - No idle search holds a thread: a read that would wait on while its
//   caller leaves the search alone for kIdleNs is dropped, its candidate
//   left to the caller.
// - Short of descriptors. A thread's read that fails for want of one is
//   left to the caller, who reads the rest of that search alone.
// - The threads block every signal, match and collate in the caller's
//   locale (its uselocale one, else a copy of the global one, as the
//   search begins), and hold what they read in mapped blocks (pages.h)
//   that go back to the system when taken.
// - What remains: a directory read ahead is read when it is read ahead
//   (names added or removed later are not seen), before the caller reaches
//   it, and touched even when the caller never does.
// The decisions are read_ahead_rules.h's; the pool carries them out.
#ifndef OSFILE_LIBS_READ_AHEAD_H
#define OSFILE_LIBS_READ_AHEAD_H

#include "dir_reader.h"
#include "osfile_public.h"
#include "read_ahead_rules.h"

namespace osfile_internal {

class ReadAhead {
 public:
  ReadAhead() = default;
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Makes ready to read ahead a search's candidates that DirReader reads,
  // sorted or not. Nothing is read and no thread made until a read of the
  // caller's waits.
  void begin(bool sorted);
  // The matches of node, the next such candidate in the search's list
  // (which stays the caller's and unchanged until stop()), into m (as
  // DirReader::read, with its faults), by the caller's reader when no
  // thread has read it. Returns m->status.
  int take(const OSFILE_FLIST* node, DirReader* reader, DirMatches* m);
  // Ends the reading ahead at once: no read in progress is waited for.
  void stop();

  struct Reads;  // one search's, shared with the threads reading for it

 private:
  // The caller's gate while its reads have not yet waited: start()s the
  // reading ahead of current_ and the candidates after it once one has.
  static bool watching(void* data, size_t bytes, bool waited, bool after_open);
  void start();
  void read_own(const OSFILE_FLIST* node, DirReader* reader, DirMatches* m);
  void took();

  Reads* reads_ = nullptr;  // until stop(); null until start()
  bool sorted_ = false;
  const OSFILE_FLIST* current_ = nullptr;  // the candidate the caller reads
  long switches_ = -1;                     // the caller's, for its gate
};

// The read-ahead's part of the library's fork handlers (osfile_fork.cpp).
void read_ahead_before_fork();
void read_ahead_after_fork_parent();
void read_ahead_after_fork_child();

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_READ_AHEAD_H
