// osfile_cpp.cpp - the C++ interface (osfile.hpp): each function runs the
// same internal step as its twins of osfile_public.h and osfile.h, quietly,
// and hands its result back as std types; a failure becomes an error code
// and, in the throwing form, an osfile::error. Nothing here prints.
#include "osfile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "expand.h"
#include "flist.h"
#include "guard.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "pattern_match.h"
#include "report.h"
#include "search.h"
#include "status.h"
#include "stretch.h"
#include "trace.h"

namespace osfile {

namespace {

using osfile_internal::guarded;
using osfile_internal::Trace;
using osfile_internal::TraceScope;
namespace fs = std::filesystem;

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "osfile"; }
  std::string message(int status) const override { return osfile_internal::status_text(status); }
};

// A failure: its code and the cause the throwing form says.
struct Failure {
  std::error_code code;
  std::string cause;
};

// Throws failure as osfile::error where there is one.
void raise_if(const Failure& failure) {
  if (failure.code) throw error(failure.code, failure.cause);
}

// Sets ec from failure, and gives what the call gives on success or its
// empty result.
template <class T>
T settle(T&& result, Failure&& failure, std::error_code& ec) {
  ec = failure.code;
  return failure.code ? T() : std::forward<T>(result);
}

// The specification as a C string for the library's steps: refused where it is empty or holds a
// NUL byte (a C string would end there, and no path holds one).
bool refused(std::string_view spec, std::string* text, Failure* failure) {
  if (spec.empty()) {
    *failure = {errc::empty_filespec, osfile_internal::empty_spec_cause()};
    return true;
  }
  if (spec.find('\0') != std::string_view::npos) {
    *failure = {errc::no_path,
                osfile_internal::spec_cause(std::string(spec.substr(0, spec.find('\0'))),
                                            osfile_internal::nul_in_spec_cause())};
    return true;
  }
  text->assign(spec);
  return false;
}

Failure expansion_failure(const std::string& spec, int status, const Trace& trace) {
  return {static_cast<errc>(status), osfile_internal::spec_cause(spec, trace.cause())};
}

// name and file: the stretch step, traced under call; the chosen path.
std::optional<fs::path> stretched(const char* call, osfile_internal::StretchStep step,
                                  std::string_view spec, Failure* failure) {
  std::string text;
  if (refused(spec, &text, failure)) return std::nullopt;
  return guarded([&]() -> std::optional<fs::path> {
    TraceScope scope(call);
    // The cause needs a record of the expansion: the trace's, else one of
    // its own.
    Trace local("");
    Trace* trace = scope.get() != nullptr ? scope.get() : &local;
    OSFILE_FLIST* list;
    const OSFILE_FLIST* chosen;
    osfile_internal::ExpansionStop stop;
    const int status = step(text.c_str(), trace, &list, &chosen, &stop);
    std::optional<fs::path> path;
    if (status == OSFILE_NORMAL) {
      path = fs::path(chosen->fname);
    } else if (status != OSFILE_FILE_NOT_FOUND) {
      *failure = expansion_failure(text, status, *trace);
    }
    OSFILE_free_flist(&list);
    return path;
  });
}

std::vector<fs::path> expanded(std::string_view spec, Failure* failure) {
  std::string text;
  if (refused(spec, &text, failure)) return {};
  return guarded([&] {
    TraceScope scope("osfile::expand");
    Trace local("");
    Trace* trace = scope.get() != nullptr ? scope.get() : &local;
    OSFILE_FLIST* list = osfile_internal::list_of(text.c_str());
    osfile_internal::ExpansionStop stop;
    const int status = osfile_internal::expand(&list, trace, &stop);
    std::vector<fs::path> paths;
    if (status == OSFILE_NORMAL) {
      paths.reserve(osfile_internal::list_length(list));
      for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
        paths.emplace_back(node->fname);
      }
      if (trace == scope.get()) trace->close_candidates(paths.size());
    } else {
      if (trace == scope.get()) trace->close_expansion_error();
      *failure = expansion_failure(text, status, *trace);
    }
    OSFILE_free_flist(&list);
    return paths;
  });
}

// The fopen mode that opens as a filebuf opens with mode (the C++
// standard's table), "e" added (the library's descriptor stays out of a
// child started meanwhile), or null for a mode it refuses.
const char* fopen_mode(std::ios_base::openmode mode) {
  using std::ios_base;
  static const struct {
    ios_base::openmode mode;
    const char* text;
    const char* binary;
  } kModes[] = {
      {ios_base::out, "we", "wbe"},
      {ios_base::out | ios_base::trunc, "we", "wbe"},
      {ios_base::app, "ae", "abe"},
      {ios_base::out | ios_base::app, "ae", "abe"},
      {ios_base::in, "re", "rbe"},
      {ios_base::in | ios_base::out, "r+e", "r+be"},
      {ios_base::in | ios_base::out | ios_base::trunc, "w+e", "w+be"},
      {ios_base::in | ios_base::app, "a+e", "a+be"},
      {ios_base::in | ios_base::out | ios_base::app, "a+e", "a+be"},
  };
  const ios_base::openmode kind = mode & ~(ios_base::binary | ios_base::ate);
  for (const auto& m : kModes) {
    if (m.mode == kind) return (mode & ios_base::binary) != 0 ? m.binary : m.text;
  }
  return nullptr;
}

