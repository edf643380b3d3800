// read_ahead.cpp - the streaming search's read-ahead (read_ahead.h): the
// slots of the candidates it may read, its threads, their window, and the
// fork handlers that leave a child's search able to read on alone.
#include "read_ahead.h"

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
  ReadAhead::Pool* pool;
  DirReader reader;
  DirMatches local;
  Worker* abandoned_next = nullptr;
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
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // the window moved, or stop
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a read ended
  std::vector<Slot> slots;                         // fixed while threads run
  size_t next = 0;                                 // the slot the caller takes next
  size_t held = 0;                                 // bytes of paths read and not yet taken
  bool sorted = false;
  bool stopping = false;
  // A thread's read failed for want of a descriptor: the rest are the
  // caller's, each read once no thread's read is open.
  bool short_of_descriptors = false;
  size_t reading = 0;  // the threads' reads in progress
  std::vector<pthread_t> threads;
  std::vector<Worker*> workers;  // one a thread
  Pool* older = nullptr;         // the registry of every pool, for the fork handlers
  Pool* newer = nullptr;
};

namespace {

pthread_mutex_t g_pools_lock = PTHREAD_MUTEX_INITIALIZER;
ReadAhead::Pool* g_newest = nullptr;
// What the threads of a parent were using, in a child of fork: never
// touched again (a thread may have been changing it), but still held.
Worker* g_abandoned = nullptr;

void* work(void* arg);

// Whether a read failed for want of a descriptor, the process's or the
// system's: the threads' reads at once can run a process short where
// reads one at a time would not.
bool short_of_descriptors(const DirMatches& m) {
  for (const DirMatches::Fault& f : m.faults) {
    if (f.error == EMFILE || f.error == ENFILE) return true;
  }
  return false;
}

// Starts one more thread of p, under p's lock, with every signal blocked;
// false when none can be made (the caller and the others read on).
bool add_thread(ReadAhead::Pool* p) {
  std::unique_ptr<Worker> w(new Worker{p, {}, {}, nullptr});
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  const bool made = pthread_create(&thread, nullptr, work, w.get()) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!made) return false;
  p->threads.push_back(thread);
  p->workers.push_back(w.release());
  return true;
}

