// trace.cpp - the recorder of a resolution: the tree that expansion feeds
// as it works, what the stretch functions and the search did with each
// candidate, every closing line and the cause of a failure in plain words;
// the escaping of names for a terminal, and the state word of a path.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "glob_seam.h"
#include "trace.h"

namespace osfile_internal {

namespace {

std::string indent(int depth) {
  return std::string(static_cast<size_t>(depth) * 2, ' ');
}

// The text before the first colon: the logical a text names.
std::string name_in(const std::string& text) {
  return text.substr(0, text.find(':'));
}

std::string limit_text(size_t length, int limit) {
  return "(" + std::to_string(length) + " characters; at most " + std::to_string(limit) + ")";
}

void append_hex(std::string* out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 0xf]);
}

bool continuation(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence at p (2 to 4) and its code point,
// or 0 when the bytes there are no valid sequence of two bytes or more.
size_t utf8_sequence(const unsigned char* p, unsigned* code) {
  const unsigned char c = p[0];
  size_t n;
  unsigned lo = 0x80, hi = 0xbf;  // the range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // no overlong forms
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (!continuation(p[i])) return 0;  // a NUL ends the text: no continuation
  }
  unsigned cp = c & (0xff >> (n + 1));
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3f);
  *code = cp;
  return n;
}

bool shown_escaped(unsigned code) {
  return (code >= 0x80 && code <= 0x9f) ||      // C1 controls
         (code >= 0x202a && code <= 0x202e) ||  // bidirectional embeddings, overrides
         (code >= 0x2066 && code <= 0x2069);    // bidirectional isolates
}

}  // namespace

std::string escaped(const char* text) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    const unsigned char c = *p;
    if (c == '\\') {
      out += "\\\\";
      ++p;
    } else if (c < 0x20 || c == 0x7f) {
      append_hex(&out, c);
      ++p;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++p;
    } else {
      unsigned code = 0;
      const size_t n = utf8_sequence(p, &code);
      if (n == 0) {  // not UTF-8: this byte alone, then go on after it
        append_hex(&out, c);
        ++p;
        continue;
      }
      for (size_t i = 0; i < n; ++i) {
        if (shown_escaped(code)) {
          append_hex(&out, p[i]);
        } else {
          out += static_cast<char>(p[i]);
        }
      }
      p += n;
    }
  }
  return out;
}

const char* path_state(const char* path) {
  const int saved = errno;
  struct stat st;
  const char* word = "missing";
  if (stat(path, &st) == 0) {
    word = S_ISREG(st.st_mode) ? "file" : S_ISDIR(st.st_mode) ? "directory" : "other";
  } else if (errno == ENOENT || errno == ELOOP) {
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) word = "dangling";
  } else if (errno == EACCES) {
    word = "denied";
  } else if (errno == ENOTDIR) {
    word = "not-a-directory";
  }
  errno = saved;
  return word;
}

// ---- The recorder -----------------------------------------------------------

Trace::Trace(const char* call, const std::vector<std::string>* filter)
    : call_(call), filter_(filter) {}

size_t Trace::add(const char* text, size_t parent) {
  Node n;
  n.text = text;
  n.parent = parent;
  nodes_.push_back(std::move(n));
  return nodes_.size() - 1;
}

size_t Trace::leaf_of(const OSFILE_FLIST* node) const {
  auto it = leaf_.find(node);
  return it == leaf_.end() ? kNoNode : it->second;
}

void Trace::note_use(const char* name) {
  if (filter_ == nullptr || filter_matched_ || name == nullptr) return;
  filter_matched_ = std::find(filter_->begin(), filter_->end(), name) != filter_->end();
}

const std::string& Trace::found_name(const Node& n) const {
  return logicals_[n.logical].found;
}

void Trace::start(const OSFILE_FLIST* list) {
  guarded([&] {
    for (; list != nullptr; list = list->next) {
      if (nodes_.size() >= kTraceNodeLimit) {
        ++left_out_;
        continue;
      }
      roots_.push_back(add(list->fname, kNoNode));
      leaf_[list] = roots_.back();
    }
  });
}