std::fstream opened_stream(std::string_view spec, std::ios_base::openmode mode, fs::path* opened,
                           Failure* failure) {
  std::string text;
  if (refused(spec, &text, failure)) return std::fstream();
  const char* how = fopen_mode(mode);
  if (how == nullptr) {
    *failure = {std::make_error_code(std::errc::invalid_argument),
                osfile_internal::spec_cause(text, "no stream opens with this mode")};
    return std::fstream();
  }
  return guarded([&] {
    TraceScope scope("osfile::open");
    Trace local("");
    Trace* trace = scope.get() != nullptr ? scope.get() : &local;
    OSFILE_FLIST* list;
    const char* chosen;
    const char* tried;
    FILE* stream;
    osfile_internal::ExpansionStop stop;
    const int status = osfile_internal::stretch_open(text.c_str(), how, trace, &list, &chosen,
                                                     &stream, &stop, &tried);
    const int tried_errno = errno;
    std::fstream out;
    if (status == OSFILE_NORMAL) {
      // The candidate the library's order chose, opened again as the
      // stream: a filebuf cannot take the library's FILE over.
      const fs::path path(chosen);
      fclose(stream);
      out.open(path, mode);
      if (!out.is_open()) {
        const int error = errno != 0 ? errno : EIO;
        *failure = {
            std::error_code(error, std::generic_category()),
            osfile_internal::spec_cause(text, osfile_internal::open_failure_cause(error, chosen))};
      } else if (opened != nullptr) {
        *opened = path;
      }
    } else if (status == OSFILE_FILE_NOT_FOUND) {
      *failure = {std::error_code(tried_errno, std::generic_category()),
                  osfile_internal::spec_cause(
                      text, osfile_internal::open_failure_cause(tried_errno, tried))};
    } else {
      *failure = expansion_failure(text, status, *trace);
    }
    OSFILE_free_flist(&list);
    return out;
  });
}

int sort_argument(osfile::sort order) {
  switch (order) {
    case osfile::sort::none:
      return OSFILE_SORT_NONE;
    case osfile::sort::sorted:
      return OSFILE_SORT;
    case osfile::sort::as_env:
      break;
  }
  return OSFILE_SORT_AS_ENV;
}

std::vector<fs::path> globbed(std::string_view pattern, osfile::sort order, Failure* failure) {
  std::string text;
  if (refused(pattern, &text, failure)) return {};
  return guarded([&] {
    osfile_internal::PatternMatch match(text.c_str(), sort_argument(order));
    std::vector<fs::path> paths;
    if (match.run() != OSFILE_NORMAL) {
      *failure = {errc::search_error,
                  osfile_internal::spec_cause(text, osfile_internal::search_cause(match.stop()))};
      return paths;
    }
    paths.reserve(match.count());
    char** found = match.paths();
    for (size_t i = 0; i < match.count(); ++i) paths.emplace_back(found[i]);
    return paths;
  });
}

std::string explained(std::string_view spec, Failure* failure) {
  std::string text;
  if (refused(spec, &text, failure)) return {};
  return guarded([&] {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) throw std::bad_alloc();
    OSFILE_explain(text.c_str(), stream);
    fclose(stream);
    std::string out(buffer, size);
    free(buffer);
    return out;
  });
}

}  // namespace

const std::error_category& category() noexcept {
  static const Category the_category;
  return the_category;
}

fs::path name(std::string_view spec) {
  Failure failure;
  std::optional<fs::path> path =
      stretched("osfile::name", osfile_internal::stretch_name, spec, &failure);
  raise_if(failure);
  return std::move(*path);
}

fs::path name(std::string_view spec, std::error_code& ec) noexcept {
  Failure failure;
  std::optional<fs::path> path =
      stretched("osfile::name", osfile_internal::stretch_name, spec, &failure);
  return settle(path ? std::move(*path) : fs::path(), std::move(failure), ec);
}

std::optional<fs::path> file(std::string_view spec) {
  Failure failure;
  std::optional<fs::path> path =
      stretched("osfile::file", osfile_internal::stretch_file, spec, &failure);
  raise_if(failure);
  return path;
}

std::optional<fs::path> file(std::string_view spec, std::error_code& ec) noexcept {
  Failure failure;
  std::optional<fs::path> path =
      stretched("osfile::file", osfile_internal::stretch_file, spec, &failure);
  return settle(std::move(path), std::move(failure), ec);
}

std::vector<fs::path> expand(std::string_view spec) {
  Failure failure;
  std::vector<fs::path> paths = expanded(spec, &failure);
  raise_if(failure);
  return paths;
}

