// osfile_stream.cpp - the streaming search: the search iterator's matches,
// order and lines, but each candidate globbed only when the matches of the
// one before it are used up, so the first match comes after the first
// directory is read rather than after all of them. Loud for the public
// functions, quiet for the C interface's search handle.
#include <glob.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "glob_seam.h"
#include "oom.h"
#include "osfile_public.h"
#include "resolve.h"
#include "tarq_str.h"
#include "trace.h"

namespace {

using osfile_internal::oom_stop;

// A streaming search. The caller's handle holds its address.
struct Stream {
  char* fspec;               // the search's own copy of the specification
  OSFILE_FLIST* list;        // the candidates, once expanded; null before
  const OSFILE_FLIST* next;  // the candidate to glob next
  glob_t matches;            // the current candidate's
  bool globbed;              // matches holds a glob result to release
  OSFILE_SEARCH cursor;      // hands matches out as the iterator does
  size_t matched;            // over the whole search
  bool sorted;               // TARQ_SORT_FILES, read on the first call
  bool loud;                 // prints its lines and stores OSFILE_errno
  int sort;                  // -1 as TARQ_SORT_FILES says, else 0 or 1
};

Stream* stream_of(const long* context) {
  return context != nullptr ? reinterpret_cast<Stream*>(*context) : nullptr;
}

void release_matches(Stream* s) {
  if (s->globbed) globfree(&s->matches);
  memset(&s->matches, 0, sizeof s->matches);
  s->globbed = false;
  s->cursor = {s->fspec, &s->matches, 0, -1, 0};
}

// Back to not yet searched, as a failed first call of the iterator leaves
// its search: the next call starts again from the specification.
void reset(Stream* s) {
  release_matches(s);
  OSFILE_free_flist(&s->list);
  s->next = nullptr;
  s->matched = 0;
}

// The first call's work: expands the specification and checks every
// candidate, as OSFILE_find does, with its lines. Returns 0 or its status.
int start(Stream* s) {
  osfile_internal::TraceScope scope(s->loud ? "OSFILE_stream_find" : "OSFILEC_search_next");
  osfile_internal::Trace* trace = scope.get();
  OSFILE_insert_flist(&s->list, nullptr, s->fspec);
  const int status = osfile_internal::expand(&s->list, trace, s->loud);
  if (status != OSFILE_NORMAL) {
    if (s->loud) puts("ERROR: OSFILE_find: Logical expansion failed");
    if (trace != nullptr) trace->close_expansion_error();
    OSFILE_free_flist(&s->list);
    return status;
  }
  size_t count = 0;
  for (const OSFILE_FLIST* node = s->list; node != nullptr; node = node->next) {
    ++count;
    size_t measure = 0;
    const osfile_internal::Refusal refusal = osfile_internal::refusal_of(node->fname, &measure);
    if (refusal == osfile_internal::Refusal::kNone) continue;
    const bool deep = refusal == osfile_internal::Refusal::kTooDeep;
    if (s->loud) {
      printf(deep ? "ERROR: OSFILE_find: Pattern too deep for the search stack: %s\n"
                  : "ERROR: OSFILE_find: Pattern too long for the result buffer: %s\n",
             node->fname);
      OSFILE_errno = OSFILE_SEARCH_ERROR;
    }
    if (trace != nullptr) {
      trace->close_search_error(deep ? osfile_internal::SearchFailure::kPatternTooDeep
                                     : osfile_internal::SearchFailure::kPatternTooLong,
                                node->fname);
    }
    OSFILE_free_flist(&s->list);
    return OSFILE_SEARCH_ERROR;
  }
  if (trace != nullptr) trace->close_candidates(count);
  s->next = s->list;
  s->sorted = s->sort < 0 ? getenv("TARQ_SORT_FILES") != nullptr : s->sort > 0;
  return OSFILE_NORMAL;
}

// Globs the next candidate into s->matches. Returns 0, or 4 when its glob
// failed (the search goes on with the candidate after it).
int glob_next(Stream* s) {
  release_matches(s);
  const OSFILE_FLIST* node = s->next;
  s->next = node->next;
  s->globbed = true;
  const int rc = osfile_internal::glob_locked(&glob_lock, node->fname, s->sorted ? 0 : GLOB_NOSORT,
                                              &s->matches, nullptr, node);
  if (rc == 0 || rc == GLOB_NOMATCH) {
    s->matched += s->matches.gl_pathc;
    return OSFILE_NORMAL;
  }
  if (s->loud) {
    printf("ERROR: OSFILE_find: File match (glob) failed on %s\n", node->fname);
    OSFILE_errno = OSFILE_SEARCH_ERROR;
  }
  release_matches(s);
  return OSFILE_SEARCH_ERROR;
}

}  // namespace

int osfile_internal::stream_init(const char* filespec, long* context, bool loud, int sort) {
  if (filespec == nullptr || filespec[0] == '\0') {
    *context = 0;
    if (loud) OSFILE_errno = OSFILE_EMPTY_FILESPEC;
    return OSFILE_EMPTY_FILESPEC;
  }
  Stream* s = static_cast<Stream*>(calloc(1, sizeof *s));
  if (s == nullptr) oom_stop();
  STR_alloc_lcopy(&s->fspec, filespec);
  if (s->fspec == nullptr) oom_stop();
  s->loud = loud;
  s->sort = sort;
  release_matches(s);  // an empty cursor
  *context = reinterpret_cast<long>(s);
  return OSFILE_NORMAL;
}

int OSFILE_stream_init(const char* filespec, long* context) {
  return osfile_internal::stream_init(filespec, context, true);
}

int OSFILE_stream_find(long* context, char* result) {
  Stream* s = stream_of(context);
  if (result == nullptr) {
    if (s == nullptr || s->loud) OSFILE_errno = OSFILE_NULL_RESULT;
    return OSFILE_NULL_RESULT;
  }
  result[0] = '\0';
  if (s == nullptr) {
    OSFILE_errno = OSFILE_EMPTY_FILESPEC;
    return OSFILE_EMPTY_FILESPEC;
  }
  if (s->list == nullptr) {
    const int status = start(s);
    if (status != OSFILE_NORMAL) return status;
  }
  for (;;) {
    // The iterator's own hand-out: the same measure of each match, the
    // same line for one too long, the same prefetch.
    const char* too_long = nullptr;
    const int status = osfile_internal::search_next(&s->cursor, result, s->loud, &too_long);
    if (status != OSFILE_NO_MORE_FILES) return status;
    if (s->next == nullptr) break;
    const int globbed = glob_next(s);
    if (globbed != OSFILE_NORMAL) return globbed;
  }
  if (s->matched == 0) {
    // Nothing matched: as the iterator, and the next call searches anew.
    reset(s);
    if (s->loud) OSFILE_errno = OSFILE_FILE_NOT_FOUND;
    return OSFILE_FILE_NOT_FOUND;
  }
  if (s->loud) OSFILE_errno = OSFILE_NO_MORE_FILES;
  return OSFILE_NO_MORE_FILES;
}

void OSFILE_stream_end(long* context) {
  Stream* s = stream_of(context);
  if (s == nullptr) return;
  reset(s);
  free(s->fspec);
  free(s);
  *context = 0;
}