void Trace::logical(const OSFILE_FLIST* node, const char* written, const char* found,
                    const char* value) {
  guarded([&] {
    note_use(written);
    if (value != nullptr) note_use(found);
    const size_t at = leaf_of(node);
    // A node without directories meets its logical again on every pass.
    if (at == kNoNode || nodes_[at].logical != kNoNode || nodes_[at].cut) return;
    logicals_.push_back({written, found, value != nullptr ? value : "", value != nullptr});
    nodes_[at].logical = logicals_.size() - 1;
  });
}

void Trace::no_directories(const OSFILE_FLIST* node) {
  const size_t at = leaf_of(node);
  if (at != kNoNode) nodes_[at].empty_value = true;
}

void Trace::expanded(const OSFILE_FLIST* node, const OSFILE_FLIST* last) {
  const size_t at = leaf_of(node);
  if (at == kNoNode) return;
  guarded([&] {
    size_t made = 0;
    for (const OSFILE_FLIST* n = node; n != nullptr; n = n->next) {
      ++made;
      if (n == last) break;
    }
    if (nodes_[at].cut || nodes_.size() + made > kTraceNodeLimit) {
      // Left out: node stays on its last kept step (for the cause of a
      // failure further on); the inserted ones are not followed.
      nodes_[at].cut = true;
      left_out_ += made;
      for (const OSFILE_FLIST* n = node->next; n != nullptr; n = n->next) {
        if (n == last->next) break;
        leaf_.erase(n);
      }
      return;
    }
    nodes_[at].children.reserve(made);
    for (const OSFILE_FLIST* n = node; n != nullptr; n = n->next) {
      const size_t child = add(n->fname, at);
      nodes_[at].children.push_back(child);
      leaf_[n] = child;
      if (n == last) break;
    }
  });
}

void Trace::failed(const OSFILE_FLIST* node, Outcome why, size_t length) {
  why_ = why;
  failed_at_ = node != nullptr ? leaf_of(node) : kNoNode;
  length_ = length;
}

void Trace::state(const OSFILE_FLIST* node, const char* word) {
  const size_t at = leaf_of(node);
  if (at != kNoNode && !nodes_[at].cut) nodes_[at].state = word;
}

void Trace::opened(const OSFILE_FLIST* node, Opened how, int error) {
  const size_t at = leaf_of(node);
  if (at == kNoNode || nodes_[at].cut) return;
  nodes_[at].open = how;
  nodes_[at].open_error = error;
}

void Trace::matches(const OSFILE_FLIST* node, size_t n) {
  const size_t at = leaf_of(node);
  if (at != kNoNode && !nodes_[at].cut) nodes_[at].matches = static_cast<long>(n);
}

void Trace::unreadable(const OSFILE_FLIST* node, const char* dir, int error) {
  const size_t at = leaf_of(node);
  if (at == kNoNode || nodes_[at].cut) return;
  guarded([&] { nodes_[at].unreadable.push_back({dir, error}); });
}

void Trace::close_name(const char* path) {
  guarded([&] { closings_.push_back({Closing::kName, path, false, 0, {}}); });
}

void Trace::close_file(const char* path) {
  guarded([&] { closings_.push_back({Closing::kFile, path ? path : "", !path, 0, {}}); });
}

void Trace::close_open(const char* path) {
  guarded([&] { closings_.push_back({Closing::kOpen, path ? path : "", !path, 0, {}}); });
}

void Trace::close_candidates(size_t n) {
  guarded([&] { closings_.push_back({Closing::kCandidates, "", false, n, {}}); });
}

void Trace::close_matches(size_t n) {
  guarded([&] { closings_.push_back({Closing::kMatches, "", false, n, {}}); });
}

void Trace::close_expansion_error() {
  guarded([&] { closings_.push_back({Closing::kExpansionError, "", false, 0, {}}); });
}

