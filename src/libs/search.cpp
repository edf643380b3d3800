// search.cpp - the package's searches over the one engine (engine.h): the
// iterator OSFILE_init, OSFILE_find and OSFILE_find_end, the streaming
// search OSFILE_stream_init, OSFILE_stream_find and OSFILE_stream_end (and
// its quiet form, the C interface's), and the whole search OSFILE_search.
// Each reports from the engine's stop record, and stores in OSFILE_errno
// only the failures it returns.
#include <glob.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "dir_reader.h"
#include "engine.h"
#include "guard.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "read_ahead.h"
#include "report.h"
#include "search.h"
#include "tarq_str.h"
#include "trace.h"

using osfile_internal::oom_stop;
using osfile_internal::SearchState;
using osfile_internal::Trace;

namespace {

// A loud search's report of a call that did not hand out a match, from
// the engine's stop record: the lines of a failure, and the status stored
// (11 never is).
void report(const SearchState& e, int status) {
  if (status == OSFILE_NORMAL) return;
  if (status != OSFILE_NO_PATH) OSFILE_errno = status;
  if (status == OSFILE_NO_MORE_FILES || status == OSFILE_FILE_NOT_FOUND) return;
  if (e.stop.what == osfile_internal::SearchFailure::kExpansion) {
    osfile_internal::print_expansion_stop(status, e.expansion, e.list);
  }
  osfile_internal::print_search_stop(e.stop);
}

// The stored status of a call refused before any search: 2 for a null
// result (nothing written), 1 for no search (result "").
int refused_call(int status, char* result, bool store) {
  if (status != OSFILE_NULL_RESULT) result[0] = '\0';
  if (store) OSFILE_errno = status;
  return status;
}

}  // namespace

// ---- Search iterator --------------------------------------------------------

namespace {

OSFILE_SEARCH* search_of(const long* context) {
  return context != nullptr ? reinterpret_cast<OSFILE_SEARCH*>(*context) : nullptr;
}

}  // namespace

int OSFILE_init(const char* filespec, long* context) {
  if (osfile_internal::refused_empty(filespec, context)) {
    OSFILE_errno = OSFILE_EMPTY_FILESPEC;
    return OSFILE_EMPTY_FILESPEC;
  }
  OSFILE_SEARCH* search = static_cast<OSFILE_SEARCH*>(malloc(sizeof *search));
  if (search == nullptr) oom_stop();
  search->fspec = osfile_internal::spec_copy(filespec);
  glob_t* matches = static_cast<glob_t*>(malloc(sizeof *matches));
  if (matches == nullptr) oom_stop();
  memset(matches, 0, sizeof *matches);
  *search = osfile_internal::context_over(search->fspec, matches);
  *context = reinterpret_cast<long>(search);
  return OSFILE_NORMAL;
}

namespace {

// The iterator's first call: start and read every candidate, traced as one
// block. Kept out of OSFILE_find, whose every later call only hands out a
// match and so needs none of this call's frame.
__attribute__((noinline)) int start_and_read_all(OSFILE_SEARCH* search) {
  SearchState e;
  e.fspec = search->fspec;
  e.cursor = search;
  osfile_internal::TraceScope scope("OSFILE_find");
  e.trace = scope.get();
  e.sorted = osfile_internal::sorts(OSFILE_SORT_AS_ENV);
  int status = osfile_internal::start(&e);
  if (status == OSFILE_NORMAL) status = osfile_internal::read_all(&e);
  if (status == OSFILE_NORMAL || status == OSFILE_FILE_NOT_FOUND) {
    osfile_internal::close_read_all(&e);
  }
  report(e, status);
  OSFILE_free_flist(&e.list);
  return status;
}

}  // namespace

int OSFILE_find(long* context, char* result) {
  OSFILE_SEARCH* search = search_of(context);
  const int checked = osfile_internal::check_call(search != nullptr, result);
  if (checked != OSFILE_NORMAL) return refused_call(checked, result, true);
  result[0] = '\0';
  if (search->status == osfile_internal::kNotSearched) {
    const int status = start_and_read_all(search);
    if (status != OSFILE_NORMAL) return status;
  }
  // Every call hands out the next match: the cursor alone.
  const char* too_long = nullptr;
  const int status = osfile_internal::hand_out(search, result, &too_long);
  if (status != OSFILE_NORMAL) {
    OSFILE_errno = status;
    if (status == OSFILE_SEARCH_ERROR) {
      osfile_internal::print_search_stop(osfile_internal::too_long_stop(too_long));
    }
  }
  return status;
}

