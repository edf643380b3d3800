// osfile_pkg.cpp - the OSFILE package proper: status texts, the last-status
// variable, the out-of-memory stop, candidate lists, logical expansion,
// stretch resolution, the search iterator and the whole search. Each group
// of helpers stands just above the public functions that use it.
#include <glob.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "glob_seam.h"
#include "oom.h"
#include "osfile_public.h"
#include "osfile_version.h"
#include "resolve.h"
#include "tarq_err.h"
#include "tarq_str.h"
#include "trace.h"

using osfile_internal::oom_stop;
using osfile_internal::SearchFailure;
using osfile_internal::SearchStop;
using osfile_internal::Trace;
using osfile_internal::TraceScope;

thread_local int OSFILE_errno = 0;
pthread_mutex_t glob_lock = PTHREAD_MUTEX_INITIALIZER;

// ---- Status texts, the out-of-memory stop and candidate lists -------------

namespace osfile_internal {

namespace {
constexpr char kOomLine[] = "TARQ: Out of memory\n";
}  // namespace

void oom_stop() {
  ssize_t ignored = write(STDERR_FILENO, kOomLine, sizeof kOomLine - 1);
  (void)ignored;
  exit(1);
}

}  // namespace osfile_internal

char* OSFILE_perror(int status) {
  static char* msg[] = {
#define OSFILE_STATUS_TEXT_(code, name, text) const_cast<char*>(text),
      OSFILE_STATUS_TABLE(OSFILE_STATUS_TEXT_)
#undef OSFILE_STATUS_TEXT_
  };
  static_assert(sizeof msg / sizeof msg[0] == ERR_TABLE_SIZE, "one text per status 0 to 10");
  return ERR_perror(status, -1, OSFILE_errno, msg);
}

const char* OSFILE_version() {
  return OSFILE_VERSION_STRING;
}

void OSFILE_insert_flist(OSFILE_FLIST** toplist, OSFILE_FLIST* curlist, const char* filename) {
  OSFILE_FLIST* node = static_cast<OSFILE_FLIST*>(malloc(sizeof *node));
  if (node == nullptr) oom_stop();
  node->fname = nullptr;
  STR_alloc_lcopy(&node->fname, filename);
  if (node->fname == nullptr) oom_stop();
  if (curlist == nullptr) {
    node->next = nullptr;
    *toplist = node;
  } else {
    node->next = curlist->next;
    curlist->next = node;
  }
}

void OSFILE_free_flist(OSFILE_FLIST** toplist) {
  OSFILE_FLIST* node = *toplist;
  while (node != nullptr) {
    OSFILE_FLIST* next = node->next;
    free(node->fname);
    free(node);
    node = next;
  }
  *toplist = nullptr;
}

// ---- Logical expansion ------------------------------------------------------

