// osfile_commands.cpp - the osfile commands that run on each operand in
// turn: name, file, expand, explain, search and glob.
#include <algorithm>
#include <cerrno>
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
    results.put_name(path);
    return kOk;
  }
  if (status != OSFILE_FILE_NOT_FOUND) {
    report_expansion_failure(spec, cause);
    return kFailed;
  }
  const size_t n = found.candidates;
  const std::string tried =
      std::to_string(n) + (n == 1 ? " candidate" : " candidates") + " tried; " + see_explain(spec);
  if (found.lookup_error == EACCES || found.lookup_error == EPERM) {
    // Refused, not missing: the cause a PATH search gives too.
    report(spec, "permission denied: " + escaped(path) + " (" + tried + ")");
    return kNothingFound;
  }
  if (found.lookup_error != 0) {
    // Nothing is known of that one: it may exist.
    report(spec, "cannot tell whether " + escaped(path) + " exists (" +
                     strerror(found.lookup_error) + "; " + see_explain(spec) + ")");
    return kFailed;
  }
  report(spec, "nothing found (" + tried + ")");
  return kNothingFound;
}

}  // namespace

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
    results.put_name(c, opts.check ? std::string("\t") + OSFILE_path_state(c.c_str()) : "");
  return kOk;
}

// Reports each directory the search has passed over since it last asked
// (refused, a link loop, a name too long), once in the whole run; returns
// how many the search passed over since it was last asked.
size_t report_skipped(long handle) {
  static std::set<std::string> reported;
  return OSFILE_stream_skipped(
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
  size_t skipped = 0;
  do {
    status = OSFILE_stream_find(&handle, match);
    skipped += report_skipped(handle);
    if (status == OSFILE_NORMAL) results.put_name(match);
  } while (status == OSFILE_NORMAL);
  OSFILE_stream_end(&handle);
  switch (status) {
    case OSFILE_NO_MORE_FILES:
      // A directory passed over is a search not made whole: 1, as find
      // gives for a directory it could not read.
      return skipped > 0 ? kNothingFound : kOk;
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
  for (const auto& m : matches) results.put_name(m);
  return kOk;
}

}  // namespace osfile_cli
