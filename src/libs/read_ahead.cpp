// read_ahead.cpp - the read-ahead's pool (read_ahead.h): one search's record
// of the candidates it reads ahead, the process's threads that read them
// under the decisions of read_ahead_rules.h, and the fork handlers.
#include "read_ahead.h"

#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "guard.h"

namespace osfile_internal {

// Guarded by the pool's lock from start() on; before it, the caller's alone.
struct ReadAhead::Reads {
  struct Slot {
    std::string pattern;  // the threads' own copy
    DirMatches matches;   // once kDone, until taken
  };
  std::vector<Slot> slots;        // fixed once made
  std::vector<SlotState> states;  // one a slot
  size_t next = 0;                // the slot the caller takes next
  size_t held = 0;                // bytes of its kDone slots' matches
  size_t reading_bytes = 0;       // and of its reads in progress, as they last told
  size_t reading = 0;             // its reads in progress
  size_t takes = 0;               // take()s ended
  bool caller_waits = false;      // in take()
  bool started = false;
  bool ended = false;
  bool alone = false;       // the caller reads the rest alone
  bool first_read = false;  // the caller reads the directory that started it
  bool sorted = false;
  locale_t locale = nullptr;  // the threads'; null: the global one
  // Its caller (until stop()) and each thread reading for it: the last to
  // let go deletes it. (A count under the pool's lock, not a shared_ptr,
  // whose virtual calls the sanitizers' type check cannot follow in a
  // process short of descriptors.)
  size_t holders = 1;

  Reads() = default;
  Reads(const Reads&) = delete;
  Reads& operator=(const Reads&) = delete;
  ~Reads() {
    if (locale != nullptr) freelocale(locale);
  }
  SearchView view() const { return {states.data(), states.size(), next, started, ended, alone}; }
};

namespace {

using Reads = ReadAhead::Reads;

struct Pool {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work;           // a read may begin
  pthread_cond_t done;           // a read ended, or was handed back
  pthread_cond_t room;           // a take or an end: paused reads look again
  std::vector<Reads*> searches;  // started and not ended
  size_t threads = 0;            // made and not ended
  size_t idle = 0;
  size_t starting = 0;
  size_t reads = 0;                           // in progress, every search's
  size_t paused = 0;                          // waiting in goes_on()
  size_t bytes = 0;                           // every search's held and reading_bytes
  size_t reads_most = kReadAheadThreadsMost;  // descriptor_room() at the last start
  size_t turn = 0;                            // the search a thread looks at first
};

Pool* g_pool = nullptr;
pthread_once_t g_pool_once = PTHREAD_ONCE_INIT;

// The waits that time out are on the monotonic clock.
void init_conditions(Pool* p) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&p->work, &attr);
  pthread_cond_init(&p->room, &attr);
  pthread_condattr_destroy(&attr);
  pthread_cond_init(&p->done, nullptr);
}

void make_pool() {
  g_pool = new (std::nothrow) Pool;
  if (g_pool == nullptr) oom_stop();
  init_conditions(g_pool);
}

Pool* pool() {
  pthread_once(&g_pool_once, make_pool);
  return g_pool;
}

// Under p's lock: waits on c for at most ns; ETIMEDOUT once that has passed.
int wait_for(pthread_cond_t* c, Pool* p, long ns) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ns / 1000000000L;
  until.tv_nsec += ns % 1000000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    ++until.tv_sec;
  }
  return pthread_cond_timedwait(c, &p->lock, &until);
}

// Whether a read failed for want of a descriptor, the process's or the
// system's.
bool short_of_descriptors(const DirMatches& m) {
  return std::any_of(m.faults.begin(), m.faults.end(), [](const DirMatches::Fault& f) {
    return f.error == EMFILE || f.error == ENFILE;
  });
}

// Under p's lock: the reads that could begin now, every search's.
size_t could_begin(const Pool* p) {
  if (!may_begin_read({p->bytes, p->reads, p->reads_most})) return 0;
  size_t n = 0;
  for (const Reads* r : p->searches) n += slots_to_begin(r->view());
  return std::min(n, p->reads_most - p->reads);
}

// A thread's next read: a search and its slot.
struct Job {
  Reads* reads = nullptr;  // held (Reads::holders) until the read is handed over
  size_t slot = kNoSlot;
};

// Under p's lock: lets r go; true when it was the last holder, who
// deletes it (outside the lock).
bool let_go(Reads* r) {
  return --r->holders == 0;
}

