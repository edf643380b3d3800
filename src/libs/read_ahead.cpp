// read_ahead.cpp - the streaming search's read-ahead (read_ahead.h): the
// slots of the candidates it may read, its threads, their window, and the
// fork handlers that leave a child's search able to read on alone.
#include "read_ahead.h"

#include <locale.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "guard.h"

namespace osfile_internal {

namespace {

// One thread's own: what it reads with and into. The pool owns it, so
// that a child of fork, where the thread is gone, can leave it aside.
struct Worker {
  explicit Worker(ReadAhead::Pool* p) : pool(p) {}
  // After each batch of its read: may hold it, and stops it once the
  // search stops (below).
  bool holding(size_t now, bool waited);
  static bool holding_of(void* w, size_t now, bool waited) {
    return static_cast<Worker*>(w)->holding(now, waited);
  }

  ReadAhead::Pool* pool;
  DirReader reader;
  DirMatches local;
  Worker* abandoned_next = nullptr;
  // The thread's CPU clock, and when the open or the batch of entries
  // its read is at began, on the monotonic clock and on that one (step_wall
  // < 0: no read in progress, or one held in holding()).
  clockid_t cpu_clock = CLOCK_THREAD_CPUTIME_ID;
  long step_wall = -1;
  long step_cpu = 0;
  bool blocked = false;  // its read in progress has waited in its file system
  size_t slot = 0;       // the slot it reads
  size_t bytes = 0;      // its read in progress holds, as it last told
};

struct Slot {
  enum State { kQueued, kReading, kDone };
  const OSFILE_FLIST* node;
  State state;
  DirMatches matches;  // once done, until the caller takes them
};

}  // namespace

struct ReadAhead::Pool {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;   // the window moved, or stop
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;   // a read ended
  pthread_cond_t watch = PTHREAD_COND_INITIALIZER;  // a first read began, or stop
  pthread_cond_t room = PTHREAD_COND_INITIALIZER;   // a take, a stop, or short of descriptors
  std::vector<Slot> slots;                          // fixed while threads run
  size_t next = 0;                                  // the slot the caller takes next
  size_t held = 0;                // bytes of matches read and not yet taken (DirMatches::bytes())
  size_t reading_bytes = 0;       // and of the reads in progress, as they last told
  size_t gated = 0;               // reads held in holding()
  bool caller_waits = false;      // in take(), for the slot next
  size_t takes = 0;               // take()s ended, for holding()
  bool first_is_callers = false;  // slot 0 is the list's first candidate
  bool sorted = false;
  bool stopping = false;
  // A thread's read failed for want of a descriptor: the rest are the
  // caller's, each read once no thread's read is open.
  bool short_of_descriptors = false;
  size_t reading = 0;  // the threads' reads in progress
  std::vector<pthread_t> threads;
  std::vector<Worker*> workers;  // one a thread
  bool watched = false;          // the watcher (watch()) was made
  pthread_t watcher;
  // The caller's locale at begin() (its uselocale one, else a copy of the
  // global one), in which the threads match and collate, as the caller's
  // own reads do; null when none could be had: the global one.
  locale_t locale = nullptr;
  Pool* older = nullptr;  // the registry of every pool, for the fork handlers
  Pool* newer = nullptr;
};

namespace {

pthread_mutex_t g_pools_lock = PTHREAD_MUTEX_INITIALIZER;
ReadAhead::Pool* g_newest = nullptr;
// What the threads of a parent were using, in a child of fork: never
// touched again (a thread may have been changing it), but still held.
Worker* g_abandoned = nullptr;

void* work(void* arg);
void* watch(void* arg);

// Whether a read failed for want of a descriptor, the process's or the
// system's: the threads' reads at once can run a process short where
// reads one at a time would not.
bool short_of_descriptors(const DirMatches& m) {
  for (const DirMatches::Fault& f : m.faults) {
    if (f.error == EMFILE || f.error == ENFILE) return true;
  }
  return false;
}

// The stack of a thread of the pool. It reads with DirReader alone, whose
// buffers are on the heap, so a small one does; and a search's threads'
// stacks then fit the C library's cache of ended threads' stacks (40 MiB
// by default), so that they end and begin again without unmapping and
// mapping them. Where it cannot be had (the process's thread-local
// storage takes it all, say), a thread gets the default one.
constexpr size_t kThreadStackBytes = size_t{256} << 10;

// Makes a thread running fn(w) for w, one more of p, with every signal
// blocked (signals stay with the caller's threads); false when none can
// be made (the caller and the others read on).
bool start_thread(void* (*fn)(void*), void* w, pthread_t* thread) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  bool made = false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    made = pthread_attr_setstacksize(&attr, kThreadStackBytes) == 0 &&
           pthread_create(thread, &attr, fn, w) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!made) made = pthread_create(thread, nullptr, fn, w) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return made;
}

