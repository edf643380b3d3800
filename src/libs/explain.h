// explain.h - explain's work with the status of what it found, for the C
// interface, whose last status is a status, never a verdict.
#ifndef OSFILE_LIBS_EXPLAIN_H
#define OSFILE_LIBS_EXPLAIN_H

#include <cstddef>
#include <cstdio>

namespace osfile_internal {

// OSFILE_explain's work and verdict; *found is the status of what it
// found: a failed expansion's 3 or 11, a failed search's 4, else 0.
int explain(const char* filespec, FILE* stream, int* found);

// OSFILE_explain_failure's work and verdict; *found is the expansion's
// status, *cut whether its cause was cut to fit size.
int explain_failure(const char* filespec, char* cause, size_t size, int* found, bool* cut);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_EXPLAIN_H
