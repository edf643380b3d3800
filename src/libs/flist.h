// flist.h - what the library's files share of the candidate list beyond
// osfile_public.h.
#ifndef OSFILE_LIBS_FLIST_H
#define OSFILE_LIBS_FLIST_H

#include <cstddef>

#include "osfile_public.h"

namespace osfile_internal {

// Inline, as every expansion and stretch counts and makes one.
inline size_t list_length(const OSFILE_FLIST* node) {
  size_t n = 0;
  for (; node != nullptr; node = node->next) ++n;
  return n;
}

// A new list holding only text.
inline OSFILE_FLIST* list_of(const char* text) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, text);
  return list;
}

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_FLIST_H
