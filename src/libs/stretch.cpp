// stretch.cpp - stretch resolution: the steps that expand a specification
// and choose its first candidate, the first that exists or the first that
// opens, and the functions over them: OSFILE_stretch_name,
// OSFILE_stretch_file, OSFILE_stretch_fopen, the quiet
// OSFILE_stretch_quietly and OSFILE_first_existing.
#include "stretch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "expand.h"
#include "flist.h"
#include "glob_call.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "path_state.h"
#include "report.h"
#include "trace.h"

using osfile_internal::ExpansionStop;
using osfile_internal::Opened;
using osfile_internal::Trace;
using osfile_internal::TraceScope;

namespace {

// Copies text whole into a caller's buffer. Unbounded: the stretch
// functions take no length, and the header gives the size the caller must
// provide, OSFILE_RESULT_SIZE: a specification that does not fit it is
// refused before (expand_one), and an expanded text has at most
// OSFILE_TEXT_MAX characters.
void copy_unbounded(char* out, const char* text) {
  memcpy(out, text, strlen(text) + 1);
}

// A list holding only text, expanded as the stretch functions expand;
// the expansion's status (the closing line traced on a failure). For a
// path (name, file): a text of OSFILE_RESULT_SIZE bytes or more is refused
// before any expansion, 11 with nothing in the list: no path that long
// can be opened, and one with a logical would pass the text limit anyway.
int expand_one(const char* text, OSFILE_FLIST** list, Trace* trace, ExpansionStop* stop,
               bool for_path) {
  const size_t length = for_path ? strlen(text) : 0;
  if (length >= static_cast<size_t>(OSFILE_RESULT_SIZE)) {
    *list = nullptr;
    *stop = ExpansionStop{osfile_internal::Outcome::kPathTooLong, text, {}, length};
    if (trace != nullptr) {
      trace->failed(nullptr, osfile_internal::Outcome::kPathTooLong, length);
      trace->close_expansion_error();
    }
    return OSFILE_NO_PATH;
  }
  *list = osfile_internal::list_of(text);
  const int status = osfile_internal::expand(list, trace, stop);
  if (status != OSFILE_NORMAL && trace != nullptr) trace->close_expansion_error();
  return status;
}

// Whether errno error, from one candidate's try, says more than a later
// candidate's absence: a refusal (a directory on the way not searchable,
// the file not permitted), which a PATH search (execvp) reports over the
// misses after it.
bool denied(int error) {
  return error == EACCES || error == EPERM;
}

// Opens the candidates in order and returns the first stream that opens on
// something other than a directory, or null with errno from the most
// telling try: the first that was denied, else the last; *tried is that
// candidate.
FILE* open_first(const OSFILE_FLIST* list, const char* mode, Trace* trace, const char** chosen,
                 const char** tried) {
  int telling = 0;
  for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
    if (trace != nullptr) trace->state(node, osfile_internal::path_state(node->fname));
    errno = 0;
    FILE* stream = fopen(node->fname, mode);
    int error = errno;
    if (stream != nullptr) {
      // Linux opens a directory for reading, and every read then fails: a
      // directory named like the file must not hide it in a later
      // directory.
      struct stat st;
      if (fstat(fileno(stream), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (trace != nullptr) trace->opened(node, Opened::kOpened, 0);
        *chosen = node->fname;
        return stream;
      }
      fclose(stream);
      error = EISDIR;
      if (trace != nullptr) trace->opened(node, Opened::kSkippedDirectory, EISDIR);
    } else if (trace != nullptr) {
      trace->opened(node, Opened::kFailed, error);
    }
    if (!denied(telling)) {
      telling = error;
      *tried = node->fname;
    }
  }
  errno = telling;
  return nullptr;
}

// The candidate whose lookup says most of why none exists, with that
// errno: the first that failed for a reason other than its absence or a
// refusal (nothing is known of it), else the first that was denied; null
// when every one is simply missing.
const OSFILE_FLIST* telling_lookup(const OSFILE_FLIST* list, int* error) {
  const OSFILE_FLIST* first_denied = nullptr;
  int denied_error = 0;
  for (; list != nullptr; list = list->next) {
    struct stat st;
    if (stat(list->fname, &st) == 0) continue;
    const int e = errno;
    if (denied(e)) {
      if (first_denied == nullptr) {
        first_denied = list;
        denied_error = e;
      }
      continue;
    }
    if (osfile_internal::passed_over(e)) continue;
    *error = e;
    return list;
  }
  if (first_denied != nullptr) *error = denied_error;
  return first_denied;
}

// A public stretch function's report of a failure: the expansion's lines
// and status, then its own line (for spec, where it names one).
void report_failure(int status, const ExpansionStop& stop, const OSFILE_FLIST* list,
                    const char* call, const char* spec) {
  if (status != OSFILE_FILE_NOT_FOUND) {
    osfile_internal::print_expansion_stop(status, stop, list);
    if (status == OSFILE_BAD_LOGICAL) OSFILE_errno = OSFILE_BAD_LOGICAL;
  }
  osfile_internal::print_stretch_failure(call, spec);
}

}  // namespace

