// flist.h - what the library's files share of the candidate list beyond
// osfile_public.h.
#ifndef OSFILE_LIBS_FLIST_H
#define OSFILE_LIBS_FLIST_H

#include <cstddef>

#include "osfile_public.h"

namespace osfile_internal {

size_t list_length(const OSFILE_FLIST* node);

// A new list holding only text.
OSFILE_FLIST* list_of(const char* text);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_FLIST_H
