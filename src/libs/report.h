// report.h - the library's one voice: where a search stopped, and every
// line made from an expansion's or a search's stop record (the ERROR lines
// on standard output, the trace's closing cause, the causes handed to the
// C interface), each text written once, here.
#ifndef OSFILE_LIBS_REPORT_H
#define OSFILE_LIBS_REPORT_H

#include <cstddef>
#include <string>

#include "expand.h"
#include "glob_seam.h"
#include "osfile_public.h"

namespace osfile_internal {

// Why a search stopped.
enum class SearchFailure {
  kNone,
  kExpansion,       // its expansion failed (the expansion's own stop says why)
  kPatternTooLong,  // a candidate refused before any glob: path, its length
  kPatternTooDeep,  //   ... path, its levels
  kGlobFailed,      // path, the candidate whose glob failed
  kMatchTooLong,    // path, the match too long to hand out; its length
};

// A search's stop record: what stopped it, on which pattern or match
// (valid while the search holds it) and the figure measured there.
struct SearchStop {
  SearchFailure what = SearchFailure::kNone;
  const char* path = nullptr;
  size_t measure = 0;
};

// The stop for a candidate refused before any glob.
SearchStop refused_stop(Refusal refusal, const char* pattern, size_t measure);

// "(N characters; at most LIMIT)", the figures of a limit.
std::string limit_text(size_t length, int limit);

// Prints the lines of a failed expansion (status 3 or 11) on standard
// output; list is the list as the expansion left it.
void print_expansion_stop(int status, const ExpansionStop& stop, const OSFILE_FLIST* list);

// Prints the search's "ERROR: OSFILE_find: ..." line for stop.
void print_search_stop(const SearchStop& stop);

// The cause of a search stop in plain words, names escaped, as explain and
// the trace give it after "error: " (not for kExpansion, whose cause is the
// expansion's).
std::string search_cause(const SearchStop& stop);

// A stretch function's line when it yields nothing: "ERROR: CALL: Logical
// translation failed", " for SPEC" when spec is given.
void print_stretch_failure(const char* call, const char* spec);

// OSFILE_glob's exception texts: a refused pattern, a glob that failed.
std::string glob_refusal_text(Refusal refusal, size_t measure);
std::string glob_failure_text(const std::string& pattern, int status);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_REPORT_H
