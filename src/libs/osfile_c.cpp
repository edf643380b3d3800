// osfile_c.cpp - the C interface (osfile.h): each function runs the same
// internal step as its C++ twin, quietly, and copies the result into the
// caller's buffer whole or not at all. Nothing here prints, and no
// exception leaves: an allocation failure takes the library's one stop.
#include "osfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "expand.h"
#include "explain.h"
#include "flist.h"
#include "glob_call.h"
#include "guard.h"
#include "logicals.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "pattern_match.h"
#include "report.h"
#include "search.h"
#include "status.h"
#include "stretch.h"
#include "trace.h"

extern char** environ;

// The handle of a search: the streaming search's own handle, quiet, and a
// result taken from it that a batch had no room for, handed out next.
struct OSFILEC_SEARCH_STRUCT {
  long context;
  char match[OSFILE_RESULT_SIZE];
  bool held;        // match is the next result
  int held_status;  // the next result is this failure (4); -1 none
  bool ended;       // 5 or 6 came: every later call gives 5, searching nothing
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

// text into out (size bytes; out may be null when size is 0), cut to fit:
// OSFILEC_TOO_SMALL when it was cut.
int copy_cut(const char* text, char* out, size_t size) {
  const size_t length = strlen(text);
  if (size > 0) {
    const size_t kept = length < size ? length : size - 1;
    memcpy(out, text, kept);
    out[kept] = '\0';
  }
  return length < size ? OSFILEC_OK : OSFILEC_TOO_SMALL;
}

// An empty specification names nothing: every call that takes one refuses
// it (OSFILEC_EMPTY_FILESPEC) before anything is written, as a search's
// open does.
bool empty_spec(const char* spec) {
  return spec[0] == '\0';
}

void clear(char* out, size_t size, size_t* needed) {
  if (out != nullptr && size > 0) out[0] = '\0';
  if (needed != nullptr) *needed = 0;
}

using osfile_internal::guarded;

static_assert(OSFILEC_SORT_AS_ENV == OSFILE_SORT_AS_ENV && OSFILEC_SORT_NONE == OSFILE_SORT_NONE &&
                  OSFILEC_SORT == OSFILE_SORT,
              "one set of sort choices");
static_assert(OSFILEC_PATH_SIZE == OSFILE_RESULT_SIZE, "a path fits the library's result");

// A caller's callback. An exception it throws stops the call, which
// releases what it holds and then throws it again, unchanged: the
// callback's own exceptions pass through, the library's never do.
class Callback {
 public:
  Callback(int (*fn)(const char*, void*), void* data) : fn_(fn), data_(data) {}
  // Whether the caller asks to stop (or threw).
  bool stop(const char* text) {
    try {
      return fn_(text, data_) != 0;
    } catch (...) {
      thrown_ = std::current_exception();
      return true;
    }
  }
  // The call's status, after what it held is released: the callback's
  // exception, thrown again with the last status set, or status.
  int finish(int status) {
    if (thrown_) {
      t_last_status = OSFILEC_STOPPED;
      std::rethrow_exception(thrown_);
    }
    return status;
  }

 private:
  int (*fn_)(const char*, void*);
  void* data_;
  std::exception_ptr thrown_;
};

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
  if (empty_spec(spec)) return done(OSFILEC_EMPTY_FILESPEC);
  return stretch_into("OSFILEC_name", osfile_internal::stretch_name, spec, out, size, needed);
}

int OSFILEC_file(const char* spec, char* out, size_t size, size_t* needed) {
  if (empty_spec(spec)) return done(OSFILEC_EMPTY_FILESPEC);
  return stretch_into("OSFILEC_file", osfile_internal::stretch_file, spec, out, size, needed);
}

