// path_state.h - the state of a path as one word.
#ifndef OSFILE_LIBS_PATH_STATE_H
#define OSFILE_LIBS_PATH_STATE_H

namespace osfile_internal {

// "file", "directory", "other", "missing", "dangling", "denied" or
// "not-a-directory": a static word. Leaves errno as it was.
const char* path_state(const char* path);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_PATH_STATE_H
