// resolve.h - the steps of expansion, stretch resolution and search in the
// one form that the public functions, explain and the quiet expansion all
// run: each records into a trace (null: none) and prints its reports, and
// stores its status in OSFILE_errno, only when loud.
#ifndef OSFILE_LIBS_RESOLVE_H
#define OSFILE_LIBS_RESOLVE_H

#include <cstdio>

#include "osfile_public.h"
#include "trace.h"

namespace osfile_internal {

// Expands the list in place; the status of OSFILE_expand_logicals.
int expand(OSFILE_FLIST** toplist, Trace* trace, bool loud);

// The candidate OSFILE_stretch_file chooses: the first that stat() finds,
// or null. The trace gets the state of each candidate looked at, or of
// every candidate with all_states.
const OSFILE_FLIST* first_existing(const OSFILE_FLIST* list, Trace* trace, bool all_states);

// Where a search stopped, for its closing line: what failed, on which
// pattern or match (valid while the list and the search are).
struct SearchStop {
  SearchFailure what;
  const char* path;
};

// The first call's search over an expanded list: globs every candidate
// into the search's result. Returns 0, 6 (nothing matched) or 4 (*stop
// says why).
int search_candidates(OSFILE_SEARCH* search, const OSFILE_FLIST* list, Trace* trace, bool loud,
                      SearchStop* stop);

// Hands out the next match into result (OSFILE_RESULT_SIZE bytes): 0, 5
// after the last, or 4 for a match that does not fit (*too_long is it).
int search_next(OSFILE_SEARCH* search, char* result, bool loud, const char** too_long);

// The stretch functions' one step each, run loud (the public functions)
// or quiet (the C interface): expand spec into *list (the caller's to
// release in every case) and choose. Return 0 with *chosen pointing into
// the list, OSFILE_FILE_NOT_FOUND when no candidate exists (file) or none
// opens (open: errno from the last try), or the expansion's status.
int stretch_name(const char* spec, Trace* trace, bool loud, OSFILE_FLIST** list,
                 const OSFILE_FLIST** chosen);
int stretch_file(const char* spec, Trace* trace, bool loud, OSFILE_FLIST** list,
                 const OSFILE_FLIST** chosen);
int stretch_open(const char* spec, const char* mode, Trace* trace, bool loud, OSFILE_FLIST** list,
                 const char** chosen, FILE** stream);

// The streaming search, as OSFILE_stream_init starts it; a quiet one prints
// nothing and leaves OSFILE_errno alone in every later call, and is traced
// as "OSFILEC_search_next". OSFILE_stream_find and OSFILE_stream_end serve
// both.
// sort: -1 as TARQ_SORT_FILES says at the first call, 0 unsorted, 1 sorted.
int stream_init(const char* filespec, long* context, bool loud, int sort = -1);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_RESOLVE_H
