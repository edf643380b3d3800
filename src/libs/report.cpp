// report.cpp - the library's one voice: every ERROR line, every search
// cause and OSFILE_glob's exception texts, built from the stop records.
#include "report.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "escape.h"
#include "stops.h"

namespace osfile_internal {

namespace {

// The name that begins each of OSFILE_search's lines.
constexpr char kWholeSearch[] = "OSFILE_search:";

// What is too long, for the refusal line of each limit.
const char* too_long_what(Outcome o) {
  // print_expansion_stop comes here with whatever outcome is neither kUndefined nor kTooMany, so a
  // new limit needs its own case or its line will say just "text".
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

// Why a path stands before a ':', by the mark expansion found in it.
const char* not_a_name_text(char mark) {
  // Only '/' and '.' are tested; any other mark is worded as '~', so a further kind of mark needs
  // a branch here.
  if (mark == '/') return "it holds '/'";
  return mark == '.' ? "it begins with '.'" : "it begins with '~'";
}

// Passing c_str() ends the shown text at its first NUL byte.
std::string esc(const std::string& text) {
  return escaped(text.c_str());
}

// The chain must not be empty, since back() is read at once. Its last entry is the logical named
// as the culprit: a chain A, B, A gives "logical A refers back to itself (A -> B -> A)".
std::string cycle_text(const std::vector<std::string>& chain) {
  std::string text = "logical " + esc(chain.back()) + " refers back to itself (";
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) text += " -> ";
    text += esc(chain[i]);
  }
  return text + ")";
}

// The causes that name a logical that is not there or not a name.
std::string undefined_text(const ExpansionCause& c) {
  // The field other changes its meaning with the kind: the text around the ':' for kEmptyName, the
  // value for kColonList, and the second name tried in the default case, which serves kUndefined.
  switch (c.kind) {
    case CauseKind::kEmptyName:
      return "empty logical name before ':' in " + esc(c.other);
    case CauseKind::kColonList:
      // Named for what it is, with no advice to rewrite it: PATH and
      // MANPATH are such lists, and rewritten they would break the shell.
      return "the value of " + esc(c.name) + " is a colon-separated list (\"" + esc(c.other) +
             "\"), not a search list: a logical's directories are separated by blanks";
    case CauseKind::kNotAName:
      return esc(c.name) + " cannot be a logical (" + not_a_name_text(c.path_mark) +
             "), but the text before a ':' is read as one: a file or directory whose name holds "
             "':' cannot be named here";
    default:
      return "logical " + esc(c.name) + " is not defined (tried " + esc(c.name) + " and " +
             esc(c.other) + ")";
  }
}

}  // namespace

// The switch has no default, so a compiler that warns of unhandled enumerators can point out a new
// kind. Until it has a case, such a kind gets the general text at the end.
std::string expansion_cause(const ExpansionCause& c) {
  switch (c.kind) {
    case CauseKind::kNone:
      return "";
    case CauseKind::kNoDirectories:
      return "logical " + esc(c.name) + " has no directories";
    case CauseKind::kCycle:
      return cycle_text(c.chain);
    case CauseKind::kPassLimit:
      return "a logical is left after " + std::to_string(OSFILE_MAX_PASSES) + " passes";
    case CauseKind::kEmptyName:
    case CauseKind::kColonList:
    case CauseKind::kNotAName:
    case CauseKind::kUndefined:
      return undefined_text(c);
    // Gives the figures alone; the overlong name itself is not quoted.
    case CauseKind::kNameTooLong:
      return "logical name too long " + limit_text(c.length, OSFILE_NAME_MAX);
    case CauseKind::kValueTooLong:
      return "value of " + esc(c.name) + " too long " + limit_text(c.length, OSFILE_TEXT_MAX) +
             ": split it into nested logicals";
    case CauseKind::kDirTooLong:
      return "a directory of " + esc(c.name) + " too long " + limit_text(c.length, OSFILE_DIR_MAX);
    case CauseKind::kTextTooLong:
      return "text too long to expand " + limit_text(c.length, OSFILE_TEXT_MAX);
    case CauseKind::kResultTooLong:
      return "a directory of " + esc(c.name) + " gives a text too long " +
             limit_text(c.length, OSFILE_TEXT_MAX);
    // Here length counts candidates, not characters, which is why limit_text is not used.
    case CauseKind::kTooMany:
      return "logical " + esc(c.name) + " would make " + std::to_string(c.length) +
             " candidates (at most " + std::to_string(OSFILE_MAX_CANDIDATES) + ")";
    case CauseKind::kNameHoldsColon:
      return "a logical name holds no ':'";
    case CauseKind::kPathTooLong:
      // The buffer size includes the terminating NUL, so the longest path that fits is one
      // character shorter.
      return "file specification too long for a path " +
             limit_text(c.length, OSFILE_RESULT_SIZE - 1);
    case CauseKind::kUnknown:
      break;
  }
  return "expansion failed";
}