void Trace::close_search_error(SearchFailure what, const char* path) {
  guarded([&] { closings_.push_back({Closing::kSearchError, path, false, 0, what}); });
}

// "logical A refers back to itself (A -> B -> A)" when the logical of node
// is already being expanded further up; "" otherwise.
std::string Trace::cycle_at(size_t node) const {
  const Node& n = nodes_[node];
  const std::string name = n.logical != kNoNode ? found_name(n) : name_in(n.text);
  std::vector<const std::string*> chain = {&name};
  for (size_t p = n.parent; p != kNoNode; p = nodes_[p].parent) {
    if (nodes_[p].logical == kNoNode) continue;
    const std::string& above = found_name(nodes_[p]);
    chain.push_back(&above);
    if (above != name) continue;
    std::string text = "logical " + escaped(name.c_str()) + " refers back to itself (";
    for (size_t i = chain.size(); i-- > 0;) {
      text += escaped(chain[i]->c_str());
      if (i > 0) text += " -> ";
    }
    return text + ")";
  }
  return "";
}

std::string Trace::cause() const {
  if (why_ == Outcome::kDone) return "";
  if (why_ == Outcome::kPassLimit) {
    for (const Node& n : nodes_) {
      if (n.empty_value && n.logical != kNoNode) {
        return "logical " + escaped(found_name(n).c_str()) + " has no directories";
      }
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].children.empty() && nodes_[i].text.find(':') != std::string::npos) {
        std::string cycle = cycle_at(i);
        if (!cycle.empty()) return cycle;
      }
    }
    return "a logical is left after " + std::to_string(OSFILE_MAX_PASSES) + " passes";
  }
  if (failed_at_ == kNoNode) return "expansion failed";
  const Node& n = nodes_[failed_at_];
  const Logical* l = n.logical != kNoNode ? &logicals_[n.logical] : nullptr;
  const std::string name = escaped((l != nullptr ? l->found : name_in(n.text)).c_str());
  switch (why_) {
    case Outcome::kUndefined:
      if (l == nullptr || l->written.empty()) {
        return "empty logical name before ':' in " + escaped(n.text.c_str());
      }
      return "logical " + escaped(l->written.c_str()) + " is not defined (tried " +
             escaped(l->written.c_str()) + " and " + escaped(l->found.c_str()) + ")";
    case Outcome::kNameTooLong:
      return "logical name too long " + limit_text(length_, OSFILE_NAME_MAX);
    case Outcome::kValueTooLong:
      return "value of " + name + " too long " + limit_text(length_, OSFILE_TEXT_MAX) +
             ": split it into nested logicals";
    case Outcome::kDirTooLong:
      return "a directory of " + name + " too long " + limit_text(length_, OSFILE_DIR_MAX);
    case Outcome::kSpecTooLong:
    case Outcome::kResultTooLong: {
      // A text grows past the limit where a logical comes round again.
      std::string cycle = cycle_at(failed_at_);
      if (!cycle.empty()) return cycle;
      if (why_ == Outcome::kSpecTooLong) {
        return "text too long to expand " + limit_text(length_, OSFILE_TEXT_MAX);
      }
      return "a directory of " + name + " gives a text too long " +
             limit_text(length_, OSFILE_TEXT_MAX);
    }
    case Outcome::kTooMany:
      return "logical " + name + " would make " + std::to_string(length_) +
             " candidates (at most " + std::to_string(OSFILE_MAX_CANDIDATES) + ")";
    default:
      return "expansion failed";
  }
}

