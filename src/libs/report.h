// report.h - the library's one voice: where a search stopped, and every
// line made from an expansion's or a search's stop record (the ERROR lines
// on standard output, the trace's closing cause, the causes handed to the
// C interface), each text written once, here.
#ifndef OSFILE_LIBS_REPORT_H
#define OSFILE_LIBS_REPORT_H

#include <cstddef>
#include <string>

#include "osfile_public.h"
#include "stops.h"

namespace osfile_internal {

// The stop for a candidate refused before any glob.
SearchStop refused_stop(Refusal refusal, const char* pattern, size_t measure);

// "(N characters; at most LIMIT)", the figures of a limit.
std::string limit_text(size_t length, int limit);

// Prints the lines of a failed expansion (status 3 or 11) on standard
// output; list is the list as the expansion left it.
void print_expansion_stop(int status, const ExpansionStop& stop, const OSFILE_FLIST* list);

// Prints the search's "ERROR: OSFILE_find: ..." line for stop.
void print_search_stop(const SearchStop& stop);

// The cause of a search stop in plain words, names escaped, as explain and
// the trace give it after "error: " (not for kExpansion, whose cause is the
// expansion's).
std::string search_cause(const SearchStop& stop);

// A stretch function's line when it yields nothing: "ERROR: CALL: Logical
// translation failed", " for SPEC" when spec is given.
void print_stretch_failure(const char* call, const char* spec);

// OSFILE_search's lines on standard output (through std::cout): a search
// refused at its start with status; the head of each match's line, which
// the match and ".\n" end; a search that failed with status.
void print_whole_search_refused(const std::string& spec, int status);
std::string whole_search_match_head(const std::string& spec);
void print_whole_search_failure(const std::string& spec, int status);

// ---- Expansion causes and the trace's lines --------------------------------

// The cause of a failed expansion in plain words, names escaped; "" for
// kNone.
std::string expansion_cause(const ExpansionCause& cause);

// A trace's closing lines: "WHAT: PATH" ("WHAT: none" for a null path),
// "WHAT: N", and "error: CAUSE".
std::string closing_path_line(const char* what, const char* path);
std::string closing_count_line(const char* what, size_t n);
std::string closing_error_line(const std::string& cause);

// What a tree line says of a candidate: how its open went (error is
// errno for kFailed), its matches, a directory it could not read.
std::string open_text(Opened how, int error);
std::string match_count_text(size_t n);
std::string unreadable_text(int error);

// A logical's line: "NAME = "VALUE"", " (written W)" after a case
// fallback; name as the tree shows it. And the line of an undefined one.
std::string logical_line(const std::string& shown_name, const std::string& value,
                         const std::string& written, const std::string& found);
std::string undefined_line(const std::string& shown_written, const std::string& found);

// The line that counts the steps a trace left out past its node limit.
std::string left_out_line(size_t steps, size_t limit);

// The C++ interface's error texts (osfile.hpp): "SPEC: CAUSE", SPEC
// escaped; the cause of a specification that holds a NUL byte, of an
// empty one, and of a stream no candidate opened with (error: errno, the
// candidate whose try it is; null for none).
std::string spec_cause(const std::string& spec, const std::string& cause);
std::string nul_in_spec_cause();
std::string empty_spec_cause();
std::string open_failure_cause(int error, const char* tried);

// OSFILE_glob's exception texts: a refused pattern, a glob that failed.
std::string glob_refusal_text(const SearchStop& refused);
std::string glob_failure_text(const std::string& pattern, int status);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_REPORT_H
