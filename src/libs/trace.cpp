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

// Two blanks a level, so depth 3 gives six. The depth must not be negative: the cast to size_t
// would turn it into a huge count.
std::string indent(int depth) {
  return std::string(static_cast<size_t>(depth) * 2, ' ');
}

// The text before the first colon: the logical a text names.
std::string name_in(const std::string& text) {
  // Without a colon, find gives npos and substr the whole text: "A:x" and "A" both give "A".
  return text.substr(0, text.find(':'));
}

// A text as a tree line shows it: escaped, and a blank that begins it as
// \x20, so that it cannot pass for indentation.
std::string shown(const std::string& text) {
  // The blank is replaced outside escaped(), which sees only the rest of the text, so the
  // backslash written here is not itself escaped.
  if (!text.empty() && text[0] == ' ') return "\\x20" + escaped(text.c_str() + 1);
  return escaped(text.c_str());
}

}  // namespace

// ---- The recorder -----------------------------------------------------------

Trace::Trace(const char* call, const TraceFilter* filter) : call_(call), filter_(filter) {}

// Nodes refer to each other by index because push_back may move them in memory. Only the upward
// link is set here; the caller enters the new node in its parent's children or in roots_.
size_t Trace::add(const char* text, size_t parent) {
  Node n;
  n.text = text;
  n.parent = parent;
  nodes_.push_back(std::move(n));
  return nodes_.size() - 1;
}

// leaf_ maps the address of a list node to the tree node that now stands for it. kNoNode means the
// list node is not followed, and the recording methods then drop what they were told about its
// place in the tree.
size_t Trace::leaf_of(const OSFILE_FLIST* node) const {
  auto it = leaf_.find(node);
  return it == leaf_.end() ? kNoNode : it->second;
}

// One matching name is enough: once filter_matched_ is set, later names are not looked up. Without
// a filter the flag is left as it is.
void Trace::note_use(const char* name) {
  if (filter_ == nullptr || filter_matched_ || name == nullptr) return;
  filter_matched_ = filter_->count(name) > 0;
}

const std::string& Trace::found_name(const Node& n) const {
  return logicals_[n.logical].found;
}

// Candidates past the node limit are only counted. They get no leaf_ entry, so later records about
// them find no tree node.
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

// A null value means the logical is undefined; the name found then does not count for the filter.
// The filter is asked before the tree node is looked up, so logicals met on nodes that are not
// followed still count.
void Trace::logical(const OSFILE_FLIST* node, const char* written, const char* found,
                    const char* value) {
  guarded([&] {
    note_use(written);
    if (value != nullptr) note_use(found);
    const size_t at = leaf_of(node);
    // A node without directories meets its logical again on every pass.
    if (at == kNoNode || nodes_[at].logical != kNoNode || nodes_[at].cut) return;
    // The last field keeps an undefined logical apart from one defined with an empty value, since
    // both store "" as the value.
    logicals_.push_back({written, found, value != nullptr ? value : "", value != nullptr});
    nodes_[at].logical = logicals_.size() - 1;
  });
}

// Only marks the node; cause() reads the mark when the pass limit is reached, to name the logical
// that gave nothing to go on with.
void Trace::no_directories(const OSFILE_FLIST* node) {
  const size_t at = leaf_of(node);
  if (at != kNoNode) nodes_[at].empty_value = true;
}

// The list nodes from node to last, both included, are what one step made of node: two directories
// give node itself and one inserted node, so made is 2. Each becomes a child of the old tree node,
// which keeps the text from before the step.
void Trace::expanded(const OSFILE_FLIST* node, const OSFILE_FLIST* last) {
  const size_t at = leaf_of(node);
  if (at == kNoNode) return;
  guarded([&] {
    size_t made = 0;
    for (const OSFILE_FLIST* n = node; n != nullptr; n = n->next) {
      ++made;
      if (n == last) break;
    }
    // A step is kept whole or not at all, so the tree never shows half of a logical's directories.
    // A node once cut stays cut, since its later steps would hang from one that is missing.
    if (nodes_[at].cut || nodes_.size() + made > kTraceNodeLimit) {
      // Left out: node stays on its last kept step (for the cause of a
      // failure further on); the inserted ones are not followed.
      nodes_[at].cut = true;
      left_out_ += made;
      for (const OSFILE_FLIST* n = node->next; n != nullptr; n = n->next) {
        // With a single node made, node->next is already last->next and nothing is erased.
        if (n == last->next) break;
        leaf_.erase(n);
      }
      return;
    }
    nodes_[at].children.reserve(made);
    for (const OSFILE_FLIST* n = node; n != nullptr; n = n->next) {
      const size_t child = add(n->fname, at);
      // nodes_[at] is looked up afresh after add(), which may have moved the nodes; a reference
      // taken before the loop could dangle.
      nodes_[at].children.push_back(child);
      leaf_[n] = child;
      if (n == last) break;
    }
  });
}

