// osfile_glob.cpp - the object layer's plain pattern match into a vector or
// a deque, its lock, and the exported num2str<int>.
#include <glob.h>
#include <pthread.h>

#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "glob_seam.h"
#include "num2str.h"
#include "osfile_public.h"
#include "report.h"

pthread_mutex_t globLock = PTHREAD_MUTEX_INITIALIZER;

template OSFILE_API std::string TARQ_STR::num2str<int>(const int& number);

namespace {

// Releases a glob result on every exit.
class GlobResult {
 public:
  GlobResult() = default;
  GlobResult(const GlobResult&) = delete;
  GlobResult& operator=(const GlobResult&) = delete;
  ~GlobResult() { globfree(&result_); }
  glob_t* get() { return &result_; }

 private:
  glob_t result_{};
};

// Room for n elements where the container has a notion of it, so that a
// vector does not hold two arrays while it grows.
void reserve(std::vector<std::string>& v, size_t n) {
  v.reserve(n);
}
void reserve(std::deque<std::string>&, size_t) {}

template <class Container>
size_t globInto(const std::string& filePattern, Container& results, int sort) {
  size_t measure = 0;
  const osfile_internal::Refusal refusal =
      osfile_internal::refusal_of(filePattern.c_str(), &measure);
  if (refusal != osfile_internal::Refusal::kNone) {
    throw std::length_error(osfile_internal::glob_refusal_text(refusal, measure));
  }
  const bool sorted = sort < 0 ? getenv("TARQ_SORT_FILES") != nullptr : sort > 0;
  GlobResult matches;
  const int status = osfile_internal::glob_locked(
      &globLock, filePattern.c_str(), sorted ? 0 : GLOB_NOSORT, matches.get(), nullptr, nullptr);
  if (status != 0 && status != GLOB_NOMATCH) {
    throw std::logic_error(osfile_internal::glob_failure_text(filePattern, status));
  }
  results.clear();
  reserve(results, matches.get()->gl_pathc);
  // Each path is released as soon as it is copied, so that the names are
  // not held twice at the peak. This relies on glob's result: every path
  // is a block of its own from malloc, and globfree frees each of
  // gl_pathv[gl_offs .. gl_offs + gl_pathc) with free, to which a null
  // left here is nothing.
  char** paths = matches.get()->gl_pathv + matches.get()->gl_offs;
  for (size_t i = 0; i < matches.get()->gl_pathc; ++i) {
    results.emplace_back(paths[i]);
    free(paths[i]);
    paths[i] = nullptr;
  }
  return results.size();
}

}  // namespace

size_t OSFILE_glob(const std::string& filePattern, std::vector<std::string>& results) {
  return globInto(filePattern, results, OSFILE_SORT_AS_ENV);
}

size_t OSFILE_glob(const std::string& filePattern, std::deque<std::string>& results) {
  return globInto(filePattern, results, OSFILE_SORT_AS_ENV);
}

size_t OSFILE_glob(const std::string& filePattern, std::vector<std::string>& results, int sort) {
  return globInto(filePattern, results, sort);
}

size_t OSFILE_glob(const std::string& filePattern, std::deque<std::string>& results, int sort) {
  return globInto(filePattern, results, sort);
}