long ns_of(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

// A thread of the pool: reads the first queued slot within the window
// while the bytes held allow, until stopped. A read that waited on its
// file system grows the pool, to a thread for each queued slot in the
// window, up to kReadAheadThreadsMost.
void* work(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  ReadAhead::Pool* p = w->pool;
  pthread_mutex_lock(&p->lock);
  while (!p->stopping) {
    Slot* pick = nullptr;
    if (p->held < kReadAheadBytes && !p->short_of_descriptors) {
      const size_t end = std::min(p->slots.size(), p->next + kReadAheadCandidates);
      for (size_t i = p->next; i < end && pick == nullptr; ++i) {
        if (p->slots[i].state == Slot::kQueued) pick = &p->slots[i];
      }
    }
    if (pick == nullptr) {
      pthread_cond_wait(&p->work, &p->lock);
      continue;
    }
    pick->state = Slot::kReading;
    ++p->reading;
    pthread_mutex_unlock(&p->lock);
    const long wall = ns_of(CLOCK_MONOTONIC), cpu = ns_of(CLOCK_THREAD_CPUTIME_ID);
    // Out of memory here stops the process, as on the caller's thread.
    guarded([&] { w->reader.read(pick->node->fname, p->sorted, &w->local); });
    const long waited = (ns_of(CLOCK_MONOTONIC) - wall) - (ns_of(CLOCK_THREAD_CPUTIME_ID) - cpu);
    pthread_mutex_lock(&p->lock);
    --p->reading;
    if (short_of_descriptors(w->local)) {
      // Left for the caller to read again, alone.
      p->short_of_descriptors = true;
      pick->state = Slot::kQueued;
      w->local.clear();
      pthread_cond_broadcast(&p->done);
      continue;
    }
    std::swap(pick->matches, w->local);
    pick->state = Slot::kDone;
    p->held += pick->matches.arena.size();
    pthread_cond_broadcast(&p->done);
    if (waited >= kReadAheadWaitToGrowNs) {
      const size_t end = std::min(p->slots.size(), p->next + kReadAheadCandidates);
      size_t queued = 0;
      for (size_t i = p->next; i < end; ++i) queued += p->slots[i].state == Slot::kQueued;
      // The threads not reading (this one, and any made that have not
      // begun) take queued slots first: a thread is added for each slot
      // beyond them. (Under the lock: stop() sees every thread that was
      // made, and none is made once it has begun.)
      while (!p->stopping && p->threads.size() - p->reading < queued &&
             p->threads.size() < static_cast<size_t>(kReadAheadThreadsMost) &&
             guarded([p] { return add_thread(p); })) {
      }
    }
  }
  pthread_mutex_unlock(&p->lock);
  return nullptr;
}

// Fork handlers: no pool's lock is held across fork, and in the child,
// where its threads do not exist, each slot they were reading is queued
// again for the caller to read itself. (What such a thread had open or
// allocated stays with the child unused: its worker is set aside.)
void before_fork() {
  pthread_mutex_lock(&g_pools_lock);
  for (ReadAhead::Pool* p = g_newest; p != nullptr; p = p->older) pthread_mutex_lock(&p->lock);
}

void after_fork_parent() {
  for (ReadAhead::Pool* p = g_newest; p != nullptr; p = p->older) pthread_mutex_unlock(&p->lock);
  pthread_mutex_unlock(&g_pools_lock);
}

void after_fork_child() {
  for (ReadAhead::Pool* p = g_newest; p != nullptr; p = p->older) {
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
    // Waiters of the parent's threads are not here.
    pthread_cond_init(&p->work, nullptr);
    pthread_cond_init(&p->done, nullptr);
    pthread_mutex_unlock(&p->lock);
  }
  pthread_mutex_unlock(&g_pools_lock);
}

[[maybe_unused]] const int registered =
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);

}  // namespace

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
  // The caller reads one itself: threads for the others, up to the pool's.
  const size_t wanted =
      std::min(static_cast<size_t>(kReadAheadThreads), p->slots.empty() ? 0 : p->slots.size() - 1);
  if (wanted == 0) return;
  p->threads.reserve(kReadAheadThreadsMost);
  p->workers.reserve(kReadAheadThreadsMost);
  // Signals stay with the caller's threads: the pool's block them all. A
  // thread that cannot be made leaves its reads to the caller.
  pthread_mutex_lock(&p->lock);
  for (size_t i = 0; i < wanted && add_thread(p); ++i) {
  }
  pthread_mutex_unlock(&p->lock);
}

int ReadAhead::take(const OSFILE_FLIST* node, DirReader* reader, DirMatches* m) {
  Pool* p = pool_.get();
  DirMatches before;  // the caller's last matches, released outside the lock
  pthread_mutex_lock(&p->lock);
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
      while (p->reading > 0) pthread_cond_wait(&p->done, &p->lock);
      pthread_mutex_unlock(&p->lock);
      reader->read(node->fname, p->sorted, m);
      pthread_mutex_lock(&p->lock);
    }
  } else {
    p->held -= s->matches.arena.size();
    std::swap(before, *m);
    std::swap(*m, s->matches);
  }
  if (s != nullptr && s->node == node) {
    s->state = Slot::kDone;
    ++p->next;
    pthread_cond_broadcast(&p->work);
  }
  pthread_mutex_unlock(&p->lock);
  return m->status;
}

void ReadAhead::stop() {
  Pool* p = pool_.get();
  pthread_mutex_lock(&p->lock);
  p->stopping = true;
  pthread_cond_broadcast(&p->work);
  pthread_mutex_unlock(&p->lock);
  for (pthread_t thread : p->threads) pthread_join(thread, nullptr);
  p->threads.clear();
  for (Worker* w : p->workers) delete w;
  p->workers.clear();
  p->slots.clear();
  p->next = 0;
  p->held = 0;
  p->stopping = false;
  p->short_of_descriptors = false;
}

}  // namespace osfile_internal
