// report.cpp - the library's one voice: every ERROR line, every search
// cause and OSFILE_glob's exception texts, built from the stop records.
#include "report.h"

#include <cstdio>
#include <string>

#include "escape.h"

namespace osfile_internal {

namespace {

// What is too long, for the refusal line of each limit.
const char* too_long_what(Outcome o) {
  // print_expansion_stop takes kUndefined and kTooMany out before it calls here, so neither of
  // them reaches the default.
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

}  // namespace

// Any refusal but kTooDeep becomes kPatternTooLong, so a new Refusal value needs its own choice
// here. The record keeps the pointer, not a copy: pattern must outlive it. measure counts levels
// or characters, and search_cause picks the unit from what.
SearchStop refused_stop(Refusal refusal, const char* pattern, size_t measure) {
  return {refusal == Refusal::kTooDeep ? SearchFailure::kPatternTooDeep
                                       : SearchFailure::kPatternTooLong,
          pattern, measure};
}

// limit is the largest length allowed, not a buffer's size: limit_text(12, 10) gives "(12
// characters; at most 10)".
std::string limit_text(size_t length, int limit) {
  return "(" + std::to_string(length) + " characters; at most " + std::to_string(limit) + ")";
}

// status decides which argument is read: stop alone for OSFILE_BAD_LOGICAL, list alone for
// OSFILE_NO_PATH. Any other status prints nothing.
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
  } else if (status == OSFILE_NO_PATH) {
    puts("ERROR: OSFILE_expand_logicals broken out of infinite loop:");
    // A null list leaves the heading standing alone.
    for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
      printf("  list=%s\n", node->fname);
    }
  }
}

// Each case that prints stop.path needs it non-null, since %s takes no null; kExpansion and kNone
// do not read it.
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
  // A null path becomes empty text here, ahead of the switch, so the cases can append it
  // unchecked.
  const std::string path = stop.path != nullptr ? escaped(stop.path) : "";
  switch (stop.what) {
    case SearchFailure::kPatternTooLong:
      // One less than OSFILE_RESULT_SIZE, as the terminating null takes a place in the buffer.
      return "pattern too long for the result buffer " +
             limit_text(stop.measure, OSFILE_RESULT_SIZE - 1) + ": " + path;
    case SearchFailure::kPatternTooDeep:
      // Levels have no terminator to allow for, so this limit is given whole.
      return "pattern too deep for the search stack (" + std::to_string(stop.measure) +
             " levels; at most " + std::to_string(OSFILE_PATTERN_LEVELS) + "): " + path;
    case SearchFailure::kMatchTooLong:
      return "match too long for the result buffer " +
             limit_text(stop.measure, OSFILE_RESULT_SIZE - 1) + ": " + path;
    case SearchFailure::kGlobFailed:
      return "search failed on " + path;
    case SearchFailure::kExpansion:
    case SearchFailure::kNone:
      break;
  }
  // An empty string means there is no cause to give from this record.
  return "";
}

void print_stretch_failure(const char* call, const char* spec) {
  if (spec != nullptr) {
    printf("ERROR: %s: Logical translation failed for %s\n", call, spec);
  } else {
    printf("ERROR: %s: Logical translation failed\n", call);
  }
}

// Gives the measure without its limit: 40 with kTooDeep ends in "Pattern too deep: 40 levels", and
// any other refusal counts characters.
std::string glob_refusal_text(Refusal refusal, size_t measure) {
  if (refusal == Refusal::kTooDeep) {
    return "OSFILE_glob: Pattern too deep: " + std::to_string(measure) + " levels";
  }
  return "OSFILE_glob: Pattern too long: " + std::to_string(measure) + " characters";
}

// The pattern goes in as it stands, unescaped: "a*" with status 3 ends in "a*", status = 3.
std::string glob_failure_text(const std::string& pattern, int status) {
  return "OSFILE_glob: Unexpected error searching for \"" + pattern +
         "\", status = " + std::to_string(status);
}

}  // namespace osfile_internal