std::vector<fs::path> expand(std::string_view spec, std::error_code& ec) noexcept {
  Failure failure;
  std::vector<fs::path> paths = expanded(spec, &failure);
  return settle(std::move(paths), std::move(failure), ec);
}

std::fstream open(std::string_view spec, std::ios_base::openmode mode, fs::path* opened) {
  Failure failure;
  std::fstream stream = opened_stream(spec, mode, opened, &failure);
  raise_if(failure);
  return stream;
}

std::fstream open(std::string_view spec, std::ios_base::openmode mode, fs::path* opened,
                  std::error_code& ec) noexcept {
  Failure failure;
  std::fstream stream = opened_stream(spec, mode, opened, &failure);
  return settle(std::move(stream), std::move(failure), ec);
}

std::vector<fs::path> glob(std::string_view pattern, osfile::sort order) {
  Failure failure;
  std::vector<fs::path> paths = globbed(pattern, order, &failure);
  raise_if(failure);
  return paths;
}

std::vector<fs::path> glob(std::string_view pattern, osfile::sort order,
                           std::error_code& ec) noexcept {
  Failure failure;
  std::vector<fs::path> paths = globbed(pattern, order, &failure);
  return settle(std::move(paths), std::move(failure), ec);
}

std::string explain(std::string_view spec) {
  Failure failure;
  std::string text = explained(spec, &failure);
  raise_if(failure);
  return text;
}

std::string explain(std::string_view spec, std::error_code& ec) noexcept {
  Failure failure;
  std::string text = explained(spec, &failure);
  return settle(std::move(text), std::move(failure), ec);
}

// ---- The search ---------------------------------------------------------------

search::search(std::string_view spec, search_options options) {
  Failure failure;
  if (!start(spec, options, &failure)) raise_if(failure);
}

search::search(std::string_view spec, search_options options, std::error_code& ec) noexcept {
  Failure failure;
  ec = start(spec, options, &failure) ? std::error_code() : failure.code;
}

bool search::start(std::string_view spec, search_options options, void* failure) noexcept {
  if (refused(spec, &spec_, static_cast<Failure*>(failure))) {
    done_ = true;
    return false;
  }
  guarded([&] {
    osfile_internal::stream_init(spec_.c_str(), &handle_, false, sort_argument(options.sort),
                                 options.read_ahead, "osfile::search");
  });
  return true;
}

search::search(search&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      spec_(std::move(other.spec_)),
      current_(std::move(other.current_)),
      started_(other.started_),
      done_(std::exchange(other.done_, true)) {}

search& search::operator=(search&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, 0);
    spec_ = std::move(other.spec_);
    current_ = std::move(other.current_);
    started_ = other.started_;
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

search::~search() {
  close();
}

void search::close() noexcept {
  if (handle_ != 0) OSFILE_stream_end(&handle_);
  handle_ = 0;
}

search::iterator search::begin() {
  if (!started_) {
    started_ = true;
    next();
  }
  return done_ ? end() : iterator(this);
}

search::iterator search::begin(std::error_code& ec) noexcept {
  ec.clear();
  if (!started_) {
    started_ = true;
    next(ec);
  }
  return done_ ? end() : iterator(this);
}

void search::next() {
  std::error_code ec;
  next(ec);
  if (ec) {
    std::string cause = guarded([&] {
      if (ec == errc::search_error) {
        return osfile_internal::spec_cause(spec_, osfile_internal::stream_cause(handle_));
      }
      Trace trace("");
      OSFILE_FLIST* list = osfile_internal::list_of(spec_.c_str());
      osfile_internal::ExpansionStop stop;
      osfile_internal::expand(&list, &trace, &stop);
      OSFILE_free_flist(&list);
      return osfile_internal::spec_cause(spec_, trace.cause());
    });
    throw error(ec, cause);
  }
}

void search::next(std::error_code& ec) noexcept {
  ec.clear();
  if (done_ || handle_ == 0) {
    done_ = true;
    return;
  }
  // The engine hands out no match of OSFILE_RESULT_SIZE bytes or more (no
  // path is that long): this much holds every one.
  std::string match(OSFILE_RESULT_SIZE, '\0');
  const int status = OSFILE_stream_find(&handle_, &match[0]);
  if (status == OSFILE_NORMAL) {
    match.resize(strlen(match.c_str()));
    current_ = fs::path(std::move(match));
    return;
  }
  if (status == OSFILE_NO_MORE_FILES || status == OSFILE_FILE_NOT_FOUND) {
    done_ = true;
    return;
  }
  // A failed read fails this step alone: the next goes on. A failed start
  // ends the search.
  ec = std::error_code(status, category());
  if (status != OSFILE_SEARCH_ERROR) done_ = true;
}

std::vector<std::pair<fs::path, std::error_code>> search::skipped() const {
  std::vector<std::pair<fs::path, std::error_code>> out;
  if (handle_ == 0) return out;
  for (const auto& d : osfile_internal::stream_skipped(handle_)) {
    out.emplace_back(d.first, std::error_code(d.second, std::generic_category()));
  }
  return out;
}

}  // namespace osfile