namespace {

// Working buffers of one expansion step, sized from the limits.
constexpr size_t kNameSize = OSFILE_NAME_MAX + 2;  // 80, as the case routines take
constexpr size_t kTextSize = OSFILE_TEXT_MAX + 1;  // value, text, result
// A value of OSFILE_TEXT_MAX characters holds at most this many directories
// (one character each, one blank between), so no directory is ever dropped.
constexpr size_t kMaxTokens = kTextSize / 2;

constexpr char kQuotes[] = "\"'";
constexpr char kDelims[] = " \t";

using osfile_internal::Outcome;

// What is too long, for the refusal line of each limit.
const char* too_long_what(Outcome o) {
  switch (o) {
    case Outcome::kNameTooLong:
      return "logical name";
    case Outcome::kValueTooLong:
      return "logical value";
    case Outcome::kDirTooLong:
      return "directory";
    case Outcome::kSpecTooLong:
      return "file specification";
    case Outcome::kResultTooLong:
      return "substituted result";
    default:
      return "text";  // no limit: never printed, but never a null for %s
  }
}

// The state of one expansion, carried from node to node and pass to pass.
struct Expansion {
  OSFILE_FLIST** toplist;
  Trace* trace;          // records the expansion; null when nothing is traced
  size_t count;          // nodes in the list
  bool rewrote;          // this pass changed some node's text
  bool pending;          // some text this pass left or wrote may still hold a logical
  char name[kNameSize];  // the current node's logical, as written, for reports
  // How it stopped, for the report: the node, the refusal and the length
  // that passed a limit.
  OSFILE_FLIST* failed;
  Outcome outcome;
  size_t refused_length;
};

// The logical that begins a node's text and its value.
struct Logical {
  size_t namelen;     // characters before the colon
  size_t restlen;     // characters after it
  const char* value;  // as the environment holds it
};

// The directories of a value, pointing into its own copy.
struct Directories {
  char value[kTextSize];
  char* dir[kMaxTokens];
  size_t len[kMaxTokens];
  size_t n;
};

size_t list_length(const OSFILE_FLIST* node) {
  size_t n = 0;
  for (; node != nullptr; node = node->next) ++n;
  return n;
}

// The name in the other case: lowered when it begins with a capital, raised
// otherwise.
void other_case(const char* name, char* out) {
  if (isupper(static_cast<unsigned char>(name[0]))) {
    STR_lower_c(out, name);
  } else {
    STR_upper_c(out, name);
  }
}

// Finds the value of the logical that begins node's text, which holds a
// colon: checks the name and text limits, parses the name into exp->name
// and looks it up as written, then in the other case. A name found in the
// other case is written into the node's text in place (same length).
Outcome find_value(Expansion* exp, OSFILE_FLIST* node, Logical* logical) {
  const char* text = node->fname;
  const size_t namelen = static_cast<size_t>(strchr(text, ':') - text);
  exp->name[0] = '\0';
  if (namelen > static_cast<size_t>(OSFILE_NAME_MAX)) {
    exp->refused_length = namelen;
    return Outcome::kNameTooLong;
  }
  const size_t textlen = strlen(text);
  if (textlen > static_cast<size_t>(OSFILE_TEXT_MAX)) {
    exp->refused_length = textlen;
    return Outcome::kSpecTooLong;
  }
  OSFILE_parse_logical(text, exp->name);
  if (namelen == 0) return Outcome::kUndefined;

  const char* value = getenv(exp->name);
  if (value == nullptr) {
    char varname2[kNameSize];
    other_case(exp->name, varname2);
    value = getenv(varname2);
    if (exp->trace != nullptr) exp->trace->logical(node, exp->name, varname2, value);
    if (value == nullptr) return Outcome::kUndefined;
    STR_replace_c(node->fname, exp->name, varname2, node->fname);
    memcpy(exp->name, varname2, namelen + 1);
    exp->rewrote = true;
  } else if (exp->trace != nullptr) {
    exp->trace->logical(node, exp->name, exp->name, value);
  }
  *logical = {namelen, textlen - namelen - 1, value};
  return Outcome::kDone;
}

// Cuts the leading and trailing runs of quote characters off value, in
// place, and returns where the rest begins.
char* strip_quotes(char* value) {
  char* begin = value + strspn(value, kQuotes);
  char* end = begin + strlen(begin);
  while (end > begin && strchr(kQuotes, end[-1]) != nullptr) --end;
  *end = '\0';
  return begin;
}

// Splits the logical's value into its directories: the value limit, quote
// runs cut at both ends, tokens at blanks and tabs, and the directory and
// result limits of each. No directory at all is no failure (dirs->n = 0).
Outcome split_value(Expansion* exp, const Logical& logical, Directories* dirs) {
  const size_t valuelen = strlen(logical.value);
  if (valuelen > static_cast<size_t>(OSFILE_TEXT_MAX)) {
    exp->refused_length = valuelen;
    return Outcome::kValueTooLong;
  }
  memcpy(dirs->value, logical.value, valuelen + 1);
  dirs->n = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(strip_quotes(dirs->value), kDelims, &save);
       tok != nullptr && dirs->n < kMaxTokens; tok = strtok_r(nullptr, kDelims, &save)) {
    const size_t len = strlen(tok);
    if (len > static_cast<size_t>(OSFILE_DIR_MAX)) {
      exp->refused_length = len;
      return Outcome::kDirTooLong;
    }
    if (len + 1 + logical.restlen > static_cast<size_t>(OSFILE_TEXT_MAX)) {
      exp->refused_length = len + 1 + logical.restlen;
      return Outcome::kResultTooLong;
    }
    dirs->dir[dirs->n] = tok;
    dirs->len[dirs->n] = len;
    ++dirs->n;
  }
  return Outcome::kDone;
}

