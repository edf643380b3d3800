// dir_reader.h - the streaming search's own reading of a directory. For a
// pattern whose wildcards all stand in its last component (DIR/PATTERN),
// it reads DIR with getdents64 and matches each entry with fnmatch as glob
// does, the paths into one arena: glob's matches, byte for byte and in
// glob's order, with no allocation a match and no lock. Every other
// pattern is glob's.
#ifndef OSFILE_LIBS_DIR_READER_H
#define OSFILE_LIBS_DIR_READER_H

#include <glob.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "glob_seam.h"
#include "osfile_public.h"

namespace osfile_internal {

class Trace;

// The bytes of directory entries one getdents64 call reads.
constexpr size_t kDirBufferSize = size_t{32} * 1024;

class DirReader {
 public:
  // Whether pattern is one this reader reads as glob would: its last
  // component holds a character that makes glob read the directory (* or
  // ?, or [ with a ] after it), and the part before it holds no wildcard
  // character and does not end in a backslash.
  static bool reads(const char* pattern);

  // Reads the directory of pattern (one that reads() takes) and puts its
  // matches into out, as glob(pattern, sorted ? 0 : GLOB_NOSORT) would:
  // out->gl_pathc and out->gl_pathv point into this reader, valid until
  // its next read; out is not glob's to free. Returns 0, GLOB_NOMATCH, or
  // GLOB_ABORTED; the directory error policy and its records are the
  // seam's (glob_locked).
  int read(const char* pattern, bool sorted, glob_t* out, Trace* trace, const OSFILE_FLIST* node,
           Skipped* skipped);

 private:
  std::unique_ptr<char[]> buffer_;  // kDirBufferSize bytes, once the first read needs it
  std::vector<char> arena_;         // the matches' paths, each NUL-ended
  std::vector<size_t> offsets_;     // where each begins in arena_
  std::vector<char*> paths_;        // out->gl_pathv, once arena_ no longer moves
};

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_DIR_READER_H