int OSFILEC_open(const char* spec, const char* mode, FILE** stream, char* path, size_t size,
                 size_t* needed) {
  if (empty_spec(spec)) {
    *stream = nullptr;
    return done(OSFILEC_EMPTY_FILESPEC);
  }
  return done(guarded([&]() -> int {
    clear(path, size, needed);
    TraceScope scope("OSFILEC_open");
    OSFILE_FLIST* list;
    const char* chosen;
    const char* tried;
    osfile_internal::ExpansionStop stop;
    int status = osfile_internal::stretch_open(spec, mode, scope.get(), &list, &chosen, stream,
                                               &stop, &tried);
    const int fopen_errno = errno;
    if (status == OSFILE_NORMAL) {
      status = copy_bounded(chosen, path, size, needed);
    } else if (status == OSFILE_FILE_NOT_FOUND && tried != nullptr &&
               copy_bounded(tried, path, size, needed) == OSFILEC_TOO_SMALL) {
      // Which candidate errno is about, where it fits; the status stays.
      if (needed != nullptr) *needed = 0;
    }
    OSFILE_free_flist(&list);
    errno = fopen_errno;
    return status;
  }));
}

int OSFILEC_expand_each(const char* spec, int (*each)(const char* candidate, void* data),
                        void* data, char* cause, size_t cause_size) {
  if (empty_spec(spec)) return done(OSFILEC_EMPTY_FILESPEC);
  Callback callback(each, data);
  const int status = done(guarded([&]() -> int {
    OSFILE_FLIST* list = osfile_internal::list_of(spec);
    int expanded = osfile_internal::expand_quietly("OSFILEC_expand_each", &list, cause, cause_size);
    if (expanded == OSFILE_NORMAL) {
      for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
        if (callback.stop(node->fname)) {
          expanded = OSFILEC_STOPPED;
          break;
        }
      }
    }
    OSFILE_free_flist(&list);
    return expanded;
  }));
  return callback.finish(status);
}