// Writes the candidates: "NAME:" replaced by each directory and "/", the
// first taking over node's text and the rest inserted after it in order.
// Returns the node the pass resumes after: node itself when an inserted
// candidate may still hold a logical (the pass must look at them), else
// the last one inserted, stepping over candidates without a colon.
OSFILE_FLIST* substitute(Expansion* exp, OSFILE_FLIST* node, const Logical& logical,
                         const Directories& dirs) {
  // What follows "NAME:" is the same in every candidate. Keep a copy: the
  // first candidate takes over the node's text.
  char rest[kTextSize];
  memcpy(rest, node->fname + logical.namelen + 1, logical.restlen + 1);
  const bool rest_has_colon = memchr(rest, ':', logical.restlen) != nullptr;
  bool scan_inserted = false;

  OSFILE_FLIST* at = node;
  for (size_t i = 0; i < dirs.n; ++i) {
    char newfilespec[kTextSize];
    const size_t dirlen = dirs.len[i];
    memcpy(newfilespec, dirs.dir[i], dirlen);
    newfilespec[dirlen] = '/';
    memcpy(newfilespec + dirlen + 1, rest, logical.restlen + 1);
    const bool may_hold_logical = rest_has_colon || memchr(dirs.dir[i], ':', dirlen) != nullptr;
    if (i == 0) {
      char* copy = nullptr;
      STR_alloc_lcopy(&copy, newfilespec);
      if (copy == nullptr) oom_stop();
      free(node->fname);
      node->fname = copy;
      if (may_hold_logical) exp->pending = true;
    } else {
      OSFILE_insert_flist(exp->toplist, at, newfilespec);
      at = at->next;
      ++exp->count;
      if (may_hold_logical) scan_inserted = true;
    }
  }
  exp->rewrote = true;
  if (exp->trace != nullptr) exp->trace->expanded(node, at);
  return scan_inserted ? node : at;
}

// Expands the logical that begins node's text. Every limit is checked
// before the list is touched, so a refusal leaves the node as it was (bar a
// case rewrite). On kDone, *resume is the node the pass goes on after.
Outcome expand_node(Expansion* exp, OSFILE_FLIST* node, OSFILE_FLIST** resume) {
  *resume = node;
  Logical logical;
  Outcome o = find_value(exp, node, &logical);
  if (o != Outcome::kDone) return o;
  Directories dirs;
  o = split_value(exp, logical, &dirs);
  if (o != Outcome::kDone) return o;
  if (dirs.n == 0) {  // no directory: the node stays, logical and all
    if (exp->trace != nullptr) exp->trace->no_directories(node);
    exp->pending = true;
    return Outcome::kDone;
  }
  // The cap counts what an expansion adds: the first directory takes over
  // the node itself, so only the others can lengthen the list.
  if (dirs.n > 1 && exp->count + (dirs.n - 1) > static_cast<size_t>(OSFILE_MAX_CANDIDATES)) {
    exp->refused_length = exp->count + (dirs.n - 1);
    return Outcome::kTooMany;
  }
  *resume = substitute(exp, node, logical, dirs);
  return Outcome::kDone;
}

}  // namespace

int OSFILE_parse_logical(const char* filespec, char* varname) {
  const char* colon = strchr(filespec, ':');
  if (colon == nullptr) {
    varname[0] = '\0';
    return 0;
  }
  size_t len = static_cast<size_t>(colon - filespec);
  memcpy(varname, filespec, len);
  varname[len] = '\0';
  return 1;
}

