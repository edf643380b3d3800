// osfile_logicals.cpp - the environment's logicals: which variables work as
// one here (the rule completion offers by), and the logicals command that
// lists them, or the names given, and with --check says why each works or
// not. The rule and the judging are the library's (OSFILEC_logicals,
// OSFILE_check_logical).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "osfile.h"
#include "osfile_cli.h"
#include "osfile_public.h"
#include "osfile_trace.h"

extern char** environ;

namespace osfile_cli {

namespace {

struct Checked {
  int status;  // of OSFILE_check_logical
  std::string line;
  std::string cause;
  OSFILE_LOGICAL_CHECK check;
};

Checked check_logical(const std::string& name) {
  Checked c{};
  char cause[kCauseSize];
  // The line holds the whole value: measured first, then written whole.
  c.status = OSFILE_check_logical(name.c_str(), nullptr, 0, cause, sizeof cause, &c.check);
  std::vector<char> line(c.check.line_length + 1);
  OSFILE_check_logical(name.c_str(), line.data(), line.size(), nullptr, 0, &c.check);
  c.line = line.data();
  c.cause = cause;
  return c;
}

// Those of NAME's directories that are not there: "; missing: /a, /b
// (not-a-directory)", each with its state unless it is plainly missing,
// and apart "; a file, not a directory: /bin/bash" for each that names a
// file (SHELL's value, say); or "".
std::string missing_directories(const std::string& name) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, (name + ":").c_str());
  std::string missing, files;
  if (OSFILE_expand_quietly(&list, nullptr, 0) == OSFILE_NORMAL) {
    for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
      const std::string state = OSFILE_path_state(node->fname);
      if (state == "directory") continue;
      std::string dir = node->fname;
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      if (state == "not-a-directory" && std::string(OSFILE_path_state(dir.c_str())) == "file") {
        files += (files.empty() ? "; a file, not a directory: " : ", ") + escaped(dir);
        continue;
      }
      missing += (missing.empty() ? "; missing: " : ", ") + escaped(dir);
      if (state != "missing") missing += " (" + state + ")";
    }
  }
  OSFILE_free_flist(&list);
  return missing + files;
}

// What --check writes after the tab.
std::string verdict(const Checked& c, const std::string& name) {
  const bool some_missing = c.status != 2 && c.check.existing < c.check.directories;
  const std::string missing = some_missing ? missing_directories(name) : "";
  switch (c.status) {
    case 0:
      return "ok (" + std::to_string(c.check.existing) + " of " +
             std::to_string(c.check.directories) + " directories exist" + missing + ")";
    case 1:
      return "none of its directories exists (0 of " + std::to_string(c.check.directories) +
             missing + ")";
    default:
      return c.cause;
  }
}

// Whether a value reads as a search list: every word of it (quotes at its
// ends cut, as the expansion cuts them) a directory, absolute or relative
// (it holds '/' or begins with '.' or '~'), or a logical's reference
// (NAME:...).
bool reads_as_search_list(std::string value) {
  const size_t begin = value.find_first_not_of("\"'");
  const size_t end = value.find_last_not_of("\"'");
  if (begin == std::string::npos) return false;
  value = value.substr(begin, end - begin + 1);
  size_t words = 0;
  for (size_t at = 0; (at = value.find_first_not_of(" \t", at)) != std::string::npos;) {
    const size_t stop = std::min(value.find_first_of(" \t", at), value.size());
    const std::string word = value.substr(at, stop - at);
    const size_t colon = word.find(':');
    const bool reference = colon != std::string::npos && colon > 0 && word.find('/') > colon;
    const bool directory = word.find('/') != std::string::npos || word[0] == '.' || word[0] == '~';
    if (!reference && !directory) return false;
    ++words;
    at = stop;
  }
  return words > 0;
}

// Every variable of the environment whose value reads as a search list.
std::vector<std::string> search_list_variables() {
  std::set<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq == nullptr || eq == *e) continue;
    if (reads_as_search_list(eq + 1)) names.emplace(*e, static_cast<size_t>(eq - *e));
  }
  return {names.begin(), names.end()};
}

}  // namespace

std::vector<std::string> working_logicals() {
  std::vector<std::string> names;
  OSFILEC_logicals(
      [](const char* name, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return 0;
      },
      &names);
  return names;
}

int do_logicals(const Options& opts, Results& results) {
  const std::vector<std::string> names = !opts.operands.empty() ? opts.operands
                                         : opts.all             ? search_list_variables()
                                                                : working_logicals();
  // Names listed from the environment are looked up as they are written,
  // so "NAME:" expands as its value does: variables of one value are
  // checked once, and each line is that check's with its own name. (Names
  // given may fall back to the other case: each is checked on its own.)
  const bool listed = opts.operands.empty();
  std::map<std::string, std::pair<std::string, Checked>> by_value;  // first name, check
  int worst = kOk;
  for (const auto& name : names) {
    const char* value = listed ? getenv(name.c_str()) : nullptr;
    Checked c;
    auto it = value != nullptr ? by_value.find(value) : by_value.end();
    if (it == by_value.end()) {
      c = check_logical(name);
      if (value != nullptr) by_value.emplace(value, std::make_pair(name, c));
    } else {
      c = it->second.second;
      const std::string first = escaped(it->second.first);
      if (c.line.compare(0, first.size(), first) == 0) {
        c.line = escaped(name) + c.line.substr(first.size());
      }
    }
    // --all lists the broken ones on purpose: they are its answer.
    if (c.status != 0 && !(opts.all && opts.operands.empty())) worst = kNothingFound;
    // An undefined logical has no line of its own: its name stands for it.
    const std::string line = c.line.empty() ? escaped(name) : c.line;
    if (opts.check || opts.all) {
      results.put(line + "\t" + verdict(c, name));
    } else {
      if (!c.line.empty()) results.put(line);
      if (c.status != 0) report(name, verdict(c, name));
    }
  }
  return worst;
}

}  // namespace osfile_cli
