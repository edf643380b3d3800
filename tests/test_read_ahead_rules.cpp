// test_read_ahead_rules.cpp - the read-ahead's decisions, each over a table
// of the records the pool fills: when a call waited, which slot a thread
// begins, whether a read goes on, how many threads to make, how many reads
// the descriptors allow.
#include <gtest/gtest.h>

#include <vector>

#include "read_ahead_rules.h"

namespace {

using namespace osfile_internal;  // NOLINT(google-build-using-namespace): the rules under test

TEST(ReadAheadRules, WaitedOnItsFileSystem) {
  const struct {
    long wall, before, after;
    bool waited;
  } kCases[] = {
      {kWaitedNs, 5, 6, true},        // long, and a voluntary switch
      {kWaitedNs, 0, 1, true},        // the thread's first
      {kWaitedNs - 1, 5, 6, false},   // a switch, but quick: a directory in memory
      {10 * kWaitedNs, 5, 5, false},  // long, no switch: preempted, or on the CPU
      {kWaitedNs, -1, 6, false},      // switches never looked at before
      {kWaitedNs, -1, -1, false},     // switches that cannot be read
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(waited_on_file_system(c.wall, c.before, c.after), c.waited)
        << c.wall << " ns, switches " << c.before << " then " << c.after;
  }
}

constexpr SlotState Q = SlotState::kQueued, R = SlotState::kReading, D = SlotState::kDone,
                    C = SlotState::kCallers, L = SlotState::kLeft;

TEST(ReadAheadRules, SlotToBegin) {
  const std::vector<SlotState> far = [] {
    std::vector<SlotState> s(kReadAheadCandidates + 2, R);
    s[0] = D;
    s[kReadAheadCandidates] = Q;      // the last in the window of the next, 0
    s[kReadAheadCandidates + 1] = Q;  // past it
    return s;
  }();
  const struct {
    std::vector<SlotState> states;
    size_t next;
    bool started, ended, alone;
    size_t slot, count;
  } kCases[] = {
      {{C, Q, Q}, 0, true, false, false, 1, 2},
      {{C, C, Q}, 1, true, false, false, 2, 1},  // the caller reads the next itself
      {{C, R, D, Q}, 1, true, false, false, 3, 1},
      {{C, C, Q}, 2, true, false, false, 2, 1},      // the next itself, the caller away
      {{C, L, Q}, 1, true, false, false, 2, 1},      // a dropped read is the caller's
      {{C, Q}, 0, false, false, false, kNoSlot, 0},  // its reads have not waited
      {{C, Q}, 0, true, true, false, kNoSlot, 0},    // ended
      {{C, Q}, 0, true, false, true, kNoSlot, 0},    // the caller reads alone
      {{C, D, D}, 0, true, false, false, kNoSlot, 0},
      {far, 0, true, false, false, kReadAheadCandidates, 1},
      {far, 1, true, false, false, kReadAheadCandidates, 2},
  };
  for (const auto& c : kCases) {
    const SearchView v{c.states.data(), c.states.size(), c.next, c.started, c.ended, c.alone};
    EXPECT_EQ(slot_to_begin(v), c.slot) << "next " << c.next << " of " << c.states.size();
    EXPECT_EQ(slots_to_begin(v), c.count) << "next " << c.next << " of " << c.states.size();
  }
}

TEST(ReadAheadRules, MayBeginRead) {
  const struct {
    Budget b;
    bool may;
  } kCases[] = {
      {{0, 0, 64}, true},
      {{kReadAheadBytes - 1, 63, 64}, true},
      {{kReadAheadBytes, 0, 64}, false},  // the bound reached
      {{0, 64, 64}, false},               // the descriptors' share reached
      {{0, 0, 0}, false},                 // no descriptor to spare
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(may_begin_read(c.b), c.may) << c.b.bytes << " bytes, " << c.b.reads << " reads";
  }
}

TEST(ReadAheadRules, AfterBatch) {
  const size_t kFull = kReadAheadBytes;
  const struct {
    const char* what;
    ReadView r;
    Step step;
  } kCases[] = {
      // ended, alone, next, waits, blocked, taken, open, long, first, bytes
      {"a plain read",
       {false, false, false, false, false, false, false, false, false, 0},
       Step::kGoOn},
      {"ended", {true, false, true, true, false, false, false, false, false, 0}, Step::kDrop},
      {"ended at its open",
       {true, false, false, false, false, false, true, false, false, 0},
       Step::kDrop},
      {"full", {false, false, false, false, false, false, false, false, false, kFull}, Step::kWait},
      {"full, the next, the caller busy",
       {false, false, true, false, false, false, false, false, false, kFull},
       Step::kWait},
      {"full, the next the caller waits for",
       {false, false, true, true, false, false, false, false, false, kFull},
       Step::kGoOn},
      {"full, the caller away long",
       {false, false, false, false, false, false, false, true, false, kFull},
       Step::kDrop},
      {"full, the caller waiting long",
       {false, false, false, true, false, false, false, true, false, kFull},
       Step::kWait},
      {"full, alone",
       {false, true, false, false, false, false, false, false, false, kFull},
       Step::kGoOn},
      {"full, at its open",
       {false, false, false, false, false, false, true, false, false, kFull},
       Step::kGoOn},
      {"waited, the caller waits for another",
       {false, false, false, true, true, false, false, false, false, 0},
       Step::kWait},
      {"waited, the caller waits, a take since",
       {false, false, false, true, true, true, false, false, false, 0},
       Step::kGoOn},
      {"waited, the caller waits for this one",
       {false, false, true, true, true, false, false, false, false, 0},
       Step::kGoOn},
      {"never waited, the caller waits",
       {false, false, false, true, false, false, false, false, false, 0},
       Step::kGoOn},
      {"the caller's first read goes on",
       {false, false, false, true, false, false, false, false, true, 0},
       Step::kWait},
      {"opened while the caller's first read goes on",
       {false, false, false, true, false, false, true, false, true, 0},
       Step::kWait},
      {"ended while the caller's first read goes on",
       {true, false, false, true, false, false, false, false, true, 0},
       Step::kDrop},
      {"alone while the caller's first read goes on",
       {false, true, false, true, false, false, false, false, true, 0},
       Step::kGoOn},
      {"waited, the caller busy",
       {false, false, false, false, true, false, false, false, false, 0},
       Step::kGoOn},
  };
  for (const auto& c : kCases) EXPECT_EQ(after_batch(c.r), c.step) << c.what;
}

TEST(ReadAheadRules, ThreadsToMake) {
  const struct {
    PoolView p;
    size_t make;
  } kCases[] = {
      {{0, 0, 0, 0, false}, 0},
      {{1, 0, 0, 0, false}, 1},
      {{10, 0, 0, 0, false}, kMakeAtOnce},
      {{10, 0, 0, 0, true}, kMakeAtOnce},   // the caller, no thread to make them
      {{10, 8, 8, 0, false}, kMakeAtOnce},  // idle ones take 8
      {{10, 8, 8, 0, true}, 0},             // and make the rest, not the caller
      {{10, 1, 0, 1, true}, 0},             // as one starting does
      {{8, 8, 8, 0, false}, 0},             // as many idle as reads
      {{10, 9, 8, 1, false}, 1},            // and one starting
      {{10, 10, 7, 3, false}, 0},
      {{100, kReadAheadThreadsMost - 1, 0, 0, false}, 1},
      {{100, kReadAheadThreadsMost, 0, 0, false}, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(threads_to_make(c.p), c.make)
        << c.p.could_begin << " to begin, " << c.p.threads << " threads, " << c.p.idle << " idle, "
        << c.p.starting << " starting";
  }
}

TEST(ReadAheadRules, DescriptorRoom) {
  const struct {
    long limit, open;
    size_t room;
  } kCases[] = {
      {-1, 10, kReadAheadThreadsMost},  // no limit
      {1024, 10, kReadAheadThreadsMost},
      {100, 20, 20},
      {10, 5, 1},
      {10, 7, 0},     // 3 left: none for the pool
      {10, 10, 0},    // none left
      {10, 12, 0},    // more open than the limit (it was lowered)
      {100, -1, 12},  // unknown: half taken as open
      {100, 0, 25},   // none open (a process that closed even its standard streams)
      {0, 0, 0},      // none may be opened
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(descriptor_room(c.limit, c.open), c.room) << c.open << " of " << c.limit;
  }
}

}  // namespace