namespace {

// Runs the passes over exp's list. Returns 0, 3 (exp->failed, outcome and
// name say where and why) or 11; prints nothing.
int expand_list(Expansion* exp) {
  if (exp->trace != nullptr) exp->trace->start(*exp->toplist);
  int loopcnt = 0;
  bool clean = true;
  do {
    clean = true;
    exp->rewrote = false;
    exp->pending = false;
    for (OSFILE_FLIST* cur = *exp->toplist; cur != nullptr; cur = cur->next) {
      if (strchr(cur->fname, ':') == nullptr) continue;
      clean = false;
      OSFILE_FLIST* resume = cur;
      Outcome o = expand_node(exp, cur, &resume);
      if (o == Outcome::kDone) {
        cur = resume;
        continue;
      }
      exp->failed = cur;
      exp->outcome = o;
      if (exp->trace != nullptr) exp->trace->failed(cur, o, exp->refused_length);
      return OSFILE_BAD_LOGICAL;
    }
    ++loopcnt;
    // No text left that may hold a logical: the next pass would be clean,
    // so it need not run. That stands in for a pass only where the limit
    // still allows one; after the last pass, a pass that met a logical
    // ends at the limit whatever it wrote.
    if (!exp->pending && loopcnt < OSFILE_MAX_PASSES) clean = true;
    // A pass that changed nothing would repeat itself up to the limit.
    if (!exp->rewrote) break;
  } while (!clean && loopcnt < OSFILE_MAX_PASSES);

  if (clean) return OSFILE_NORMAL;
  if (exp->trace != nullptr) {
    exp->trace->failed(nullptr, Outcome::kPassLimit, 0);
  }
  return OSFILE_NO_PATH;
}

Expansion expansion_of(OSFILE_FLIST** toplist, Trace* trace) {
  return Expansion{toplist, trace,   list_length(*toplist), false, false,
                   {},      nullptr, Outcome::kDone,        0};
}

// Prints the report of a failed expansion and stores its status.
void report_expansion(const Expansion& exp, int status) {
  if (status == OSFILE_BAD_LOGICAL) {
    const char* text = exp.failed->fname;
    if (exp.outcome == Outcome::kUndefined) {
      printf("ERROR: OSFILE_expand_logical: Failed to translate variable %s in %s\n", exp.name,
             text);
    } else if (exp.outcome == Outcome::kTooMany) {
      printf("ERROR: OSFILE_expand_logicals: more than %d candidates expanding %s\n",
             OSFILE_MAX_CANDIDATES, text);
    } else {
      printf("ERROR: OSFILE_expand_logicals: %s too long in %s\n", too_long_what(exp.outcome),
             text);
    }
    OSFILE_errno = OSFILE_BAD_LOGICAL;
  } else if (status == OSFILE_NO_PATH) {
    puts("ERROR: OSFILE_expand_logicals broken out of infinite loop:");
    for (const OSFILE_FLIST* node = *exp.toplist; node != nullptr; node = node->next) {
      printf("  list=%s\n", node->fname);
    }
  }
}

}  // namespace

int osfile_internal::expand(OSFILE_FLIST** toplist, Trace* trace, bool loud) {
  Expansion exp = expansion_of(toplist, trace);
  const int status = expand_list(&exp);
  if (loud) report_expansion(exp, status);
  return status;
}

int OSFILE_expand_logicals(OSFILE_FLIST** toplist) {
  TraceScope scope("OSFILE_expand_logicals");
  Trace* trace = scope.get();
  const int status = osfile_internal::expand(toplist, trace, true);
  if (trace != nullptr) {
    if (status == OSFILE_NORMAL) {
      trace->close_candidates(list_length(*toplist));
    } else {
      trace->close_expansion_error();
    }
  }
  return status;
}

// ---- Stretch resolution -----------------------------------------------------

