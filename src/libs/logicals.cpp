// logicals.cpp - OSFILE_check_logical: whether a name works as a logical
// here, judged by the real expansion of "NAME:", with its line and cause
// as explain shows them.
#include "logicals.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "expand.h"
#include "flist.h"
#include "guard.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "report.h"
#include "trace.h"

// Verdict 0 means some candidate is a directory, 1 that "NAME:" expands but none is, and 2 that it
// does not expand. found, cut and check are written unconditionally and must not be null, while
// line and cause may be null or have size 0.
int osfile_internal::check_logical(const char* name, char* line, size_t line_size, char* cause,
                                   size_t cause_size, OSFILE_LOGICAL_CHECK* check, int* found,
                                   bool* cut) {
  const int saved = OSFILE_errno;
  *found = OSFILE_NORMAL;
  *cut = false;
  *check = OSFILE_LOGICAL_CHECK{0, 0, 0};
  const int result = osfile_internal::guarded([&] {
    osfile_internal::Trace trace("");
    std::string text;
    // These starting values are the answer for a name holding ':', which skips the expansion below
    // and leaves both counts at 0.
    int status = OSFILE_BAD_LOGICAL;
    int verdict = 2;
    if (strchr(name, ':') == nullptr) {
      OSFILE_FLIST* list = osfile_internal::list_of((std::string(name) + ":").c_str());
      osfile_internal::ExpansionStop stop;
      status = osfile_internal::expand(&list, &trace, &stop);
      if (status == OSFILE_NORMAL) {
        for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
          struct stat st;
          ++check->directories;
          // stat follows symbolic links, so a link to a directory counts. With two candidates of
          // which one is a directory, directories is 2, existing is 1 and the verdict is 0.
          if (stat(node->fname, &st) == 0 && S_ISDIR(st.st_mode)) ++check->existing;
        }
        verdict = check->existing > 0 ? 0 : 1;
      }
      OSFILE_free_flist(&list);
      text = trace.first_logical_line();
    }
    // This is the full length even when the copy below is cut, so a caller can compare it with
    // line_size.
    check->line_length = text.size();
    if (line != nullptr && line_size > 0) snprintf(line, line_size, "%s", text.c_str());
    if (status != OSFILE_NORMAL && cause != nullptr && cause_size > 0) {
      // No expansion ran for a name with a colon, so the trace has no cause to give and one is
      // made here.
      osfile_internal::ExpansionCause held_colon;
      held_colon.kind = osfile_internal::CauseKind::kNameHoldsColon;
      const std::string why = osfile_internal::expansion_cause(
          strchr(name, ':') != nullptr ? held_colon : trace.cause_record());
      snprintf(cause, cause_size, "%s", why.c_str());
      *cut = why.size() >= cause_size;
    } else if (cause != nullptr && cause_size > 0) {
      cause[0] = '\0';
    }
    *found = status;
    return verdict;
  });
  OSFILE_errno = saved;
  return result;
}

int osfile_internal::logical_works(const char* name) {
  if (strchr(name, ':') != nullptr) return 2;
  return guarded([&] {
    OSFILE_FLIST* list = list_of((std::string(name) + ":").c_str());
    // Each candidate is looked at as the expansion writes it, until one
    // is a directory (one is enough); the expansion still runs to its end,
    // as only its status says whether "NAME:" expands at all.
    bool found = false;
    // Each call overwrites found, so a true value lasts only because returning false ends the
    // calls.
    const CandidateSink sink{[](void* data, const char* text, size_t) {
                               struct stat st;
                               *static_cast<bool*>(data) =
                                   stat(text, &st) == 0 && S_ISDIR(st.st_mode);
                               return !*static_cast<bool*>(data);
                             },
                             &found};
    const int status = expand_into(&list, sink);
    OSFILE_free_flist(&list);
    // A failed expansion outranks a directory already found.
    return status != OSFILE_NORMAL ? 2 : found ? 0 : 1;
  });
}

int OSFILE_logical_works(const char* name) {
  // logical_works leaves OSFILE_errno to its caller, unlike check_logical, which restores it
  // itself.
  const int saved = OSFILE_errno;
  const int verdict = osfile_internal::logical_works(name);
  OSFILE_errno = saved;
  return verdict;
}

int OSFILE_check_logical(const char* name, char* line, size_t line_size, char* cause,
                         size_t cause_size, OSFILE_LOGICAL_CHECK* check) {
  int found;
  bool cut;
  return osfile_internal::check_logical(name, line, line_size, cause, cause_size, check, &found,
                                        &cut);
}
