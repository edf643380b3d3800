// osfile_c.cpp - the C interface (osfile.h): each function runs the same
// internal step as its C++ twin, quietly, and copies the result into the
// caller's buffer whole or not at all. Nothing here prints, and no
// exception leaves: an allocation failure takes the library's one stop.
#include "osfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "expand.h"
#include "flist.h"
#include "guard.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "search.h"
#include "stretch.h"
#include "trace.h"

extern char** environ;

// The handle of a search: the streaming search's own handle, quiet.
struct OSFILEC_SEARCH_STRUCT {
  long context;
};

namespace {

using osfile_internal::TraceScope;

thread_local int t_last_status = OSFILEC_OK;

int done(int status) {
  t_last_status = status;
  return status;
}

// Copies text into out if it fits size with its NUL; else "" (when size
// > 0) and OSFILEC_TOO_SMALL. *needed, when asked for, is the size it takes.
int copy_bounded(const char* text, char* out, size_t size, size_t* needed) {
  const size_t length = strlen(text) + 1;
  if (needed != nullptr) *needed = length;
  if (length > size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return OSFILEC_TOO_SMALL;
  }
  memcpy(out, text, length);
  return OSFILEC_OK;
}

void clear(char* out, size_t size, size_t* needed) {
  if (out != nullptr && size > 0) out[0] = '\0';
  if (needed != nullptr) *needed = 0;
}

using osfile_internal::guarded;

static_assert(OSFILEC_SORT_AS_ENV == OSFILE_SORT_AS_ENV && OSFILEC_SORT_NONE == OSFILE_SORT_NONE &&
                  OSFILEC_SORT == OSFILE_SORT,
              "one set of sort choices");

}  // namespace

extern "C" {

namespace {

// name and file: the stretch step named step, quietly, its choice copied
// out whole or not at all.
int stretch_into(const char* call, osfile_internal::StretchStep step, const char* spec, char* out,
                 size_t size, size_t* needed) {
  return done(guarded([&]() -> int {
    clear(out, size, needed);
    TraceScope scope(call);
    OSFILE_FLIST* list;
    const OSFILE_FLIST* chosen;
    osfile_internal::ExpansionStop stop;
    int status = step(spec, scope.get(), &list, &chosen, &stop);
    if (status == OSFILE_NORMAL) status = copy_bounded(chosen->fname, out, size, needed);
    OSFILE_free_flist(&list);
    return status;
  }));
}

}  // namespace

int OSFILEC_name(const char* spec, char* out, size_t size, size_t* needed) {
  return stretch_into("OSFILEC_name", osfile_internal::stretch_name, spec, out, size, needed);
}

int OSFILEC_file(const char* spec, char* out, size_t size, size_t* needed) {
  return stretch_into("OSFILEC_file", osfile_internal::stretch_file, spec, out, size, needed);
}

int OSFILEC_open(const char* spec, const char* mode, FILE** stream, char* path, size_t size,
                 size_t* needed) {
  return done(guarded([&]() -> int {
    clear(path, size, needed);
    TraceScope scope("OSFILEC_open");
    OSFILE_FLIST* list;
    const char* chosen;
    osfile_internal::ExpansionStop stop;
    int status =
        osfile_internal::stretch_open(spec, mode, scope.get(), &list, &chosen, stream, &stop);
    const int fopen_errno = errno;
    if (status == OSFILE_NORMAL) status = copy_bounded(chosen, path, size, needed);
    OSFILE_free_flist(&list);
    errno = fopen_errno;
    return status;
  }));
}

int OSFILEC_expand_each(const char* spec, int (*each)(const char* candidate, void* data),
                        void* data, char* cause, size_t cause_size) {
  return done(guarded([&]() -> int {
    OSFILE_FLIST* list = osfile_internal::list_of(spec);
    int status = osfile_internal::expand_quietly("OSFILEC_expand_each", &list, cause, cause_size);
    if (status == OSFILE_NORMAL) {
      for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
        if (each(node->fname, data) != 0) {
          status = OSFILEC_STOPPED;
          break;
        }
      }
    }
    OSFILE_free_flist(&list);
    return status;
  }));
}