namespace {

// Copies text whole into a caller's buffer. Unbounded: the stretch
// functions take no length, and the header gives the size the caller must
// provide (the specification itself, or an expanded text of at most
// OSFILE_TEXT_MAX characters).
void copy_unbounded(char* out, const char* text) {
  memcpy(out, text, strlen(text) + 1);
}

// A list holding only text, expanded as the stretch functions expand;
// the expansion's status (the closing line traced on a failure).
int expand_one(const char* text, OSFILE_FLIST** list, Trace* trace, bool loud) {
  *list = nullptr;
  OSFILE_insert_flist(list, nullptr, text);
  const int status = osfile_internal::expand(list, trace, loud);
  if (status != OSFILE_NORMAL && trace != nullptr) trace->close_expansion_error();
  return status;
}

// Opens the candidates in order and returns the first stream that opens on
// something other than a directory, or null with errno from the last try.
FILE* open_first(const OSFILE_FLIST* list, const char* mode, Trace* trace, const char** chosen) {
  using osfile_internal::Opened;
  for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
    if (trace != nullptr) trace->state(node, osfile_internal::path_state(node->fname));
    errno = 0;
    FILE* stream = fopen(node->fname, mode);
    if (stream == nullptr) {
      if (trace != nullptr) trace->opened(node, Opened::kFailed, errno);
      continue;
    }
    // Linux opens a directory for reading, and every read then fails: a
    // directory named like the file must not hide it in a later directory.
    struct stat st;
    if (fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
      fclose(stream);
      errno = EISDIR;
      if (trace != nullptr) trace->opened(node, Opened::kSkippedDirectory, EISDIR);
      continue;
    }
    if (trace != nullptr) trace->opened(node, Opened::kOpened, 0);
    *chosen = node->fname;
    return stream;
  }
  return nullptr;
}

}  // namespace

const OSFILE_FLIST* osfile_internal::first_existing(const OSFILE_FLIST* list, Trace* trace,
                                                    bool all_states) {
  const OSFILE_FLIST* chosen = nullptr;
  for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
    if (chosen == nullptr) {
      struct stat st;
      if (stat(node->fname, &st) == 0) chosen = node;
    }
    if (trace != nullptr) trace->state(node, path_state(node->fname));
    if (chosen != nullptr && !all_states) break;
  }
  return chosen;
}

int osfile_internal::stretch_name(const char* spec, Trace* trace, bool loud, OSFILE_FLIST** list,
                                  const OSFILE_FLIST** chosen) {
  *chosen = nullptr;
  const int status = expand_one(spec, list, trace, loud);
  if (status != OSFILE_NORMAL) return status;
  *chosen = *list;
  if (trace != nullptr) trace->close_name((*list)->fname);
  return OSFILE_NORMAL;
}

int osfile_internal::stretch_file(const char* spec, Trace* trace, bool loud, OSFILE_FLIST** list,
                                  const OSFILE_FLIST** chosen) {
  *chosen = nullptr;
  const int status = expand_one(spec, list, trace, loud);
  if (status != OSFILE_NORMAL) return status;
  *chosen = first_existing(*list, trace, false);
  if (trace != nullptr) trace->close_file(*chosen != nullptr ? (*chosen)->fname : nullptr);
  return *chosen != nullptr ? OSFILE_NORMAL : OSFILE_FILE_NOT_FOUND;
}

int osfile_internal::stretch_open(const char* spec, const char* mode, Trace* trace, bool loud,
                                  OSFILE_FLIST** list, const char** chosen, FILE** stream) {
  *chosen = nullptr;
  *stream = nullptr;
  const int status = expand_one(spec, list, trace, loud);
  if (status != OSFILE_NORMAL) return status;
  *stream = open_first(*list, mode, trace, chosen);
  const int fopen_errno = errno;
  if (trace != nullptr) trace->close_open(*chosen);
  errno = fopen_errno;
  return *stream != nullptr ? OSFILE_NORMAL : OSFILE_FILE_NOT_FOUND;
}