std::string closing_path_line(const char* what, const char* path) {
  return std::string(what) + ": " + (path != nullptr ? escaped(path) : std::string("none"));
}

std::string closing_count_line(const char* what, size_t n) {
  return std::string(what) + ": " + std::to_string(n);
}

std::string closing_error_line(const std::string& cause) {
  return "error: " + cause;
}

// error is read for kFailed alone. strerror may reuse its buffer on a later call, so its text is
// copied into the string at once.
std::string open_text(Opened how, int error) {
  switch (how) {
    case Opened::kOpened:
      return "opened";
    case Opened::kFailed:
      return std::string("open failed (") + strerror(error) + ")";
    default:
      return "skipped (directory)";
  }
}

std::string match_count_text(size_t n) {
  return std::to_string(n) + (n == 1 ? " match" : " matches");
}

std::string unreadable_text(int error) {
  return std::string("unreadable (") + strerror(error) + ")";
}

// shown_name goes in as given, so the caller passes it ready for display; value and written are
// escaped here. Name DATA, value "/a /b", written data and found DATA give: DATA = "/a /b"
// (written data).
std::string logical_line(const std::string& shown_name, const std::string& value,
                         const std::string& written, const std::string& found) {
  std::string line = shown_name;
  line.append(" = \"").append(esc(value)).append("\"");
  // Compares the raw names exactly, so a difference in case alone is enough to add the note.
  if (written != found) line.append(" (written ").append(esc(written)).append(")");
  return line;
}

// As in logical_line, the first name must arrive in display form, while found is escaped here.
std::string undefined_line(const std::string& shown_written, const std::string& found) {
  return shown_written + " is not defined, nor " + esc(found);
}

std::string left_out_line(size_t steps, size_t limit) {
  return "... " + std::to_string(steps) + " more steps not shown (a trace keeps " +
         std::to_string(limit) + " nodes)";
}

// measure counts levels for kTooDeep and characters otherwise, and search_cause and
// glob_refusal_text word it by that same split. The stop keeps the pattern's pointer, not a copy,
// so the pattern must outlive it. The braces fill the fields in their declared order.
SearchStop refused_stop(Refusal refusal, const char* pattern, size_t measure) {
  return {refusal == Refusal::kTooDeep ? SearchFailure::kPatternTooDeep
                                       : SearchFailure::kPatternTooLong,
          pattern, measure};
}

// limit is the largest length allowed, so callers that start from a buffer size subtract one
// first. Length 300 with limit 255 gives "(300 characters; at most 255)".
std::string limit_text(size_t length, int limit) {
  return "(" + std::to_string(length) + " characters; at most " + std::to_string(limit) + ")";
}

// Any other status, or OSFILE_NO_PATH with another outcome, prints nothing.
void print_expansion_stop(int status, const ExpansionStop& stop, const OSFILE_FLIST* list) {
  if (status == OSFILE_BAD_LOGICAL) {
    if (stop.outcome == Outcome::kUndefined) {
      printf("ERROR: OSFILE_expand_logical: Failed to translate variable %s in %s\n", stop.name,
             stop.text);
    } else if (stop.outcome == Outcome::kTooMany) {
      printf("ERROR: OSFILE_expand_logicals: more than %d candidates expanding %s\n",
             OSFILE_MAX_CANDIDATES, stop.text);
    } else {
      printf("ERROR: OSFILE_expand_logicals: %s too long in %s\n", too_long_what(stop.outcome),
             stop.text);
    }
  } else if (status == OSFILE_NO_PATH && stop.outcome == Outcome::kPassLimit) {
    puts("ERROR: OSFILE_expand_logicals broken out of infinite loop:");
    // Reads the nodes the expansion left behind, so this must run before the list is freed; the
    // searches report first and call OSFILE_free_flist afterwards. An empty list leaves the
    // heading alone.
    for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
      printf("  list=%s\n", node->fname);
    }
  }
}

