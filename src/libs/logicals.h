// logicals.h - the check of a logical with the status of what it found,
// for the C interface.
#ifndef OSFILE_LIBS_LOGICALS_H
#define OSFILE_LIBS_LOGICALS_H

#include <cstddef>

#include "osfile_trace.h"

namespace osfile_internal {

// OSFILE_check_logical's work and verdict; *found is the status of the
// expansion of "NAME:" (3 for a name holding ':'), *cut whether the cause
// was cut to fit cause_size.
int check_logical(const char* name, char* line, size_t line_size, char* cause, size_t cause_size,
                  OSFILE_LOGICAL_CHECK* check, int* found, bool* cut);

// OSFILE_logical_works's verdict.
int logical_works(const char* name);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_LOGICALS_H
