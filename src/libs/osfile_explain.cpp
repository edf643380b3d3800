// osfile_explain.cpp - the public side of the trace: OSFILE_explain, which
// runs the real expansion, stretch and search steps quietly into a trace
// and writes it; the cause of a failed expansion; the quiet expansion; the
// candidate the stretch to an existing file chooses; whether a name works
// as a logical; and the state of a path.
#include <glob.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "glob_seam.h"
#include "oom.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "resolve.h"
#include "trace.h"

namespace {

using osfile_internal::SearchFailure;
using osfile_internal::SearchStop;
using osfile_internal::Trace;

bool any_wildcard(const OSFILE_FLIST* list) {
  for (; list != nullptr; list = list->next) {
    if (osfile_internal::has_wildcard(list->fname)) return true;
  }
  return false;
}

// The search reading of an expanded list: the real first call's glob step
// on a search of its own, then every match handed out as the search hands
// them out, counted. Returns the closing status: 0 something matched, 1
// nothing did, 2 the search failed.
int search_reading(const OSFILE_FLIST* list, char* spec, Trace* trace) {
  glob_t matches{};
  OSFILE_SEARCH search = {spec, &matches, -2, -1, 0};
  SearchStop stop{};
  int status = osfile_internal::search_candidates(&search, list, trace, false, &stop);
  size_t handed_out = 0;
  if (status == OSFILE_NORMAL) {
    char result[OSFILE_RESULT_SIZE];
    const char* too_long = nullptr;
    while ((status = osfile_internal::search_next(&search, result, false, &too_long)) ==
           OSFILE_NORMAL) {
      ++handed_out;
    }
    if (status == OSFILE_SEARCH_ERROR) stop = {SearchFailure::kMatchTooLong, too_long};
  }
  int reading;
  if (status == OSFILE_SEARCH_ERROR) {
    trace->close_search_error(stop.what, stop.path);
    reading = 2;
  } else {
    trace->close_matches(handed_out);
    reading = handed_out > 0 ? 0 : 1;
  }
  if (search.glob_called) globfree(&matches);
  return reading;
}

// Expands filespec quietly into trace and reads the candidates as the
// stretch functions do and, where one holds a wildcard, as the search
// does; returns the exit status that OSFILE_explain gives.
int explain_into(const char* filespec, Trace* trace) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, filespec);
  if (osfile_internal::expand(&list, trace, false) != OSFILE_NORMAL) {
    trace->close_expansion_error();
    OSFILE_free_flist(&list);
    return 2;
  }
  const OSFILE_FLIST* found = osfile_internal::first_existing(list, trace, true);
  trace->close_name(list->fname);
  trace->close_file(found != nullptr ? found->fname : nullptr);
  int exit_status = found != nullptr ? 0 : 1;
  if (any_wildcard(list)) {
    const int reading = search_reading(list, const_cast<char*>(filespec), trace);
    if (reading == 2) {
      exit_status = 2;
    } else if (reading == 0) {
      exit_status = 0;
    }
  }
  OSFILE_free_flist(&list);
  return exit_status;
}

// Writes the cause of trace's failed expansion, or "", cut to size.
void write_cause(const Trace& trace, int status, char* cause, size_t size) {
  if (cause == nullptr || size == 0) return;
  osfile_internal::guarded(
      [&] { snprintf(cause, size, "%s", status != OSFILE_NORMAL ? trace.cause().c_str() : ""); });
}

}  // namespace

const char* OSFILE_path_state(const char* path) {
  return osfile_internal::path_state(path);
}

int OSFILE_explain(const char* filespec, FILE* stream) {
  const int saved = OSFILE_errno;
  int exit_status = 2;
  try {
    Trace trace("");
    exit_status = explain_into(filespec, &trace);
    trace.write("", [&](const char* p, size_t n) { fwrite(p, 1, n, stream); });
  } catch (const std::bad_alloc&) {
    osfile_internal::oom_stop();
  }
  OSFILE_errno = saved;
  return exit_status;
}

int OSFILE_explain_failure(const char* filespec, char* cause, size_t size) {
  const int saved = OSFILE_errno;
  int status = OSFILE_NORMAL;
  try {
    Trace trace("");
    OSFILE_FLIST* list = nullptr;
    OSFILE_insert_flist(&list, nullptr, filespec);
    status = osfile_internal::expand(&list, &trace, false);
    OSFILE_free_flist(&list);
    write_cause(trace, status, cause, size);
  } catch (const std::bad_alloc&) {
    osfile_internal::oom_stop();
  }
  OSFILE_errno = saved;
  return status != OSFILE_NORMAL;
}

int OSFILE_expand_quietly(OSFILE_FLIST** toplist, char* cause, size_t size) {
  osfile_internal::TraceScope scope("OSFILE_expand_quietly");
  Trace* trace = scope.get();
  // The cause needs a record of the expansion; none is made when no cause
  // is asked for and nothing is traced. (An empty recorder allocates
  // nothing.)
  Trace local("");
  if (trace == nullptr && cause != nullptr && size > 0) trace = &local;
  const int status = osfile_internal::expand(toplist, trace, false);
  if (trace != nullptr) write_cause(*trace, status, cause, size);
  if (scope.get() != nullptr) {
    if (status == OSFILE_NORMAL) {
      size_t n = 0;
      for (const OSFILE_FLIST* node = *toplist; node != nullptr; node = node->next) ++n;
      scope.get()->close_candidates(n);
    } else {
      scope.get()->close_expansion_error();
    }
  }
  return status;
}

const OSFILE_FLIST* OSFILE_first_existing(const OSFILE_FLIST* list) {
  return osfile_internal::first_existing(list, nullptr, false);
}

size_t OSFILE_escape(const char* text, char* out, size_t size) {
  size_t length = 0;
  osfile_internal::guarded([&] {
    const std::string e = osfile_internal::escaped(text);
    length = e.size();
    if (out != nullptr && size > 0) snprintf(out, size, "%s", e.c_str());
  });
  return length;
}

int OSFILE_check_logical(const char* name, char* line, size_t line_size, char* cause,
                         size_t cause_size, OSFILE_LOGICAL_CHECK* check) {
  const int saved = OSFILE_errno;
  int result = 2;
  *check = OSFILE_LOGICAL_CHECK{0, 0, 0};
  try {
    Trace trace("");
    std::string text;
    int status = OSFILE_BAD_LOGICAL;
    if (strchr(name, ':') == nullptr) {
      OSFILE_FLIST* list = nullptr;
      OSFILE_insert_flist(&list, nullptr, (std::string(name) + ":").c_str());
      status = osfile_internal::expand(&list, &trace, false);
      if (status == OSFILE_NORMAL) {
        for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
          struct stat st;
          ++check->directories;
          if (stat(node->fname, &st) == 0 && S_ISDIR(st.st_mode)) ++check->existing;
        }
        result = check->existing > 0 ? 0 : 1;
      }
      OSFILE_free_flist(&list);
      text = trace.first_logical_line();
    }
    check->line_length = text.size();
    if (line != nullptr && line_size > 0) snprintf(line, line_size, "%s", text.c_str());
    if (status != OSFILE_NORMAL && cause != nullptr && cause_size > 0) {
      const std::string why =
          strchr(name, ':') != nullptr ? "a logical name holds no ':'" : trace.cause();
      snprintf(cause, cause_size, "%s", why.c_str());
    } else if (cause != nullptr && cause_size > 0) {
      cause[0] = '\0';
    }
  } catch (const std::bad_alloc&) {
    osfile_internal::oom_stop();
  }
  OSFILE_errno = saved;
  return result;
}
