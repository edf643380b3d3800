// osfile_complete.cpp - what `osfile complete` offers for the last word of
// a command line: commands, options, help topics, the logicals that work
// here, the entries that a logical's directories hold, and file names;
// each answer unquoted, as the name is. Only what a specification can
// reach is offered. The shells' completion scripts pass the words, quote
// the answers for the line and show them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "osfile_cli.h"
#include "osfile_public.h"
#include "osfile_trace.h"

extern char** environ;

namespace osfile_cli {

namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Adds, for each entry of directory dir that begins with base, lead + the
// entry, and "/" after a directory, as the library's directory reader
// reads it (hidden entries only when base asks; a directory whose read
// fails offers nothing); with no_colon, no entry whose name holds ':' (a
// specification would read the text before it as a logical).
void add_entries(const std::string& dir, const std::string& base, const std::string& lead,
                 bool no_colon, std::set<std::string>* out) {
  struct Adding {
    const std::string& lead;
    bool no_colon;
    std::set<std::string>* out;
  } adding{lead, no_colon, out};
  OSFILE_directory_entries(
      dir.c_str(), base.c_str(), kMostEntriesRead,
      [](const char* name, int directory, void* data) {
        const Adding* a = static_cast<const Adding*>(data);
        if (a->no_colon && strchr(name, ':') != nullptr) return;
        a->out->insert(a->lead + name + (directory ? "/" : ""));
      },
      &adding);
}

// File names that complete word.
void add_files(const std::string& word, bool no_colon, std::set<std::string>* out) {
  const size_t slash = word.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : word.substr(0, slash + 1);
  add_entries(dir, word.substr(dir.size()), dir, no_colon, out);
}

// Whether text expands, quietly.
bool expands(const std::string& text) {
  return OSFILE_expand_distinct(text.c_str(), nullptr, nullptr) == OSFILE_NORMAL;
}

// NAME:part: the entries that the directories of NAME hold below part's
// directory, across all of them, each written NAME:dir/entry.
void add_logical_entries(const std::string& word, std::set<std::string>* out) {
  const size_t colon = word.find(':');
  const size_t slash = word.rfind('/');
  const size_t rest_at = slash == std::string::npos || slash < colon ? colon + 1 : slash + 1;
  const std::string lead = word.substr(0, rest_at);  // NAME:dir/
  const std::string base = word.substr(rest_at);
  // A failing expansion completes to nothing, quietly. Each directory is
  // read once, however many candidates give it.
  std::vector<std::string> dirs;
  const auto keep = [](const char* candidate, void* d) {
    static_cast<std::vector<std::string>*>(d)->emplace_back(candidate);
  };
  if (OSFILE_expand_distinct(lead.c_str(), keep, &dirs) != OSFILE_NORMAL) return;
  std::set<std::string> entries;
  for (const auto& dir : dirs) add_entries(dir, base, lead, true, &entries);
  if (entries.empty()) return;
  // Only what expands is offered. What an entry adds after lead can fail
  // the expansion only by its length: the limits that look at the rest
  // of a text are upper bounds on lengths (of the text, of each candidate),
  // and no entry offered holds a ':' that could name a logical. So a text
  // of x's as long as the entry expands exactly when the entry does, and
  // if one length fails, every longer one fails too. So when the longest
  // expands (the common case) all do, and else the longest that expands
  // is found by halving: a few expansions for any number of entries.
  std::vector<size_t> lengths;
  lengths.reserve(entries.size());
  // What an entry adds is its name: the '/' after a directory is the
  // offer's own mark, not part of the text that must expand.
  const auto added = [&lead](const std::string& entry) {
    return entry.size() - lead.size() - (entry.back() == '/' ? 1 : 0);
  };
  for (const auto& entry : entries) lengths.push_back(added(entry));
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  size_t fit = 0, unfit = lengths.size();  // lengths[0, fit) expand; [unfit, end) do not
  if (expands(lead + std::string(lengths.back(), 'x'))) {
    fit = unfit;
  } else {
    --unfit;
  }
  while (fit < unfit) {
    const size_t mid = fit + (unfit - fit) / 2;
    if (expands(lead + std::string(lengths[mid], 'x'))) {
      fit = mid + 1;
    } else {
      unfit = mid;
    }
  }
  for (const auto& entry : entries) {
    if (fit > 0 && added(entry) <= lengths[fit - 1]) out->insert(entry);
  }
}

// The logicals that work here and begin with word, each as NAME and after:
// only the variables the word can complete are checked, each by its value
// once, and a name that begins with '-' only after "--", where it cannot
// be read as an option.
void add_logical_names(const std::string& word, const char* after, bool options_done,
                       std::set<std::string>* out, size_t* unchecked) {
  std::set<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq == nullptr || eq == *e) continue;
    std::string name(*e, static_cast<size_t>(eq - *e));
    if (!starts_with(name, word) || name.size() > static_cast<size_t>(OSFILE_NAME_MAX)) continue;
    if (name[0] == '-' && !options_done) continue;
    names.insert(std::move(name));
  }
  std::map<std::string, int> by_value;
  size_t checked = 0;
  for (const auto& name : names) {
    const char* value = getenv(name.c_str());
    if (value == nullptr) continue;
    auto it = by_value.find(value);
    if (it == by_value.end()) {
      if (checked == kMostLogicalsChecked) {
        ++*unchecked;
        continue;
      }
      ++checked;
      it = by_value.emplace(value, OSFILE_logical_works(name.c_str())).first;
    }
    if (it->second == 0) out->insert(name + after);
  }
}

}  // namespace

