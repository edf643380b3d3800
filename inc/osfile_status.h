/* osfile_status.h - the library's status codes and their texts, in one
 * table that every interface names its statuses from: osfile_public.h
 * (OSFILE_...) and osfile.h (OSFILEC_...). C and C++.
 *
 * OSFILE_STATUS_ROWS(X, P) gives X(code, P##NAME, text) for 0 to 10, the
 * suite's table of texts; OSFILE_STATUS_ROWS_MORE(X, P) for the statuses
 * past it (OSFILE_perror gives "OSFILE status N" for them, as the suite's
 * routine does; OSFILEC_status_text and the Python package give these
 * texts): the pass limit of expansion, or a stretch that yields no path;
 * and the C interface's two. */
#ifndef OSFILE_INC_OSFILE_STATUS_H
#define OSFILE_INC_OSFILE_STATUS_H

#define OSFILE_STATUS_ROWS(X, P)                              \
  X(0, P##NORMAL, "OSFILE normal")                            \
  X(1, P##EMPTY_FILESPEC, "Filespec is empty")                \
  X(2, P##NULL_RESULT, "Result string is NULL")               \
  X(3, P##BAD_LOGICAL, "Filespec contains undefined logical") \
  X(4, P##SEARCH_ERROR, "Unexpected search error")            \
  X(5, P##NO_MORE_FILES, "No more files")                     \
  X(6, P##FILE_NOT_FOUND, "File not found")                   \
  X(7, P##FILE_LOCKED, "File locked")                         \
  X(8, P##NO_PRIVILEGE, "Insufficient privileges")            \
  X(9, P##DIR_NOT_FOUND, "Directory not found")               \
  X(10, P##BAD_DEVICE, "Inappropriate device")

#define OSFILE_STATUS_ROWS_MORE(X, P)            \
  X(11, P##NO_PATH, "Logical expansion failed")  \
  X(12, P##TOO_SMALL, "Result buffer too small") \
  X(13, P##STOPPED, "Stopped by the caller")

#endif /* OSFILE_INC_OSFILE_STATUS_H */