int OSFILE_stretch_name(const char* infilename, char* outfilename) {
  TraceScope scope("OSFILE_stretch_name");
  OSFILE_FLIST* list;
  const OSFILE_FLIST* chosen;
  const int status = osfile_internal::stretch_name(infilename, scope.get(), true, &list, &chosen);
  if (status != OSFILE_NORMAL) {
    printf("ERROR: OSFILE_stretch_name: Logical translation failed for %s\n", infilename);
  } else {
    copy_unbounded(outfilename, chosen->fname);
  }
  OSFILE_free_flist(&list);
  return status == OSFILE_NORMAL ? OSFILE_NORMAL : OSFILE_NO_PATH;
}

int OSFILE_stretch_file(const char* infilename, char* outfilename) {
  TraceScope scope("OSFILE_stretch_file");
  OSFILE_FLIST* list;
  const OSFILE_FLIST* chosen;
  const int status = osfile_internal::stretch_file(infilename, scope.get(), true, &list, &chosen);
  if (status != OSFILE_NORMAL && status != OSFILE_FILE_NOT_FOUND) {
    printf("ERROR: OSFILE_stretch_file: Logical translation failed for %s\n", infilename);
  } else if (chosen != nullptr) {
    copy_unbounded(outfilename, chosen->fname);
  }
  OSFILE_free_flist(&list);
  return status == OSFILE_NORMAL ? OSFILE_NORMAL : OSFILE_NO_PATH;
}

FILE* OSFILE_stretch_fopen(const char* filename, const char* mode) {
  TraceScope scope("OSFILE_stretch_fopen");
  OSFILE_FLIST* list;
  const char* chosen;
  FILE* stream;
  const int status =
      osfile_internal::stretch_open(filename, mode, scope.get(), true, &list, &chosen, &stream);
  if (status != OSFILE_NORMAL && status != OSFILE_FILE_NOT_FOUND) {
    puts("ERROR: OSFILE_stretch_fopen: Logical translation failed");
    OSFILE_free_flist(&list);
    return nullptr;
  }
  // Keep the last fopen's errno for the caller across the release.
  const int fopen_errno = errno;
  OSFILE_free_flist(&list);
  errno = fopen_errno;
  if (stream == nullptr) OSFILE_errno = OSFILE_FILE_NOT_FOUND;
  return stream;
}

// ---- Search iterator --------------------------------------------------------

namespace {

// How many matches ahead of the one handed out the next is fetched.
constexpr size_t kPrefetchAhead = 8;

// States of a search context.
constexpr int kNotSearched = -2;
constexpr int kMatchesReady = 0;

OSFILE_SEARCH* search_of(const long* context) {
  return context != nullptr ? reinterpret_cast<OSFILE_SEARCH*>(*context) : nullptr;
}

// The first candidate that may not be given to glob, or null; *refusal
// and *measure say why.
const OSFILE_FLIST* first_refused(const OSFILE_FLIST* list, osfile_internal::Refusal* refusal,
                                  size_t* measure) {
  for (; list != nullptr; list = list->next) {
    *refusal = osfile_internal::refusal_of(list->fname, measure);
    if (*refusal != osfile_internal::Refusal::kNone) return list;
  }
  return nullptr;
}

}  // namespace

