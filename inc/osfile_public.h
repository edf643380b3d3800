// osfile_public.h - the OSFILE package: file specifications of the form
// NAME:rest, where NAME is a logical (an environment variable holding one
// directory or a blank-separated list of them), expanded into candidate
// paths, resolved to a name, an existing file or an open stream, and
// searched with wildcards across every directory of a logical.
//
// Conventions that hold for every function below:
// - Status codes are plain ints: 0 is success, 1 to 11 are failures (see
//   OSFILE_STATUS_TABLE). Failures 1 to 6 are also stored in OSFILE_errno
//   where they are detected; success never clears it.
// - Texts are NUL-terminated. Output buffers are the caller's and take no
//   length: each function says what they must hold.
// - Lists and their texts come from malloc and are released with
//   OSFILE_free_flist. What a function hands out is the caller's to release.
// - Diagnostics are printed on standard output as lines beginning with
//   "ERROR: " and the function's name.
// - Running out of memory is not returned: the process writes
//   "TARQ: Out of memory" to standard error and exits with status 1.
// - Input beyond the expansion limits below is refused with status 3, never
//   cut; no buffer is written past.
// - The object layer (OSFILE_search, OSFILE_glob) takes std::string, fills
//   standard containers and throws; allocation failures there throw
//   std::bad_alloc.
// - Every pointer argument must be non-null unless the function says
//   otherwise.
//
// What callers must not do:
// - Change the environment (setenv, putenv, unsetenv) while another thread
//   may be inside an osfile call. Logicals and TARQ_SORT_FILES are read with
//   getenv on every call, and glibc's getenv can crash when the environment
//   changes under it.
// - Use one search handle from two threads at once. A copy of a handle is
//   dead once the search is ended through any copy.
// - Search from a thread with less than OSFILE_SEARCH_STACK of stack; every
//   pattern a search accepts fits in it (OSFILE_PATTERN_LEVELS).
//
// What callers should know:
// - Wildcard characters in a logical's directories act as wildcards in a
//   search and literally in the stretch functions.
// - A directory that cannot be read for a reason other than its absence or
//   a refusal fails the search; a search never takes a failed read for the
//   end of a directory.
// - Searches and stretches follow symbolic links, as glob and fopen do:
//   whoever can write to a directory of a search list decides what a
//   search finds there and where a write through it goes.
// - The work of one search is its candidates times the entries of their
//   directories, and every match is held in memory until the search ends:
//   three logicals within every limit (64 x 64 x 16 candidates, all
//   /usr/bin with 1,286 entries) gave 84 million matches in 3.5 GiB. Bound
//   it with a memory limit (RLIMIT_AS); running out inside glob fails the
//   search with status 4.
// - Searches and pattern matches wait for one another at glob_lock, so a
//   small one can wait behind a large one. Handlers registered with
//   pthread_atfork make sure a forked child starts with the library's locks
//   free.
#ifndef OSFILE_INC_OSFILE_PUBLIC_H
#define OSFILE_INC_OSFILE_PUBLIC_H

#include <glob.h>
#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "osfile_export.h"
#include "osfile_status.h"

// The status codes and their texts, in one table (osfile_status.h): code,
// name, text; OSFILE_STATUS_TABLE_MORE for 11 to 13.
#define OSFILE_STATUS_TABLE(X) OSFILE_STATUS_ROWS(X, OSFILE_)
#define OSFILE_STATUS_TABLE_MORE(X) OSFILE_STATUS_ROWS_MORE(X, OSFILE_)

enum OSFILE_STATUS {
#define OSFILE_STATUS_ENUM_(code, name, text) name = (code),
  OSFILE_STATUS_TABLE(OSFILE_STATUS_ENUM_) OSFILE_STATUS_TABLE_MORE(OSFILE_STATUS_ENUM_)
#undef OSFILE_STATUS_ENUM_
};

