// read_ahead.h - the streaming search's read-ahead, when its caller asks
// for it: a small pool of the search's own threads reads the next
// DIR/PATTERN candidates' directories while the caller takes the current
// one's matches. Each candidate's matches are still handed out in
// candidate order, and the caller reads its first candidate itself, and
// any other that no thread has begun. While the caller waits for the
// candidate it takes next, the reads of later ones that have waited in
// their file system pause at their next batch of entries (their opens and
// first batches overlap it), and go on by a batch at each take, so that on
// a file system that shares its rate among readers they do not slow the
// read it waits for: the first match comes no later than without. A
// thread's read that finds the process short of descriptors is left to
// the caller, who then reads the rest alone, as without. The threads block
// every signal, none outlives stop(), and in a child of fork the search
// reads on without them.
#ifndef OSFILE_LIBS_READ_AHEAD_H
#define OSFILE_LIBS_READ_AHEAD_H

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "dir_reader.h"
#include "osfile_public.h"

namespace osfile_internal {

// How far the threads read ahead of the candidate handed out: at most
// this many candidates, and this many bytes of matches (DirMatches::bytes:
// paths, offsets, pointers), read or being read, beyond the candidate the
// caller takes next: a read that has brought them to it waits. (Each read
// may pass it by its last batch's growth.)
constexpr size_t kReadAheadCandidates = 64;
constexpr size_t kReadAheadBytes = size_t{64} << 20;
// The threads of one search that read: this many to begin with, and up to
// kReadAheadThreadsMost once an open or a batch of entries of a read in
// progress has waited kReadAheadWaitToGrowNs on its file system (time not
// spent on the CPU: a slow directory, where more reads at once are what
// helps; one in memory, or one whose batches each come quickly, never
// waits so). When there are more candidates than readers, one more thread
// watches the reads in progress for that.
constexpr int kReadAheadThreads = 8;
constexpr int kReadAheadThreadsMost = 64;
constexpr long kReadAheadWaitToGrowNs = 2000000;

class ReadAhead {
 public:
  ReadAhead();
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Begins reading ahead the candidates of list that DirReader reads,
  // sorted or not; list stays the caller's and unchanged until stop().
  void begin(const OSFILE_FLIST* list, bool sorted);
  // The matches of node, the next such candidate in list's order, into m
  // (as DirReader::read, with its faults), by the caller's reader when no
  // thread has begun it. Returns m->status.
  int take(const OSFILE_FLIST* node, DirReader* reader, DirMatches* m);
  // Stops and joins the threads and drops what they read.
  void stop();

  // For the fork handlers (read_ahead_before_fork...).
  struct Pool;

 private:
  std::unique_ptr<Pool> pool_;
};

// The read-ahead's part of the library's fork handlers (osfile_fork.cpp).
void read_ahead_before_fork();
void read_ahead_after_fork_parent();
void read_ahead_after_fork_child();

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_READ_AHEAD_H