// Globs every candidate of list into the search's glob result, in order.
// Whatever an earlier failed attempt left there is released first.
int osfile_internal::search_candidates(OSFILE_SEARCH* search, const OSFILE_FLIST* list,
                                       Trace* trace, bool loud, SearchStop* stop) {
  // Every candidate is checked before any is globbed.
  osfile_internal::Refusal refusal = osfile_internal::Refusal::kNone;
  size_t measure = 0;
  const OSFILE_FLIST* refused = first_refused(list, &refusal, &measure);
  if (refused != nullptr) {
    const bool deep = refusal == osfile_internal::Refusal::kTooDeep;
    *stop = {deep ? SearchFailure::kPatternTooDeep : SearchFailure::kPatternTooLong,
             refused->fname};
    if (loud) {
      printf(deep ? "ERROR: OSFILE_find: Pattern too deep for the search stack: %s\n"
                  : "ERROR: OSFILE_find: Pattern too long for the result buffer: %s\n",
             refused->fname);
      OSFILE_errno = OSFILE_SEARCH_ERROR;
    }
    return OSFILE_SEARCH_ERROR;
  }
  if (search->glob_called) {
    globfree(search->globbuf);
    memset(search->globbuf, 0, sizeof *search->globbuf);
    search->glob_called = 0;
  }
  const bool sorted = getenv("TARQ_SORT_FILES") != nullptr;
  const int first_flags = sorted ? 0 : GLOB_NOSORT;
  for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
    int flags = search->glob_called ? (first_flags | GLOB_APPEND) : first_flags;
    search->glob_called = 1;
    const size_t before = search->globbuf->gl_pathc;
    const int rc =
        osfile_internal::glob_locked(&glob_lock, node->fname, flags, search->globbuf, trace, node);
    if (rc != 0 && rc != GLOB_NOMATCH) {
      *stop = {SearchFailure::kGlobFailed, node->fname};
      if (loud) {
        printf("ERROR: OSFILE_find: File match (glob) failed on %s\n", node->fname);
        OSFILE_errno = OSFILE_SEARCH_ERROR;
      }
      return OSFILE_SEARCH_ERROR;
    }
    if (trace != nullptr) trace->matches(node, search->globbuf->gl_pathc - before);
  }
  if (search->globbuf->gl_pathc == 0) {
    if (loud) OSFILE_errno = OSFILE_FILE_NOT_FOUND;
    return OSFILE_FILE_NOT_FOUND;
  }
  search->status = kMatchesReady;
  return OSFILE_NORMAL;
}

int osfile_internal::search_next(OSFILE_SEARCH* search, char* result, bool loud,
                                 const char** too_long) {
  result[0] = '\0';
  // index starts at -1; in size_t the first next is 0.
  size_t next = static_cast<size_t>(search->index) + 1;
  if (next >= search->globbuf->gl_pathc) {
    // Stays at the end however often it is called again.
    search->index = static_cast<int>(search->globbuf->gl_pathc);
    if (loud) OSFILE_errno = OSFILE_NO_MORE_FILES;
    return OSFILE_NO_MORE_FILES;
  }
  search->index = static_cast<int>(next);
  // Sorted matches lie scattered in memory, and each call touches one:
  // fetch the one a few calls ahead now, so that it is in the cache when
  // its turn comes. (A hint only: it reads nothing and cannot fault.)
  if (next + kPrefetchAhead < search->globbuf->gl_pathc) {
    __builtin_prefetch(search->globbuf->gl_pathv[next + kPrefetchAhead]);
  }
  const char* match = search->globbuf->gl_pathv[next];
  const size_t length = strlen(match);
  if (length >= static_cast<size_t>(OSFILE_RESULT_SIZE)) {
    *too_long = match;
    if (loud) {
      printf("ERROR: OSFILE_find: Match too long for the result buffer: %s\n", match);
      OSFILE_errno = OSFILE_SEARCH_ERROR;
    }
    return OSFILE_SEARCH_ERROR;
  }
  memcpy(result, match, length + 1);
  return OSFILE_NORMAL;
}

int OSFILE_init(const char* filespec, long* context) {
  if (filespec == nullptr || filespec[0] == '\0') {
    *context = 0;
    OSFILE_errno = OSFILE_EMPTY_FILESPEC;
    return OSFILE_EMPTY_FILESPEC;
  }
  OSFILE_SEARCH* search = static_cast<OSFILE_SEARCH*>(malloc(sizeof *search));
  if (search == nullptr) oom_stop();
  search->fspec = nullptr;
  STR_alloc_lcopy(&search->fspec, filespec);
  if (search->fspec == nullptr) oom_stop();
  search->globbuf = static_cast<glob_t*>(malloc(sizeof *search->globbuf));
  if (search->globbuf == nullptr) oom_stop();
  memset(search->globbuf, 0, sizeof *search->globbuf);
  search->status = kNotSearched;
  search->index = -1;
  search->glob_called = 0;
  *context = reinterpret_cast<long>(search);
  return OSFILE_NORMAL;
}

