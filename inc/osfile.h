/* osfile.h - the C interface to osfile: C linkage, C99, every output
 * buffer with its size. For C programs and other languages' foreign
 * function interfaces; it runs the same code as the C++ functions of
 * osfile_public.h and osfile_trace.h, so its results are theirs byte for
 * byte.
 *
 * Conventions:
 * - Each function returns a status: the package's codes (OSFILEC_OK and 1
 *   to 11, as osfile_public.h gives them) and two of this interface's
 *   own, OSFILEC_TOO_SMALL and OSFILEC_STOPPED.
 * - A result is written whole or not at all: when it does not fit in size
 *   bytes (its NUL included), the status is OSFILEC_TOO_SMALL, out holds ""
 *   (when size > 0), and *needed, where a function takes it, the size that
 *   would have fitted. needed may be null. No buffer is written past size.
 * - Nothing is printed on standard output or standard error (OSFILE_TRACE
 *   still traces each call, under its own name: "OSFILEC_file"); OSFILE_errno
 *   is left alone. Each thread's last status is kept for OSFILEC_last_status:
 *   always a status, never a verdict (explain's, check_logical's).
 * - No exception of the library leaves these functions. Running out of
 *   memory ends the process, as in the whole library ("TARQ: Out of memory"
 *   on standard error, exit status 1). A callback of the caller's that
 *   throws (from C++) stops the call, which releases what it holds, sets
 *   the last status to OSFILEC_STOPPED and throws the callback's exception
 *   on, unchanged.
 * - Every pointer must be non-null unless the function says otherwise.
 * - An empty specification names nothing: every function that takes one
 *   refuses "" with OSFILEC_EMPTY_FILESPEC (1) before it writes anything
 *   (a stream or search handle it would store is set to null); explain's
 *   and explain_failure's verdict is then a failure (2 and 1).
 * - A program links libosfile (pkg-config osfile, or the CMake target
 *   osfile::osfile) and the suite's routines, as a C++ program does.
 */
#ifndef OSFILE_INC_OSFILE_H
#define OSFILE_INC_OSFILE_H

#include <stddef.h>
#include <stdio.h>

#include "osfile_status.h"

#if defined(__GNUC__)
#define OSFILEC_API __attribute__((visibility("default")))
#else
#define OSFILEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every status, from the library's one table (osfile_status.h), each with
 * its text in OSFILEC_status_text: OSFILEC_NORMAL (also OSFILEC_OK) 0,
 * OSFILEC_EMPTY_FILESPEC 1, OSFILEC_BAD_LOGICAL 3 (an undefined logical or
 * input beyond the limits), OSFILEC_SEARCH_ERROR 4, OSFILEC_NO_MORE_FILES
 * 5, OSFILEC_FILE_NOT_FOUND 6, OSFILEC_NO_PATH 11 (the expansion's pass
 * limit), and this interface's own: OSFILEC_TOO_SMALL 12 (the result does
 * not fit the buffer given) and OSFILEC_STOPPED 13 (the caller's callback
 * asked to stop). The others of the table (2, 7 to 10) never come from
 * this interface. */
#ifdef __cplusplus
/* Plain ints in C++, as the statuses the functions return. (name is a
 * declarator: no parentheses.) */
/* NOLINTNEXTLINE(bugprone-macro-parentheses) */
#define OSFILEC_STATUS_ENUM_(code, name, text) constexpr int name = (code);
OSFILE_STATUS_ROWS(OSFILEC_STATUS_ENUM_, OSFILEC_)
OSFILE_STATUS_ROWS_MORE(OSFILEC_STATUS_ENUM_, OSFILEC_)
#else
#define OSFILEC_STATUS_ENUM_(code, name, text) name = (code),
enum OSFILEC_STATUS {
  OSFILE_STATUS_ROWS(OSFILEC_STATUS_ENUM_, OSFILEC_)
      OSFILE_STATUS_ROWS_MORE(OSFILEC_STATUS_ENUM_, OSFILEC_)
};
#endif
#undef OSFILEC_STATUS_ENUM_
#define OSFILEC_OK 0

/* A size that holds every path a search hands out and every candidate of
 * an expansion (which is at most 255 characters wherever a logical was
 * expanded): PATH_MAX bytes, the library's own result size. A specification
 * without a logical is its own candidate: its name and file results fit
 * this size (a longer spec is refused), its open result takes
 * strlen(spec) + 1 bytes. */
#define OSFILEC_PATH_SIZE 4096

/* The first candidate of spec, whether it exists or not, as
 * OSFILE_stretch_name gives it. 0, OSFILEC_TOO_SMALL, 1 for an empty spec,
 * or the expansion's status (3 or 11; 11 too for a spec of
 * OSFILEC_PATH_SIZE bytes or more, which no path can be). */
OSFILEC_API int OSFILEC_name(const char* spec, char* out, size_t size, size_t* needed);