const OSFILE_FLIST* osfile_internal::first_existing(const OSFILE_FLIST* list, Trace* trace,
                                                    bool all_states) {
  const OSFILE_FLIST* chosen = nullptr;
  for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
    if (chosen == nullptr) {
      struct stat st;
      if (stat(node->fname, &st) == 0) chosen = node;
    }
    if (trace != nullptr) trace->state(node, path_state(node->fname));
    if (chosen != nullptr && !all_states) break;
  }
  return chosen;
}

int osfile_internal::stretch_name(const char* spec, Trace* trace, OSFILE_FLIST** list,
                                  const OSFILE_FLIST** chosen, ExpansionStop* stop) {
  *chosen = nullptr;
  const int status = expand_one(spec, list, trace, stop, true);
  if (status != OSFILE_NORMAL) return status;
  *chosen = *list;
  if (trace != nullptr) trace->close_name((*list)->fname);
  return OSFILE_NORMAL;
}

int osfile_internal::stretch_file(const char* spec, Trace* trace, OSFILE_FLIST** list,
                                  const OSFILE_FLIST** chosen, ExpansionStop* stop) {
  *chosen = nullptr;
  const int status = expand_one(spec, list, trace, stop, true);
  if (status != OSFILE_NORMAL) return status;
  *chosen = first_existing(*list, trace, false);
  if (trace != nullptr) trace->close_file(*chosen != nullptr ? (*chosen)->fname : nullptr);
  return *chosen != nullptr ? OSFILE_NORMAL : OSFILE_FILE_NOT_FOUND;
}

int osfile_internal::stretch_open(const char* spec, const char* mode, Trace* trace,
                                  OSFILE_FLIST** list, const char** chosen, FILE** stream,
                                  ExpansionStop* stop, const char** tried) {
  *chosen = nullptr;
  *stream = nullptr;
  const char* telling = nullptr;
  const int status = expand_one(spec, list, trace, stop, false);
  if (status != OSFILE_NORMAL) return status;
  *stream = open_first(*list, mode, trace, chosen, &telling);
  if (tried != nullptr) *tried = telling;
  const int fopen_errno = errno;
  if (trace != nullptr) trace->close_open(*chosen);
  errno = fopen_errno;
  return *stream != nullptr ? OSFILE_NORMAL : OSFILE_FILE_NOT_FOUND;
}

