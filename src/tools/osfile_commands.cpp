// osfile_commands.cpp - the osfile commands and their one table (name,
// synopsis, help, function, options), each run on every operand: name,
// file, expand, explain, search, glob, logicals and complete.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "osfile_cli.h"
#include "osfile_public.h"
#include "osfile_trace.h"

namespace osfile_cli {

namespace {

// The command line that shows why spec failed, quoted so that pasted into
// a shell it explains spec itself.
std::string see_explain(const std::string& spec) {
  return "see: osfile explain " + shell_quoted(spec);
}

// For a spec whose expansion stopped at a logical that is not defined, the
// nearest name that works as a logical here: "; did you mean NAME?", or "".
std::string did_you_mean(const std::string& spec) {
  // A logical's name is at most OSFILE_NAME_MAX characters, or it is too
  // long rather than undefined.
  char name[OSFILE_NAME_MAX + 1];
  if (OSFILE_undefined_logical(spec.c_str(), name, sizeof name) == 0) return "";
  const std::string near = nearest(name, working_logicals());
  return near.empty() ? "" : "; did you mean " + escaped(near) + "?";
}

void report_expansion_failure(const std::string& spec, const char* cause) {
  report(spec, std::string("expansion failed: ") + cause + did_you_mean(spec) + " (" +
                   see_explain(spec) + ")");
}

// The candidates of spec, from one expansion of each specification (quiet,
// unless verbose); false, with the failure reported, when it fails.
bool expand(const std::string& spec, bool verbose, std::vector<std::string>* candidates) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  char cause[kCauseSize];
  bool ok;
  if (verbose) {
    // The library's own expansion, with its lines; the cause from a quiet,
    // untraced one when it fails.
    ok = OSFILE_expand_logicals(&list) == OSFILE_NORMAL;
    if (!ok) OSFILE_explain_failure(spec.c_str(), cause, sizeof cause);
  } else {
    ok = OSFILE_expand_quietly(&list, cause, sizeof cause) == OSFILE_NORMAL;
  }
  if (ok) {
    for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
      candidates->emplace_back(node->fname);
    }
  }
  OSFILE_free_flist(&list);
  if (!ok) report_expansion_failure(spec, cause);
  return ok;
}

// The path that a stretch chooses for spec, through the library's own
// stretch function: with -v the loud one, whose lines are shown (and, when
// it yields nothing, the quiet one for why); else the quiet one alone.
// Returns its status, the path in *path and the count of candidates.
int stretch(const std::string& spec, int choice, bool verbose, std::string* path,
            OSFILE_STRETCH_RESULT* found, char (&cause)[kCauseSize]) {
  // Room for any choice: an expanded candidate is shorter than the
  // result size, and a specification without a logical is its own.
  std::vector<char> out(std::max(spec.size() + 1, static_cast<size_t>(OSFILE_RESULT_SIZE)));
  cause[0] = '\0';
  if (verbose) {
    const int loud = choice == OSFILE_STRETCH_FILE ? OSFILE_stretch_file(spec.c_str(), out.data())
                                                   : OSFILE_stretch_name(spec.c_str(), out.data());
    if (loud == OSFILE_NORMAL) {
      *path = out.data();
      return OSFILE_NORMAL;
    }
  }
  const int status = OSFILE_stretch_quietly(spec.c_str(), choice, out.data(), out.size(), cause,
                                            sizeof cause, found);
  *path = out.data();
  return status;
}

// name and file: the first candidate, or the first that exists.
int do_stretch(const std::string& spec, const Options& opts, Results& results, int choice) {
  std::string path;
  OSFILE_STRETCH_RESULT found{};
  char cause[kCauseSize];
  const int status = stretch(spec, choice, opts.verbose, &path, &found, cause);
  if (status == OSFILE_NORMAL) {
    results.put(path);
    return kOk;
  }
  if (status != OSFILE_FILE_NOT_FOUND) {
    report_expansion_failure(spec, cause);
    return kFailed;
  }
  if (found.lookup_error != 0) {
    // Nothing is known of that one: it may exist.
    report(spec, "cannot tell whether " + escaped(path) + " exists (" +
                     strerror(found.lookup_error) + "; " + see_explain(spec) + ")");
    return kFailed;
  }
  const size_t n = found.candidates;
  report(spec, "nothing found (" + std::to_string(n) + (n == 1 ? " candidate" : " candidates") +
                   " tried; " + see_explain(spec) + ")");
  return kNothingFound;
}