std::vector<Completion> completions(const CommandTable& table,
                                    const std::vector<std::string>& words, size_t* unchecked) {
  *unchecked = 0;
  const std::string word = words.empty() ? "" : words.back();
  // The command is the first word before this one that is no option; a
  // "--" before this word ends the options.
  std::string command_name;
  bool options_done = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (!options_done && words[i] == "--") {
      options_done = true;
    } else if (command_name.empty() && (options_done || words[i].empty() || words[i][0] != '-')) {
      command_name = words[i];
    }
  }
  const Command* command = find_command(table, command_name);
  std::set<std::string> out;
  std::map<std::string, const char*> described;  // commands' and options'
  if (!options_done && !word.empty() && word[0] == '-') {
    for (const auto& o : option_names(command)) {
      if (starts_with(o.name, word)) described.emplace(o.name, o.description);
    }
  } else if (command_name.empty() || command_name == "help") {
    for (const auto& c : table) {
      if (!c.internal && starts_with(c.name, word)) described.emplace(c.name, c.summary);
    }
    if (starts_with("help", word)) described.emplace("help", kHelpSummary);
  } else if (command == nullptr || command->operand == Operand::kWord) {
    // nothing to offer
  } else if (command->operand == Operand::kPattern) {
    add_files(word, false, &out);
  } else if (command->operand == Operand::kLogicalName) {
    add_logical_names(word, "", options_done, &out, unchecked);
  } else {
    if (word.find(':') != std::string::npos) {
      add_logical_entries(word, &out);
    } else {
      add_logical_names(word, ":", options_done, &out, unchecked);
      add_files(word, true, &out);
    }
  }
  std::vector<Completion> answers;
  answers.reserve(described.size() + out.size());
  for (const auto& d : described) answers.push_back({d.first, d.second});
  for (const auto& o : out) answers.push_back({o, nullptr});
  return answers;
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
  for (const auto& c : completions(*opts.table, opts.operands, &unchecked)) {
    results.put(opts.escaped ? line_escaped(c.text) : c.text);
    // Each answer then its description, empty for one that has none.
    if (opts.described) results.put(c.description != nullptr ? c.description : "");
  }
  if (opts.verbose && unchecked > 0) {
    fflush(stdout);
    fprintf(stderr, "osfile: complete: %zu variables left unchecked (at most %zu a Tab)\n",
            unchecked, kMostLogicalsChecked);
  }
  return kOk;
}

}  // namespace osfile_cli