int OSFILE_find(long* context, char* result) {
  if (result == nullptr) {
    OSFILE_errno = OSFILE_NULL_RESULT;
    return OSFILE_NULL_RESULT;
  }
  result[0] = '\0';
  OSFILE_SEARCH* search = search_of(context);
  if (search == nullptr) {
    OSFILE_errno = OSFILE_EMPTY_FILESPEC;
    return OSFILE_EMPTY_FILESPEC;
  }

  if (search->status == kNotSearched) {
    TraceScope scope("OSFILE_find");
    Trace* trace = scope.get();
    OSFILE_FLIST* list = nullptr;
    OSFILE_insert_flist(&list, nullptr, search->fspec);
    int status = osfile_internal::expand(&list, trace, true);
    if (status != OSFILE_NORMAL) {
      puts("ERROR: OSFILE_find: Logical expansion failed");
      if (trace != nullptr) trace->close_expansion_error();
      OSFILE_free_flist(&list);
      return status;
    }
    SearchStop stop{};
    status = osfile_internal::search_candidates(search, list, trace, true, &stop);
    if (trace != nullptr) {
      if (status == OSFILE_SEARCH_ERROR) {
        trace->close_search_error(stop.what, stop.path);
      } else {
        trace->close_matches(search->globbuf->gl_pathc);
      }
    }
    OSFILE_free_flist(&list);
    if (status != OSFILE_NORMAL) return status;
  }
  const char* too_long = nullptr;
  return osfile_internal::search_next(search, result, true, &too_long);
}

void OSFILE_find_end(long* context) {
  OSFILE_SEARCH* search = search_of(context);
  if (search == nullptr) return;
  free(search->fspec);
  if (search->glob_called) globfree(search->globbuf);
  free(search->globbuf);
  free(search);
  *context = 0;
}

// ---- Whole search -----------------------------------------------------------

namespace {

// Owns a search handle for the object layer and ends it on every exit.
struct SearchHandle {
  SearchHandle() = default;
  SearchHandle(const SearchHandle&) = delete;
  SearchHandle& operator=(const SearchHandle&) = delete;
  ~SearchHandle() { OSFILE_find_end(&handle); }
  long handle = 0;
};

}  // namespace

int OSFILE_search(const std::string& filespec, std::vector<std::string>& res) {
  const std::string thisModule = "OSFILE_search:";
  SearchHandle search;
  char result[OSFILE_RESULT_SIZE];

  int status = OSFILE_init(filespec.c_str(), &search.handle);
  if (status != OSFILE_NORMAL) {
    std::cout << thisModule << "File search init failed for " << filespec << std::endl
              << OSFILE_perror(status) << std::endl;
    throw std::runtime_error(OSFILE_perror(status));
  }
  // Each match line is built once, in one buffer kept across matches, and
  // written with one call, flushed as a stream end-of-line would.
  const std::string head = thisModule + "File search for " + filespec + " found ";
  std::string line = head;
  while ((status = OSFILE_find(&search.handle, result)) == OSFILE_NORMAL) {
    res.emplace_back(result);
    line.resize(head.size());
    line.append(res.back()).append(".\n");
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
  }
  // OSFILE_errno names the failure, except at the pass limit, which leaves
  // it as it was.
  const int failure = status == OSFILE_NO_PATH ? OSFILE_NO_PATH : OSFILE_errno;
  if (failure == OSFILE_NO_MORE_FILES || failure == OSFILE_FILE_NOT_FOUND) {
    return static_cast<int>(res.size());
  }
  std::cout << thisModule << "An error occurred during the search for: " << filespec << std::endl
            << OSFILE_perror(failure) << std::endl;
  throw std::runtime_error(OSFILE_perror(failure));
}
