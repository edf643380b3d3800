// read_ahead.h - the streaming search's read-ahead, when its caller asks
// for it: a small pool of the search's own threads reads the next
// DIR/PATTERN candidates' directories while the caller takes the current
// one's matches. Each candidate's matches are still handed out in
// candidate order, and the caller reads a candidate itself when no thread
// has begun it, so the first match comes no later than without. A
// thread's read that finds the process short of descriptors is left to
// the caller, who then reads the rest alone, as without. The threads
// block every signal, none outlives stop(), and in a child of fork the
// search reads on without them.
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
// this many candidates, and no new read begins while this many bytes of
// matches' paths wait to be handed out.
constexpr size_t kReadAheadCandidates = 64;
constexpr size_t kReadAheadBytes = size_t{64} << 20;
// The threads of one search: this many to begin with, and up to
// kReadAheadThreadsMost once a read has waited kReadAheadWaitToGrowNs or
// more on its file system (time not spent on the CPU: a slow directory,
// where more reads at once are what helps; fast ones never wait so).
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

  // For the fork handlers (read_ahead.cpp).
  struct Pool;

 private:
  std::unique_ptr<Pool> pool_;
};

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_READ_AHEAD_H
