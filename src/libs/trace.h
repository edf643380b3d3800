// trace.h - the recorder of how one resolution went: the tree of an
// expansion as it happened, what was done with the candidates, and the
// cause of a failure; and the writer that turns it into lines. Internal to
// the library: expansion, the stretch functions and the search call the
// hooks, osfile_trace.cpp implements them.
#ifndef OSFILE_LIBS_TRACE_H
#define OSFILE_LIBS_TRACE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "osfile_public.h"

namespace osfile_internal {

// How expanding one node ended: everything but kDone stops the expansion.
// kPassLimit ends the whole expansion, never one node.
enum class Outcome {
  kDone,
  kUndefined,
  kNameTooLong,
  kValueTooLong,
  kDirTooLong,
  kSpecTooLong,
  kResultTooLong,
  kTooMany,
  kPassLimit,
};

class Trace {
 public:
  // call names the traced function for the header line; "" writes none.
  explicit Trace(std::string call);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // ---- hooks, called by expansion --------------------------------------
  // The list expansion starts from: one root per node.
  void start(const OSFILE_FLIST* list);
  // node holds a logical written as written; found is the name whose value
  // is value (null when neither name is defined).
  void logical(const OSFILE_FLIST* node, const char* written, const char* found, const char* value);
  // The value of node's logical holds no directory.
  void no_directories(const OSFILE_FLIST* node);
  // node now holds its first candidate, and the ones after it up to last
  // were inserted for the other directories.
  void expanded(const OSFILE_FLIST* node, const OSFILE_FLIST* last);
  // Expansion stopped at node (null at the pass limit); length is what
  // passed the limit, where one did.
  void failed(const OSFILE_FLIST* node, Outcome why, size_t length);

  // ---- what was done with the candidates -------------------------------
  void state(const OSFILE_FLIST* node, const char* word);
  void matches(const OSFILE_FLIST* node, size_t n);
  // A closing line: "name: PATH", "file: none", "matches: 3"...
  void result(const std::string& line);

  bool has_failed() const { return why_ != Outcome::kDone; }
  // The cause of the failure in plain words; "" when none.
  std::string cause() const;
  // The trace as lines, each begun with prefix; indent is two blanks a
  // level.
  std::vector<std::string> lines(const std::string& prefix) const;

 private:
  static constexpr size_t kNoNode = static_cast<size_t>(-1);
  struct Node {
    std::string text;
    size_t parent = kNoNode;
    std::vector<size_t> children;
    bool has_logical = false;
    bool defined = false;
    bool empty_value = false;
    std::string written, found, value;
    std::string state;
    long matches = -1;
  };

  size_t add(const char* text, size_t parent);
  size_t leaf_of(const OSFILE_FLIST* node) const;
  std::string cycle_at(size_t node) const;
  void write_node(size_t node, int depth, const std::string& prefix,
                  std::vector<std::string>* out) const;

  std::string call_;
  std::vector<Node> nodes_;
  std::vector<size_t> roots_;
  std::unordered_map<const OSFILE_FLIST*, size_t> leaf_;
  std::vector<std::string> results_;
  Outcome why_ = Outcome::kDone;
  size_t failed_at_ = kNoNode;
  size_t length_ = 0;
};

// The trace of this thread's traced call in progress, or null. Nested
// calls (the expansion inside a stretch) record into the outer one.
Trace* active_trace();

// Starts a trace for call on spec when OSFILE_TRACE asks for one and none
// is active, and writes it to standard error when it ends, a line a write.
class TraceScope {
 public:
  explicit TraceScope(const char* call);
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;
  ~TraceScope();
  // The trace to record into: this scope's own or an outer one; null when
  // nothing is traced.
  Trace* get() const { return active_trace(); }
  // Whether this scope started the trace (and so adds the closing line).
  bool owns() const { return own_ != nullptr; }

 private:
  Trace* own_ = nullptr;
};

// Expands the list as OSFILE_expand_logicals does, recording into trace
// (may be null), but prints nothing and stores nothing in OSFILE_errno.
// Returns the status OSFILE_expand_logicals would.
int expand_quietly(OSFILE_FLIST** toplist, Trace* trace);

// The state of a candidate, as a word.
const char* path_state(const char* path);

// Control characters shown escaped (\t, \n, \xHH), so that each trace
// line stays one line and a tab stays the state's separator.
std::string escaped(const char* text);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_TRACE_H