// Takes the tree node as it stands now, while node still maps to the step that failed. For
// kTooMany, length is the number of candidates, not a text length.
void Trace::failed(const OSFILE_FLIST* node, Outcome why, size_t length) {
  why_ = why;
  failed_at_ = node != nullptr ? leaf_of(node) : kNoNode;
  length_ = length;
}

void Trace::state(const OSFILE_FLIST* node, const char* word) {
  const size_t at = leaf_of(node);
  // Only the pointer is kept, so word must outlive the trace. A cut node is skipped because its
  // text is older than the path the word describes.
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
  // Stored signed because a negative count means that none was recorded: write_node() shows 0 as
  // "0 matches" and leaves a negative one out.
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

void Trace::close_expansion_error() {
  // Stores only the kind; closing_line() works out the cause when the trace is written, from what
  // failed() recorded.
  guarded([&] { closings_.push_back({Closing::kExpansionError, "", false, 0}); });
}

void Trace::close_error(const std::string& cause) {
  guarded([&] { closings_.push_back({Closing::kError, cause, false, 0}); });
}

void Trace::cause_into(char* out, size_t size) const {
  if (out == nullptr || size == 0) return;
  // A cause longer than the buffer is cut to size - 1 characters and still ends with a null.
  guarded([&] { snprintf(out, size, "%s", cause().c_str()); });
}

// "logical A refers back to itself (A -> B -> A)" when the logical of node
// is already being expanded further up; "" otherwise.
std::string Trace::cycle_at(size_t node) const {
  const Node& n = nodes_[node];
  const std::string name = n.logical != kNoNode ? found_name(n) : name_in(n.text);
  // The chain runs from the node up to the root and points at name and into logicals_, neither of
  // which changes during the walk. For "A:x" made by B, itself made by A, it holds A, B, A.
  std::vector<const std::string*> chain = {&name};
  for (size_t p = n.parent; p != kNoNode; p = nodes_[p].parent) {
    if (nodes_[p].logical == kNoNode) continue;
    const std::string& above = found_name(nodes_[p]);
    chain.push_back(&above);
    if (above != name) continue;
    std::string text = "logical " + escaped(name.c_str()) + " refers back to itself (";
    // Printed from the back, so the outermost use comes first. Testing before the decrement ends
    // the loop at 0 without wrapping the unsigned index.
    for (size_t i = chain.size(); i-- > 0;) {
      text += escaped(chain[i]->c_str());
      if (i > 0) text += " -> ";
    }
    return text + ")";
  }
  return "";
}

namespace {

// Why a path, not a name, stands before a ':', or null: it holds '/' or
// begins with '.' or '~'.
const char* not_a_name(const std::string& name) {
  // An empty name is allowed: name[0] is then the null character and the result is null. The first
  // test that fits wins, so "./a" is reported for its '.', not its '/'.
  if (name[0] == '.') return "it begins with '.'";
  if (name[0] == '~') return "it begins with '~'";
  if (name.find('/') != std::string::npos) return "it holds '/'";
  return nullptr;
}

// A value written as a colon-separated list, as PATH is, with a blank
// where a ':' stands before a path.
std::string with_blanks(const std::string& value) {
  std::string out = value;
  // Stopping one short keeps out[i + 1] inside the text, and an empty value skips the loop.
  // "/a:/b" becomes "/a /b", while "A:b" keeps its colon, as it may name a logical.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == ':' && (out[i + 1] == '/' || out[i + 1] == '.' || out[i + 1] == '~')) {
      out[i] = ' ';
    }
  }
  return out;
}

}  // namespace

// The cause of an undefined logical, naming the likeliest mistake where
// the name is a path: a value that lists its directories with ':', the
// way PATH does, or a ':' in a file or directory name.
std::string Trace::undefined_cause(size_t node, const Logical& l) const {
  const std::string& name = l.written;
  const char* why = not_a_name(name);
  if (why != nullptr) {
    // The logical whose value gave this text, if one did.
    const size_t parent = nodes_[node].parent;
    const Logical* from = parent != kNoNode && nodes_[parent].logical != kNoNode
                              ? &logicals_[nodes_[parent].logical]
                              : nullptr;
    // Only when the parent's value really holds this name before a ':' is the list to blame. If L
    // is "/a:/b" and "/a" was read as a logical, the message proposes L="/a /b".
    if (from != nullptr && from->value.find(name + ":") != std::string::npos) {
      return "the value of " + escaped(from->found.c_str()) + " holds ':' (\"" +
             escaped(from->value.c_str()) +
             "\"), but a search list is separated by blanks: " + escaped(from->found.c_str()) +
             "=\"" + escaped(with_blanks(from->value).c_str()) + "\"";
    }
    return escaped(name.c_str()) + " cannot be a logical (" + why +
           "), but the text before a ':' is read as one: a file or directory whose name holds "
           "':' cannot be named here";
  }
  return "logical " + escaped(name.c_str()) + " is not defined (tried " + escaped(name.c_str()) +
         " and " + escaped(l.found.c_str()) + ")";
}

