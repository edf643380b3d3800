// flist.cpp - the candidate list: a node inserted, a list released.
#include "flist.h"

#include <cstdlib>

#include "guard.h"
#include "osfile_public.h"
#include "tarq_str.h"

using osfile_internal::oom_stop;

// With a null curlist the new node becomes the whole list, and *toplist is overwritten without
// releasing what it held, so that form starts a list. Otherwise the node goes in right after
// curlist and *toplist stays as it was.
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
    // Read first, since the node cannot be read once freed.
    OSFILE_FLIST* next = node->next;
    free(node->fname);
    free(node);
    node = next;
  }
  *toplist = nullptr;
}
