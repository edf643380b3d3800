// osfile_trace.h - why a specification resolves as it does: the trace of
// its expansion (each logical, its value, each directory and the candidate
// it gave, nested expansions under their parent) and of what the stretch
// functions and the search did with the candidates; the quiet expansion
// with the cause of a failure; the state of a path as one word.
//
// Conventions, as in osfile_public.h, and also:
// - None of these functions prints on standard output unless the caller
//   passes stdout, and none changes OSFILE_errno.
// - Everything a trace shows is made by the library's own expansion,
//   stretch and search code, run quietly: nothing is worked out a second
//   way.
// - Names, values and paths are written escaped, reversibly: a backslash
//   as \\; C0 and C1 controls, DEL, every format character and every
//   default-ignorable code point (the bidirectional controls, zero-width
//   spaces and joiners, soft hyphen, variation selectors, fillers, tags)
//   and every byte that is not part of valid UTF-8 as \xHH, each byte; in
//   the tree, a blank that begins any text of a line as \x20, so that it
//   cannot pass for indentation. Other UTF-8 passes as it is, so each line
//   is one line and shows the real name, and no two names look the same.
// - A trace keeps at most 131,072 nodes of a tree; past that it counts the
//   steps it leaves out and says how many, so tracing costs at most a
//   small constant factor over the call itself.
//
// The trace switch. OSFILE_TRACE unset, empty or "0": off. "1" or "all":
// OSFILE_stretch_name, OSFILE_stretch_file, OSFILE_stretch_fopen,
// OSFILE_stretch_quietly, the first OSFILE_find of a search, a streaming
// search (OSFILE_stream_find, from its first call to its end),
// OSFILE_expand_logicals and OSFILE_expand_quietly (and the C interface's
// OSFILEC_name, OSFILEC_file, OSFILEC_open, OSFILEC_expand,
// OSFILEC_expand_each and a search's OSFILEC_search_next, each under its
// own name) write their trace, one block a call: a header
// naming the call and its thread ("osfile: OSFILE_stretch_file [thread
// 12345]"), then its lines,
// each beginning "osfile: ", written together so that no other call's
// line comes between. A comma-separated list of logical names
// ("RUNS,DATA"): only the calls whose expansion uses one of them.
// OSFILE_TRACE_FILE=PATH sends the trace to PATH (appended; opened with
// O_APPEND, O_CLOEXEC, O_NOFOLLOW and O_NONBLOCK, through no symbolic link
// in any component; created mode 0600; taken only when it is the caller's
// own file, a FIFO with a reader, a terminal or /dev/null, and always at
// descriptor 3 or above) instead of standard error; a switch that does
// nothing as it is set says so in one line on standard error. Both are read once, at the first of
// these calls (set them before the program starts, as for the dynamic loader's LD_DEBUG), and
// ignored in a set-user-ID or set-group-ID process. The trace writes only
// to that file or to a close-on-exec duplicate of standard error taken
// then (when standard error is closed then, the trace stays off); a write
// that fails turns it off, and never raises SIGPIPE in the program.
#ifndef OSFILE_INC_OSFILE_TRACE_H
#define OSFILE_INC_OSFILE_TRACE_H

#include <cstddef>
#include <cstdio>

#include "osfile_export.h"
#include "osfile_public.h"

// The state of path as stat and lstat see it: "file", "directory",
// "other", "missing", "dangling" (a symbolic link whose target is missing),
// "denied" (a directory on the way is not searchable), "not-a-directory"
// (a component on the way is not a directory), or, when the lookup failed
// for another reason (an I/O error, a stale handle, a mount gone away),
// "error (TEXT)" with the system's text for it. A static text.
OSFILE_API const char* OSFILE_path_state(const char* path);