// Under p's lock: takes the next read for a thread, the searches in turn.
bool next_job(Pool* p, Job* job) {
  if (!may_begin_read({p->bytes, p->reads, p->reads_most})) return false;
  const size_t n = p->searches.size();
  for (size_t k = 0; k < n; ++k) {
    Reads* r = p->searches[(p->turn + k) % n];
    const size_t slot = slot_to_begin(r->view());
    if (slot == kNoSlot) continue;
    r->states[slot] = SlotState::kReading;
    ++r->holders;
    ++r->reading;
    ++p->reads;
    job->reads = r;
    job->slot = slot;
    p->turn = (p->turn + k + 1) % n;
    return true;
  }
  return false;
}

// The stack of a thread of the pool. It reads with DirReader alone, whose
// buffers are on the heap, so a small one does. Where it cannot be had
// (the process's thread-local storage takes it all, say), a thread gets
// the default one.
constexpr size_t kThreadStackBytes = size_t{256} << 10;

void* work(void* arg);

// Makes a detached thread of the pool, with every signal blocked (signals
// stay with the caller's threads); false when none can be made.
bool start_thread() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  bool made = false;
  for (const bool small : {true, false}) {
    pthread_attr_t attr;
    if (made || pthread_attr_init(&attr) != 0) continue;
    made = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
           (!small || pthread_attr_setstacksize(&attr, kThreadStackBytes) == 0) &&
           pthread_create(&thread, &attr, work, nullptr) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return made;
}

// Under p's lock, let go while it is made: one more thread of the pool.
bool make_thread(Pool* p) {
  ++p->threads;
  ++p->starting;
  pthread_mutex_unlock(&p->lock);
  const bool made = start_thread();
  pthread_mutex_lock(&p->lock);
  if (!made) {
    --p->threads;
    --p->starting;
  }
  return made;
}

// Under p's lock: wakes idle threads for the reads that could begin, and
// makes the threads threads_to_make() asks for, asked again before each
// (others make threads too while the lock is let go, as it is while a
// thread is made: that costs as much as a fast directory's read).
void wake(Pool* p, bool by_caller) {
  const size_t n = could_begin(p);
  if (n == 0) return;
  if (p->idle > 0) {
    if (n == 1) {
      pthread_cond_signal(&p->work);
    } else {
      pthread_cond_broadcast(&p->work);
    }
  }
  for (size_t made = 0; made < kMakeAtOnce; ++made) {
    if (threads_to_make({could_begin(p), p->threads, p->idle, p->starting, by_caller}) == 0) {
      return;
    }
    if (!make_thread(p)) return;
  }
}

// A thread's read in progress: what its gate tells the pool.
struct Reading {
  Pool* pool;
  Reads* reads;
  size_t slot;
  size_t bytes = 0;      // as last told
  bool blocked = false;  // it has waited on its file system
  bool dropped = false;  // after_batch() dropped it
};

// After the open and each batch of a thread's read: carries out
// after_batch(), waiting on p->room while it says kWait.
bool goes_on(void* data, size_t bytes, bool waited, bool after_open) {
  Reading* w = static_cast<Reading*>(data);
  Pool* p = w->pool;
  Reads* r = w->reads;
  w->blocked = w->blocked || waited;  // (its own: changes only on this thread)
  pthread_mutex_lock(&p->lock);
  p->bytes += bytes - w->bytes;
  r->reading_bytes += bytes - w->bytes;
  w->bytes = bytes;
  const size_t takes = r->takes;
  bool waited_long = false;
  for (;;) {
    const Step step =
        after_batch({r->ended, r->alone, w->slot == r->next, r->caller_waits, w->blocked,
                     r->takes != takes, after_open, waited_long, r->first_read, p->bytes});
    if (step != Step::kWait) {
      w->dropped = step == Step::kDrop;
      break;
    }
    ++p->paused;
    const int waited_out = wait_for(&p->room, p, kIdleNs);
    --p->paused;
    waited_long = waited_out == ETIMEDOUT && r->takes == takes;
  }
  pthread_mutex_unlock(&p->lock);
  return !w->dropped;
}