int OSFILE_stretch_name(const char* infilename, char* outfilename) {
  TraceScope scope("OSFILE_stretch_name");
  OSFILE_FLIST* list;
  const OSFILE_FLIST* chosen;
  ExpansionStop stop;
  const int status = osfile_internal::stretch_name(infilename, scope.get(), &list, &chosen, &stop);
  if (status != OSFILE_NORMAL) {
    report_failure(status, stop, list, "OSFILE_stretch_name", infilename);
  } else {
    copy_unbounded(outfilename, chosen->fname);
  }
  OSFILE_free_flist(&list);
  return status == OSFILE_NORMAL ? OSFILE_NORMAL : OSFILE_NO_PATH;
}

int OSFILE_stretch_file(const char* infilename, char* outfilename) {
  TraceScope scope("OSFILE_stretch_file");
  OSFILE_FLIST* list;
  const OSFILE_FLIST* chosen;
  ExpansionStop stop;
  const int status = osfile_internal::stretch_file(infilename, scope.get(), &list, &chosen, &stop);
  if (status != OSFILE_NORMAL && status != OSFILE_FILE_NOT_FOUND) {
    report_failure(status, stop, list, "OSFILE_stretch_file", infilename);
  } else if (chosen != nullptr) {
    copy_unbounded(outfilename, chosen->fname);
  }
  OSFILE_free_flist(&list);
  return status == OSFILE_NORMAL ? OSFILE_NORMAL : OSFILE_NO_PATH;
}

FILE* OSFILE_stretch_fopen(const char* filename, const char* mode) {
  TraceScope scope("OSFILE_stretch_fopen");
  OSFILE_FLIST* list;
  const char* chosen;
  FILE* stream;
  ExpansionStop stop;
  const int status =
      osfile_internal::stretch_open(filename, mode, scope.get(), &list, &chosen, &stream, &stop);
  if (status != OSFILE_NORMAL && status != OSFILE_FILE_NOT_FOUND) {
    report_failure(status, stop, list, "OSFILE_stretch_fopen", nullptr);
    OSFILE_free_flist(&list);
    return nullptr;
  }
  // Keep the last fopen's errno for the caller across the release.
  const int fopen_errno = errno;
  OSFILE_free_flist(&list);
  errno = fopen_errno;
  if (stream == nullptr) OSFILE_errno = OSFILE_FILE_NOT_FOUND;
  return stream;
}

int OSFILE_stretch_quietly(const char* spec, int choice, char* out, size_t size, char* cause,
                           size_t cause_size, OSFILE_STRETCH_RESULT* found) {
  *found = OSFILE_STRETCH_RESULT{0, 0, 0};
  if (out != nullptr && size > 0) out[0] = '\0';
  if (cause != nullptr && cause_size > 0) cause[0] = '\0';
  const bool file = choice == OSFILE_STRETCH_FILE;
  TraceScope scope("OSFILE_stretch_quietly");
  // The cause needs a record of the expansion: the trace's, else one of
  // its own, made only when a cause is asked for.
  Trace local("");
  Trace* trace = scope.get() != nullptr ? scope.get() : cause_size > 0 ? &local : nullptr;
  OSFILE_FLIST* list;
  const OSFILE_FLIST* chosen;
  ExpansionStop stop;
  const int status = (file ? osfile_internal::stretch_file : osfile_internal::stretch_name)(
      spec, trace, &list, &chosen, &stop);
  if (status == OSFILE_NORMAL || status == OSFILE_FILE_NOT_FOUND) {
    found->candidates = osfile_internal::list_length(list);
  } else if (trace != nullptr) {
    trace->cause_into(cause, cause_size);
  }
  if (status == OSFILE_FILE_NOT_FOUND) chosen = telling_lookup(list, &found->lookup_error);
  if (chosen != nullptr) {
    found->length = strlen(chosen->fname);
    if (found->length < size) memcpy(out, chosen->fname, found->length + 1);
  }
  OSFILE_free_flist(&list);
  return status;
}

const OSFILE_FLIST* OSFILE_first_existing(const OSFILE_FLIST* list) {
  return osfile_internal::first_existing(list, nullptr, false);
}