std::string Trace::closing_line(const Close& c) const {
  const std::string path = escaped(c.path.c_str());
  switch (c.kind) {
    case Closing::kName:
      return "name: " + path;
    case Closing::kFile:
      return "file: " + (c.none ? std::string("none") : path);
    case Closing::kOpen:
      return "open: " + (c.none ? std::string("none") : path);
    case Closing::kCandidates:
      return "candidates: " + std::to_string(c.n);
    case Closing::kMatches:
      return "matches: " + std::to_string(c.n);
    case Closing::kExpansionError:
      return "error: " + cause();
    case Closing::kSearchError:
      break;
  }
  switch (c.failure) {
    case SearchFailure::kPatternTooLong:
      return "error: pattern too long for the result buffer (" + std::to_string(c.path.size()) +
             " characters; at most " + std::to_string(OSFILE_RESULT_SIZE - 1) + "): " + path;
    case SearchFailure::kPatternTooDeep:
      return "error: pattern too deep for the search stack (" +
             std::to_string(glob_levels(c.path.c_str())) + " levels; at most " +
             std::to_string(OSFILE_PATTERN_LEVELS) + "): " + path;
    case SearchFailure::kMatchTooLong:
      return "error: match too long for the result buffer (" + std::to_string(c.path.size()) +
             " characters; at most " + std::to_string(OSFILE_RESULT_SIZE - 1) + "): " + path;
    case SearchFailure::kGlobFailed:
    default:
      return "error: search failed on " + path;
  }
}

namespace {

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

}  // namespace

std::string Trace::value_line(const Logical& l) {
  std::string line = escaped(l.found.c_str());
  line.append(" = \"").append(escaped(l.value.c_str())).append("\"");
  if (l.written != l.found)
    line.append(" (written ").append(escaped(l.written.c_str())).append(")");
  return line;
}

std::string Trace::first_logical_line() const {
  if (logicals_.empty() || !logicals_.front().defined) return "";
  return value_line(logicals_.front());
}

void Trace::write_node(size_t node, int depth, const std::string& prefix, std::string* out,
                       const std::function<void(size_t)>& flush) const {
  flush(kPieceSize);
  const Node& n = nodes_[node];
  out->append(prefix).append(indent(depth));
  // A blank that begins a text would read as indentation: shown as hex.
  const char* text = n.text.c_str();
  if (*text == ' ') {
    out->append("\\x20");
    ++text;
  }
  out->append(escaped(text));
  if (n.state != nullptr) out->append("\t").append(n.state);
  if (n.open != Opened::kNotTried) out->append("\t").append(open_text(n.open, n.open_error));
  if (n.matches >= 0) {
    out->append("\t").append(std::to_string(n.matches));
    out->append(n.matches == 1 ? " match" : " matches");
  }
  out->append("\n");
  for (const Directory& d : n.unreadable) {
    out->append(prefix).append(indent(depth + 1)).append(escaped(d.path.c_str()));
    out->append("\tunreadable (").append(strerror(d.error)).append(")\n");
  }
  if (n.logical != kNoNode) {
    const Logical& l = logicals_[n.logical];
    if (l.defined) {
      out->append(prefix).append(indent(depth + 1)).append(value_line(l)).append("\n");
    } else if (!l.written.empty()) {
      out->append(prefix).append(indent(depth + 1)).append(escaped(l.written.c_str()));
      out->append(" is not defined, nor ").append(escaped(l.found.c_str())).append("\n");
    }
  }
  for (size_t child : n.children) write_node(child, depth + 2, prefix, out, flush);
}

void Trace::write(const std::string& prefix, const Put& put) const {
  std::string out;
  const auto flush = [&](size_t above) {
    if (out.size() <= above) return;
    put(out.data(), out.size());
    out.clear();
  };
  guarded([&] {
    int depth = 0;
    if (!call_.empty()) {
      out.append(prefix).append(call_).append("\n");
      depth = 1;
    }
    // In pieces, so that a large tree is never held as text all at once.
    for (size_t root : roots_) {
      write_node(root, depth, prefix, &out, flush);
    }
    if (left_out_ > 0) {
      out.append(prefix).append(indent(depth)).append("... ").append(std::to_string(left_out_));
      out.append(" more steps not shown (a trace keeps ").append(std::to_string(kTraceNodeLimit));
      out.append(" nodes)\n");
    }
    for (const Close& c : closings_) {
      out.append(prefix).append(indent(depth)).append(closing_line(c)).append("\n");
    }
  });
  flush(0);
}

}  // namespace osfile_internal
