// osfile_commands.cpp - the osfile commands and their one table (name,
// synopsis, help, function, options), each run on every operand: name,
// file, expand, search and glob.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The path a stretch function wrote into buf, up to its NUL.
std::string written_path(std::string buf) {
  buf.resize(strlen(buf.data()));
  return buf;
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
  results.put(written_path(buf));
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
  results.put(written_path(buf));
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
  const int init = OSFILE_init(spec.c_str(), &handle);
  if (init != OSFILE_NORMAL) {
    report(spec, ("search failed (" + std::string(OSFILE_perror(init)) + ")").c_str());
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

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"name", "osfile name SPEC...",
       "Prints the first candidate of each SPEC, whether it exists or not.\n", do_name, 0},
      {"file", "osfile file SPEC...",
       "Prints the first candidate of each SPEC that exists (any kind of entry).\n"
       "Exits 1 when some SPEC has none.\n",
       do_file, 0},
      {"expand", "osfile expand [--check] SPEC...",
       "Prints every candidate of each SPEC, in order. With --check each line reads\n"
       "PATH<TAB>file, directory, other or missing.\n",
       do_expand, kCheck},
      {"search", "osfile search [--sort] SPEC...",
       "Prints every match of each wildcard SPEC across the directories of its\n"
       "logicals. --sort sorts the matches of each directory, as TARQ_SORT_FILES\n"
       "does. Exits 1 when some SPEC matches nothing.\n",
       do_search, kSort},
      {"glob", "osfile glob [--sort] PATTERN...",
       "Prints every match of each plain PATTERN; no logical is expanded.\n"
       "Exits 1 when some PATTERN matches nothing.\n",
       do_glob, kSort},
  };
  return table;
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
  if (opts.sort) setenv("TARQ_SORT_FILES", "", 1);
  int worst = kOk;
  for (const auto& spec : opts.operands) worst = std::max(worst, command->run(spec, opts, results));
  return worst;
}

}  // namespace osfile_cli