int OSFILEC_expand(const char* spec, char* buffer, size_t size, char** strings, size_t count,
                   size_t* found, size_t* needed, char* cause, size_t cause_size) {
  if (empty_spec(spec)) return done(OSFILEC_EMPTY_FILESPEC);
  return done(guarded([&]() -> int {
    *found = 0;
    clear(buffer, size, needed);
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

namespace {

int search_open(const char* spec, int sort, bool read_ahead, OSFILEC_SEARCH** search) {
  return done(guarded([&]() -> int {
    *search = nullptr;
    long context = 0;
    const int status = osfile_internal::stream_init(spec, &context, false, sort, read_ahead);
    if (status != OSFILE_NORMAL) return status;
    *search = new OSFILEC_SEARCH{context, {}, false, -1, false};
    return OSFILE_NORMAL;
  }));
}

}  // namespace

int OSFILEC_search_open(const char* spec, int sort, OSFILEC_SEARCH** search) {
  return search_open(spec, sort, false, search);
}

int OSFILEC_search_open_read_ahead(const char* spec, int sort, OSFILEC_SEARCH** search) {
  return search_open(spec, sort, true, search);
}

namespace {

// The search's next result: its status, and a match in search->match.
// After the end (5) or nothing found (6), the end for good: a loop that
// waits for 5 ends, and the disk is not searched again.
int take(OSFILEC_SEARCH* search) {
  if (search->held) {
    search->held = false;
    return OSFILE_NORMAL;
  }
  if (search->held_status >= 0) {
    const int status = search->held_status;
    search->held_status = -1;
    return status;
  }
  if (search->ended) return OSFILE_NO_MORE_FILES;
  const int status = OSFILE_stream_find(&search->context, search->match);
  search->ended = status == OSFILE_NO_MORE_FILES || status == OSFILE_FILE_NOT_FOUND;
  return status;
}

}  // namespace

int OSFILEC_search_next(OSFILEC_SEARCH* search, char* out, size_t size, size_t* needed) {
  return done(guarded([&]() -> int {
    clear(out, size, needed);
    const int status = take(search);
    if (status != OSFILE_NORMAL) return status;
    const int copied = copy_bounded(search->match, out, size, needed);
    // A match that does not fit stays the next, for the call with room.
    if (copied == OSFILEC_TOO_SMALL) search->held = true;
    return copied;
  }));
}

int OSFILEC_search_batch(OSFILEC_SEARCH* search, char* buffer, size_t size, size_t* count,
                         size_t* needed) {
  return done(guarded([&]() -> int {
    *count = 0;
    if (needed != nullptr) *needed = 0;
    if (size > 0) buffer[0] = '\0';  // what a call that hands out nothing leaves
    size_t used = 0;
    for (;;) {
      // A batch that holds a match ends with its candidate: the next
      // directory is read by the next call, so that no match waits for it.
      if (*count > 0 && !search->held && search->held_status < 0 &&
          osfile_internal::stream_between_candidates(search->context)) {
        return OSFILE_NORMAL;
      }
      const int status = take(search);
      // A failure after some matches comes at the next call. (The end
      // stays the end, and nothing else follows a match.)
      if (status != OSFILE_NORMAL) {
        if (*count > 0 && status == OSFILE_SEARCH_ERROR) search->held_status = status;
        return *count > 0 ? OSFILE_NORMAL : status;
      }
      const size_t length = strlen(search->match) + 1;
      if (length > size - used) {
        search->held = true;  // handed out by the next call
        if (*count > 0) return OSFILE_NORMAL;
        if (needed != nullptr) *needed = length;
        return OSFILEC_TOO_SMALL;
      }
      memcpy(buffer + used, search->match, length);
      used += length;
      ++*count;
    }
  }));
}

int OSFILEC_search_cause(OSFILEC_SEARCH* search, char* cause, size_t cause_size) {
  return done(guarded([&]() -> int {
    return copy_cut(osfile_internal::stream_cause(search->context), cause, cause_size);
  }));
}

int OSFILEC_search_skipped(OSFILEC_SEARCH* search,
                           int (*each)(const char* dir, int err, void* data), void* data) {
  if (search == nullptr) return done(OSFILEC_OK);
  // A callback may go on with the search, which may add to the list (and
  // move it): it is walked by index, never by iterator.
  const osfile_internal::Skipped& skipped = osfile_internal::stream_skipped(search->context);
  for (size_t i = 0; i < skipped.size(); ++i) {  // NOLINT(modernize-loop-convert)
    int stop;
    try {
      stop = each(skipped[i].first.c_str(), skipped[i].second, data);
    } catch (...) {
      t_last_status = OSFILEC_STOPPED;
      throw;
    }
    if (stop != 0) return done(OSFILEC_STOPPED);
  }
  return done(OSFILEC_OK);
}

void OSFILEC_search_close(OSFILEC_SEARCH* search) {
  if (search == nullptr) return;
  OSFILE_stream_end(&search->context);
  delete search;
}

namespace {

// A plain pattern's matches, ordered as sort says, to the callback; the
// cause of a failure in explain's words.
int glob_each(const char* pattern, int sort, Callback* callback, char* cause, size_t cause_size) {
  clear(cause, cause_size, nullptr);
  osfile_internal::PatternMatch match(pattern, sort);
  if (match.run() != OSFILE_NORMAL) {
    if (cause != nullptr && cause_size > 0) {
      snprintf(cause, cause_size, "%s", osfile_internal::search_cause(match.stop()).c_str());
    }
    return OSFILE_SEARCH_ERROR;
  }
  char** paths = match.paths();
  for (size_t i = 0; i < match.count(); ++i) {
    if (callback->stop(paths[i])) return OSFILEC_STOPPED;
  }
  return OSFILEC_OK;
}

}  // namespace

int OSFILEC_glob(const char* pattern, int (*each)(const char* match, void* data), void* data) {
  Callback callback(each, data);
  const int status =
      done(guarded([&] { return glob_each(pattern, OSFILEC_SORT_AS_ENV, &callback, nullptr, 0); }));
  return callback.finish(status);
}

int OSFILEC_glob_each(const char* pattern, int sort, int (*each)(const char* match, void* data),
                      void* data, char* cause, size_t cause_size) {
  Callback callback(each, data);
  const int status =
      done(guarded([&] { return glob_each(pattern, sort, &callback, cause, cause_size); }));
  return callback.finish(status);
}

int OSFILEC_explain(const char* spec, FILE* stream) {
  if (empty_spec(spec)) {
    t_last_status = OSFILEC_EMPTY_FILESPEC;
    return 2;
  }
  int found = OSFILE_NORMAL;
  const int verdict = osfile_internal::explain(spec, stream, &found);
  t_last_status = found;
  return verdict;
}

int OSFILEC_explain_failure(const char* spec, char* cause, size_t cause_size) {
  if (empty_spec(spec)) {
    t_last_status = OSFILEC_EMPTY_FILESPEC;
    return 1;
  }
  int found = OSFILE_NORMAL;
  bool cut = false;
  const int verdict = osfile_internal::explain_failure(spec, cause, cause_size, &found, &cut);
  t_last_status = cut ? OSFILEC_TOO_SMALL : found;
  return verdict;
}

const char* OSFILEC_path_state(const char* path) {
  t_last_status = OSFILEC_OK;
  return OSFILE_path_state(path);
}

int OSFILEC_check_logical(const char* name, char* line, size_t size, size_t* needed, char* cause,
                          size_t cause_size, size_t* directories, size_t* existing) {
  int found = OSFILE_NORMAL;
  bool cut = false;
  const int verdict = guarded([&]() -> int {
    clear(line, size, needed);
    OSFILE_LOGICAL_CHECK check;
    int result =
        osfile_internal::check_logical(name, nullptr, 0, cause, cause_size, &check, &found, &cut);
    if (directories != nullptr) *directories = check.directories;
    if (existing != nullptr) *existing = check.existing;
    if (needed != nullptr) *needed = check.line_length + 1;
    if (check.line_length + 1 > size) {
      found = OSFILEC_TOO_SMALL;
      return OSFILEC_TOO_SMALL;
    }
    OSFILE_check_logical(name, line, size, nullptr, 0, &check);
    return result;
  });
  t_last_status = cut ? OSFILEC_TOO_SMALL : found;
  return verdict;
}

int OSFILEC_logicals(int (*each)(const char* name, void* data), void* data) {
  Callback callback(each, data);
  const int status = done(guarded([&]() -> int {
    std::vector<std::string> names;
    std::unordered_map<std::string, int> verdicts;  // by value
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = strchr(*e, '=');
      if (eq == nullptr || eq == *e) continue;
      std::string name(*e, static_cast<size_t>(eq - *e));
      // A longer name is refused before any lookup; no call needed.
      if (name.size() > static_cast<size_t>(OSFILE_NAME_MAX)) continue;
      // "NAME:" expands as its value does, whatever the name: variables
      // of one value are judged once. (The value the expansion reads, for
      // a name the environment holds twice.)
      const char* value = getenv(name.c_str());
      if (value == nullptr) continue;
      auto judged = verdicts.find(value);
      if (judged == verdicts.end()) {
        judged = verdicts.emplace(value, osfile_internal::logical_works(name.c_str())).first;
      }
      if (judged->second == 0) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& name : names) {
      if (callback.stop(name.c_str())) return OSFILEC_STOPPED;
    }
    return OSFILEC_OK;
  }));
  return callback.finish(status);
}

const char* OSFILEC_status_name(int status) {
  switch (status) {
#define OSFILEC_STATUS_NAME_(code, name, text) \
  case code:                                   \
    return #name;
    OSFILE_STATUS_ROWS(OSFILEC_STATUS_NAME_, OSFILEC_)
    OSFILE_STATUS_ROWS_MORE(OSFILEC_STATUS_NAME_, OSFILEC_)
#undef OSFILEC_STATUS_NAME_
    default:
      return nullptr;
  }
}

const char* OSFILEC_status_text(int status) {
  return osfile_internal::status_text(status);
}

int OSFILEC_last_status(void) {
  return t_last_status;
}

const char* OSFILEC_version(void) {
  return OSFILE_version();
}

}  // extern "C"