// Writes to stream how filespec resolves, as an indented tree: the
// specification; under it "NAME = "VALUE"" for its logical (with
// " (written NAME)" after a case fallback); under that each candidate,
// expanded again where it holds a logical; each final candidate followed by
// a tab and its state. Then "name: PATH" and "file: PATH" (or "file:
// none"), as OSFILE_stretch_name and OSFILE_stretch_file resolve it. When
// a candidate holds a wildcard, the search's reading too: each candidate's
// state is followed by a tab and its number of matches, each directory it
// could not read by a line "DIR<TAB>unreadable (REASON)", and the end by
// "matches: N", the number of matches the search hands out, or by
// "error: CAUSE" when the search fails. A failed expansion writes the tree
// up to where it stopped and "error: CAUSE".
// Returns 0 when either reading found something (a candidate exists, or
// something matched), 1 when neither did, 2 when the expansion or the
// search failed.
OSFILE_API int OSFILE_explain(const char* filespec, FILE* stream);

// When filespec's expansion fails, writes why in plain words into cause
// (size bytes, NUL included; cut to fit) and returns 1. Otherwise writes ""
// (when size > 0) and returns 0.
OSFILE_API int OSFILE_explain_failure(const char* filespec, char* cause, size_t size);

// When filespec's expansion stops at a logical that is not defined (in
// either case), writes that name, as written, into name (size bytes, NUL
// included, cut to fit; name may be null when size is 0) and returns its
// length, NUL not counted; otherwise writes "" (when size > 0) and returns
// 0. For a program's own "did you mean": the name as data, never read back
// out of the cause's words.
OSFILE_API size_t OSFILE_undefined_logical(const char* filespec, char* name, size_t size);
// Expands the list as OSFILE_expand_logicals does and returns the same
// status (0, 3 or 11), but prints nothing and leaves OSFILE_errno alone.
// On a failure, writes why in plain words into cause (size bytes, NUL
// included; cut to fit), else ""; cause may be null when size is 0. The
// list stays the caller's in every case.
OSFILE_API int OSFILE_expand_quietly(OSFILE_FLIST** toplist, char* cause, size_t size);

// Expands text as OSFILE_expand_quietly expands a list of it alone, and
// returns the same status, untraced; for a caller that needs each distinct
// candidate once and neither their order nor their number (the command's
// completion). Only when it expands, calls each(candidate, data) once for
// every distinct candidate, in no set order; each may be null for the
// status alone. Costs the candidates that still hold a logical, not all.
OSFILE_API int OSFILE_expand_distinct(const char* text,
                                      void (*each)(const char* candidate, void* data), void* data);

// For a program's completion of a name (the command's): calls each(name,
// directory, data) for each entry of dir ("" for the current directory)
// whose name begins with prefix, read as a search reads a directory: its
// EINTR retries, a name that begins with '.' only where prefix begins with
// one, never "." or "..". directory is nonzero for a directory, as the
// entry's type says or, where the file system does not say or for a
// symbolic link, as stat() finds it. At most `most` entries are read (a
// directory of a file system's own may never end). Returns 0, or the errno
// with which opening or reading dir failed; a read that fails part way
// hands out nothing, as a search takes no part of a directory for all of
// it.
OSFILE_API int OSFILE_directory_entries(const char* dir, const char* prefix, size_t most,
                                        void (*each)(const char* name, int directory, void* data),
                                        void* data);

// Which candidate OSFILE_stretch_quietly gives.
enum OSFILE_STRETCH_CHOICE {
  OSFILE_STRETCH_NAME = 0,  // the first, as OSFILE_stretch_name
  OSFILE_STRETCH_FILE = 1,  // the first that stat() finds, as OSFILE_stretch_file
};

// What OSFILE_stretch_quietly found.
typedef struct OSFILE_STRETCH_RESULT_STRUCT {
  size_t candidates;  // the expansion's; 0 when it failed
  size_t length;      // the chosen path's, NUL not counted; 0 when none
  int lookup_error;   // see below; 0 when none
} OSFILE_STRETCH_RESULT;

