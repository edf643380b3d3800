// explain_oracle.h - what OSFILE_explain must say, checked against the real
// calls: its final candidates are OSFILE_expand_logicals', its "name:" and
// "file:" are OSFILE_stretch_name's and OSFILE_stretch_file's, its
// "matches:" is the number of matches the search iterator hands out (its
// "error:" a search that failed), and its exit status follows from those.
// Shared by the randomised test, the interposed-glob test and the search
// fuzz target.
#ifndef OSFILE_TESTS_EXPLAIN_ORACLE_H
#define OSFILE_TESTS_EXPLAIN_ORACLE_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "osfile_public.h"
#include "osfile_trace.h"

namespace osfile_oracle {

// Sends standard output to /dev/null while it lives: the real calls print
// their reports there.
class NullStdout {
 public:
  NullStdout() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  NullStdout(const NullStdout&) = delete;
  NullStdout& operator=(const NullStdout&) = delete;
  ~NullStdout() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Undoes explain's escaping (\\ and \xHH); false for any other escape, or
// a byte that explain must have escaped, so an escaping that loses or
// leaves something shows.
inline bool unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c != '\\') {
      out->push_back(static_cast<char>(c));
      continue;
    }
    if (i + 1 < in.size() && in[i + 1] == '\\') {
      out->push_back('\\');
      ++i;
    } else if (i + 3 < in.size() && in[i + 1] == 'x' && isxdigit(in[i + 2]) &&
               isxdigit(in[i + 3])) {
      out->push_back(static_cast<char>(std::stoi(in.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// What a run of the search iterator gave: the matches handed out and the
// status that ended them (-1: init failed).
struct Searched {
  size_t matches;
  int end;
};

inline Searched search(const std::string& spec) {
  Searched s{0, -1};
  long handle = 0;
  if (OSFILE_init(spec.c_str(), &handle) != 0) return s;
  char result[OSFILE_RESULT_SIZE];
  while ((s.end = OSFILE_find(&handle, result)) == 0) ++s.matches;
  OSFILE_find_end(&handle);
  return s;
}

inline bool is_state(const std::string& word) {
  static const char* const kStates[] = {"file",     "directory", "other",          "missing",
                                        "dangling", "denied",    "not-a-directory"};
  return std::find_if(std::begin(kStates), std::end(kStates),
                      [&](const char* s) { return word == s; }) != std::end(kStates);
}

// An unescaped *, ? or [ in any candidate: where explain must show the
// search's reading.
inline bool wild(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    for (size_t i = 0; i < c.size(); ++i) {
      if (c[i] == '\\') {
        ++i;
      } else if (c[i] == '*' || c[i] == '?' || c[i] == '[') {
        return true;
      }
    }
  }
  return false;
}

// "" when OSFILE_explain(spec) tells the truth about the real calls;
// otherwise what differs, with explain's text.
inline std::string check(const std::string& spec) {
  FILE* stream = tmpfile();
  const int explained = OSFILE_explain(spec.c_str(), stream);
  std::string text;
  rewind(stream);
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, stream)) > 0) text.append(buf, got);
  fclose(stream);
  const auto differs = [&](const std::string& what) {
    return what + "\n--- explain " + std::to_string(explained) + ":\n" + text;
  };

  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return differs("an unended line");
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty()) return differs("nothing written");

  NullStdout quiet;
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  const int expanded = OSFILE_expand_logicals(&list);
  std::vector<std::string> candidates;
  for (const OSFILE_FLIST* n = list; n != nullptr; n = n->next) candidates.emplace_back(n->fname);
  OSFILE_free_flist(&list);
  std::string out(std::max<size_t>(OSFILE_RESULT_SIZE, spec.size() + 1), '\0');
  const int named = OSFILE_stretch_name(spec.c_str(), &out[0]);
  const std::string name = out.c_str();
  const int filed = OSFILE_stretch_file(spec.c_str(), &out[0]);
  const std::string file = filed == 0 ? std::string(out.c_str()) : "";
  const Searched searched = search(spec);

  if (expanded != 0) {
    char cause[1024];
    OSFILE_explain_failure(spec.c_str(), cause, sizeof cause);
    if (explained != 2) return differs("a failed expansion not exit 2");
    if (lines.back() != "error: " + std::string(cause))
      return differs("not the cause: " + std::string(cause));
    if (named != 11 || (searched.end != 3 && searched.end != 11)) {
      return differs("explain saw a failure the real calls did not");
    }
    return "";
  }

  // The tree, then the closing lines: name:, file:, then matches: or
  // error: when the search's reading is shown.
  size_t closing = 0;
  while (closing < lines.size() && lines[closing].rfind("name: ", 0) != 0) ++closing;
  if (closing + 2 > lines.size()) return differs("no name: and file: lines");
  std::vector<std::string> leaves;
  bool cut = false;
  for (size_t i = 0; i < closing; ++i) {
    const std::string& l = lines[i];
    if (l.find(" more steps not shown") != std::string::npos) cut = true;
    const size_t tab = l.find('\t');
    if (tab == std::string::npos) continue;
    const size_t tab2 = l.find('\t', tab + 1);
    const std::string word = l.substr(tab + 1, tab2 == std::string::npos ? tab2 : tab2 - tab - 1);
    if (!is_state(word)) continue;  // a directory that could not be read
    std::string leaf;
    if (!unescape(l.substr(l.find_first_not_of(' '), tab - l.find_first_not_of(' ')), &leaf)) {
      return differs("an escape that does not undo: " + l);
    }
    leaves.push_back(leaf);
  }
  if (!cut && leaves != candidates) return differs("final candidates differ from expansion's");

  std::string shown;
  if (!unescape(lines[closing].substr(6), &shown) || shown != name) {
    return differs("name: is not stretch_name's " + name);
  }
  const std::string& file_line = lines[closing + 1];
  if (file.empty() ? file_line != "file: none"
                   : (!unescape(file_line.substr(6), &shown) || shown != file)) {
    return differs("file: is not stretch_file's " + (file.empty() ? "none" : file));
  }

  const bool shows_search = closing + 3 == lines.size();
  if (closing + 3 < lines.size()) return differs("lines after the readings");
  if (shows_search != wild(candidates)) return differs("the search's reading shown wrongly");
  bool search_failed = false;
  size_t matches = 0;
  if (shows_search) {
    const std::string& last = lines.back();
    if (last.rfind("error: ", 0) == 0) {
      search_failed = true;
      if (searched.end != 4)
        return differs("error: where the search ended " + std::to_string(searched.end));
    } else {
      if (sscanf(last.c_str(), "matches: %zu", &matches) != 1) return differs("no matches: line");
      if (matches != searched.matches || (searched.end != 5 && searched.end != 6)) {
        return differs("matches: where the search handed out " + std::to_string(searched.matches) +
                       " and ended " + std::to_string(searched.end));
      }
    }
  }
  const int want = search_failed ? 2 : (!file.empty() || matches > 0) ? 0 : 1;
  if (explained != want)
    return differs("exit " + std::to_string(explained) + ", not " + std::to_string(want));
  return "";
}

}  // namespace osfile_oracle

#endif  // OSFILE_TESTS_EXPLAIN_ORACLE_H
