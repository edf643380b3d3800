// explain.cpp - OSFILE_explain and OSFILE_explain_failure: the real
// expansion, stretch and search steps run quietly into a trace, which is
// written to the caller's stream, or whose cause is handed back.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "explain.h"

#include "dir_reader.h"
#include "engine.h"
#include "flist.h"
#include "glob_call.h"
#include "guard.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "stretch.h"
#include "trace.h"

namespace {

using osfile_internal::CauseKind;
using osfile_internal::ExpansionCause;
using osfile_internal::ExpansionStop;
using osfile_internal::guarded;
using osfile_internal::list_of;
using osfile_internal::SearchState;
using osfile_internal::Trace;

bool any_wildcard(const OSFILE_FLIST* list) {
  for (; list != nullptr; list = list->next) {
    if (osfile_internal::has_wildcard(list->fname)) return true;
  }
  return false;
}

// The search reading of an expanded list (taken over and released): the
// streaming search that osfile search runs, up to its end or its first
// failure, the matches counted. Returns the closing status: 0 something
// was handed out, 1 nothing was, 2 the search failed.
int search_reading(OSFILE_FLIST** list, char* spec, Trace* trace, int* found) {
  glob_t matches{};
  OSFILE_SEARCH cursor = osfile_internal::context_over(spec, &matches);
  osfile_internal::DirReader reader;
  osfile_internal::DirMatches current;
  SearchState e;
  e.fspec = spec;
  e.cursor = &cursor;
  e.reader = &reader;
  e.current = &current;
  e.trace = trace;
  e.sorted = osfile_internal::sorts(OSFILE_SORT_AS_ENV);
  e.list = *list;
  *list = nullptr;
  int status = osfile_internal::accept(&e);
  char result[OSFILE_RESULT_SIZE];
  while (status == OSFILE_NORMAL) status = osfile_internal::next_streamed(&e, result);
  // The block holds its name and file lines already: a count unless the
  // search failed, whose own line closed it.
  osfile_internal::close_count(&e, status != OSFILE_SEARCH_ERROR);
  osfile_internal::release_matches(&cursor);
  OSFILE_free_flist(&e.list);
  if (status == OSFILE_SEARCH_ERROR) {
    *found = OSFILE_SEARCH_ERROR;
    return 2;
  }
  return e.handed_out > 0 ? 0 : 1;
}

// Expands filespec quietly into trace and reads the candidates as the
// stretch functions do and, where one holds a wildcard, as the search
// does; returns the exit status that OSFILE_explain gives, *found the
// status of a failure.
int explain_into(const char* filespec, Trace* trace, int* found) {
  OSFILE_FLIST* list = osfile_internal::list_of(filespec);
  ExpansionStop stop;
  *found = osfile_internal::expand(&list, trace, &stop);
  if (*found != OSFILE_NORMAL) {
    trace->close_expansion_error();
    OSFILE_free_flist(&list);
    return 2;
  }
  const OSFILE_FLIST* existing = osfile_internal::first_existing(list, trace, true);
  trace->close_name(list->fname);
  trace->close_file(existing != nullptr ? existing->fname : nullptr);
  int exit_status = existing != nullptr ? 0 : 1;
  if (any_wildcard(list)) {
    const int reading = search_reading(&list, const_cast<char*>(filespec), trace, found);
    if (reading == 2) {
      exit_status = 2;
    } else if (reading == 0) {
      exit_status = 0;
    }
  }
  OSFILE_free_flist(&list);
  return exit_status;
}

}  // namespace

int osfile_internal::explain(const char* filespec, FILE* stream, int* found) {
  const int saved = OSFILE_errno;
  const int exit_status = guarded([&] {
    Trace trace("");
    const int status = explain_into(filespec, &trace, found);
    trace.write("", [&](const char* p, size_t n) { fwrite(p, 1, n, stream); });
    return status;
  });
  OSFILE_errno = saved;
  return exit_status;
}

int osfile_internal::explain_failure(const char* filespec, char* cause, size_t size, int* found,
                                     bool* cut) {
  const int saved = OSFILE_errno;
  *found = guarded([&] {
    Trace trace("");
    OSFILE_FLIST* list;
    const OSFILE_FLIST* chosen;
    ExpansionStop stop;
    // The stretch's own expansion: its refusal of a text too long to be a
    // path is a cause too.
    const int expanded = osfile_internal::stretch_name(filespec, &trace, &list, &chosen, &stop);
    OSFILE_free_flist(&list);
    trace.cause_into(cause, size);
    *cut = expanded != OSFILE_NORMAL && size > 0 && trace.cause().size() >= size;
    return expanded;
  });
  OSFILE_errno = saved;
  return *found != OSFILE_NORMAL;
}

size_t OSFILE_undefined_logical(const char* filespec, char* name, size_t size) {
  const int saved = OSFILE_errno;
  const std::string undefined = guarded([&] {
    Trace trace("");
    OSFILE_FLIST* list = list_of(filespec);
    ExpansionStop stop;
    expand(&list, &trace, &stop);
    OSFILE_free_flist(&list);
    const ExpansionCause cause = trace.cause_record();
    return cause.kind == CauseKind::kUndefined ? cause.name : std::string();
  });
  OSFILE_errno = saved;
  if (name != nullptr && size > 0) snprintf(name, size, "%s", undefined.c_str());
  return undefined.size();
}

int OSFILE_explain(const char* filespec, FILE* stream) {
  int found;
  return osfile_internal::explain(filespec, stream, &found);
}

int OSFILE_explain_failure(const char* filespec, char* cause, size_t size) {
  int found;
  bool cut;
  return osfile_internal::explain_failure(filespec, cause, size, &found, &cut);
}