/* The first candidate of spec that stat() finds, as OSFILE_stretch_file
 * chooses it. 0, 6 when none exists, OSFILEC_TOO_SMALL, 1 for an empty
 * spec, or the expansion's status (11 as for OSFILEC_name). */
OSFILEC_API int OSFILEC_file(const char* spec, char* out, size_t size, size_t* needed);

/* Opens the candidates of spec with fopen(mode) in order, as
 * OSFILE_stretch_fopen does (a directory is passed over), and stores the
 * first stream that opens in *stream (the caller closes it), and its path
 * in path (size bytes; path may be null when size is 0). 0; 6 when none
 * opens (*stream null; errno from the most telling try, as a PATH search
 * gives it: the first candidate that was denied (EACCES, EPERM), else the
 * last, and that candidate in path where it fits, else ""); the
 * expansion's status
 * (*stream null); OSFILEC_TOO_SMALL when the path does not fit: the stream
 * is open all the same, in *stream, and the caller's to close (opening it
 * again could truncate or create twice). OSFILEC_PATH_SIZE bytes always
 * hold the path. */
OSFILEC_API int OSFILEC_open(const char* spec, const char* mode, FILE** stream, char* path,
                             size_t size, size_t* needed);

/* Expands spec into the caller's strings: the candidates one after another
 * in buffer (size bytes), each ended by its NUL, and strings[i] pointing at
 * the i-th (count entries). *found is the number of candidates and *needed
 * the bytes they take; when either does not fit, OSFILEC_TOO_SMALL and
 * nothing is written but those two and "" in buffer (when size > 0). On a failed expansion its
 * status, and why in cause (cause_size bytes, cut to fit; cause may be null when cause_size is 0).
 */
OSFILEC_API int OSFILEC_expand(const char* spec, char* buffer, size_t size, char** strings,
                               size_t count, size_t* found, size_t* needed, char* cause,
                               size_t cause_size);

/* Expands spec and calls each(candidate, data) for every candidate in
 * order; each returns 0 to go on, anything else to stop (OSFILEC_STOPPED).
 * 0, OSFILEC_STOPPED, or a failed expansion's status with why in cause. */
OSFILEC_API int OSFILEC_expand_each(const char* spec,
                                    int (*each)(const char* candidate, void* data), void* data,
                                    char* cause, size_t cause_size);

/* A search over the directories of spec's logicals (the streaming search of
 * osfile_public.h: the same matches, order and statuses). */
typedef struct OSFILEC_SEARCH_STRUCT OSFILEC_SEARCH;

/* How a search orders each candidate's matches. */
#define OSFILEC_SORT_AS_ENV (-1) /* sorted when TARQ_SORT_FILES is defined */
#define OSFILEC_SORT_NONE 0      /* as the directory gives them */
#define OSFILEC_SORT 1           /* sorted within each candidate */

/* Starts a search, its matches ordered as sort says, and stores its handle
 * in *search (null on failure). 0, or 1 for an empty spec. Reads neither
 * environment nor disk. */
OSFILEC_API int OSFILEC_search_open(const char* spec, int sort, OSFILEC_SEARCH** search);

/* As OSFILEC_search_open, the search reading ahead on the library's
 * threads once a read waits on its file system (OSFILE_stream_init in
 * osfile_public.h says how): the same matches, order and statuses.
 * OSFILEC_search_close returns at once; idle threads end a while later. */
OSFILEC_API int OSFILEC_search_open_read_ahead(const char* spec, int sort, OSFILEC_SEARCH** search);

/* The next match, into out (size bytes). 0; 5 after the last, and from
 * then on (nothing is searched again until the search is closed); 6 when
 * nothing matched (every later call gives 5); the expansion's status;
 * 4 for a failed glob or a match beyond OSFILEC_PATH_SIZE (that call alone
 * fails, the next goes on; OSFILEC_search_cause says why); OSFILEC_TOO_SMALL
 * for a match that does not fit size (*needed says how much it takes; it
 * stays the next match, for a call with that much room). The loop:
 *
 *   while ((st = OSFILEC_search_next(s, m, sizeof m, NULL)) == OSFILEC_OK)
 *     use(m);
 *   if (st != OSFILEC_NO_MORE_FILES && st != OSFILEC_FILE_NOT_FOUND)
 *     failed(st);   (the end; nothing found)
 */
OSFILEC_API int OSFILEC_search_next(OSFILEC_SEARCH* search, char* out, size_t size, size_t* needed);

/* The next matches at once, for a caller that takes them in bulk (a
 * language binding): as many as fit in buffer (size bytes), and no further
 * than the end of a candidate (a batch never waits for a later directory
 * once it holds a match), one after another, each ended by its NUL; *count
 * says how many. 0 with *count of 1
 * or more; a failure (4) or the end that follows them comes at the next
 * call. With *count 0: "" in buffer (when size > 0) and the status
 * OSFILEC_search_next would give, or OSFILEC_TOO_SMALL when the next match
 * alone does not fit (*needed its size; it stays the next). */