std::string Trace::cause() const {
  if (why_ == Outcome::kDone) return "";
  // No single node failed here, so the whole tree is searched: first for a logical without
  // directories, then for a cycle, and last comes the general text.
  if (why_ == Outcome::kPassLimit) {
    for (const Node& n : nodes_) {
      if (n.empty_value && n.logical != kNoNode) {
        return "logical " + escaped(found_name(n).c_str()) + " has no directories";
      }
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
      // Only nodes without children count, as a text with children was already expanded.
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
  // Falls back on the text before the colon when the failure came before a logical was recorded
  // for the node.
  const std::string name = escaped((l != nullptr ? l->found : name_in(n.text)).c_str());
  switch (why_) {
    case Outcome::kUndefined:
      if (l == nullptr || l->written.empty()) {
        return "empty logical name before ':' in " + escaped(n.text.c_str());
      }
      return undefined_cause(failed_at_, *l);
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
  switch (c.kind) {
    case Closing::kName:
      return "name: " + escaped(c.path.c_str());
    case Closing::kFile:
      return "file: " + (c.none ? std::string("none") : escaped(c.path.c_str()));
    case Closing::kOpen:
      return "open: " + (c.none ? std::string("none") : escaped(c.path.c_str()));
    case Closing::kCandidates:
      return "candidates: " + std::to_string(c.n);
    case Closing::kMatches:
      return "matches: " + std::to_string(c.n);
    case Closing::kExpansionError:
      return "error: " + cause();
    case Closing::kError:
      // Leaves the switch for the last return, where path holds the cause given to close_error(),
      // added without escaping.
      break;
  }
  return "error: " + c.path;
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
  std::string line = shown(l.found);
  line.append(" = \"").append(escaped(l.value.c_str())).append("\"");
  // The written name is added only where it differs: written a, found A, value /x gives A = "/x"
  // (written a).
  if (l.written != l.found)
    line.append(" (written ").append(escaped(l.written.c_str())).append(")");
  return line;
}

// Gives "" both when no logical was recorded and when the first one is undefined; a later defined
// one is not used instead.
std::string Trace::first_logical_line() const {
  if (logicals_.empty() || !logicals_.front().defined) return "";
  return value_line(logicals_.front());
}

void Trace::write_node(size_t node, int depth, const std::string& prefix, std::string* out,
                       const std::function<void(size_t)>& flush) const {
  // Sends the buffer before adding to it, so it holds little more than kPieceSize plus one node's
  // own lines.
  flush(kPieceSize);
  const Node& n = nodes_[node];
  out->append(prefix).append(indent(depth)).append(shown(n.text));
  if (n.state != nullptr) out->append("\t").append(n.state);
  if (n.open != Opened::kNotTried) out->append("\t").append(open_text(n.open, n.open_error));
  if (n.matches >= 0) {
    out->append("\t").append(std::to_string(n.matches));
    out->append(n.matches == 1 ? " match" : " matches");
  }
  out->append("\n");
  for (const Directory& d : n.unreadable) {
    out->append(prefix).append(indent(depth + 1)).append(shown(d.path));
    out->append("\tunreadable (").append(strerror(d.error)).append(")\n");
  }
  if (n.logical != kNoNode) {
    const Logical& l = logicals_[n.logical];
    if (l.defined) {
      out->append(prefix).append(indent(depth + 1)).append(value_line(l)).append("\n");
    } else if (!l.written.empty()) {
      out->append(prefix).append(indent(depth + 1)).append(shown(l.written));
      out->append(" is not defined, nor ").append(escaped(l.found.c_str())).append("\n");
    }
  }
  // Two levels deeper, because the logical's line already stands at depth + 1 and the children
  // belong under it.
  for (size_t child : n.children) write_node(child, depth + 2, prefix, out, flush);
}

void Trace::write(const std::string& prefix, const Put& put) const {
  std::string out;
  // Does nothing until the buffer holds more than above bytes; with 0 it sends whatever is there,
  // and put is not called for an empty buffer.
  const auto flush = [&](size_t above) {
    if (out.size() <= above) return;
    put(out.data(), out.size());
    out.clear();
  };
  guarded([&] {
    int depth = 0;
    // Without a call name there is no heading, and the roots start at the prefix itself instead of
    // one level in.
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
  // Sends the last piece, which write_node() leaves behind, together with the closing lines.
  flush(0);
}

}  // namespace osfile_internal
