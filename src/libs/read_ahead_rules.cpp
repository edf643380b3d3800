// read_ahead_rules.cpp - the read-ahead's decisions (read_ahead_rules.h).
#include "read_ahead_rules.h"

#include <algorithm>

namespace osfile_internal {

bool waited_on_file_system(long wall_ns, long switches_before, long switches_after) {
  // An unknown count before (-1) gives false, however long the call took.
  return wall_ns >= kWaitedNs && switches_before >= 0 && switches_after != switches_before;
}

namespace {

size_t window_end(const SearchView& s) {
  // The extra one is next's own slot: with next 10 of 200 slots, the window is 10 to 74.
  return std::min(s.slots, s.next + kReadAheadCandidates + 1);
}

bool threads_serve(const SearchView& s) {
  return s.started && !s.ended && !s.alone;
}

}  // namespace

size_t slot_to_begin(const SearchView& s) {
  if (!threads_serve(s)) return kNoSlot;
  for (size_t i = s.next; i < window_end(s); ++i) {
    if (s.states[i] == SlotState::kQueued) return i;
  }
  return kNoSlot;
}

size_t slots_to_begin(const SearchView& s) {
  if (!threads_serve(s)) return 0;
  size_t n = 0;
  for (size_t i = s.next; i < window_end(s); ++i) n += s.states[i] == SlotState::kQueued;
  return n;
}

bool may_begin_read(const Budget& b) {
  return b.bytes < kReadAheadBytes && b.reads < b.reads_most;
}

Step after_batch(const ReadView& r) {
  if (r.ended) return Step::kDrop;
  // Tested before after_open, so such a read pauses right after its open.
  if (r.first_read && !r.alone) return Step::kWait;
  // A read of an alone search must not pause: read_own() waits for those reads to end before its
  // take can, and only that take would resume them.
  if (r.alone || r.after_open || (r.is_next && r.caller_waits)) return Step::kGoOn;
  const bool full = r.bytes >= kReadAheadBytes;
  const bool pause = r.blocked && r.caller_waits && !r.is_next && !r.taken_since;
  if (!full && !pause) return Step::kGoOn;
  // While the caller waits, no read is dropped, however long it has paused.
  return r.waited_long && !r.caller_waits ? Step::kDrop : Step::kWait;
}

size_t threads_to_make(const PoolView& p) {
  const size_t ready = p.idle + p.starting;
  if (p.by_caller && ready > 0) return 0;
  // Compared first because the unsigned difference would wrap. 5 reads with 2 threads ready want
  // 3, cut to 2 by kMakeAtOnce.
  const size_t wanted = p.could_begin > ready ? p.could_begin - ready : 0;
  const size_t room = p.threads < kReadAheadThreadsMost ? kReadAheadThreadsMost - p.threads : 0;
  return std::min({wanted, room, kMakeAtOnce});
}

size_t descriptor_room(long limit, long open) {
  if (limit < 0) return kReadAheadThreadsMost;
  const long used = open >= 0 ? open : limit / 2;
  const long left = std::max(limit - used, 0L);
  // Limit 100 with open unknown leaves 50, so 12 reads; under 4 left gives 0, and may_begin_read()
  // then refuses all.
  return std::min(static_cast<size_t>(left / kDescriptorShare), kReadAheadThreadsMost);
}

}  // namespace osfile_internal
