// trace.cpp - the recorder of a resolution: the tree that expansion feeds
// as it works, what the stretch steps and the search engine did with each
// candidate, every closing line and the cause of a failed expansion in
// plain words.
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "escape.h"
#include "report.h"

namespace osfile_internal {

namespace {

// Two spaces a level, so depth 3 gives six. The depth must not be negative: the cast to size_t
// would turn it into an enormous count.
std::string indent(int depth) {
  return std::string(static_cast<size_t>(depth) * 2, ' ');
}

// The text before the first colon: the logical a text names.
std::string name_in(const std::string& text) {
  // With no colon, find gives npos and substr returns the whole text; ":x" gives an empty name,
  // and "A:B:c" gives "A".
  return text.substr(0, text.find(':'));
}

// A text as a tree line shows it: escaped, and a blank that begins it as
// \x20, so that it cannot pass for indentation.
std::string shown(const std::string& text) {
  // The blank is written by hand and escaping starts at the second character, so the backslash of
  // \x20 is not itself passed through escaped.
  if (!text.empty() && text[0] == ' ') return "\\x20" + escaped(text.c_str() + 1);
  return escaped(text.c_str());
}

}  // namespace

// ---- The recorder -----------------------------------------------------------

Trace::Trace(const char* call, const TraceFilter* filter) : call_(call), filter_(filter) {}

// Hands out an index, not a pointer, because push_back may move the nodes. The new node knows its
// parent, but the caller must still enter it in roots_ or in the parent's children, or write will
// not reach it.
size_t Trace::add(const char* text, size_t parent) {
  Node n;
  n.text = text;
  n.parent = parent;
  nodes_.push_back(std::move(n));
  return nodes_.size() - 1;
}

// leaf_ maps a list node to the tree node that stands for its present text. kNoNode means the list
// node is not followed, and the recording methods then drop what they are told about it.
size_t Trace::leaf_of(const OSFILE_FLIST* node) const {
  auto it = leaf_.find(node);
  return it == leaf_.end() ? kNoNode : it->second;
}

// One match is enough for the whole trace, so later names are not looked up.
void Trace::note_use(const char* name) {
  if (filter_ == nullptr || filter_matched_ || name == nullptr) return;
  filter_matched_ = filter_->count(name) > 0;
}

const std::string& Trace::found_name(const Node& n) const {
  return logicals_[n.logical].found;
}

// Past the node limit a list entry is counted but gets no leaf_ entry, so later calls about it
// find kNoNode and change nothing in the tree.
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

// A null value means the logical is undefined; it is stored as "" with defined false, which keeps
// it apart from a logical defined as an empty string.
void Trace::logical(const OSFILE_FLIST* node, const char* written, const char* found,
                    const char* value) {
  guarded([&] {
    // The filter is told before the tree is consulted, so a logical met in a part that was left
    // out still counts as used.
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

// The list node that was expanded is reused for the first result, and the others follow it up to
// last. The tree keeps the old text as parent and moves leaf_ on to the children: if tree node 4
// yields three texts stored as 9, 10 and 11, node now maps to 9.
void Trace::expanded(const OSFILE_FLIST* node, const OSFILE_FLIST* last) {
  const size_t at = leaf_of(node);
  if (at == kNoNode) return;
  guarded([&] {
    // Counted before anything is added, so that an expansion is kept whole or left out whole: with
    // room for two more nodes, one that made three adds none and raises left_out_ by three.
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
        // Erased rather than ignored, so that leaf_of gives kNoNode even if the map already held
        // an entry for the same address.
        leaf_.erase(n);
      }
      return;
    }
    nodes_[at].children.reserve(made);
    for (const OSFILE_FLIST* n = node; n != nullptr; n = n->next) {
      // The index is taken in a statement of its own: add may move nodes_, so nodes_[at] has to be
      // looked up again afterwards.
      const size_t child = add(n->fname, at);
      nodes_[at].children.push_back(child);
      leaf_[n] = child;
      if (n == last) break;
    }
  });
}

// A null node is for a failure that has no place in the tree, such as a specification refused
// before its expansion; cause_record settles that case without failed_at_.
void Trace::failed(const OSFILE_FLIST* node, Outcome why, size_t length) {
  why_ = why;
  failed_at_ = node != nullptr ? leaf_of(node) : kNoNode;
  length_ = length;
}

// Keeps the pointer, not a copy, so word must last until the trace is written. A cut node still
// shows the text from before its expansion, so the state of a later candidate would be wrong on
// it.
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

// Zero is a result worth showing: write_node prints a count from 0 up and takes a negative one as
// nothing recorded.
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
  guarded([&] { closings_.push_back({Closing::kName, path, false, 0}); });
}

// A null path is kept as "" with none set, and closing_line turns that back into null, so "nothing
// found" stays distinct from an empty path.
void Trace::close_file(const char* path) {
  guarded([&] { closings_.push_back({Closing::kFile, path ? path : "", !path, 0}); });
}

void Trace::close_open(const char* path) {
  guarded([&] { closings_.push_back({Closing::kOpen, path ? path : "", !path, 0}); });
}

void Trace::close_candidates(size_t n) {
  guarded([&] { closings_.push_back({Closing::kCandidates, "", false, n}); });
}

void Trace::close_matches(size_t n) {
  guarded([&] { closings_.push_back({Closing::kMatches, "", false, n}); });
}

// Stores no text: the cause is worked out from the tree when the line is written, so it rests on
// what failed has recorded by then.
void Trace::close_expansion_error() {
  guarded([&] { closings_.push_back({Closing::kExpansionError, "", false, 0}); });
}

void Trace::close_error(const std::string& cause) {
  guarded([&] { closings_.push_back({Closing::kError, cause, false, 0}); });
}

// A cause that does not fit is cut short and still ends in a NUL: a size of 8 keeps seven
// characters.
void Trace::cause_into(char* out, size_t size) const {
  if (out == nullptr || size == 0) return;
  guarded([&] { snprintf(out, size, "%s", cause().c_str()); });
}

// The logicals from the one expanded further up to node's, when node's
// logical is already being expanded further up; empty otherwise.
std::vector<std::string> Trace::cycle_at(size_t node) const {
  const Node& n = nodes_[node];
  // A node not expanded yet has no logical recorded, so its name is read from its text. For A:f,
  // then B:f, then A:f again, the walk up from the last collects A, B, A and stops at the repeated
  // A.
  const std::string name = n.logical != kNoNode ? found_name(n) : name_in(n.text);
  std::vector<const std::string*> chain = {&name};
  for (size_t p = n.parent; p != kNoNode; p = nodes_[p].parent) {
    if (nodes_[p].logical == kNoNode) continue;
    const std::string& above = found_name(nodes_[p]);
    chain.push_back(&above);
    if (above != name) continue;
    std::vector<std::string> out;
    // The walk ran from the inside out, so the names are copied in reverse to put the outermost
    // first. Testing before decrementing keeps the unsigned index from wrapping: three names are
    // read at 2, 1, 0.
    for (size_t i = chain.size(); i-- > 0;) out.push_back(*chain[i]);
    return out;
  }
  return {};
}

namespace {

// Why a path, not a name, stands before a ':': the '.' or '~' it begins
// with, or the '/' it holds; '\0' for a name.
char path_mark(const std::string& name) {
  if (name[0] == '.' || name[0] == '~') return name[0];
  if (name.find('/') != std::string::npos) return '/';
  return '\0';
}

}  // namespace

// The cause of an undefined logical, naming the likeliest mistake where
// the name is a path: a value that lists its directories with ':', the
// way PATH does, or a ':' in a file or directory name.
ExpansionCause Trace::undefined_cause(size_t node, const Logical& l) const {
  const std::string& name = l.written;
  ExpansionCause c;
  c.path_mark = path_mark(name);
  if (c.path_mark == '\0') {
    c.kind = CauseKind::kUndefined;
    c.name = name;
    c.other = l.found;
    return c;
  }
  // The logical whose value gave this text, if one did.
  const size_t parent = nodes_[node].parent;
  const Logical* from = parent != kNoNode && nodes_[parent].logical != kNoNode
                            ? &logicals_[nodes_[parent].logical]
                            : nullptr;
  // The colon is part of what is searched for, so the path must stand before a ':' in the value:
  // with the value "/a:/b" and the name "/a", "/a:" is found and the list is blamed.
  if (from != nullptr && from->value.find(name + ":") != std::string::npos) {
    c.kind = CauseKind::kColonList;
    c.name = from->found;
    c.other = from->value;
    return c;
  }
  c.kind = CauseKind::kNotAName;
  c.name = name;
  return c;
}

// Tries the most specific explanation first: a logical without directories, then a cycle, and the
// bare pass limit when neither is found.
ExpansionCause Trace::pass_limit_cause() const {
  ExpansionCause c;
  for (const Node& n : nodes_) {
    if (n.empty_value && n.logical != kNoNode) {
      c.kind = CauseKind::kNoDirectories;
      c.name = found_name(n);
      return c;
    }
  }
  for (size_t i = 0; i < nodes_.size(); ++i) {
    // A node with children was expanded successfully; one without them whose text still holds ':'
    // is where work was left, so cycles are looked for from there.
    if (nodes_[i].children.empty() && nodes_[i].text.find(':') != std::string::npos) {
      c.chain = cycle_at(i);
      if (!c.chain.empty()) {
        c.kind = CauseKind::kCycle;
        return c;
      }
    }
  }
  c.kind = CauseKind::kPassLimit;
  return c;
}

// The pass limit and the overlong path are settled first because neither depends on failed_at_.
// From then on the kind is kUnknown until a case names a better one, so an early return still
// gives a usable record.
ExpansionCause Trace::cause_record() const {
  ExpansionCause c;
  if (why_ == Outcome::kDone) return c;
  if (why_ == Outcome::kPassLimit) return pass_limit_cause();
  if (why_ == Outcome::kPathTooLong) {
    c.kind = CauseKind::kPathTooLong;
    c.length = length_;
    return c;
  }
  c.kind = CauseKind::kUnknown;
  if (failed_at_ == kNoNode) return c;
  const Node& n = nodes_[failed_at_];
  const Logical* l = n.logical != kNoNode ? &logicals_[n.logical] : nullptr;
  // Name and length are filled in once here, so most cases below need to set just the kind.
  c.name = l != nullptr ? l->found : name_in(n.text);
  c.length = length_;
  switch (why_) {
    case Outcome::kUndefined:
      if (l == nullptr || l->written.empty()) {
        c.kind = CauseKind::kEmptyName;
        c.other = n.text;
        return c;
      }
      return undefined_cause(failed_at_, *l);
    case Outcome::kNameTooLong:
      c.kind = CauseKind::kNameTooLong;
      return c;
    case Outcome::kValueTooLong:
      c.kind = CauseKind::kValueTooLong;
      return c;
    case Outcome::kDirTooLong:
      c.kind = CauseKind::kDirTooLong;
      return c;
    case Outcome::kSpecTooLong:
    case Outcome::kResultTooLong:
      // A text grows past the limit where a logical comes round again.
      c.chain = cycle_at(failed_at_);
      // A cycle takes precedence over the length, since the length is then its consequence; the
      // measured figure stays in the record.
      c.kind = !c.chain.empty()                ? CauseKind::kCycle
               : why_ == Outcome::kSpecTooLong ? CauseKind::kTextTooLong
                                               : CauseKind::kResultTooLong;
      return c;
    case Outcome::kTooMany:
      c.kind = CauseKind::kTooMany;
      return c;
    default:
      return c;
  }
}

std::string Trace::cause() const {
  return expansion_cause(cause_record());
}

std::string Trace::closing_line(const Close& c) const {
  switch (c.kind) {
    case Closing::kName:
      return closing_path_line("name", c.path.c_str());
    case Closing::kFile:
      return closing_path_line("file", c.none ? nullptr : c.path.c_str());
    case Closing::kOpen:
      return closing_path_line("open", c.none ? nullptr : c.path.c_str());
    case Closing::kCandidates:
      return closing_count_line("candidates", c.n);
    case Closing::kMatches:
      return closing_count_line("matches", c.n);
    case Closing::kExpansionError:
      return closing_error_line(cause());
    case Closing::kError:
      break;
  }
  // For kError, path holds the cause text that close_error was given.
  return closing_error_line(c.path);
}

std::string Trace::value_line(const Logical& l) {
  return logical_line(shown(l.found), l.value, l.written, l.found);
}

// Empty when no logical was recorded or when the first one is undefined; later logicals are not
// tried.
std::string Trace::first_logical_line() const {
  if (logicals_.empty() || !logicals_.front().defined) return "";
  return value_line(logicals_.front());
}

void Trace::write_node(size_t node, int depth, const std::string& prefix, std::string* out,
                       const std::function<void(size_t)>& flush) const {
  // Flushing before each node bounds the buffer to about kPieceSize plus the lines of one node.
  flush(kPieceSize);
  const Node& n = nodes_[node];
  out->append(prefix).append(indent(depth)).append(shown(n.text));
  if (n.state != nullptr) out->append("\t").append(n.state);
  if (n.open != Opened::kNotTried) out->append("\t").append(open_text(n.open, n.open_error));
  if (n.matches >= 0) out->append("\t").append(match_count_text(static_cast<size_t>(n.matches)));
  out->append("\n");
  for (const Directory& d : n.unreadable) {
    out->append(prefix).append(indent(depth + 1)).append(shown(d.path));
    out->append("\t").append(unreadable_text(d.error)).append("\n");
  }
  if (n.logical != kNoNode) {
    const Logical& l = logicals_[n.logical];
    if (l.defined) {
      // The value line sits one level below its node and the children two, so each child appears
      // under the value that produced it: a node at depth 1 has its value at 2 and its children at
      // 3.
      out->append(prefix).append(indent(depth + 1)).append(value_line(l)).append("\n");
    } else if (!l.written.empty()) {
      out->append(prefix).append(indent(depth + 1));
      out->append(undefined_line(shown(l.written), l.found)).append("\n");
    }
  }
  for (size_t child : n.children) write_node(child, depth + 2, prefix, out, flush);
}

void Trace::write(const std::string& prefix, const Put& put) const {
  std::string out;
  // Flushes above a given size: kPieceSize between nodes, and 0 at the end for the remainder. An
  // empty buffer is not passed to put.
  const auto flush = [&](size_t above) {
    if (out.size() <= above) return;
    put(out.data(), out.size());
    out.clear();
  };
  guarded([&] {
    int depth = 0;
    // Without a call name there is no heading, so the roots start at depth 0 instead of 1.
    if (!call_.empty()) {
      out.append(prefix).append(call_).append("\n");
      depth = 1;
    }
    // In pieces, so that a large tree is never held as text all at once.
    for (size_t root : roots_) {
      write_node(root, depth, prefix, &out, flush);
    }
    if (left_out_ > 0) {
      out.append(prefix).append(indent(depth));
      out.append(left_out_line(left_out_, kTraceNodeLimit)).append("\n");
    }
    for (const Close& c : closings_) {
      out.append(prefix).append(indent(depth)).append(closing_line(c)).append("\n");
    }
  });
  // The closing lines and the last nodes may still be below kPieceSize, so without this they would
  // be lost.
  flush(0);
}

}  // namespace osfile_internal