OSFILEC_API int OSFILEC_search_batch(OSFILEC_SEARCH* search, char* buffer, size_t size,
                                     size_t* count, size_t* needed);

/* Why the search's last call that gave 4 failed, in explain's words
 * ("pattern too deep for the search stack (600 levels; at most 512): ..."),
 * into cause (cut to fit: OSFILEC_TOO_SMALL); "" before any. */
OSFILEC_API int OSFILEC_search_cause(OSFILEC_SEARCH* search, char* cause, size_t cause_size);

/* Calls each(dir, err, data) for every directory the search has passed
 * over so far, in the order met, each time it is asked: one that exists but
 * could not be opened or read for a reason the search passes over (not
 * permitted, a link loop, a name too long), with its errno. each returns 0
 * to go on, anything else to stop. 0 or OSFILEC_STOPPED; a null search has
 * none. The matches are the same whether any was passed over or not. */
OSFILEC_API int OSFILEC_search_skipped(OSFILEC_SEARCH* search,
                                       int (*each)(const char* dir, int err, void* data),
                                       void* data);

/* Ends the search and releases it; a null search does nothing. */
OSFILEC_API void OSFILEC_search_close(OSFILEC_SEARCH* search);

/* The matches of a plain pattern (no logical is expanded), as OSFILE_glob
 * gives them (sorted when TARQ_SORT_FILES is defined): each(match, data)
 * for every one, in order; each returns 0 to go on, anything else to stop.
 * 0 (nothing matched is no failure), OSFILEC_STOPPED, or 4 for a pattern
 * too long or too deep or a glob that failed (nothing handed out). */
OSFILEC_API int OSFILEC_glob(const char* pattern, int (*each)(const char* match, void* data),
                             void* data);

/* As OSFILEC_glob, the matches ordered as sort says (OSFILEC_SORT_...), and
 * on a failure (4) why, in explain's words, in cause (cause_size bytes, cut
 * to fit; cause may be null when cause_size is 0). */
OSFILEC_API int OSFILEC_glob_each(const char* pattern, int sort,
                                  int (*each)(const char* match, void* data), void* data,
                                  char* cause, size_t cause_size);

/* Writes to stream how spec resolves, as OSFILE_explain does; returns its
 * exit status: 0 found, 1 nothing found, 2 failed. The last status is what
 * it found: the failed expansion's 3 or 11, a failed search's 4, else 0. */
OSFILEC_API int OSFILEC_explain(const char* spec, FILE* stream);

/* The cause of spec's failed expansion in cause (cut to fit): 1 when it
 * fails, 0 (and "") when it expands. The last status is the expansion's (3,
 * 11 or 0), or OSFILEC_TOO_SMALL when the cause was cut. */
OSFILEC_API int OSFILEC_explain_failure(const char* spec, char* cause, size_t cause_size);

/* The state of path as one word ("file", "directory", "other", "missing",
 * "dangling", "denied", "not-a-directory"); a static text. */
OSFILEC_API const char* OSFILEC_path_state(const char* path);

/* Whether name works as a logical here ("NAME:" expands and one of its
 * directories exists): 0 works, 1 none of its directories exists, 2 it
 * does not expand (why in cause). line gets "NAME = "VALUE"" as explain
 * shows it (OSFILEC_TOO_SMALL when it does not fit, with *needed; the
 * other results are written all the same); *directories and *existing,
 * either of which may be null, the counts. The last status is the
 * expansion's (3 for a name holding ':', 11, or 0), or OSFILEC_TOO_SMALL
 * when the line or the cause did not fit. */
OSFILEC_API int OSFILEC_check_logical(const char* name, char* line, size_t size, size_t* needed,
                                      char* cause, size_t cause_size, size_t* directories,
                                      size_t* existing);

/* Calls each(name, data) for every variable of the environment that works
 * as a logical here, sorted by name; each returns 0 to go on, anything else
 * to stop (OSFILEC_STOPPED). 0 or OSFILEC_STOPPED. */
OSFILEC_API int OSFILEC_logicals(int (*each)(const char* name, void* data), void* data);

/* The text of a status, the package's or this interface's, from the one
 * table of osfile_public.h; a static text, or for a code outside it
 * "OSFILE status N", valid until this thread asks again. Leaves the last
 * status alone. */
OSFILEC_API const char* OSFILEC_status_text(int status);

/* The name of a status as this header names it ("OSFILEC_BAD_LOGICAL"), a
 * static text; null for a code outside the table. For a binding that
 * takes its codes from the library. Leaves the last status alone. */
OSFILEC_API const char* OSFILEC_status_name(int status);

/* The status of this thread's last call of this interface; 0 before any. */
OSFILEC_API int OSFILEC_last_status(void);

/* The version of the loaded library, "MAJOR.MINOR.PATCH". */
OSFILEC_API const char* OSFILEC_version(void);

#ifdef __cplusplus
}
#endif

#endif /* OSFILE_INC_OSFILE_H */
