// engine.h - the one search engine under every search: the iterator, the
// streaming search, the whole search, the C and Python searches and
// explain's search reading all run these steps over one record.
//   start     the expansion and the refusal of every candidate;
//   read      glob one candidate (the streaming search), or all of them
//             into the iterator's glob result;
//   hand out  the next match, with the length rule.
// Each step records its facts into the record's trace (null: none) and its
// stop into the record, and prints nothing and stores nothing: the public
// functions report from the stop (report.h).
#ifndef OSFILE_LIBS_ENGINE_H
#define OSFILE_LIBS_ENGINE_H

#include <cstddef>
#include <cstring>

#include "expand.h"
#include "osfile_public.h"
#include "report.h"

namespace osfile_internal {

class DirReader;
class ReadAhead;
class Trace;
struct DirMatches;

// The states of a search context (OSFILE_SEARCH::status).
constexpr int kNotSearched = -2;
constexpr int kMatchesReady = 0;
// Its index before the first match is handed out.
constexpr int kBeforeFirst = -1;

// What the engine reads with: the specification, the candidates and where
// the reading stands, the glob result handed out and what happened.
struct SearchState {
  const char* fspec = nullptr;         // the search's own copy
  OSFILE_FLIST* list = nullptr;        // the candidates once started; owned
  const OSFILE_FLIST* next = nullptr;  // the candidate the next read takes
  OSFILE_SEARCH* cursor = nullptr;     // the glob result and the place in it
  bool sorted = false;                 // each candidate's matches sorted
  size_t matched = 0;                  // by every read so far
  size_t handed_out = 0;
  Trace* trace = nullptr;
  Skipped* skipped = nullptr;     // the directories passed over; null: not kept
  DirReader* reader = nullptr;    // reads what it can in place of glob; null: glob alone
  DirMatches* current = nullptr;  // what the reader read last (with a reader)
  ReadAhead* ahead = nullptr;     // reads ahead for the reader; null: none
  SearchStop stop;                // why the last step failed
  ExpansionStop expansion;        // why the expansion failed (stop.what kExpansion)
};

// Whether a search of sort (OSFILE_SORT_AS_ENV or below, OSFILE_SORT_NONE,
// OSFILE_SORT or above) sorts each candidate's matches: as TARQ_SORT_FILES
// says now, for the first.
bool sorts(int sort);

// Whether a match of length characters fits a result buffer of
// OSFILE_RESULT_SIZE bytes: the one length rule of the hand-out.
inline bool fits_result(size_t length) {
  return length < static_cast<size_t>(OSFILE_RESULT_SIZE);
}

// The stop of a match too long to hand out.
inline SearchStop too_long_stop(const char* match) {
  return {SearchFailure::kMatchTooLong, match, strlen(match)};
}

// The refusal of a search started without a specification (null or
// empty): 1, with *context 0. True when filespec is refused.
inline bool refused_empty(const char* filespec, long* context) {
  if (filespec != nullptr && filespec[0] != '\0') return false;
  *context = 0;
  return true;
}

// A copy of filespec for a new search context, from malloc.
char* spec_copy(const char* filespec);

// The checks of a call before anything is read: 2 for a null result, 1
// for no search; else 0.
inline int check_call(bool has_search, const char* result) {
  if (result == nullptr) return OSFILE_NULL_RESULT;
  return has_search ? OSFILE_NORMAL : OSFILE_EMPTY_FILESPEC;
}

// A fresh context over matches, for a search of fspec (OSFILE_init's
// state: not yet searched, before the first match, glob not called).
OSFILE_SEARCH context_over(char* fspec, glob_t* matches);

// start: expands e->fspec into e->list and accepts it. 0, the expansion's
// status, or 4 for a refused candidate. The list stays, for the report,
// until the caller releases it.
int start(SearchState* e);
// The second half of start, for a list expanded already (e->list): every
// candidate is checked before any is read. 0 or 4.
int accept(SearchState* e);

// read one: globs the next candidate into the cursor's glob result, in
// place of the one before, or has the reader read it (where it reads that
// candidate; the result is then the reader's, not glob's to free). 0 (its
// matches are ready, maybe none) or 4 (its reading failed; nothing is
// held, and the next read takes the one after it).
int read_one(SearchState* e);
// read all: globs every candidate into the cursor's glob result, in order
// (the iterator's first call). 0, 6 when nothing matched, or 4.
int read_all(SearchState* e);

// hand out, on the cursor alone: the next match of its glob result into
// result (OSFILE_RESULT_SIZE bytes). 0; 5 when the result is used up; 4
// for a match that does not fit (*too_long is it; the next call hands out
// the one after it). Inline: it runs once a match.
inline int hand_out(OSFILE_SEARCH* search, char* result, const char** too_long) {
  // How many matches ahead of the one handed out the next is fetched.
  constexpr size_t kPrefetchAhead = 8;
  result[0] = '\0';
  // index starts at -1; in size_t the first next is 0.
  const size_t next = static_cast<size_t>(search->index) + 1;
  if (next >= search->globbuf->gl_pathc) {
    // Stays at the end however often it is called again.
    search->index = static_cast<int>(search->globbuf->gl_pathc);
    return OSFILE_NO_MORE_FILES;
  }
  search->index = static_cast<int>(next);
  // Sorted matches lie scattered in memory, and each call touches one:
  // fetch the one a few calls ahead now, so that it is in the cache when
  // its turn comes. (A hint only: it reads nothing and cannot fault.)
  if (next + kPrefetchAhead < search->globbuf->gl_pathc) {
    __builtin_prefetch(search->globbuf->gl_pathv[next + kPrefetchAhead]);
  }
  const char* match = search->globbuf->gl_pathv[next];
  const size_t length = strlen(match);
  if (!fits_result(length)) {
    *too_long = match;
    return OSFILE_SEARCH_ERROR;
  }
  memcpy(result, match, length + 1);
  return OSFILE_NORMAL;
}

// The match of a plain pattern (OSFILE_glob and its C and Python twins):
// e->list holds the pattern alone, not expanded. Refuses it as start does,
// or globs it whole into the cursor's glob result. 0 (its matches are
// ready, maybe none) or 4 (e->stop says why; for kGlobFailed its measure
// is glob's status).
int match_pattern(SearchState* e);

// The stop of a match too long to hand out, recorded into the trace.
int match_too_long(SearchState* e, const char* match);

// hand out, for the engine: as above, the count kept and the stop
// recorded.
inline int hand_out(SearchState* e, char* result) {
  const char* too_long = nullptr;
  const int status = hand_out(e->cursor, result, &too_long);
  if (status == OSFILE_NORMAL) {
    ++e->handed_out;
  } else if (status == OSFILE_SEARCH_ERROR) {
    return match_too_long(e, too_long);
  }
  return status;
}

// The streaming sequence: hands out the next match, reading the next
// candidate whenever the one before is used up. 0; 4 as read_one or
// hand_out; 6 when every candidate is read and nothing matched; 5 after
// the last match.
int next_streamed(SearchState* e, char* result);

// The trace's closing line that counts the matches handed out: where no
// failure has closed the block already, or, with always, in any case.
void close_count(SearchState* e, bool always);

// The trace's closing line for a search that read every candidate (the
// iterator's first call): its first match's refusal where that does not
// fit, else the number of matches the hand-out will give.
void close_read_all(SearchState* e);

// Frees what glob put into the cursor's glob result, if glob was called
// on it, and empties it; and the same with the cursor set back to before
// its first match.
void free_glob_result(OSFILE_SEARCH* cursor);
void release_matches(OSFILE_SEARCH* cursor);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_ENGINE_H
