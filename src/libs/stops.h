// stops.h - the facts the library's steps record and its one voice words:
// how an expansion, a pattern, an open or a search stopped, and the cause
// of a failed expansion as data. Plain records and enums that depend on no
// module of the library, so that the code that makes them and the code
// that words them need not know each other.
#ifndef OSFILE_LIBS_STOPS_H
#define OSFILE_LIBS_STOPS_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "osfile_public.h"

namespace osfile_internal {

// ---- Expansion ---------------------------------------------------------------

// How expanding one node ended: everything but kDone stops the expansion.
// kPassLimit ends the whole expansion, never one node.
enum class Outcome {
  kDone,
  kUndefined,
  kNameTooLong,
  kValueTooLong,
  kDirTooLong,
  kSpecTooLong,
  kResultTooLong,
  kTooMany,
  kPassLimit,
  kPathTooLong,  // a stretch's specification too long to be a path: no expansion
};

// A logical's name and its NUL, as the case routines take it (80 bytes).
constexpr size_t kNameSize = OSFILE_NAME_MAX + 2;

// Where an expansion stopped: the refusal, the text it stopped at (into
// the list; null at the pass limit), the logical there as written, and the
// length that passed a limit, where one did.
// Written by a failed expansion, and read only after one: a stretch makes
// one on every call, so it is left unset until then.
struct ExpansionStop {
  Outcome outcome;
  const char* text;
  char name[kNameSize];
  size_t length;
};

// Why a failed expansion failed, as the trace worked it out from the tree:
// the kind of cause and the names and figures it takes. The words are the
// report's (report.h).
enum class CauseKind {
  kNone,            // the expansion did not fail
  kUnknown,         // no more is known
  kNoDirectories,   // logical name has no directories
  kCycle,           // chain: the logicals from the outermost, back to the first
  kPassLimit,       // a logical is left after the pass limit
  kEmptyName,       // nothing before ':' in text
  kColonList,       // the value (text) of logical name lists its directories with ':'
  kNotAName,        // name (a path) stands before ':'; path_mark says why
  kUndefined,       // logical name is not defined; other is the name tried in the other case
  kNameTooLong,     // length past OSFILE_NAME_MAX
  kValueTooLong,    // the value of logical name: length past OSFILE_TEXT_MAX
  kDirTooLong,      // a directory of logical name: length past OSFILE_DIR_MAX
  kTextTooLong,     // a text to expand: length past OSFILE_TEXT_MAX
  kResultTooLong,   // a directory of logical name gives a text of length
  kTooMany,         // logical name would make length candidates
  kNameHoldsColon,  // a name to check as a logical holds ':'
  kPathTooLong,     // a specification of length, too long to name a path
};

struct ExpansionCause {
  CauseKind kind = CauseKind::kNone;
  std::string name;                // the logical the cause names
  std::string other;               // kUndefined: the other case; kEmptyName, kColonList: the text
  std::vector<std::string> chain;  // kCycle
  char path_mark = '\0';           // kNotAName: '.', '~' (it begins with one) or '/' (holds one)
  size_t length = 0;               // the figure measured
};

// ---- Patterns and directories ------------------------------------------------

// Why a pattern is not given to glob.
enum class Refusal {
  kNone,
  kTooLong,  // a wildcard pattern of OSFILE_RESULT_SIZE characters or more
  kTooDeep,  // a wildcard pattern that glob would recurse more than
             // OSFILE_PATTERN_LEVELS levels for
};

// The directories a search passed over for a reason other than not
// existing, each with its errno, in the order met.
using Skipped = std::vector<std::pair<std::string, int>>;

// What opening one candidate gave.
enum class Opened { kNotTried, kOpened, kFailed, kSkippedDirectory };

// ---- Searches ----------------------------------------------------------------

// Why a search stopped.
enum class SearchFailure {
  kNone,
  kExpansion,       // its expansion failed (the expansion's own stop says why)
  kPatternTooLong,  // a candidate refused before any glob: path, its length
  kPatternTooDeep,  //   ... path, its levels
  kGlobFailed,      // path, the candidate whose glob failed
  kMatchTooLong,    // path, the match too long to hand out; its length
};

// A search's stop record: what stopped it, on which pattern or match
// (valid while the search holds it) and the figure measured there.
struct SearchStop {
  SearchFailure what = SearchFailure::kNone;
  const char* path = nullptr;
  size_t measure = 0;
};

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_STOPS_H
