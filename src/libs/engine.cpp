// engine.cpp - the search engine's steps (engine.h) and the lock that every
// search's glob call takes.
#include "engine.h"

#include <glob.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "dir_reader.h"
#include "flist.h"
#include "glob_call.h"
#include "guard.h"
#include "osfile_public.h"
#include "read_ahead.h"
#include "report.h"
#include "tarq_str.h"
#include "trace.h"

// Runs a search over the candidates that a specification expands to. start expands and accept
// checks the list, and one of them must succeed before any reading. Then read_all gathers the
// matches of the whole list into one glob result, or next_streamed reads candidate by candidate as
// the caller asks for matches. Both work through the Engine's list, cursor and counts, and
// glob_called records whether the cursor's buffer is glob's to free.
pthread_mutex_t glob_lock = PTHREAD_MUTEX_INITIALIZER;

namespace osfile_internal {

namespace {

int glob_flags(const SearchState& e) {
  return e.sorted ? 0 : GLOB_NOSORT;
}

// A step that failed: its stop, and the closing line that says why.
int stopped(SearchState* e, SearchStop stop) {
  e->stop = stop;
  if (e->trace != nullptr) e->trace->close_error(search_cause(stop));
  return OSFILE_SEARCH_ERROR;
}

}  // namespace

bool sorts(int sort) {
  return sort < 0 ? getenv("TARQ_SORT_FILES") != nullptr : sort > 0;
}

OSFILE_SEARCH context_over(char* fspec, glob_t* matches) {
  return {fspec, matches, kNotSearched, kBeforeFirst, 0};
}

char* spec_copy(const char* filespec) {
  char* copy = nullptr;
  STR_alloc_lcopy(&copy, filespec);
  if (copy == nullptr) oom_stop();
  return copy;
}

void free_glob_result(OSFILE_SEARCH* cursor) {
  if (cursor->glob_called) globfree(cursor->globbuf);
  memset(cursor->globbuf, 0, sizeof *cursor->globbuf);
  cursor->glob_called = 0;
}

void release_matches(OSFILE_SEARCH* cursor) {
  free_glob_result(cursor);
  cursor->index = kBeforeFirst;
}

int start(SearchState* e) {
  e->list = list_of(e->fspec);
  const int status = expand(&e->list, e->trace, &e->expansion);
  if (status != OSFILE_NORMAL) {
    e->stop = {SearchFailure::kExpansion, nullptr, 0};
    if (e->trace != nullptr) e->trace->close_expansion_error();
    return status;
  }
  return accept(e);
}

int accept(SearchState* e) {
  for (const OSFILE_FLIST* node = e->list; node != nullptr; node = node->next) {
    size_t measure = 0;
    const Refusal refusal = refusal_of(node->fname, &measure);
    if (refusal == Refusal::kNone) continue;
    const int status = stopped(e, refused_stop(refusal, node->fname, measure));
    // The stop's path is the refused candidate's: kept for the report
    // until the list goes, which the caller does once it has reported.
    return status;
  }
  e->next = e->list;
  e->matched = 0;
  e->handed_out = 0;
  return OSFILE_NORMAL;
}

int read_one(SearchState* e) {
  release_matches(e->cursor);
  const OSFILE_FLIST* node = e->next;
  e->next = node->next;
  glob_t* matches = e->cursor->globbuf;
  int rc;
  if (e->reader != nullptr && DirReader::reads(node->fname)) {
    // glob_called stays 0: the matches are the reader's. What it could
    // not read is recorded here, in candidate order, whoever read it.
    rc = guarded([&] {
      if (e->ahead != nullptr) {
        e->ahead->take(node, e->reader, e->current);
      } else {
        e->reader->read(node->fname, e->sorted, e->current);
      }
      e->current->record(e->trace, node, e->skipped);
      if (e->current->status == 0) e->current->into(matches);
      return e->current->status;
    });
  } else {
    e->cursor->glob_called = 1;
    rc = glob_locked(&glob_lock, node->fname, glob_flags(*e), matches, e->trace, node, e->skipped);
  }
  if (rc != 0 && rc != GLOB_NOMATCH) {
    release_matches(e->cursor);
    return stopped(e, {SearchFailure::kGlobFailed, node->fname, static_cast<size_t>(rc)});
  }
  if (e->trace != nullptr) e->trace->matches(node, matches->gl_pathc);
  e->matched += matches->gl_pathc;
  return OSFILE_NORMAL;
}

int read_all(SearchState* e) {
  OSFILE_SEARCH* search = e->cursor;
  // Whatever an earlier failed attempt left is released first.
  free_glob_result(search);
  for (const OSFILE_FLIST* node = e->list; node != nullptr; node = node->next) {
    const int flags = search->glob_called ? (glob_flags(*e) | GLOB_APPEND) : glob_flags(*e);
    search->glob_called = 1;
    const size_t before = search->globbuf->gl_pathc;
    const int rc =
        glob_locked(&glob_lock, node->fname, flags, search->globbuf, e->trace, node, e->skipped);
    if (rc != 0 && rc != GLOB_NOMATCH) {
      return stopped(e, {SearchFailure::kGlobFailed, node->fname, static_cast<size_t>(rc)});
    }
    if (e->trace != nullptr) e->trace->matches(node, search->globbuf->gl_pathc - before);
  }
  e->next = nullptr;
  e->matched = search->globbuf->gl_pathc;
  if (e->matched == 0) return OSFILE_FILE_NOT_FOUND;
  search->status = kMatchesReady;
  return OSFILE_NORMAL;
}

int match_pattern(SearchState* e) {
  const int status = accept(e);
  return status == OSFILE_NORMAL ? read_one(e) : status;
}

int match_too_long(SearchState* e, const char* match) {
  return stopped(e, too_long_stop(match));
}

int next_streamed(SearchState* e, char* result) {
  for (;;) {
    const int status = hand_out(e, result);
    if (status != OSFILE_NO_MORE_FILES) return status;
    if (e->next == nullptr) break;
    const int read = read_one(e);
    if (read != OSFILE_NORMAL) return read;
  }
  return e->matched == 0 ? OSFILE_FILE_NOT_FOUND : OSFILE_NO_MORE_FILES;
}

void close_count(SearchState* e, bool always) {
  if (e->trace != nullptr && (always || !e->trace->closed())) {
    e->trace->close_matches(e->handed_out);
  }
}

void close_read_all(SearchState* e) {
  if (e->trace == nullptr) return;
  // The block is the first call's: it fails where the first match does
  // not fit, and else hands out that one and, over later calls, every
  // other that fits (one that does not fails its own later call alone).
  const glob_t* matches = e->cursor->globbuf;
  if (matches->gl_pathc > 0 && !fits_result(strlen(matches->gl_pathv[0]))) {
    e->trace->close_error(search_cause(too_long_stop(matches->gl_pathv[0])));
    return;
  }
  size_t fit = 0;
  for (size_t i = 0; i < matches->gl_pathc; ++i) {
    if (fits_result(strlen(matches->gl_pathv[i]))) ++fit;
  }
  e->trace->close_matches(fit);
}

}  // namespace osfile_internal
