// osfile_glob.cpp - the match of a plain pattern (pattern_match.h) and the
// object layer's OSFILE_glob over it, into a vector or a deque; and the
// lock the package exported for it, kept for programs that name it.
#include <glob.h>
#include <pthread.h>

#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.h"
#include "osfile_public.h"
#include "pattern_match.h"
#include "report.h"

// Every glob call of the library takes glob_lock; this one is no longer
// taken by the library, and stays for the programs linked against it.
pthread_mutex_t globLock = PTHREAD_MUTEX_INITIALIZER;

namespace osfile_internal {

PatternMatch::PatternMatch(const char* pattern, int sort)
    : node_{const_cast<char*>(pattern), nullptr}, cursor_(context_over(node_.fname, &matches_)) {
  // The engine reads the node and never frees it: the text stays the
  // caller's.
  engine_.fspec = pattern;
  engine_.list = &node_;
  engine_.cursor = &cursor_;
  engine_.sorted = sorts(sort);
}

PatternMatch::~PatternMatch() {
  release_matches(&cursor_);
}

int PatternMatch::run() {
  return match_pattern(&engine_);
}

}  // namespace osfile_internal

namespace {

// Room for n elements where the container has a notion of it, so that a
// vector does not hold two arrays while it grows.
void reserve(std::vector<std::string>& v, size_t n) {
  v.reserve(n);
}
void reserve(std::deque<std::string>&, size_t) {}

template <class Container>
size_t glob_into(const std::string& pattern, Container& results, int sort) {
  osfile_internal::PatternMatch match(pattern.c_str(), sort);
  if (match.run() != OSFILE_NORMAL) {
    const osfile_internal::SearchStop& stop = match.stop();
    if (stop.what == osfile_internal::SearchFailure::kGlobFailed) {
      throw std::logic_error(
          osfile_internal::glob_failure_text(pattern, static_cast<int>(stop.measure)));
    }
    throw std::length_error(osfile_internal::glob_refusal_text(stop));
  }
  results.clear();
  reserve(results, match.count());
  // Each path is released as soon as it is copied, so that the names are
  // not held twice at the peak. This relies on glob's result: every path
  // is a block of its own from malloc, and globfree frees each of
  // gl_pathv[gl_offs .. gl_offs + gl_pathc) with free, to which a null
  // left here is nothing.
  char** paths = match.paths();
  for (size_t i = 0; i < match.count(); ++i) {
    results.emplace_back(paths[i]);
    free(paths[i]);
    paths[i] = nullptr;
  }
  return results.size();
}

}  // namespace

size_t OSFILE_glob(const std::string& filePattern, std::vector<std::string>& results) {
  return glob_into(filePattern, results, OSFILE_SORT_AS_ENV);
}

size_t OSFILE_glob(const std::string& filePattern, std::deque<std::string>& results) {
  return glob_into(filePattern, results, OSFILE_SORT_AS_ENV);
}

size_t OSFILE_glob(const std::string& filePattern, std::vector<std::string>& results, int sort) {
  return glob_into(filePattern, results, sort);
}

size_t OSFILE_glob(const std::string& filePattern, std::deque<std::string>& results, int sort) {
  return glob_into(filePattern, results, sort);
}
