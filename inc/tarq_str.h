// tarq_str.h - the suite's string routines that osfile calls. They belong to
// the suite, not to osfile; libtarq_suite provides a stand-in for them.
//
// None of them allocates except STR_alloc_lcopy, and none takes a length:
// each caller sizes its buffers for the result.
#ifndef OSFILE_INC_TARQ_STR_H
#define OSFILE_INC_TARQ_STR_H

#include "osfile_export.h"

// Stores a malloc()ed copy of src in *dest, or a null pointer when memory runs
// out. Returns *dest.
TARQ_SUITE_API char* STR_alloc_lcopy(char** dest, const char* src);

// Writes the lower-case (upper-case) form of in, of the same length, into out.
// out may equal in. Returns out.
TARQ_SUITE_API char* STR_lower_c(char* out, const char* in);
TARQ_SUITE_API char* STR_upper_c(char* out, const char* in);

// Writes into out the text of in with the first occurrence of old replaced by
// rep; later occurrences are kept. Without an occurrence (or with an empty
// old) out receives in unchanged. out may equal in; then it must hold the
// result, and when old and rep have the same length nothing past in's NUL is
// written. Returns out.
TARQ_SUITE_API char* STR_replace_c(const char* in, const char* old, const char* rep, char* out);

#endif  // OSFILE_INC_TARQ_STR_H
