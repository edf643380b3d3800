// pattern_match.h - the match of a plain pattern, no logical expanded, as
// OSFILE_glob and the C interface's pattern match run it: the search
// engine over a one-node list, its matches held until the match ends.
#ifndef OSFILE_LIBS_PATTERN_MATCH_H
#define OSFILE_LIBS_PATTERN_MATCH_H

#include <glob.h>

#include <cstddef>

#include "engine.h"
#include "osfile_public.h"
#include "stops.h"

namespace osfile_internal {

class PatternMatch {
 public:
  // sort as OSFILE_glob takes it (OSFILE_SORT...).
  PatternMatch(const char* pattern, int sort);
  PatternMatch(const PatternMatch&) = delete;
  PatternMatch& operator=(const PatternMatch&) = delete;
  ~PatternMatch();

  // Refuses or globs the pattern: 0 (matches ready, maybe none) or 4,
  // stop() saying why.
  int run();
  const SearchStop& stop() const { return engine_.stop; }
  // The matches, in order; each path is glob's, malloc()ed, and a caller
  // may take one over (free it and leave null in its place).
  size_t count() const { return matches_.gl_pathc; }
  char** paths() { return matches_.gl_pathv + matches_.gl_offs; }

 private:
  OSFILE_FLIST node_;
  glob_t matches_{};
  OSFILE_SEARCH cursor_;
  SearchState engine_;
};

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_PATTERN_MATCH_H
