// expand.h - logical expansion as the library's callers run it: the steps
// over a candidate list, quiet or reported, and the record of where and
// why an expansion stopped.
#ifndef OSFILE_LIBS_EXPAND_H
#define OSFILE_LIBS_EXPAND_H

#include <cstddef>

#include "osfile_public.h"
#include "stops.h"

namespace osfile_internal {

class Trace;

// Takes, one by one, the candidates an expansion writes that hold no
// logical, in place of the list, for a caller that needs each candidate
// once and not the list (a verdict, the distinct directories): take gets
// the text and its length, valid for the call only, and returns whether
// it wants more. A null take wants none: the expansion only counts them.
struct CandidateSink {
  bool (*take)(void* data, const char* text, size_t length);
  void* data;
};

// Expands the list in place, recording into trace (null: none); the status
// of OSFILE_expand_logicals (0, 3 or 11), *stop saying why it failed.
// Prints nothing and stores nothing.
int expand(OSFILE_FLIST** toplist, Trace* trace, ExpansionStop* stop);

// The same expansion, untraced, with every candidate it writes that holds
// no logical given to sink as it is written (until take wants no more),
// and kept out of the list
// (bar the first of each step's, which takes over its node's text): the
// same passes, counts, limits and status, at the cost of the candidates
// that may still hold a logical. (Candidates the list held without a
// logical from the start are not given.)
int expand_into(OSFILE_FLIST** toplist, const CandidateSink& sink);

// The same, as the package's public functions run it: a failure prints the
// expansion's lines and stores 3 in OSFILE_errno (11 is never stored).
int expand_reported(OSFILE_FLIST** toplist, Trace* trace);

// OSFILE_expand_quietly's work, traced under call: the cause of a failure
// into cause (size bytes, cut to fit; untouched when size is 0).
int expand_quietly(const char* call, OSFILE_FLIST** toplist, char* cause, size_t size);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_EXPAND_H