int do_name(const std::string& spec, const Options& opts, Results& results) {
  return do_stretch(spec, opts, results, OSFILE_STRETCH_NAME);
}

int do_file(const std::string& spec, const Options& opts, Results& results) {
  return do_stretch(spec, opts, results, OSFILE_STRETCH_FILE);
}

// The sort argument of search and glob.
int sort_of(const Options& opts) {
  return opts.sort ? OSFILE_SORT : OSFILE_SORT_AS_ENV;
}

int do_expand(const std::string& spec, const Options& opts, Results& results) {
  std::vector<std::string> candidates;
  if (!expand(spec, opts.verbose, &candidates)) return kFailed;
  for (const auto& c : candidates)
    results.put(opts.check ? c + "\t" + OSFILE_path_state(c.c_str()) : c);
  return kOk;
}

// Reports each directory the search has passed over since it last asked
// (refused, a link loop, a name too long), once in the whole run: the
// matches and the exit status stay as they are.
void report_skipped(long handle) {
  static std::set<std::string> reported;
  OSFILE_stream_skipped(
      handle,
      [](const char* dir, int error, void*) {
        if (reported.insert(dir).second) {
          report(dir, std::string("skipped (") + strerror(error) + ")");
        }
      },
      nullptr);
}

// search streams: each candidate's matches are printed once its directory
// is read, and a failure of a later candidate comes after the earlier
// matches.
int do_search(const std::string& spec, const Options& opts, Results& results) {
  long handle = 0;
  const int init =
      OSFILE_stream_init(spec.c_str(), &handle, sort_of(opts), opts.no_read_ahead ? 0 : 1);
  if (init != OSFILE_NORMAL) {
    report(spec, "search failed (" + std::string(OSFILE_perror(init)) + ")");
    return kFailed;
  }
  char match[OSFILE_RESULT_SIZE];
  int status;
  do {
    status = OSFILE_stream_find(&handle, match);
    report_skipped(handle);
    if (status == OSFILE_NORMAL) results.put(match);
  } while (status == OSFILE_NORMAL);
  OSFILE_stream_end(&handle);
  switch (status) {
    case OSFILE_NO_MORE_FILES:
      return kOk;
    case OSFILE_FILE_NOT_FOUND:
      report(spec, "nothing found (" + see_explain(spec) + ")");
      return kNothingFound;
    case OSFILE_BAD_LOGICAL:
    case OSFILE_NO_PATH: {
      // The search's own expansion printed its lines (shown with -v); the
      // cause comes from a quiet one, which is not traced.
      char cause[kCauseSize];
      OSFILE_explain_failure(spec.c_str(), cause, sizeof cause);
      report_expansion_failure(spec, cause);
      return kFailed;
    }
    default:
      // What failed is in the library's line (shown with -v) and in
      // explain's search reading.
      report(spec, "search failed (" + see_explain(spec) + ")");
      return kFailed;
  }
}

int do_explain(const std::string& spec, const Options&, Results& results) {
  return OSFILE_explain(spec.c_str(), results.stream());
}