long ns_of(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

// Under p's lock: the first slot a thread may take. The list's first
// candidate, when it is slot 0, is the caller's to read, as without
// read-ahead (it takes it at once): a thread that took it would leave a
// later one to wait for a free thread. Behind candidates the caller globs
// first, slot 0 is read ahead as the others are.
size_t first_for_threads(const ReadAhead::Pool* p) {
  return p->next == 0 && p->first_is_callers ? 1 : p->next;
}

// Under p's lock: how many threads to add, one for each queued slot in the
// window beyond the threads not reading (any made that have not begun
// take queued slots first), up to kReadAheadThreadsMost.
size_t wanted_threads(const ReadAhead::Pool* p) {
  const size_t end = std::min(p->slots.size(), p->next + kReadAheadCandidates);
  size_t queued = 0;
  for (size_t i = first_for_threads(p); i < end; ++i) {
    queued += p->slots[i].state == Slot::kQueued;
  }
  const size_t idle = p->workers.size() - p->reading;
  const size_t room = static_cast<size_t>(kReadAheadThreadsMost) - p->workers.size();
  return queued > idle ? std::min(queued - idle, room) : 0;
}

// Under p's lock: how long, in ns, until the open or the batch of entries
// that a thread's read is at will have waited on its file system for
// kReadAheadWaitToGrowNs (its time less its CPU time: a slow directory,
// where more reads at once are what helps; one in memory, or one whose
// batches each come quickly, never waits so), at the soonest: 0 once one
// has. A clock that cannot be read counts as the step's just begun.
long until_a_read_waits(const ReadAhead::Pool* p) {
  const long now = ns_of(CLOCK_MONOTONIC);
  long soonest = kReadAheadWaitToGrowNs;
  for (const Worker* w : p->workers) {
    struct timespec cpu;
    if (w->step_wall < 0 || clock_gettime(w->cpu_clock, &cpu) != 0) continue;
    const long spent = cpu.tv_sec * 1000000000L + cpu.tv_nsec - w->step_cpu;
    soonest = std::min(soonest, kReadAheadWaitToGrowNs - ((now - w->step_wall) - spent));
  }
  return std::max(soonest, 0L);
}

// Under p's lock: one more reading thread; it begins once p's lock is
// free. The lock is let go while the thread is made (a thread's making
// costs as much as a fast directory's read, and the others want the lock
// between their reads); only the watcher and begin() add threads, and
// stop() joins the watcher before the others, so it sees every one made.
bool add_thread(ReadAhead::Pool* p, bool let_go) {
  std::unique_ptr<Worker> w(new Worker(p));
  pthread_t thread;
  if (let_go) pthread_mutex_unlock(&p->lock);
  const bool made = start_thread(work, w.get(), &thread);
  if (let_go) pthread_mutex_lock(&p->lock);
  if (!made) return false;
  pthread_getcpuclockid(thread, &w->cpu_clock);
  p->threads.push_back(thread);
  p->workers.push_back(w.release());
  return true;
}

// A thread of the pool: reads the first queued slot within the window
// while the bytes held allow, until stopped.
void* work(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  ReadAhead::Pool* p = w->pool;
  // Fixed from begin() to stop(), which joins this thread first.
  if (p->locale != nullptr) uselocale(p->locale);
  pthread_mutex_lock(&p->lock);
  while (!p->stopping) {
    Slot* pick = nullptr;
    if (p->held + p->reading_bytes < kReadAheadBytes && !p->short_of_descriptors) {
      const size_t end = std::min(p->slots.size(), p->next + kReadAheadCandidates);
      for (size_t i = first_for_threads(p); i < end && pick == nullptr; ++i) {
        if (p->slots[i].state == Slot::kQueued) pick = &p->slots[i];
      }
    }
    if (pick == nullptr) {
      pthread_cond_wait(&p->work, &p->lock);
      continue;
    }
    pick->state = Slot::kReading;
    w->slot = static_cast<size_t>(pick - p->slots.data());
    if (p->reading++ == 0) pthread_cond_signal(&p->watch);
    w->step_wall = ns_of(CLOCK_MONOTONIC);
    w->step_cpu = ns_of(CLOCK_THREAD_CPUTIME_ID);
    pthread_mutex_unlock(&p->lock);
    w->blocked = false;
    // Out of memory here stops the process, as on the caller's thread.
    const ReadGate gate{Worker::holding_of, w};
    guarded([&] { w->reader.read(pick->node->fname, p->sorted, &w->local, &gate); });
    pthread_mutex_lock(&p->lock);
    w->step_wall = -1;
    p->reading_bytes -= w->bytes;
    w->bytes = 0;
    --p->reading;
    if (short_of_descriptors(w->local)) {
      // Left for the caller to read again, alone.
      p->short_of_descriptors = true;
      pthread_cond_broadcast(&p->room);
      pick->state = Slot::kQueued;
      w->local.clear();
      pthread_cond_broadcast(&p->done);
      continue;
    }
    std::swap(pick->matches, w->local);
    pick->state = Slot::kDone;
    p->held += pick->matches.bytes();
    pthread_cond_broadcast(&p->done);
  }
  pthread_mutex_unlock(&p->lock);
  return nullptr;
}

// After each batch of a thread's read. It waits, unless its slot is the
// one the caller takes next (which the caller may be waiting for: that
// read goes on, as it would on the caller's own thread), or the search
// stops or is short of descriptors (whose caller waits for every read to
// end), while
// - the caller waits in take(), no take() has ended since this wait began,
//   and this read has waited in its file system (its reader says so of
//   its open or a batch: a slow or remote file system, or a disk, answered
//   it): the slot the caller waits for then has such a file system to
//   itself, bar the opens and batches already asked for. Reads that never
//   wait so (a directory in memory) share only the CPUs, and go on. Each
//   take() lets every such read have one more batch: a read whose last
//   batch is all it lacks ends then, rather than only once the caller
//   waits for it;
// - the bytes held, read and being read, have reached kReadAheadBytes. So
//   the threads hold at most that, and a batch of entries for each read,
//   beyond the directory the caller takes next.
// A search that stops drops what its threads read, so their reads stop at
// the next batch rather than make stop() wait for whole directories.
bool Worker::holding(size_t now, bool waited) {
  ReadAhead::Pool* p = pool;
  blocked = blocked || waited;  // (its own: changes only on this thread)
  pthread_mutex_lock(&p->lock);
  step_wall = -1;
  p->reading_bytes += now - bytes;
  bytes = now;
  ++p->gated;
  const size_t takes = p->takes;
  while (!p->stopping && !p->short_of_descriptors && slot != p->next &&
         ((blocked && p->caller_waits && p->takes == takes) ||
          p->held + p->reading_bytes >= kReadAheadBytes)) {
    pthread_cond_wait(&p->room, &p->lock);
  }
  --p->gated;
  const bool go_on = !p->stopping;
  step_wall = ns_of(CLOCK_MONOTONIC);
  step_cpu = ns_of(CLOCK_THREAD_CPUTIME_ID);
  pthread_mutex_unlock(&p->lock);
  return go_on;
}

// The pool's watcher, while the pool may grow and a read is in progress:
// it grows the pool as soon as a read has waited kReadAheadWaitToGrowNs,
// so that a slow file system's reads all begin within the first one's wait
// rather than after it, and looks again that much later. It reads nothing.
void* watch(void* arg) {
  ReadAhead::Pool* p = static_cast<ReadAhead::Pool*>(arg);
  pthread_mutex_lock(&p->lock);
  while (!p->stopping && p->workers.size() < static_cast<size_t>(kReadAheadThreadsMost)) {
    if (p->reading == 0) {
      pthread_cond_wait(&p->watch, &p->lock);
      continue;
    }
    // Once a read has waited so long and the threads wanted are added,
    // the next look is kReadAheadWaitToGrowNs later.
    long wait = until_a_read_waits(p);
    if (wait == 0) {
      for (size_t n = wanted_threads(p); n > 0 && !p->stopping; --n) {
        if (!guarded([p] { return add_thread(p, true); })) break;
      }
      wait = kReadAheadWaitToGrowNs;
    }
    // (The condition's clock is the realtime one.)
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += wait;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    pthread_cond_timedwait(&p->watch, &p->lock, &until);
  }
  pthread_mutex_unlock(&p->lock);
  return nullptr;
}

}  // namespace

