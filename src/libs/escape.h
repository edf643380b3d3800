// escape.h - the library's one escaping of a name for a terminal line.
#ifndef OSFILE_LIBS_ESCAPE_H
#define OSFILE_LIBS_ESCAPE_H

#include <string>

namespace osfile_internal {

// The text made safe for a line of a terminal, reversibly: a backslash is
// doubled; controls (C0, DEL, C1), format characters, default-ignorable
// code points and bytes that are not valid UTF-8 are written \xHH, each
// byte; other UTF-8 passes.
std::string escaped(const char* text);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_ESCAPE_H
