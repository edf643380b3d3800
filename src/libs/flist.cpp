// flist.cpp - the candidate list: a node inserted, a list released, its
// length.
#include "flist.h"

#include <cstdlib>

#include "guard.h"
#include "osfile_public.h"
#include "tarq_str.h"

using osfile_internal::oom_stop;

void OSFILE_insert_flist(OSFILE_FLIST** toplist, OSFILE_FLIST* curlist, const char* filename) {
  OSFILE_FLIST* node = static_cast<OSFILE_FLIST*>(malloc(sizeof *node));
  if (node == nullptr) oom_stop();
  node->fname = nullptr;
  STR_alloc_lcopy(&node->fname, filename);
  if (node->fname == nullptr) oom_stop();
  if (curlist == nullptr) {
    node->next = nullptr;
    *toplist = node;
  } else {
    node->next = curlist->next;
    curlist->next = node;
  }
}

void OSFILE_free_flist(OSFILE_FLIST** toplist) {
  OSFILE_FLIST* node = *toplist;
  while (node != nullptr) {
    OSFILE_FLIST* next = node->next;
    free(node->fname);
    free(node);
    node = next;
  }
  *toplist = nullptr;
}

namespace osfile_internal {

size_t list_length(const OSFILE_FLIST* node) {
  size_t n = 0;
  for (; node != nullptr; node = node->next) ++n;
  return n;
}

OSFILE_FLIST* list_of(const char* text) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, text);
  return list;
}

}  // namespace osfile_internal