// Fork handlers: no pool's lock is held across fork, and in the child,
// where its threads do not exist, each slot they were reading is queued
// again for the caller to read itself. (What such a thread had open or
// allocated stays with the child unused: its worker is set aside.)
void read_ahead_before_fork() {
  pthread_mutex_lock(&g_pools_lock);
  for (ReadAhead::Pool* p = g_newest; p != nullptr; p = p->older) pthread_mutex_lock(&p->lock);
}

void read_ahead_after_fork_parent() {
  for (ReadAhead::Pool* p = g_newest; p != nullptr; p = p->older) pthread_mutex_unlock(&p->lock);
  pthread_mutex_unlock(&g_pools_lock);
}

void read_ahead_after_fork_child() {
  for (ReadAhead::Pool* p = g_newest; p != nullptr; p = p->older) {
    p->watched = false;
    p->threads.clear();
    for (Worker* w : p->workers) {
      w->abandoned_next = g_abandoned;
      g_abandoned = w;
    }
    p->workers.clear();
    for (Slot& s : p->slots) {
      if (s.state == Slot::kReading) s.state = Slot::kQueued;
    }
    p->reading = 0;
    p->reading_bytes = 0;
    p->gated = 0;
    // Waiters of the parent's threads are not here.
    pthread_cond_init(&p->work, nullptr);
    pthread_cond_init(&p->done, nullptr);
    pthread_cond_init(&p->watch, nullptr);
    pthread_cond_init(&p->room, nullptr);
    pthread_mutex_unlock(&p->lock);
  }
  pthread_mutex_unlock(&g_pools_lock);
}