// Limits of expansion. A logical's name has at most OSFILE_NAME_MAX
// characters, its value and any text that holds a logical at most
// OSFILE_TEXT_MAX, one directory of a value at most OSFILE_DIR_MAX.
constexpr int OSFILE_NAME_MAX = 78;
constexpr int OSFILE_TEXT_MAX = 255;
constexpr int OSFILE_DIR_MAX = 254;
// Expansion refuses to insert candidates that would make the list longer
// than this many nodes. Only insertions count: the first directory of a
// value takes over its node, so a list the caller made longer still
// expands wherever a logical has one directory.
constexpr int OSFILE_MAX_CANDIDATES = 65536;
// Passes of expansion before it gives up on a list that keeps a logical. A
// pass that rewrites nothing would repeat itself to the limit, so it ends
// the expansion at once with the same report.
constexpr int OSFILE_MAX_PASSES = 1000;
// The size of the result buffers the library's own callers pass (PATH_MAX).
constexpr int OSFILE_RESULT_SIZE = 4096;
// The stack a thread needs to search: glob recurses once for each '/'
// after a pattern's first wildcard character, empty components included,
// and copies the pattern onto the stack at each level. 8 MiB is glibc's
// default thread stack.
constexpr size_t OSFILE_SEARCH_STACK = size_t{8} << 20;
// The most levels a wildcard pattern may make glob recurse; a deeper one is
// refused. Real trees are far shallower (PATH_MAX allows 2,048 one-letter
// levels; /usr holds a few dozen). Measured with glibc 2.36 on x86-64, the
// deepest accepted pattern of each shape at 4095 characters ("/*"
// repeated, "///*" repeated, "*" and slashes, brackets and escapes) takes
// at most 2.6 MiB of stack; OSFILE_SEARCH_STACK holds about 1,800 levels.
constexpr int OSFILE_PATTERN_LEVELS = 512;

// The last failure status (1 to 6) stored by this thread; starts at 0.
OSFILE_API extern thread_local int OSFILE_errno;

// One candidate of a list. The node owns fname (malloc()ed).
typedef struct OSFILE_FLIST_STRUCT {
  char* fname;
  struct OSFILE_FLIST_STRUCT* next;
} OSFILE_FLIST;

// Returns the text for status; "OSFILE status N" outside 0 to 10. The text
// is valid until this thread's next status-text lookup by anyone: it shares
// the suite's buffer (ERR_perror).
OSFILE_API char* OSFILE_perror(int status);

// The version of the loaded library, "MAJOR.MINOR.PATCH" (a static text):
// a program built against one header may run with a later 1.x library.
OSFILE_API const char* OSFILE_version();

// Inserts a node holding a copy of filename right after curlist, or, with a
// null curlist, makes it the whole list *toplist (which must then be empty).
OSFILE_API void OSFILE_insert_flist(OSFILE_FLIST** toplist, OSFILE_FLIST* curlist,
                                    const char* filename);

// Releases every node and its text and sets *toplist to null.
OSFILE_API void OSFILE_free_flist(OSFILE_FLIST** toplist);

// Returns 1 when filespec holds a colon and writes the text before the first
// colon into varname (which must hold it and its NUL; the empty string when
// the colon comes first), or returns 0 and writes the empty string.
OSFILE_API int OSFILE_parse_logical(const char* filespec, char* varname);

// Expands the logicals of every node in place, depth first, until none is
// left. Returns 0; 3 for an undefined logical or input beyond the limits
// (OSFILE_errno = 3); 11 at the pass limit (OSFILE_errno unchanged). The list
// stays the caller's in every case, possibly partly expanded.
OSFILE_API int OSFILE_expand_logicals(OSFILE_FLIST** toplist);

// Writes the first candidate of infilename into outfilename and returns 0,
// or returns 11 when expansion fails. outfilename must hold
// OSFILE_RESULT_SIZE bytes: a result is infilename itself when it holds no
// logical, else up to OSFILE_TEXT_MAX characters, and an infilename of
// OSFILE_RESULT_SIZE bytes or more is refused before anything is written
// (11 and the function's line: no path is that long).
OSFILE_API int OSFILE_stretch_name(const char* infilename, char* outfilename);