// Reads job's slot into *local, then under p's lock hands the matches to
// its search: done, left to the caller (dropped, or short of descriptors),
// or nothing where the search ended (*local keeps them then, for its
// caller to free outside the lock). Called and returns with p's lock held.
void read_job(Pool* p, const Job& job, DirReader* reader, DirMatches* local) {
  Reads* r = job.reads;
  Reading w{p, r, job.slot};
  // Fixed while a thread reads: the slots, their patterns, the locale.
  const std::string& pattern = r->slots[job.slot].pattern;
  pthread_mutex_unlock(&p->lock);
  uselocale(r->locale != nullptr ? r->locale : LC_GLOBAL_LOCALE);
  ReadGate gate{goes_on, &w, voluntary_switches()};
  // Out of memory here stops the process, as on the caller's thread.
  guarded([&] { reader->read(pattern.c_str(), r->sorted, local, &gate); });
  uselocale(LC_GLOBAL_LOCALE);
  pthread_mutex_lock(&p->lock);
  p->bytes -= w.bytes;
  r->reading_bytes -= w.bytes;
  --r->reading;
  --p->reads;
  if (!r->ended) {
    SlotState& state = r->states[job.slot];
    if (w.dropped) {
      state = SlotState::kLeft;
    } else if (short_of_descriptors(*local)) {
      state = SlotState::kQueued;
      r->alone = true;
    } else {
      std::swap(r->slots[job.slot].matches, *local);
      state = SlotState::kDone;
      const size_t bytes = r->slots[job.slot].matches.bytes();
      r->held += bytes;
      p->bytes += bytes;
    }
    pthread_cond_broadcast(&p->done);
  }
}

// A thread of the pool: makes more while reads could begin, reads while
// there is a read to begin, and ends after kIdleNs without one.
void* work(void*) {
  Pool* p = g_pool;
  DirReader reader;  // its own, for every read it makes
  pthread_mutex_lock(&p->lock);
  --p->starting;
  for (;;) {
    Job job;
    if (!next_job(p, &job)) {
      ++p->idle;
      const int waited = wait_for(&p->work, p, kIdleNs);
      --p->idle;
      if (waited == ETIMEDOUT && could_begin(p) == 0) break;
      continue;
    }
    wake(p, false);
    DirMatches local;
    read_job(p, job, &reader, &local);
    // What it dropped, and the search's record where this was its last
    // holder, go outside the lock.
    const bool last = let_go(job.reads);
    pthread_mutex_unlock(&p->lock);
    local = DirMatches();
    if (last) delete job.reads;
    pthread_mutex_lock(&p->lock);
  }
  --p->threads;
  pthread_mutex_unlock(&p->lock);
  return nullptr;
}

// How many descriptors the process has open: /proc/self/fd's entries, less
// the one that lists them; -1 where it cannot be listed.
long open_descriptors() {
  std::vector<DirReader::Entry> entries;
  if (DirReader().list("/proc/self/fd", "", static_cast<size_t>(-1), &entries) != 0) return -1;
  return static_cast<long>(entries.size()) - 1;
}

long descriptor_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

}  // namespace

void read_ahead_before_fork() {
  if (g_pool != nullptr) pthread_mutex_lock(&g_pool->lock);
}

void read_ahead_after_fork_parent() {
  if (g_pool != nullptr) pthread_mutex_unlock(&g_pool->lock);
}

// In a child the threads do not exist: what they were reading is queued
// again, and each search reads on alone. (What such a thread had open or
// allocated stays with the child unused.)
void read_ahead_after_fork_child() {
  Pool* p = g_pool;
  if (p == nullptr) return;
  for (Reads* r : p->searches) {
    for (SlotState& state : r->states) {
      if (state == SlotState::kReading) state = SlotState::kQueued;
    }
    p->bytes -= r->reading_bytes;
    r->reading_bytes = 0;
    r->reading = 0;
    r->alone = true;
  }
  p->searches.clear();
  p->threads = p->idle = p->starting = p->reads = p->paused = 0;
  init_conditions(p);  // (the parent's threads' waits are not here)
  pthread_mutex_unlock(&p->lock);
}

ReadAhead::~ReadAhead() {
  stop();
}

void ReadAhead::begin(bool sorted) {
  stop();
  sorted_ = sorted;
  switches_ = voluntary_switches();
}

bool ReadAhead::watching(void* data, size_t, bool waited, bool) {
  ReadAhead* a = static_cast<ReadAhead*>(data);
  if (waited && a->reads_ == nullptr) guarded([a] { a->start(); });
  return true;
}