int OSFILEC_expand(const char* spec, char* buffer, size_t size, char** strings, size_t count,
                   size_t* found, size_t* needed, char* cause, size_t cause_size) {
  return done(guarded([&]() -> int {
    *found = 0;
    if (needed != nullptr) *needed = 0;
    OSFILE_FLIST* list = osfile_internal::list_of(spec);
    int status = osfile_internal::expand_quietly("OSFILEC_expand", &list, cause, cause_size);
    if (status == OSFILE_NORMAL) {
      size_t bytes = 0;
      for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
        ++*found;
        bytes += strlen(node->fname) + 1;
      }
      if (needed != nullptr) *needed = bytes;
      if (*found > count || bytes > size) {
        status = OSFILEC_TOO_SMALL;
      } else {
        char* at = buffer;
        size_t i = 0;
        for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
          const size_t length = strlen(node->fname) + 1;
          memcpy(at, node->fname, length);
          strings[i++] = at;
          at += length;
        }
      }
    }
    OSFILE_free_flist(&list);
    return status;
  }));
}

int OSFILEC_search_open(const char* spec, int sort, OSFILEC_SEARCH** search) {
  return done(guarded([&]() -> int {
    *search = nullptr;
    long context = 0;
    const int status = osfile_internal::stream_init(spec, &context, false, sort);
    if (status != OSFILE_NORMAL) return status;
    *search = new OSFILEC_SEARCH{context};
    return OSFILE_NORMAL;
  }));
}

int OSFILEC_search_next(OSFILEC_SEARCH* search, char* out, size_t size, size_t* needed) {
  return done(guarded([&]() -> int {
    clear(out, size, needed);
    char match[OSFILE_RESULT_SIZE];
    const int status = OSFILE_stream_find(&search->context, match);
    if (status != OSFILE_NORMAL) return status;
    return copy_bounded(match, out, size, needed);
  }));
}

void OSFILEC_search_close(OSFILEC_SEARCH* search) {
  if (search == nullptr) return;
  OSFILE_stream_end(&search->context);
  delete search;
}

int OSFILEC_glob(const char* pattern, int (*each)(const char* match, void* data), void* data) {
  return done(guarded([&]() -> int {
    std::vector<std::string> matches;
    try {
      OSFILE_glob(pattern, matches);
    } catch (const std::logic_error&) {  // too long, too deep, glob failed
      return OSFILE_SEARCH_ERROR;
    }
    for (const auto& m : matches) {
      if (each(m.c_str(), data) != 0) return OSFILEC_STOPPED;
    }
    return OSFILEC_OK;
  }));
}

int OSFILEC_explain(const char* spec, FILE* stream) {
  return done(OSFILE_explain(spec, stream));
}

int OSFILEC_explain_failure(const char* spec, char* cause, size_t cause_size) {
  return done(OSFILE_explain_failure(spec, cause, cause_size));
}

const char* OSFILEC_path_state(const char* path) {
  t_last_status = OSFILEC_OK;
  return OSFILE_path_state(path);
}

int OSFILEC_check_logical(const char* name, char* line, size_t size, size_t* needed, char* cause,
                          size_t cause_size, size_t* directories, size_t* existing) {
  return done(guarded([&]() -> int {
    clear(line, size, needed);
    OSFILE_LOGICAL_CHECK check;
    int status = OSFILE_check_logical(name, nullptr, 0, cause, cause_size, &check);
    if (directories != nullptr) *directories = check.directories;
    if (existing != nullptr) *existing = check.existing;
    if (needed != nullptr) *needed = check.line_length + 1;
    if (check.line_length + 1 > size) {
      return OSFILEC_TOO_SMALL;
    }
    OSFILE_check_logical(name, line, size, nullptr, 0, &check);
    return status;
  }));
}

int OSFILEC_logicals(int (*each)(const char* name, void* data), void* data) {
  return done(guarded([&]() -> int {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = strchr(*e, '=');
      if (eq == nullptr || eq == *e) continue;
      std::string name(*e, static_cast<size_t>(eq - *e));
      // A longer name is refused before any lookup; no call needed.
      if (name.size() > static_cast<size_t>(OSFILE_NAME_MAX)) continue;
      OSFILE_LOGICAL_CHECK check;
      if (OSFILE_check_logical(name.c_str(), nullptr, 0, nullptr, 0, &check) == 0) {
        names.push_back(std::move(name));
      }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& name : names) {
      if (each(name.c_str(), data) != 0) return OSFILEC_STOPPED;
    }
    return OSFILEC_OK;
  }));
}

const char* OSFILEC_status_text(int status) {
  t_last_status = OSFILEC_OK;
  switch (status) {
    case OSFILEC_TOO_SMALL:
      return "Result buffer too small";
    case OSFILEC_STOPPED:
      return "Stopped by the caller";
    case OSFILE_NO_PATH:
      return "Logical expansion failed";
    default:
      return OSFILE_perror(status);
  }
}

int OSFILEC_last_status(void) {
  return t_last_status;
}

const char* OSFILEC_version(void) {
  return OSFILE_version();
}

}  // extern "C"