// As OSFILE_stretch_name, but writes the first candidate that stat() finds.
// Returns 11, with outfilename untouched, when none exists, when expansion
// fails, or for an infilename of OSFILE_RESULT_SIZE bytes or more.
OSFILE_API int OSFILE_stretch_file(const char* infilename, char* outfilename);

// Opens the candidates of filename in order with fopen(mode) and returns the
// first stream that opens; the caller closes it. A candidate that opens on a
// directory is closed and passed over (errno EISDIR); FIFOs, devices and
// symbolic links are opened as fopen opens them (a FIFO opened for reading
// waits for a writer). Returns null when expansion fails, or when nothing
// opens (OSFILE_errno = 6, errno from the most telling try, as a PATH
// search gives it: the first candidate that was denied, EACCES or EPERM,
// else the last one tried).
OSFILE_API FILE* OSFILE_stretch_fopen(const char* filename, const char* mode);

// How a search orders each candidate's matches, where a function takes a
// sort argument: any negative value as TARQ_SORT_FILES says (sorted when
// it is defined), 0 as the directory gives them, any positive value sorted.
constexpr int OSFILE_SORT_AS_ENV = -1;
constexpr int OSFILE_SORT_NONE = 0;
constexpr int OSFILE_SORT = 1;

// ---- Search iterator ------------------------------------------------------

// A search context. A handle (long) holds its address; 0 means none.
typedef struct OSFILE_SEARCH_STRUCT {
  char* fspec;      // the search's own copy of the specification
  glob_t* globbuf;  // every match, filled by the first OSFILE_find
  int status;       // -2 not yet searched, 0 matches ready
  int index;        // the last match handed out, -1 before the first; once
                    // the matches are exhausted it stays at their number
                    // instead of growing on every further call, so it
                    // cannot overflow
  int glob_called;  // 1 once glob has been called on globbuf
} OSFILE_SEARCH;

// Serialises every glob call of the library (the searches' and
// OSFILE_glob's); held around one call only.
OSFILE_API extern pthread_mutex_t glob_lock;

// Starts a search for filespec (logicals and wildcards allowed) and stores
// its handle in *context. Returns 0, or 1 for a null or empty filespec
// (*context = 0, OSFILE_errno = 1). Reads neither environment nor disk.
OSFILE_API int OSFILE_init(const char* filespec, long* context);

// Writes the next match into result, which must hold OSFILE_RESULT_SIZE
// bytes, and returns 0; no more than that is ever written. The first call
// expands the logicals and globs every candidate, in order; matches are
// sorted within each candidate when TARQ_SORT_FILES is defined (any value).
// A directory that is missing, not a directory, a link loop, too long a
// name, or not permitted to open is passed over; any other error opening
// one (an I/O error, a stale handle, no descriptors, no memory), any error
// reading one that opened (a refusal part way included), and a lookup of a
// name that fails so, fails the glob; EINTR is retried. On failure result holds "":
//   1 zero or null handle; 2 null result (nothing written);
//   3 undefined logical or input beyond the limits; 11 pass limit;
//   4 glob failed; a candidate with wildcards of OSFILE_RESULT_SIZE
//     characters or more, or deeper than OSFILE_PATTERN_LEVELS (a plain
//     path is looked up, whatever its length); or this match does not fit
//     OSFILE_RESULT_SIZE;
//   6 nothing matched; 5 no more matches.
// After a failed first call (3, 11, 4, 6) the next call searches anew. A
// match too long for the result fails its own call alone (4), on every
// file system; the next call hands out the match after it.
OSFILE_API int OSFILE_find(long* context, char* result);

// Releases the search and sets *context to 0. Does nothing for a null
// pointer or a zero handle.
OSFILE_API void OSFILE_find_end(long* context);

// ---- Streaming search -------------------------------------------------------