ReadAhead::ReadAhead() : pool_(new Pool) {
  pthread_mutex_lock(&g_pools_lock);
  pool_->older = g_newest;
  if (g_newest != nullptr) g_newest->newer = pool_.get();
  g_newest = pool_.get();
  pthread_mutex_unlock(&g_pools_lock);
}

ReadAhead::~ReadAhead() {
  stop();
  pthread_mutex_lock(&g_pools_lock);
  Pool* p = pool_.get();
  if (p->newer != nullptr) p->newer->older = p->older;
  if (p->older != nullptr) p->older->newer = p->newer;
  if (g_newest == p) g_newest = p->older;
  pthread_mutex_unlock(&g_pools_lock);
}

void ReadAhead::begin(const OSFILE_FLIST* list, bool sorted) {
  stop();
  Pool* p = pool_.get();
  for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
    if (DirReader::reads(node->fname)) p->slots.push_back({node, Slot::kQueued, {}});
  }
  p->next = 0;
  p->held = 0;
  p->sorted = sorted;
  p->first_is_callers = !p->slots.empty() && p->slots[0].node == list;
  p->locale = duplocale(uselocale(nullptr));
  // The caller reads the first itself: threads for the others, up to the
  // pool's.
  const size_t theirs = p->slots.size() - (p->first_is_callers ? 1 : 0);
  const size_t wanted = std::min(static_cast<size_t>(kReadAheadThreads), theirs);
  if (wanted == 0) return;
  p->threads.reserve(kReadAheadThreadsMost);
  p->workers.reserve(kReadAheadThreadsMost);
  // Signals stay with the caller's threads: the pool's block them all. A
  // thread that cannot be made leaves its reads to the caller. Each is made
  // with the lock let go, so that the first reads begin while the others
  // are made. (A watcher made after them sees their reads in progress.)
  pthread_mutex_lock(&p->lock);
  for (size_t i = 0; i < wanted && add_thread(p, true); ++i) {
  }
  // A watcher grows the pool when there are more candidates than threads.
  if (theirs > p->workers.size()) p->watched = start_thread(watch, p, &p->watcher);
  pthread_mutex_unlock(&p->lock);
}