// OSFILE_stretch_name (OSFILE_STRETCH_NAME) or OSFILE_stretch_file
// (OSFILE_STRETCH_FILE) run quietly, with every buffer's size: the same
// expansion and choice, traced as "OSFILE_stretch_quietly". Writes the
// chosen path into out (size bytes) when it fits whole, else "" (when size
// > 0; out may be null when size is 0), found->length saying how long it
// is; the cause of a failed expansion into cause (cut to fit), else "".
// Returns 0; 6 (OSFILE_FILE_NOT_FOUND) when no candidate exists (file);
// or the expansion's status (3 or 11). With 6, the candidate that says
// most of why none exists is written into out as a chosen one would be,
// and found->lookup_error is its errno: the first whose lookup failed for
// a reason other than its absence or a refusal (an I/O error, a stale
// handle: nothing is known of it), else the first that was denied (EACCES
// or EPERM: a directory on the way not searchable), as a PATH search
// reports it over the misses after it; none when every one is missing.
OSFILE_API int OSFILE_stretch_quietly(const char* spec, int choice, char* out, size_t size,
                                      char* cause, size_t cause_size, OSFILE_STRETCH_RESULT* found);

// For a program's own report of a streaming search (osfile search prints
// them): calls each(dir, error, data) for each directory that the search
// of context (OSFILE_stream_init's handle) has passed over so far for a
// reason other than not existing (not permitted to open or read, a link
// loop, a name too long), with its errno, in the order met, each once over
// all calls; returns how many it handed. The search itself reports none.
OSFILE_API size_t OSFILE_stream_skipped(long context,
                                        void (*each)(const char* dir, int error, void* data),
                                        void* data);

// The candidate of an expanded list that OSFILE_stretch_file chooses: the
// first one stat() finds; null when none exists. Points into the list.
OSFILE_API const OSFILE_FLIST* OSFILE_first_existing(const OSFILE_FLIST* list);

// Writes text escaped as explain and the trace write it (see above) into
// out (size bytes, NUL included, cut to fit; out may be null when size is
// 0) and returns the length of the whole escaped text, NUL not counted, as
// snprintf does: for a name to show on a terminal.
OSFILE_API size_t OSFILE_escape(const char* text, char* out, size_t size);

// What OSFILE_check_logical found for one logical.
typedef struct OSFILE_LOGICAL_CHECK_STRUCT {
  size_t directories;  // the candidates of "NAME:"; 0 when it does not expand
  size_t existing;     // how many of them are directories that exist
  size_t line_length;  // the length of the whole line, NUL not counted
} OSFILE_LOGICAL_CHECK;

// Whether name works as a logical here, as the command's completion and
// its logicals command judge it: "NAME:" expands, quietly and untraced, and
// at least one of its directories exists. Writes the logical's line as
// explain shows it, "NAME = "VALUE"" (and " (written N)" after a case
// fallback), into line (line_size bytes, NUL included, cut to fit; ""
// when it is not defined; check->line_length is the whole length), and the
// cause of a failed expansion, in explain's words, into cause (cut to fit;
// else ""). Either buffer may be null when its size is 0. A name holding
// ':' names no logical: status 2. Returns 0 when it works, 1 when it
// expands but none of its directories exists, 2 when it does not expand.
OSFILE_API int OSFILE_check_logical(const char* name, char* line, size_t line_size, char* cause,
                                    size_t cause_size, OSFILE_LOGICAL_CHECK* check);

// Whether name works as a logical here, as OSFILE_check_logical judges it,
// at the least cost, for a caller that needs the verdict alone (the
// command's completion, OSFILEC_logicals): "NAME:" expanded untraced and
// without a record, its directories looked at only until the first that
// exists. 0 works, 1 none of its directories exists, 2 it does not expand
// (or holds ':').
OSFILE_API int OSFILE_logical_works(const char* name);

#endif  // OSFILE_INC_OSFILE_TRACE_H
