// trace.h - the recorder of how one resolution went: the tree of an
// expansion as it happened, what was done with each candidate, the closing
// lines and the cause of a failed expansion; and the trace blocks that
// OSFILE_TRACE asks for. Internal to the library: expansion, the stretch
// steps and the search engine feed its hooks with plain facts (nodes,
// texts, counts, errno values, a search's cause) and it builds its lines
// itself. It depends on nothing that feeds it.
#ifndef OSFILE_LIBS_TRACE_H
#define OSFILE_LIBS_TRACE_H

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "guard.h"
#include "osfile_public.h"
#include "stops.h"

namespace osfile_internal {

// The most nodes a trace keeps. A tree in which every logical has two
// directories or more has fewer nodes than twice its candidates, so every
// expansion within the candidate cap is drawn whole unless one-directory
// logicals chain it out (a cycle growing to the text limit); past the
// limit, steps are counted instead of kept, and the trace says how many.
constexpr size_t kTraceNodeLimit = 2 * static_cast<size_t>(OSFILE_MAX_CANDIDATES);

// The logical names OSFILE_TRACE lists, each in both cases.
using TraceFilter = std::unordered_set<std::string>;

class Trace {
 public:
  // call names the traced function for the header line; "" writes none.
  // filter, when given, lists the logical names whose use marks the trace
  // as wanted (see wanted()).
  explicit Trace(const char* call, const TraceFilter* filter = nullptr);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // ---- hooks, called by expansion --------------------------------------
  // The list expansion starts from: one root per node.
  void start(const OSFILE_FLIST* list);
  // node holds a logical, written as written; found is the name whose value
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
  // error is errno for kFailed.
  void opened(const OSFILE_FLIST* node, Opened how, int error);
  void matches(const OSFILE_FLIST* node, size_t n);
  // A directory that node's glob could not read, and why.
  void unreadable(const OSFILE_FLIST* node, const char* dir, int error);

  // ---- closing lines ---------------------------------------------------
  void close_name(const char* path);
  void close_file(const char* path);  // null: none exists
  void close_open(const char* path);  // null: none opened
  void close_candidates(size_t n);
  void close_matches(size_t n);
  void close_expansion_error();  // "error: " and the cause
  // "error: " and the cause of a failed search, in the words given.
  void close_error(const std::string& cause);

  // Whether a closing line has been recorded.
  bool closed() const { return !closings_.empty(); }
  // The cause of a failed expansion as facts (kind kNone when none), and
  // in plain words ("" when none).
  ExpansionCause cause_record() const;
  std::string cause() const;
  // The cause, or "", into out (size bytes, cut to fit); nothing is
  // written when out is null or size is 0.
  void cause_into(char* out, size_t size) const;
  // The line of the first logical met, as the tree shows it without its
  // indentation ("NAME = "VALUE"", and " (written N)" after a case
  // fallback); "" when it is undefined or none was met.
  std::string first_logical_line() const;
  // Whether a filter was given and the expansion used one of its names.
  bool wanted() const { return filter_ == nullptr || filter_matched_; }
  // Hands the trace to put in pieces of about kPieceSize bytes: lines,
  // each begun with prefix and ended by a newline, indented two blanks a
  // level.
  using Put = std::function<void(const char*, size_t)>;
  void write(const std::string& prefix, const Put& put) const;

 private:
  static constexpr size_t kNoNode = static_cast<size_t>(-1);
  struct Directory {
    std::string path;
    int error;
  };
  struct Node {
    std::string text;
    size_t parent = kNoNode;
    std::vector<size_t> children;
    size_t logical = kNoNode;  // into logicals_
    bool empty_value = false;
    bool cut = false;             // its expansion was left out at the limit
    const char* state = nullptr;  // a static word
    Opened open = Opened::kNotTried;
    int open_error = 0;
    long matches = -1;
    std::vector<Directory> unreadable;
  };
  struct Logical {
    std::string written, found, value;
    bool defined;
  };
  enum class Closing { kName, kFile, kOpen, kCandidates, kMatches, kExpansionError, kError };
  struct Close {
    Closing kind;
    std::string path;  // the cause, for kError
    bool none;
    size_t n;
  };

  static std::string value_line(const Logical& l);
  std::vector<std::string> cycle_at(size_t node) const;
  ExpansionCause undefined_cause(size_t node, const Logical& l) const;
  ExpansionCause pass_limit_cause() const;
  size_t add(const char* text, size_t parent);
  size_t leaf_of(const OSFILE_FLIST* node) const;
  void note_use(const char* name);
  const std::string& found_name(const Node& n) const;
  std::string closing_line(const Close& c) const;
  static constexpr size_t kPieceSize = size_t{64} * 1024;
  void write_node(size_t node, int depth, const std::string& prefix, std::string* out,
                  const std::function<void(size_t)>& flush) const;

  std::string call_;
  const TraceFilter* filter_;
  bool filter_matched_ = false;
  std::vector<Node> nodes_;
  std::vector<Logical> logicals_;
  std::vector<size_t> roots_;
  std::unordered_map<const OSFILE_FLIST*, size_t> leaf_;
  std::vector<Close> closings_;
  size_t left_out_ = 0;  // steps not kept, past kTraceNodeLimit
  Outcome why_ = Outcome::kDone;
  size_t failed_at_ = kNoNode;
  size_t length_ = 0;
};

// Held while a block is written; fork handlers take it too.
extern pthread_mutex_t g_trace_lock;

// Whether OSFILE_TRACE may want this call traced: one relaxed load of a
// process-wide flag, so that an untraced call sets nothing up.
bool trace_maybe_on();

// A trace for call when OSFILE_TRACE asks for one, else null; and the
// end of one, written as one block when it is wanted (trace_output.cpp).
Trace* begin_trace(const char* call);
void end_trace(Trace* trace);

// A trace for the length of one call.
class TraceScope {
 public:
  explicit TraceScope(const char* call) {
    if (trace_maybe_on()) own_ = begin_trace(call);
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;
  ~TraceScope() {
    if (own_ != nullptr) end_trace(own_);
  }
  // The trace to record into; null when nothing is traced.
  Trace* get() const { return own_; }

 private:
  Trace* own_ = nullptr;
};

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_TRACE_H