void OSFILE_find_end(long* context) {
  OSFILE_SEARCH* search = search_of(context);
  if (search == nullptr) return;
  free(search->fspec);
  osfile_internal::free_glob_result(search);
  free(search->globbuf);
  free(search);
  *context = 0;
}

// ---- Streaming search -------------------------------------------------------

namespace {

// A streaming search. The caller's handle holds its address.
struct Stream {
  char* fspec;                          // the search's own copy of the specification
  glob_t matches;                       // the current candidate's
  OSFILE_SEARCH cursor;                 // hands them out
  SearchState engine;                   // list null: not started
  int sort;                             // as the caller gave it (sorts() reads it)
  bool loud;                            // prints its lines and stores OSFILE_errno
  const char* call;                     // the name its trace block gives
  Trace* trace;                         // the search's trace block, open from start to end
  std::string cause;                    // of the last call that failed with 4, in plain words
  osfile_internal::Skipped skipped;     // the directories passed over so far
  osfile_internal::DirReader reader;    // reads what it can of each candidate
  osfile_internal::DirMatches current;  // what it read last
  std::unique_ptr<osfile_internal::ReadAhead> ahead;  // null: no read-ahead
  size_t skipped_handed;                              // how many OSFILE_stream_skipped handed out
};

Stream* stream_of(const long* context) {
  return context != nullptr ? reinterpret_cast<Stream*>(*context) : nullptr;
}

// Writes the search's trace block, closed by the count of what was handed
// out, or by the failure that closed it first (a failed start, a read that
// failed before the search went on to its end or was ended).
void finish_trace(Stream* s) {
  if (s->trace == nullptr) return;
  // One closing line: a failure's, where one closed the block (a later
  // end does not count after it), else the count.
  osfile_internal::close_count(&s->engine, false);
  osfile_internal::end_trace(s->trace);
  s->trace = nullptr;
  s->engine.trace = nullptr;
}

// Back to not yet searched: the next call starts again from the
// specification.
void reset(Stream* s) {
  // The threads first: they read the list's candidates.
  if (s->ahead != nullptr) s->ahead->stop();
  osfile_internal::release_matches(&s->cursor);
  OSFILE_free_flist(&s->engine.list);
  s->engine.next = nullptr;
}

// Kept out of OSFILE_stream_find, whose every later call only hands out a
// match.
__attribute__((noinline)) int stream_start(Stream* s) {
  s->trace = osfile_internal::begin_trace(s->call);
  s->engine.trace = s->trace;
  s->engine.sorted = osfile_internal::sorts(s->sort);
  const int status = osfile_internal::start(&s->engine);
  if (status == OSFILE_NORMAL && s->ahead != nullptr) {
    osfile_internal::guarded([&] { s->ahead->begin(s->engine.sorted); });
  }
  return status;
}

}  // namespace

int osfile_internal::stream_init(const char* filespec, long* context, bool loud, int sort,
                                 bool read_ahead, const char* call) {
  if (refused_empty(filespec, context)) {
    if (loud) OSFILE_errno = OSFILE_EMPTY_FILESPEC;
    return OSFILE_EMPTY_FILESPEC;
  }
  Stream* s = static_cast<Stream*>(malloc(sizeof *s));
  if (s == nullptr) oom_stop();
  new (s) Stream{};
  s->fspec = spec_copy(filespec);
  s->cursor = context_over(s->fspec, &s->matches);
  s->engine.fspec = s->fspec;
  s->engine.cursor = &s->cursor;
  s->engine.skipped = &s->skipped;
  s->engine.reader = &s->reader;
  s->engine.current = &s->current;
  if (read_ahead) {
    guarded([&] { s->ahead.reset(new osfile_internal::ReadAhead); });
    s->engine.ahead = s->ahead.get();
  }
  s->loud = loud;
  s->call = call != nullptr ? call : loud ? "OSFILE_stream_find" : "OSFILEC_search_next";
  s->sort = sort;
  *context = reinterpret_cast<long>(s);
  return OSFILE_NORMAL;
}

int OSFILE_stream_init(const char* filespec, long* context) {
  return osfile_internal::stream_init(filespec, context, true, OSFILE_SORT_AS_ENV);
}

int OSFILE_stream_init(const char* filespec, long* context, int sort) {
  return osfile_internal::stream_init(filespec, context, true, sort);
}

int OSFILE_stream_init(const char* filespec, long* context, int sort, int read_ahead) {
  return osfile_internal::stream_init(filespec, context, true, sort, read_ahead != 0);
}

