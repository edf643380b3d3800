// osfile_trace.h - why a specification resolves as it does: the trace of
// its expansion (each logical, its value, each directory and the candidate
// it gave, nested expansions under their parent) and of what was done with
// the candidates, and the state of a path as one word.
//
// Conventions, as in osfile_public.h, and also:
// - None of these functions prints on standard output unless the caller
//   passes stdout, and none changes OSFILE_errno.
// - Control characters in names, values and paths are written escaped
//   (\t, \n, \xHH), so each line of a trace is one line.
//
// The environment variable OSFILE_TRACE, when set and not empty, makes
// OSFILE_stretch_name, OSFILE_stretch_file, OSFILE_stretch_fopen, the first
// OSFILE_find of a search and OSFILE_expand_logicals write their trace to
// standard error, each line beginning with "osfile: ", one write a line.
// It is read once, at the first of these calls (set it before the program
// starts, as for the dynamic loader's LD_DEBUG), so untraced calls cost
// nothing more. It is ignored in a set-user-ID or set-group-ID process.
#ifndef OSFILE_INC_OSFILE_TRACE_H
#define OSFILE_INC_OSFILE_TRACE_H

#include <cstddef>
#include <cstdio>

#include "osfile_export.h"

// The state of path as stat and lstat see it: "file", "directory",
// "other", "missing", "dangling" (a symbolic link whose target is missing),
// "denied" (a directory on the way is not searchable) or "not-a-directory"
// (a component on the way is not a directory). A static text.
OSFILE_API const char* OSFILE_path_state(const char* path);

// Writes to stream how filespec resolves, as an indented tree: the
// specification; under it "NAME = "VALUE"" for its logical (with
// " (written NAME)" after a case fallback); under that each candidate,
// expanded again where it holds a logical; each final candidate followed by
// a tab and its state. Then "name: PATH" and "file: PATH" (or "file:
// none"), or "matches: N" when a candidate holds a wildcard. A failed
// expansion writes the tree up to where it stopped and "error: CAUSE".
// Returns 0 when a candidate exists or something matched, 1 when nothing
// does, 2 when the expansion or the search failed.
OSFILE_API int OSFILE_explain(const char* filespec, FILE* stream);

// When filespec's expansion fails, writes why in plain words into cause
// (size bytes, NUL included; cut to fit) and returns 1. Otherwise writes ""
// (when size > 0) and returns 0.
OSFILE_API int OSFILE_explain_failure(const char* filespec, char* cause, size_t size);

#endif  // OSFILE_INC_OSFILE_TRACE_H