int ReadAhead::take(const OSFILE_FLIST* node, DirReader* reader, DirMatches* m) {
  Pool* p = pool_.get();
  DirMatches before;  // the caller's last matches, released outside the lock
  bool was_full = false;
  pthread_mutex_lock(&p->lock);
  p->caller_waits = true;
  Slot* s = p->next < p->slots.size() ? &p->slots[p->next] : nullptr;
  // A thread's read of it ends done, or handed back (short of descriptors).
  if (s != nullptr && s->node == node) {
    while (s->state == Slot::kReading) pthread_cond_wait(&p->done, &p->lock);
  }
  if (s == nullptr || s->node != node || s->state == Slot::kQueued) {
    if (s != nullptr && s->node == node) s->state = Slot::kReading;
    // Short of descriptors, the caller reads alone. (No thread begins a
    // read then, so this wait ends.)
    while (p->short_of_descriptors && p->reading > 0) pthread_cond_wait(&p->done, &p->lock);
    const bool alone = p->short_of_descriptors || p->threads.empty();
    pthread_mutex_unlock(&p->lock);
    reader->read(node->fname, p->sorted, m);
    pthread_mutex_lock(&p->lock);
    if (!alone && short_of_descriptors(*m)) {
      // The threads' reads may have taken the descriptors: once they are
      // done, read again alone, as without read-ahead.
      p->short_of_descriptors = true;
      pthread_cond_broadcast(&p->room);
      while (p->reading > 0) pthread_cond_wait(&p->done, &p->lock);
      pthread_mutex_unlock(&p->lock);
      reader->read(node->fname, p->sorted, m);
      pthread_mutex_lock(&p->lock);
    }
  } else {
    was_full = p->held + p->reading_bytes >= kReadAheadBytes;
    p->held -= s->matches.bytes();
    std::swap(before, *m);
    std::swap(*m, s->matches);
  }
  if (s != nullptr && s->node == node) {
    s->state = Slot::kDone;
    ++p->next;
    // The threads are woken only for what they may now begin (a wakeup
    // of every idle thread at every take costs a slow search more than
    // its reads): every queued slot once the bytes held fall below the
    // bound, else the one slot that came into the window.
    if (was_full && p->held + p->reading_bytes < kReadAheadBytes) {
      pthread_cond_broadcast(&p->work);
    } else if (p->next + kReadAheadCandidates <= p->slots.size()) {
      pthread_cond_signal(&p->work);
    }
  }
  p->caller_waits = false;
  ++p->takes;
  if (p->gated > 0) pthread_cond_broadcast(&p->room);
  pthread_mutex_unlock(&p->lock);
  return m->status;
}

void ReadAhead::stop() {
  Pool* p = pool_.get();
  pthread_mutex_lock(&p->lock);
  p->stopping = true;
  pthread_cond_broadcast(&p->work);
  pthread_cond_signal(&p->watch);
  pthread_cond_broadcast(&p->room);
  pthread_mutex_unlock(&p->lock);
  // The watcher first: once it is gone, no thread is added.
  if (p->watched) pthread_join(p->watcher, nullptr);
  p->watched = false;
  for (pthread_t thread : p->threads) pthread_join(thread, nullptr);
  p->threads.clear();
  for (Worker* w : p->workers) delete w;
  p->workers.clear();
  p->slots.clear();
  p->next = 0;
  p->held = 0;
  p->reading_bytes = 0;
  p->stopping = false;
  p->short_of_descriptors = false;
  if (p->locale != nullptr) freelocale(p->locale);
  p->locale = nullptr;
}

}  // namespace osfile_internal