int OSFILE_stream_find(long* context, char* result) {
  Stream* s = stream_of(context);
  const int checked = osfile_internal::check_call(s != nullptr, result);
  if (checked != OSFILE_NORMAL) return refused_call(checked, result, s == nullptr || s->loud);
  result[0] = '\0';
  int status = OSFILE_NORMAL;
  if (s->engine.list == nullptr) status = stream_start(s);
  if (status == OSFILE_NORMAL) {
    status = osfile_internal::next_streamed(&s->engine, result);
    if (status == OSFILE_NORMAL) return status;  // a match: nothing to report
  }
  if (s->loud) report(s->engine, status);
  // Its words now, while what the stop names is still held.
  if (status == OSFILE_SEARCH_ERROR) {
    s->cause =
        osfile_internal::guarded([&] { return osfile_internal::search_cause(s->engine.stop); });
  }
  // A failed start (expansion, a refused candidate) and nothing matched
  // leave the search as not yet searched: the next call starts again.
  const bool refused = status == OSFILE_SEARCH_ERROR &&
                       (s->engine.stop.what == osfile_internal::SearchFailure::kPatternTooLong ||
                        s->engine.stop.what == osfile_internal::SearchFailure::kPatternTooDeep);
  const bool at_end = status == OSFILE_NO_MORE_FILES || status == OSFILE_FILE_NOT_FOUND;
  const bool again = status == OSFILE_FILE_NOT_FOUND || status == OSFILE_BAD_LOGICAL ||
                     status == OSFILE_NO_PATH || refused;
  if (at_end || again) finish_trace(s);
  if (again) reset(s);
  return status;
}

void OSFILE_stream_end(long* context) {
  Stream* s = stream_of(context);
  if (s == nullptr) return;
  finish_trace(s);
  reset(s);
  free(s->fspec);
  s->~Stream();
  free(s);
  *context = 0;
}

size_t OSFILE_stream_skipped(long context, void (*each)(const char* dir, int error, void* data),
                             void* data) {
  Stream* s = reinterpret_cast<Stream*>(context);
  if (s == nullptr) return 0;
  size_t handed = 0;
  for (; s->skipped_handed < s->skipped.size(); ++s->skipped_handed, ++handed) {
    const auto& d = s->skipped[s->skipped_handed];
    each(d.first.c_str(), d.second, data);
  }
  return handed;
}

bool osfile_internal::stream_between_candidates(long context) {
  const Stream* s = reinterpret_cast<const Stream*>(context);
  // index is the match handed out last, -1 before the first (in size_t,
  // plus one, 0), as the hand-out counts it.
  return s->engine.list != nullptr &&
         static_cast<size_t>(s->cursor.index) + 1 >= s->cursor.globbuf->gl_pathc;
}

const osfile_internal::Skipped& osfile_internal::stream_skipped(long context) {
  return reinterpret_cast<const Stream*>(context)->skipped;
}

const char* osfile_internal::stream_cause(long context) {
  const Stream* s = reinterpret_cast<const Stream*>(context);
  return s != nullptr ? s->cause.c_str() : "";
}

// ---- Whole search -----------------------------------------------------------

namespace {

// Owns a search handle for the object layer and ends it on every exit.
struct SearchHandle {
  SearchHandle() = default;
  SearchHandle(const SearchHandle&) = delete;
  SearchHandle& operator=(const SearchHandle&) = delete;
  ~SearchHandle() { OSFILE_find_end(&handle); }
  long handle = 0;
};

}  // namespace

int OSFILE_search(const std::string& filespec, std::vector<std::string>& res) {
  SearchHandle search;
  char result[OSFILE_RESULT_SIZE];

  int status = OSFILE_init(filespec.c_str(), &search.handle);
  if (status != OSFILE_NORMAL) {
    osfile_internal::print_whole_search_refused(filespec, status);
    throw std::runtime_error(OSFILE_perror(status));
  }
  // Each match line is built once, in one buffer kept across matches, and
  // written with one call, flushed as a stream end-of-line would.
  const std::string head = osfile_internal::whole_search_match_head(filespec);
  std::string line = head;
  while ((status = OSFILE_find(&search.handle, result)) == OSFILE_NORMAL) {
    res.emplace_back(result);
    line.resize(head.size());
    line.append(res.back()).append(".\n");
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
  }
  // OSFILE_errno names the failure, except at the pass limit, which leaves
  // it as it was.
  const int failure = status == OSFILE_NO_PATH ? OSFILE_NO_PATH : OSFILE_errno;
  if (failure == OSFILE_NO_MORE_FILES || failure == OSFILE_FILE_NOT_FOUND) {
    return static_cast<int>(res.size());
  }
  osfile_internal::print_whole_search_failure(filespec, failure);
  throw std::runtime_error(OSFILE_perror(failure));
}
