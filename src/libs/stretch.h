// stretch.h - stretch resolution as the library's callers run it: one
// expansion of a specification, then its first candidate, the first that
// exists or the first that opens; quiet steps that the public functions,
// the quiet stretch, the C interface and explain all run.
#ifndef OSFILE_LIBS_STRETCH_H
#define OSFILE_LIBS_STRETCH_H

#include <cstdio>

#include "osfile_public.h"
#include "stops.h"

namespace osfile_internal {

class Trace;

// The candidate OSFILE_stretch_file chooses: the first that stat() finds,
// or null. The trace gets the state of each candidate looked at, or of
// every candidate with all_states.
const OSFILE_FLIST* first_existing(const OSFILE_FLIST* list, Trace* trace, bool all_states);

// The steps: expand spec into *list (the caller's to release in every
// case), choose, and close the trace (null: none) with the choice. Return
// 0 with *chosen pointing into the list, OSFILE_FILE_NOT_FOUND when no
// candidate exists (file) or none opens (open: errno from the last try),
// or the expansion's status with *stop saying why. Print nothing, store
// nothing.
int stretch_name(const char* spec, Trace* trace, OSFILE_FLIST** list, const OSFILE_FLIST** chosen,
                 ExpansionStop* stop);
int stretch_file(const char* spec, Trace* trace, OSFILE_FLIST** list, const OSFILE_FLIST** chosen,
                 ExpansionStop* stop);
// stretch_open: when none opens, errno is the most telling try's (the
// first that was denied, else the last) and *tried (when not null) that
// candidate.
int stretch_open(const char* spec, const char* mode, Trace* trace, OSFILE_FLIST** list,
                 const char** chosen, FILE** stream, ExpansionStop* stop,
                 const char** tried = nullptr);

using StretchStep = int (*)(const char*, Trace*, OSFILE_FLIST**, const OSFILE_FLIST**,
                            ExpansionStop*);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_STRETCH_H
