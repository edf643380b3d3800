// status.h - the one text of every status, the package's and the C
// interface's.
#ifndef OSFILE_LIBS_STATUS_H
#define OSFILE_LIBS_STATUS_H

namespace osfile_internal {

// OSFILE_perror's text for 0 to 10 (and outside 0 to 13), the texts of
// OSFILE_STATUS_TABLE_MORE for 11 to 13.
const char* status_text(int status);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_STATUS_H