namespace {

// An answer as one line, for --escaped: each backslash written as two and
// each newline as a backslash and 'n'. (bash reads a command substitution
// in blocks but drops NULs; a pipe given to mapfile it reads a byte at a
// time.)
std::string line_escaped(const std::string& answer) {
  std::string line;
  line.reserve(answer.size());
  for (const char c : answer) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

int do_complete(const Options& opts, Results& results) {
  size_t unchecked = 0;
  for (const auto& c : completions(opts.operands, &unchecked)) {
    results.put(opts.escaped ? line_escaped(c) : c);
  }
  if (opts.verbose && unchecked > 0) {
    fflush(stdout);
    fprintf(stderr, "osfile: complete: %zu variables left unchecked (at most %zu a Tab)\n",
            unchecked, kMostLogicalsChecked);
  }
  return kOk;
}

int do_glob(const std::string& pattern, const Options& opts, Results& results) {
  std::vector<std::string> matches;
  try {
    OSFILE_glob(pattern, matches, sort_of(opts));
  } catch (const std::logic_error& e) {
    report(pattern, "search failed (" + escaped(e.what()) + ")");
    return kFailed;
  }
  if (matches.empty()) {
    // A pattern that begins with a logical's name: glob is the wrong tool.
    const size_t colon = pattern.find(':');
    const bool logical = colon != std::string::npos && colon > 0 && pattern.find('/') > colon;
    report(pattern, logical ? "nothing found (glob expands no logical; use: osfile search " +
                                  shell_quoted(pattern) + ")"
                            : "nothing found");
    return kNothingFound;
  }
  for (const auto& m : matches) results.put(m);
  return kOk;
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"name", "osfile name SPEC...",
       "Prints the first candidate of each SPEC, whether it exists or not.\n", do_name, 0, nullptr,
       false},
      {"file", "osfile file SPEC...",
       "Prints the first candidate of each SPEC that exists (any kind of entry).\n"
       "Exits 1 when some SPEC has none.\n",
       do_file, 0, nullptr, false},
      {"expand", "osfile expand [--check] SPEC...",
       "Prints every candidate of each SPEC, in order. With --check each line reads\n"
       "PATH<TAB>STATE, STATE being file, directory, other, missing, dangling (a\n"
       "symbolic link to nothing), denied (a directory on the way is not\n"
       "searchable), not-a-directory (a file on the way) or error (REASON) when\n"
       "the lookup failed otherwise.\n",
       do_expand, kCheck, nullptr, false},
      {"explain", "osfile explain SPEC...",
       "Shows how each SPEC resolves: its logicals, their values, each directory\n"
       "and the candidate it gives, each candidate's state, then 'name:' and\n"
       "'file:' as name and file give them, or 'error:' and the cause. With a\n"
       "wildcard, the search's reading too: each candidate's matches, each\n"
       "directory it could not read, and 'matches:' as search gives them (or\n"
       "'error:'). Exits 0 when either reading found something, 1 when neither\n"
       "did, 2 when the expansion or the search failed.\n",
       do_explain, 0, nullptr, true},
      {"search", "osfile search [--sort] [--no-read-ahead] SPEC...",
       "Prints every match of each wildcard SPEC across the directories of its\n"
       "logicals. --sort sorts the matches of each candidate among themselves,\n"
       "as TARQ_SORT_FILES does. The next directories are read ahead, on a few\n"
       "threads, while the matches before them are printed; --no-read-ahead\n"
       "reads each only when its turn comes. Exits 1 when some SPEC matches\n"
       "nothing.\n",
       do_search, kSort | kReadAhead, nullptr, false},
      {"glob", "osfile glob [--sort] PATTERN...",
       "Prints every match of each plain PATTERN; no logical is expanded.\n"
       "Exits 1 when some PATTERN matches nothing.\n",
       do_glob, kSort, nullptr, false},
      {"logicals", "osfile logicals [--check] [--all] [NAME...]",
       "Lists the environment's logicals that work here (NAME: expands and one of\n"
       "its directories exists), or the NAMEs given, one a line as explain shows\n"
       "it: NAME = \"VALUE\". With --check each line goes on with a tab and 'ok (N\n"
       "of M directories exist)', naming those missing, or why it does not work.\n"
       "--all lists, with that check, every variable whose value reads as a search\n"
       "list (directories with '/', or NAME: references), working or not. Exits 1\n"
       "when one of the NAMEs given, or listed without --all, does not work.\n",
       nullptr, kCheck | kAll, do_logicals, false},
      {"complete", "osfile complete [--escaped] [--] WORD...",
       "Prints the completions of the last WORD of a command line (the words\n"
       "after 'osfile', the last one possibly empty), for the shells' completion\n"
       "scripts, unquoted (-0 ends each with NUL; --escaped writes a backslash\n"
       "as \\\\ and a newline as \\n, so each is one line): commands, options, the\n"
       "logicals that work here with ':', the entries that a logical's\n"
       "directories hold, and file names (none holding ':' where a specification\n"
       "is wanted).\n",
       nullptr, kEscaped, do_complete, false, true},
  };
  return table;
}

std::string unknown_command(const std::string& name) {
  std::vector<std::string> names;
  for (const auto& c : commands()) {
    if (!c.internal) names.emplace_back(c.name);
  }
  const std::string near = nearest(name, names);
  return "unknown command '" + escaped(name) + "'" +
         (near.empty() ? "" : "; did you mean '" + near + "'?");
}

const Command* find_command(const std::string& name) {
  for (const auto& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

int run_command(const Options& opts, Results& results) {
  const Command* command = find_command(opts.command);
  if (command == nullptr) return kFailed;
  if (command->run_all != nullptr) return command->run_all(opts, results);
  int worst = kOk;
  for (size_t i = 0; i < opts.operands.size(); ++i) {
    if (i > 0 && command->blank_between) results.blank();
    worst = std::max(worst, command->run(opts.operands[i], opts, results));
  }
  return worst;
}

}  // namespace osfile_cli