// For kExpansion a search's report calls print_expansion_stop first, so this line follows the
// detailed ones. Except for kExpansion and kNone, path goes to %s and must not be null.
void print_search_stop(const SearchStop& stop) {
  switch (stop.what) {
    case SearchFailure::kExpansion:
      puts("ERROR: OSFILE_find: Logical expansion failed");
      break;
    case SearchFailure::kPatternTooLong:
      printf("ERROR: OSFILE_find: Pattern too long for the result buffer: %s\n", stop.path);
      break;
    case SearchFailure::kPatternTooDeep:
      printf("ERROR: OSFILE_find: Pattern too deep for the search stack: %s\n", stop.path);
      break;
    case SearchFailure::kGlobFailed:
      printf("ERROR: OSFILE_find: File match (glob) failed on %s\n", stop.path);
      break;
    case SearchFailure::kMatchTooLong:
      printf("ERROR: OSFILE_find: Match too long for the result buffer: %s\n", stop.path);
      break;
    case SearchFailure::kNone:
      break;
  }
}

std::string search_cause(const SearchStop& stop) {
  // A stop may carry no path, so null is turned into an empty text before the switch.
  const std::string path = stop.path != nullptr ? escaped(stop.path) : "";
  switch (stop.what) {
    case SearchFailure::kPatternTooLong:
      return "pattern too long for the result buffer " +
             limit_text(stop.measure, OSFILE_RESULT_SIZE - 1) + ": " + path;
    case SearchFailure::kPatternTooDeep:
      // measure is a number of levels here, so the figures are spelled out instead of taken from
      // limit_text, which says "characters".
      return "pattern too deep for the search stack (" + std::to_string(stop.measure) +
             " levels; at most " + std::to_string(OSFILE_PATTERN_LEVELS) + "): " + path;
    case SearchFailure::kMatchTooLong:
      return "match too long for the result buffer " +
             limit_text(stop.measure, OSFILE_RESULT_SIZE - 1) + ": " + path;
    case SearchFailure::kGlobFailed:
      return "search failed on " + path;
    // The empty result tells the caller that the words must come from elsewhere: for kExpansion,
    // from expansion_cause.
    case SearchFailure::kExpansion:
    case SearchFailure::kNone:
      break;
  }
  return "";
}

void print_stretch_failure(const char* call, const char* spec) {
  if (spec != nullptr) {
    printf("ERROR: %s: Logical translation failed for %s\n", call, spec);
  } else {
    printf("ERROR: %s: Logical translation failed\n", call);
  }
}

void print_whole_search_refused(const std::string& spec, int status) {
  std::cout << kWholeSearch << "File search init failed for " << spec << std::endl
            << OSFILE_perror(status) << std::endl;
}

std::string whole_search_match_head(const std::string& spec) {
  // The parentheses make a std::string first; without them two character arrays would be added,
  // which does not compile. OSFILE_search builds this head once and cuts its line back to the
  // head's length before each match.
  return kWholeSearch + ("File search for " + spec) + " found ";
}

void print_whole_search_failure(const std::string& spec, int status) {
  // The search's own ERROR lines go out through printf and these through std::cout; they keep
  // their order as long as the streams stay synchronized with stdio, which is the default.
  std::cout << kWholeSearch << "An error occurred during the search for: " << spec << std::endl
            << OSFILE_perror(status) << std::endl;
}

std::string spec_cause(const std::string& spec, const std::string& cause) {
  // A specification with a NUL byte is shown up to that byte. cause is added unchanged, so any
  // names in it must already be escaped.
  return escaped(spec.c_str()) + ": " + cause;
}

std::string nul_in_spec_cause() {
  return "a specification holds a NUL byte, which no path can";
}

std::string empty_spec_cause() {
  return "empty specification";
}

std::string open_failure_cause(int error, const char* tried) {
  std::string cause = std::string("no candidate opened (") + strerror(error);
  // The path goes inside the parenthesis opened above, after the error's text: "(ERROR: PATH)", or
  // "(ERROR)" when tried is null.
  if (tried != nullptr) cause.append(": ").append(escaped(tried));
  return cause + ")";
}

std::string glob_refusal_text(const SearchStop& refused) {
  // Meant for a stop from refused_stop: anything but kPatternTooDeep is worded as too long, with
  // measure read as characters.
  if (refused.what == SearchFailure::kPatternTooDeep) {
    return "OSFILE_glob: Pattern too deep: " + std::to_string(refused.measure) + " levels";
  }
  return "OSFILE_glob: Pattern too long: " + std::to_string(refused.measure) + " characters";
}

std::string glob_failure_text(const std::string& pattern, int status) {
  // The pattern is quoted as given, not escaped, and status appears as its number, not as
  // OSFILE_perror's text.
  return "OSFILE_glob: Unexpected error searching for \"" + pattern +
         "\", status = " + std::to_string(status);
}

}  // namespace osfile_internal
