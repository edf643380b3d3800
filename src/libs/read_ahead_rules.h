// read_ahead_rules.h - the read-ahead's tuning constants and its decisions,
// each a function of a plain record: whether a call waited on its file
// system, which slot a thread begins, whether a read goes on after a batch,
// how many threads to make, how many descriptors the pool may hold. The
// pool (read_ahead.cpp) fills the records under its lock and carries out
// what these return; nothing here touches a thread, a clock or a file.
#ifndef OSFILE_LIBS_READ_AHEAD_RULES_H
#define OSFILE_LIBS_READ_AHEAD_RULES_H

#include <cstddef>

namespace osfile_internal {

// At most this many candidates beyond the one the caller takes next are
// read ahead, and the bytes of matches held (DirMatches::bytes() of every
// slot read or being read, the one taken next included) reach at most
// about this many before the reads wait.
constexpr size_t kReadAheadCandidates = 64;
constexpr size_t kReadAheadBytes = size_t{64} << 20;
// The pool's threads, for every search of the process.
constexpr size_t kReadAheadThreadsMost = 64;
// A call (an open or a getdents64) has waited on its file system when it
// took at least this long and the thread made a voluntary context switch:
// a slow or remote file system, or a disk, answered it. A preemption is no
// voluntary switch; a directory in memory never takes so long otherwise.
constexpr long kWaitedNs = 200000;
// A thread with nothing to read ends after this long, and a read that has
// waited this long (paused at the bound, or while its caller waited) is
// dropped and left to the caller: no idle search holds a thread.
constexpr long kIdleNs = 2000000000;
// The pool's reads at once hold at most this share of the descriptors the
// process has left when a search begins reading ahead.
constexpr long kDescriptorShare = 4;
// A thread made makes at most this many more, so that the caller, who makes
// the first, pays for two and the rest grow as a tree.
constexpr size_t kMakeAtOnce = 2;

// Whether a call that took wall_ns waited on its file system, the thread's
// voluntary context switches having been switches_before (-1: unknown)
// when last looked at and switches_after now.
bool waited_on_file_system(long wall_ns, long switches_before, long switches_after);

// A slot of a search, as the decisions see it: a candidate's directory.
enum class SlotState : unsigned char {
  kQueued,   // no one has begun it
  kReading,  // a thread reads it
  kDone,     // a thread read it; its matches wait for the caller
  kCallers,  // the caller reads or read it itself
  kLeft,     // a thread's read was dropped after a long wait: the caller's
};

// One search's slots and where its caller is.
struct SearchView {
  const SlotState* states;
  size_t slots;
  size_t next;   // the slot the caller takes next
  bool started;  // a read of its own has waited: threads may read for it
  bool ended;    // its caller ended it
  bool alone;    // its caller reads the rest alone (short of descriptors, a fork)
};

constexpr size_t kNoSlot = static_cast<size_t>(-1);
// The first slot a thread may begin for the search, within the window
// (kReadAheadCandidates from next), or kNoSlot.
size_t slot_to_begin(const SearchView& s);
// How many slots a thread may begin for it (queued in its window).
size_t slots_to_begin(const SearchView& s);

// The pool's room for one more read: the bytes held by every search's
// read-ahead, the reads in progress, and the most at once.
struct Budget {
  size_t bytes;
  size_t reads;
  size_t reads_most;
};
bool may_begin_read(const Budget& b);

// A thread's read after its open or a batch of entries.
struct ReadView {
  bool ended;         // its search ended
  bool alone;         // its caller reads the rest alone (it finishes this one)
  bool is_next;       // it is the slot the caller takes next
  bool caller_waits;  // the caller waits in take()
  bool blocked;       // this read has waited on its file system
  bool taken_since;   // a take() ended since this read began to wait
  bool after_open;    // told after the open, before any batch
  bool waited_long;   // it has waited kIdleNs since it was told
  bool first_read;    // the caller still reads the directory that began it
  size_t bytes;       // what the search's read-ahead holds (Budget::bytes)
};
enum class Step { kGoOn, kWait, kDrop };
// kWait: the caller still reads the directory whose wait began the reading
// ahead (the reads after it open, and wait for it to end before their
// first batch: its file system serves its batches alone, and the first
// match of a big directory comes no later), or the bytes reached kReadAheadBytes (unless the caller
// waits for this very slot, whose matches it would hold itself without read-ahead), or the caller
// waits for another slot and this read waits on a file system it may share with that one: it pauses
// at each batch until a take() ends. kDrop: the search ended, or the read would wait on while the
// caller, not waiting, has left the search idle for kIdleNs (the read is left to the caller). Else
// kGoOn; the open's first batch always follows it.
Step after_batch(const ReadView& r);

// The pool's threads, and the reads that could begin now.
struct PoolView {
  size_t could_begin;  // every search's slots to begin, within the budget
  size_t threads;      // made and not ended (starting included)
  size_t idle;         // waiting for work
  size_t starting;     // made, not yet looking for work
  bool by_caller;      // asked on the caller's thread, as a take ends
};
// How many threads to make now: one for each read that could begin beyond
// the idle and starting ones, up to kReadAheadThreadsMost in all, at most
// kMakeAtOnce; on the caller's thread, none while a thread is idle or
// starting (it makes the rest, and the caller goes on with its match).
size_t threads_to_make(const PoolView& p);

// The most reads at once for a process that may open limit descriptors
// (-1: no limit) and has open of them open (-1: unknown, taken as half).
size_t descriptor_room(long limit, long open);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_READ_AHEAD_RULES_H
