// osfile_commands.cpp - the osfile commands, each run on every operand:
// name, file, expand, search and glob.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "osfile_cli.h"
#include "osfile_public.h"

namespace osfile_cli {

namespace {

void report(const std::string& spec, const char* what) {
  fflush(stdout);  // the library's lines come first
  fprintf(stderr, "osfile: %s: %s\n", spec.c_str(), what);
}

// A result buffer that holds what the stretch functions may write: an
// expanded path, or the specification itself when it holds no logical.
std::string result_buffer(const std::string& spec) {
  return std::string(std::max<size_t>(OSFILE_RESULT_SIZE, spec.size() + 1), '\0');
}

// The candidates of spec, or false when its expansion fails.
bool expand(const std::string& spec, std::vector<std::string>* candidates) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  bool ok = OSFILE_expand_logicals(&list) == OSFILE_NORMAL;
  for (const OSFILE_FLIST* node = list; ok && node != nullptr; node = node->next) {
    candidates->emplace_back(node->fname);
  }
  OSFILE_free_flist(&list);
  return ok;
}

const char* kind_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "missing";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISDIR(st.st_mode)) return "directory";
  return "other";
}

int do_name(const std::string& spec, const Options&, Results& results) {
  std::string buf = result_buffer(spec);
  if (OSFILE_stretch_name(spec.c_str(), &buf[0]) != OSFILE_NORMAL) {
    report(spec, "expansion failed");
    return kFailed;
  }
  results.put(buf.c_str());
  return kOk;
}

int do_file(const std::string& spec, const Options&, Results& results) {
  // OSFILE_stretch_file gives 11 for a failed expansion and for no existing
  // candidate alike; expanding first tells them apart.
  std::vector<std::string> candidates;
  if (!expand(spec, &candidates)) {
    report(spec, "expansion failed");
    return kFailed;
  }
  std::string buf = result_buffer(spec);
  if (OSFILE_stretch_file(spec.c_str(), &buf[0]) != OSFILE_NORMAL) {
    report(spec, "nothing found");
    return kNothingFound;
  }
  results.put(buf.c_str());
  return kOk;
}

int do_expand(const std::string& spec, const Options& opts, Results& results) {
  std::vector<std::string> candidates;
  if (!expand(spec, &candidates)) {
    report(spec, "expansion failed");
    return kFailed;
  }
  for (const auto& c : candidates) results.put(opts.check ? c + "\t" + kind_of(c) : c);
  return kOk;
}

int do_search(const std::string& spec, const Options&, Results& results) {
  long handle = 0;
  if (OSFILE_init(spec.c_str(), &handle) != OSFILE_NORMAL) {
    report(spec, "search failed (Filespec is empty)");
    return kFailed;
  }
  char match[OSFILE_RESULT_SIZE];
  int status;
  while ((status = OSFILE_find(&handle, match)) == OSFILE_NORMAL) results.put(match);
  OSFILE_find_end(&handle);
  switch (status) {
    case OSFILE_NO_MORE_FILES:
      return kOk;
    case OSFILE_FILE_NOT_FOUND:
      report(spec, "nothing found");
      return kNothingFound;
    case OSFILE_BAD_LOGICAL:
    case OSFILE_NO_PATH:
      report(spec, "expansion failed");
      return kFailed;
    default:
      report(spec, "search failed");
      return kFailed;
  }
}

int do_glob(const std::string& pattern, const Options&, Results& results) {
  std::vector<std::string> matches;
  try {
    OSFILE_glob(pattern, matches);
  } catch (const std::logic_error& e) {
    fprintf(stderr, "%s\n", e.what());
    report(pattern, "search failed");
    return kFailed;
  }
  if (matches.empty()) {
    report(pattern, "nothing found");
    return kNothingFound;
  }
  for (const auto& m : matches) results.put(m);
  return kOk;
}

}  // namespace

int run_command(const Options& opts, Results& results) {
  using Command = int (*)(const std::string&, const Options&, Results&);
  const struct {
    const char* name;
    Command run;
  } commands[] = {{"name", do_name},
                  {"file", do_file},
                  {"expand", do_expand},
                  {"search", do_search},
                  {"glob", do_glob}};
  Command run = nullptr;
  for (const auto& c : commands) {
    if (opts.command == c.name) run = c.run;
  }
  if (run == nullptr) return kFailed;
  if (opts.sort) setenv("TARQ_SORT_FILES", "", 1);
  int worst = kOk;
  for (const auto& spec : opts.operands) worst = std::max(worst, run(spec, opts, results));
  return worst;
}

}  // namespace osfile_cli
