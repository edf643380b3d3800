// logical_name.h - the one rule for a logical's name in the other case,
// which the expansion falls back to and the trace's filter matches by.
#ifndef OSFILE_LIBS_LOGICAL_NAME_H
#define OSFILE_LIBS_LOGICAL_NAME_H

namespace osfile_internal {

// The name in the other case: lowered when it begins with a capital,
// raised otherwise. name has at most OSFILE_NAME_MAX characters; out
// holds kNameSize bytes (expand.h).
void other_case(const char* name, char* out);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_LOGICAL_NAME_H
