// osfile_trace.cpp - the trace of a resolution: the recorder that the
// expansion, stretch and search code feed as they work, the causes of a
// failure in plain words, the OSFILE_TRACE switch that writes a traced
// call's trace to standard error, and the public explain functions.
#include <glob.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "glob_errors.h"
#include "oom.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "trace.h"

namespace osfile_internal {

namespace {

thread_local Trace* t_active = nullptr;

// Runs a recording step; the status-code layer has no way to return an
// allocation failure, so it ends the process as everywhere else there.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    oom_stop();
  }
}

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

// Writes line and a newline to standard error in one write (more only if
// the kernel takes less), so that lines of different threads never mix.
void write_line(std::string line) {
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string escaped(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (*p == '\t') {
      out += "\\t";
    } else if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\r') {
      out += "\\r";
    } else if (*p < 0x20 || *p == 0x7f) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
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

Trace::Trace(std::string call) : call_(std::move(call)) {}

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

void Trace::start(const OSFILE_FLIST* list) {
  guarded([&] {
    for (; list != nullptr; list = list->next) {
      roots_.push_back(add(list->fname, kNoNode));
      leaf_[list] = roots_.back();
    }
  });
}

void Trace::logical(const OSFILE_FLIST* node, const char* written, const char* found,
                    const char* value) {
  const size_t at = leaf_of(node);
  if (at == kNoNode || nodes_[at].has_logical) return;  // a node without directories, again
  guarded([&] {
    Node& n = nodes_[at];
    n.has_logical = true;
    n.written = written;
    n.found = found;
    n.defined = value != nullptr;
    if (value != nullptr) n.value = value;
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
  if (at != kNoNode) guarded([&] { nodes_[at].state = word; });
}

void Trace::matches(const OSFILE_FLIST* node, size_t n) {
  const size_t at = leaf_of(node);
  if (at != kNoNode) nodes_[at].matches = static_cast<long>(n);
}

void Trace::result(const std::string& line) {
  guarded([&] { results_.push_back(line); });
}

// "logical A refers back to itself (A -> B -> A)" when the logical of node
// is already being expanded further up; "" otherwise.
std::string Trace::cycle_at(size_t node) const {
  const Node& n = nodes_[node];
  const std::string name = n.has_logical ? n.found : name_in(n.text);
  std::vector<std::string> chain = {name};
  for (size_t p = n.parent; p != kNoNode; p = nodes_[p].parent) {
    if (!nodes_[p].has_logical) continue;
    chain.insert(chain.begin(), nodes_[p].found);
    if (nodes_[p].found != name) continue;
    std::string text = "logical " + escaped(name.c_str()) + " refers back to itself (";
    for (size_t i = 0; i < chain.size(); ++i) {
      text += (i ? " -> " : "") + escaped(chain[i].c_str());
    }
    return text + ")";
  }
  return "";
}

std::string Trace::cause() const {
  if (why_ == Outcome::kDone) return "";
  if (why_ == Outcome::kPassLimit) {
    for (const Node& n : nodes_) {
      if (n.empty_value) return "logical " + escaped(n.found.c_str()) + " has no directories";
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
  const std::string name = escaped((n.has_logical ? n.found : name_in(n.text)).c_str());
  switch (why_) {
    case Outcome::kUndefined:
      if (n.written.empty()) return "empty logical name before ':' in " + escaped(n.text.c_str());
      return "logical " + escaped(n.written.c_str()) + " is not defined (tried " +
             escaped(n.written.c_str()) + " and " + escaped(n.found.c_str()) + ")";
    case Outcome::kNameTooLong:
      return "logical name too long " + limit_text(length_, OSFILE_NAME_MAX);
    case Outcome::kValueTooLong:
      return "value of " + name + " too long " + limit_text(length_, OSFILE_TEXT_MAX) +
             ": split it into nested logicals";
    case Outcome::kDirTooLong:
      return "a directory of " + name + " too long " + limit_text(length_, OSFILE_DIR_MAX);
    case Outcome::kSpecTooLong:
    case Outcome::kResultTooLong: {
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

void Trace::write_node(size_t node, int depth, const std::string& prefix,
                       std::vector<std::string>* out) const {
  const Node& n = nodes_[node];
  std::string line = prefix + indent(depth) + escaped(n.text.c_str());
  if (!n.state.empty()) line += "\t" + n.state;
  if (n.matches >= 0) {
    line += "\t" + std::to_string(n.matches) + (n.matches == 1 ? " match" : " matches");
  }
  out->push_back(line);
  if (n.has_logical && n.defined) {
    line = prefix + indent(depth + 1) + escaped(n.found.c_str()) + " = \"" +
           escaped(n.value.c_str()) + "\"";
    if (n.written != n.found) line += " (written " + escaped(n.written.c_str()) + ")";
    out->push_back(line);
    // Below a logical met again further up the tree repeats what is above
    // it, until a limit: say so once instead of drawing every turn.
    const std::string cycle = n.children.empty() ? "" : cycle_at(node);
    if (!cycle.empty()) {
      out->push_back(prefix + indent(depth + 2) + "... " + cycle + "; the same again below");
      return;
    }
  } else if (n.has_logical && !n.written.empty()) {
    out->push_back(prefix + indent(depth + 1) + escaped(n.written.c_str()) +
                   " is not defined, nor " + escaped(n.found.c_str()));
  }
  for (size_t child : n.children) write_node(child, depth + 2, prefix, out);
}

std::vector<std::string> Trace::lines(const std::string& prefix) const {
  std::vector<std::string> out;
  int depth = 0;
  if (!call_.empty()) {
    out.push_back(prefix + call_);
    depth = 1;
  }
  for (size_t root : roots_) write_node(root, depth, prefix, &out);
  for (const auto& r : results_) out.push_back(prefix + indent(depth).append(r));
  return out;
}

// ---- OSFILE_TRACE -------------------------------------------------------------

Trace* active_trace() {
  return t_active;
}

namespace {

// OSFILE_TRACE is read once, on the first traced call, as the dynamic
// loader reads its debug variable at start: a call that is not traced then
// costs one test of a flag, not an environment lookup. secure_getenv: a
// set-user-ID program must not be made to describe its files to whoever
// started it.
bool trace_requested() {
  static const bool on = [] {
    const char* value = secure_getenv("OSFILE_TRACE");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

}  // namespace

TraceScope::TraceScope(const char* call) {
  // The expansion inside a stretch records into the stretch's trace.
  if (!trace_requested() || t_active != nullptr) return;
  guarded([&] { own_ = new Trace(call); });
  t_active = own_;
}

TraceScope::~TraceScope() {
  if (own_ == nullptr) return;
  const int saved = errno;
  t_active = nullptr;
  guarded([&] {
    for (const auto& line : own_->lines("osfile: ")) write_line(line);
  });
  delete own_;
  errno = saved;
}

}  // namespace osfile_internal

// ---- Explain ------------------------------------------------------------------

namespace {

using osfile_internal::Trace;

bool has_wildcard(const OSFILE_FLIST* list) {
  for (; list != nullptr; list = list->next) {
    if (strpbrk(list->fname, "*?[") != nullptr) return true;
  }
  return false;
}

// Counts the matches of each candidate into trace; returns false with the
// closing line in *error when a pattern cannot be searched.
bool count_matches(const OSFILE_FLIST* list, Trace* trace, size_t* total, std::string* error) {
  const int flags = GLOB_NOSORT;
  for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
    const size_t length = strlen(node->fname);
    if (length >= static_cast<size_t>(OSFILE_RESULT_SIZE)) {
      *error = "error: pattern too long for the result buffer (" + std::to_string(length) +
               " characters; at most " + std::to_string(OSFILE_RESULT_SIZE - 1) + ")";
      return false;
    }
    glob_t g{};
    pthread_mutex_lock(&glob_lock);
    const int rc = glob(node->fname, flags, osfile_internal::glob_error, &g);
    pthread_mutex_unlock(&glob_lock);
    const size_t n = rc == 0 ? g.gl_pathc : 0;
    globfree(&g);
    if (rc != 0 && rc != GLOB_NOMATCH) {
      *error = "error: search failed on " + osfile_internal::escaped(node->fname);
      return false;
    }
    trace->matches(node, n);
    *total += n;
  }
  return true;
}

// Expands filespec quietly into trace and adds what each candidate is;
// returns the exit status that OSFILE_explain gives.
int explain_into(const char* filespec, Trace* trace) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, filespec);
  int exit_status = 2;
  if (osfile_internal::expand_quietly(&list, trace) != OSFILE_NORMAL) {
    trace->result("error: " + trace->cause());
  } else if (has_wildcard(list)) {
    size_t total = 0;
    std::string error;
    if (count_matches(list, trace, &total, &error)) {
      trace->result("matches: " + std::to_string(total));
      exit_status = total > 0 ? 0 : 1;
    } else {
      trace->result(error);
    }
  } else {
    const char* found = nullptr;
    for (const OSFILE_FLIST* node = list; node != nullptr; node = node->next) {
      const char* state = osfile_internal::path_state(node->fname);
      trace->state(node, state);
      struct stat st;
      if (found == nullptr && stat(node->fname, &st) == 0) found = node->fname;
    }
    trace->result("name: " + osfile_internal::escaped(list->fname));
    trace->result("file: " + (found != nullptr ? osfile_internal::escaped(found) : "none"));
    exit_status = found != nullptr ? 0 : 1;
  }
  OSFILE_free_flist(&list);
  return exit_status;
}

}  // namespace

const char* OSFILE_path_state(const char* path) {
  return osfile_internal::path_state(path);
}

int OSFILE_explain(const char* filespec, FILE* stream) {
  const int saved = OSFILE_errno;
  int exit_status = 2;
  try {
    Trace trace("");
    exit_status = explain_into(filespec, &trace);
    for (const auto& line : trace.lines("")) {
      fwrite(line.data(), 1, line.size(), stream);
      fputc('\n', stream);
    }
  } catch (const std::bad_alloc&) {
    osfile_internal::oom_stop();
  }
  OSFILE_errno = saved;
  return exit_status;
}

int OSFILE_explain_failure(const char* filespec, char* cause, size_t size) {
  const int saved = OSFILE_errno;
  int failed = 0;
  try {
    Trace trace("");
    OSFILE_FLIST* list = nullptr;
    OSFILE_insert_flist(&list, nullptr, filespec);
    failed = osfile_internal::expand_quietly(&list, &trace) != OSFILE_NORMAL;
    OSFILE_free_flist(&list);
    if (size > 0) snprintf(cause, size, "%s", failed ? trace.cause().c_str() : "");
  } catch (const std::bad_alloc&) {
    osfile_internal::oom_stop();
  }
  OSFILE_errno = saved;
  return failed;
}