// As OSFILE_init, OSFILE_find and OSFILE_find_end, with the same matches in
// the same order (sorted within each candidate when TARQ_SORT_FILES is
// defined at the first call), the same statuses and the same lines; but
// each candidate is read only when the matches of the one before it are
// used up, so the first match is handed out once the first directory is
// read. A candidate whose wildcards all stand in its last component
// (DIR/PATTERN) is read by the search itself, without glob or glob_lock,
// with glob's matches in glob's order; every other candidate is globbed.
// The handle is a streaming search's, for these three only. A candidate
// whose reading fails (4) fails that call alone, after the
// matches of the candidates before it; the next call goes on with the
// candidate after it. Nothing matched in any candidate is 6, and the next
// call searches anew; after the last match, 5. OSFILE_errno as for
// OSFILE_find: a call that hands out a match stores nothing. Traced as one
// block from the first call to the search's end (5, 6, a failed start, or
// OSFILE_stream_end), whose closing line counts the matches handed out.
OSFILE_API int OSFILE_stream_init(const char* filespec, long* context);
// The same, each candidate's matches ordered as sort says (OSFILE_SORT...)
// whatever TARQ_SORT_FILES says.
OSFILE_API int OSFILE_stream_init(const char* filespec, long* context, int sort);
// The same, and with read_ahead nonzero the search reads ahead where that
// helps: once one of its own reads has waited on its file system (a slow
// or remote one, or a disk), the library's threads, shared by every
// search of the process, read the next DIR/PATTERN candidates' directories
// (at most 64 beyond the one taken next, and about 64 MiB of matches for
// the process) while the caller takes the current one's matches, and
// pause while it waits for the next. A search of directories in memory
// makes no thread. The matches, their order, the statuses and every line
// are the same; the first match comes no later. The threads match and
// collate in the caller's locale (its uselocale one, else the global one,
// as the search begins reading ahead), block every signal, hold a bounded
// share of the descriptors the process has left, and end when idle for a
// while; in a child of fork the search reads on without them. A directory
// read ahead is read when it is read ahead, before the caller reaches it
// (and even if it never does): names added or removed after that are not
// seen, as the plain search reads each directory when it reaches it.
// OSFILE_stream_end returns at once, whatever a read it no longer needs is
// doing in its file system. Off unless asked: a library that starts
// threads surprises some programs.
OSFILE_API int OSFILE_stream_init(const char* filespec, long* context, int sort, int read_ahead);
OSFILE_API int OSFILE_stream_find(long* context, char* result);
OSFILE_API void OSFILE_stream_end(long* context);

// ---- Object layer -----------------------------------------------------------

// Runs a whole search, appending every match to res (not cleared) and
// printing a line per match on standard output. Returns res.size(). A search
// that finds nothing is no failure; any other failure is reported on
// standard output and thrown as std::runtime_error with the status text.
OSFILE_API int OSFILE_search(const std::string& filespec, std::vector<std::string>& res);

// The lock OSFILE_glob once took; the library takes glob_lock for every
// glob call now and never this one, which stays for the programs that name
// it.
OSFILE_API extern pthread_mutex_t globLock;

// Replaces the contents of results with the matches of filePattern, which is
// passed to glob unchanged (no logical is expanded), sorted when
// TARQ_SORT_FILES is defined. Returns results.size(); no match gives 0. A
// pattern with wildcards of OSFILE_RESULT_SIZE characters or more, or
// deeper than OSFILE_PATTERN_LEVELS, throws std::length_error; an
// unexpected glob failure (directory errors as for OSFILE_find) throws
// std::logic_error. Either leaves results as it was.
OSFILE_API size_t OSFILE_glob(const std::string& filePattern, std::vector<std::string>& results);
OSFILE_API size_t OSFILE_glob(const std::string& filePattern, std::deque<std::string>& results);
// The same, sorted as sort says (OSFILE_SORT...) whatever TARQ_SORT_FILES
// says.
OSFILE_API size_t OSFILE_glob(const std::string& filePattern, std::vector<std::string>& results,
                              int sort);
OSFILE_API size_t OSFILE_glob(const std::string& filePattern, std::deque<std::string>& results,
                              int sort);

#endif  // OSFILE_INC_OSFILE_PUBLIC_H