void ReadAhead::start() {
  std::unique_ptr<Reads> r(new Reads);
  for (const OSFILE_FLIST* node = current_; node != nullptr; node = node->next) {
    if (!DirReader::reads(node->fname)) continue;
    r->slots.push_back({node->fname, {}});
    r->states.push_back(SlotState::kQueued);
  }
  r->states[0] = SlotState::kCallers;  // (current_'s, which it reads now)
  r->sorted = sorted_;
  r->locale = duplocale(uselocale(nullptr));
  r->started = true;
  r->first_read = true;
  r->caller_waits = true;
  const size_t room = descriptor_room(descriptor_limit(), open_descriptors());
  Pool* p = pool();
  pthread_mutex_lock(&p->lock);
  p->reads_most = room;
  p->searches.push_back(r.get());
  reads_ = r.release();
  wake(p, false);
  pthread_mutex_unlock(&p->lock);
}

int ReadAhead::take(const OSFILE_FLIST* node, DirReader* reader, DirMatches* m) {
  if (reads_ == nullptr) {
    // Not yet reading ahead: the caller's read, watched.
    current_ = node;
    ReadGate gate{watching, this, switches_};
    reader->read(node->fname, sorted_, m, &gate);
    switches_ = gate.switches;
    if (reads_ != nullptr) {
      pthread_mutex_lock(&g_pool->lock);
      took();
      pthread_mutex_unlock(&g_pool->lock);
    }
    return m->status;
  }
  Reads* r = reads_;
  Pool* p = g_pool;
  DirMatches before;  // the caller's last matches, released outside the lock
  pthread_mutex_lock(&p->lock);
  // node is slot next's: start() gave a slot to current_ and to every
  // candidate after it that DirReader reads, and the engine takes each of
  // those, in order, once.
  const size_t i = r->next;
  r->caller_waits = true;
  if (r->states[i] == SlotState::kReading && p->paused > 0) pthread_cond_broadcast(&p->room);
  while (r->states[i] == SlotState::kReading) pthread_cond_wait(&p->done, &p->lock);
  if (r->states[i] == SlotState::kDone) {
    const size_t bytes = r->slots[i].matches.bytes();
    r->held -= bytes;
    p->bytes -= bytes;
    std::swap(before, *m);
    std::swap(*m, r->slots[i].matches);
  } else {
    r->states[i] = SlotState::kCallers;
    read_own(node, reader, m);
  }
  took();
  pthread_mutex_unlock(&p->lock);
  return m->status;
}

// Under the pool's lock, let go while it reads: the caller reads node
// itself. Short of descriptors, alone: once no read of the search's own
// threads is open, and again so where its read failed for want of one
// while they were.
void ReadAhead::read_own(const OSFILE_FLIST* node, DirReader* reader, DirMatches* m) {
  Reads* r = reads_;
  Pool* p = g_pool;
  while (r->alone && r->reading > 0) pthread_cond_wait(&p->done, &p->lock);
  const bool alone = r->alone;
  pthread_mutex_unlock(&p->lock);
  reader->read(node->fname, sorted_, m);
  pthread_mutex_lock(&p->lock);
  if (alone || !short_of_descriptors(*m)) return;
  r->alone = true;
  if (p->paused > 0) pthread_cond_broadcast(&p->room);
  while (r->reading > 0) pthread_cond_wait(&p->done, &p->lock);
  pthread_mutex_unlock(&p->lock);
  reader->read(node->fname, sorted_, m);
  pthread_mutex_lock(&p->lock);
}

// Under the pool's lock: a take() ended (the one whose read began the
// reading ahead too): the window moves on, paused reads look again, and
// reads may begin.
void ReadAhead::took() {
  Reads* r = reads_;
  Pool* p = g_pool;
  ++r->next;
  r->first_read = false;
  r->caller_waits = false;
  ++r->takes;
  if (p->paused > 0) pthread_cond_broadcast(&p->room);
  wake(p, true);
}

void ReadAhead::stop() {
  current_ = nullptr;
  if (reads_ == nullptr) return;
  Reads* r = reads_;
  reads_ = nullptr;
  Pool* p = g_pool;
  pthread_mutex_lock(&p->lock);
  r->ended = true;
  const auto at = std::find(p->searches.begin(), p->searches.end(), r);
  if (at != p->searches.end()) p->searches.erase(at);
  p->bytes -= r->held;
  r->held = 0;
  if (p->paused > 0) pthread_cond_broadcast(&p->room);
  // What threads read and the caller did not take goes now (a thread that
  // still holds the record may be the one to delete it); a read in
  // progress drops its own.
  for (size_t i = 0; i < r->slots.size(); ++i) {
    if (r->states[i] == SlotState::kDone) r->slots[i].matches = DirMatches();
  }
  const bool last = let_go(r);
  pthread_mutex_unlock(&p->lock);
  if (last) delete r;
}

}  // namespace osfile_internal
