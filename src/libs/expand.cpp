// expand.cpp - logical expansion: the logical parsed out of a text, its
// value looked up (with the case fallback) and split into directories,
// the candidates written in its place, pass after pass until no logical is
// left or a limit stops it; OSFILE_parse_logical, OSFILE_expand_logicals
// and the quiet expansion OSFILE_expand_quietly.
#include "expand.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "flist.h"
#include "guard.h"
#include "logical_name.h"
#include "osfile_public.h"
#include "osfile_trace.h"
#include "report.h"
#include "tarq_str.h"
#include "trace.h"

using osfile_internal::ExpansionStop;
using osfile_internal::print_expansion_stop;
using osfile_internal::TraceScope;

namespace {

// Working buffers of one expansion step, sized from the limits.
constexpr size_t kTextSize = OSFILE_TEXT_MAX + 1;  // value, text, result
// A value of OSFILE_TEXT_MAX characters holds at most this many directories
// (one character each, one blank between), so no directory is ever dropped.
constexpr size_t kMaxTokens = kTextSize / 2;

constexpr char kQuotes[] = "\"'";
constexpr char kDelims[] = " \t";

using osfile_internal::kNameSize;
using osfile_internal::oom_stop;
using osfile_internal::Outcome;
using osfile_internal::Trace;

// The directories of a value, pointing into its own copy.
struct Directories {
  char value[kTextSize];
  char* dir[kMaxTokens];
  size_t len[kMaxTokens];
  bool colon[kMaxTokens];  // the directory holds a ':' (may name a logical)
  size_t n;
};

// The state of one expansion, carried from node to node and pass to pass.
struct Expansion {
  OSFILE_FLIST** toplist;
  Trace* trace;                                // records the expansion; null when nothing is traced
  const osfile_internal::CandidateSink* sink;  // takes finished candidates; null: the list does
  size_t count;                                // nodes in the list
  bool rewrote;                                // this pass changed some node's text
  bool pending;          // some text this pass left or wrote may still hold a logical
  bool sink_wants;       // the sink takes texts still
  char name[kNameSize];  // the current node's logical, as written, for reports
  // How it stopped, for the report: the node, the refusal and the length
  // that passed a limit.
  OSFILE_FLIST* failed;
  Outcome outcome;
  size_t refused_length;
  // The last value split, kept for the next node of the same logical (a
  // value's directories are met once for each text that names it): split
  // from the value at split_of, for a rest of split_rest characters.
  Directories split;
  const char* split_of = nullptr;
  size_t split_rest = 0;
  // The value of the logical in name, when getenv found it as written.
  const char* found = nullptr;
};

// The logical that begins a node's text and its value.
struct Logical {
  size_t namelen;     // characters before the colon
  size_t restlen;     // characters after it
  const char* value;  // as the environment holds it
};

// Finds the value of the logical that begins node's text, which holds a
// colon: checks the name and text limits, parses the name into exp->name
// and looks it up as written, then in the other case. A name found in the
// other case is written into the node's text in place (same length).
Outcome find_value(Expansion* exp, OSFILE_FLIST* node, Logical* logical) {
  const char* text = node->fname;
  const size_t namelen = static_cast<size_t>(strchr(text, ':') - text);
  if (namelen > static_cast<size_t>(OSFILE_NAME_MAX)) {
    exp->name[0] = '\0';
    exp->found = nullptr;
    exp->refused_length = namelen;
    return Outcome::kNameTooLong;
  }
  const size_t textlen = strlen(text);
  if (textlen > static_cast<size_t>(OSFILE_TEXT_MAX)) {
    exp->name[0] = '\0';
    exp->found = nullptr;
    exp->refused_length = textlen;
    return Outcome::kSpecTooLong;
  }
  // The logical that the last lookup found as written, met again (a
  // value's directories each name it): exp->name still holds it, and its
  // value is the one getenv gave (see the split for why that holds). The
  // name's bytes past its NUL are unset: equal to text's namelen bytes, it
  // has none before namelen, so name[namelen] is its own.
  if (exp->found != nullptr && memcmp(exp->name, text, namelen) == 0 &&
      exp->name[namelen] == '\0') {
    if (exp->trace != nullptr) exp->trace->logical(node, exp->name, exp->name, exp->found);
    *logical = {namelen, textlen - namelen - 1, exp->found};
    return Outcome::kDone;
  }
  exp->found = nullptr;
  OSFILE_parse_logical(text, exp->name);
  if (namelen == 0) return Outcome::kUndefined;

  const char* value = getenv(exp->name);
  exp->found = value;
  if (value == nullptr) {
    char other_name[kNameSize];
    osfile_internal::other_case(exp->name, other_name);
    value = getenv(other_name);
    if (exp->trace != nullptr) exp->trace->logical(node, exp->name, other_name, value);
    if (value == nullptr) return Outcome::kUndefined;
    STR_replace_c(node->fname, exp->name, other_name, node->fname);
    memcpy(exp->name, other_name, namelen + 1);
    exp->rewrote = true;
  } else if (exp->trace != nullptr) {
    exp->trace->logical(node, exp->name, exp->name, value);
  }
  *logical = {namelen, textlen - namelen - 1, value};
  return Outcome::kDone;
}

// Cuts the leading and trailing runs of quote characters off value, in
// place, and returns where the rest begins.
char* strip_quotes(char* value) {
  char* begin = value + strspn(value, kQuotes);
  char* end = begin + strlen(begin);
  while (end > begin && strchr(kQuotes, end[-1]) != nullptr) --end;
  *end = '\0';
  return begin;
}

// Splits the logical's value into its directories: the value limit, quote
// runs cut at both ends, tokens at blanks and tabs, and the directory and
// result limits of each. No directory at all is no failure (dirs->n = 0).
Outcome split_value(Expansion* exp, const Logical& logical, Directories* dirs) {
  const size_t valuelen = strlen(logical.value);
  if (valuelen > static_cast<size_t>(OSFILE_TEXT_MAX)) {
    exp->refused_length = valuelen;
    return Outcome::kValueTooLong;
  }
  memcpy(dirs->value, logical.value, valuelen + 1);
  dirs->n = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(strip_quotes(dirs->value), kDelims, &save);
       tok != nullptr && dirs->n < kMaxTokens; tok = strtok_r(nullptr, kDelims, &save)) {
    const size_t len = strlen(tok);
    if (len > static_cast<size_t>(OSFILE_DIR_MAX)) {
      exp->refused_length = len;
      return Outcome::kDirTooLong;
    }
    if (len + 1 + logical.restlen > static_cast<size_t>(OSFILE_TEXT_MAX)) {
      exp->refused_length = len + 1 + logical.restlen;
      return Outcome::kResultTooLong;
    }
    dirs->dir[dirs->n] = tok;
    dirs->len[dirs->n] = len;
    dirs->colon[dirs->n] = strchr(tok, ':') != nullptr;
    ++dirs->n;
  }
  return Outcome::kDone;
}

// Writes the candidates: "NAME:" replaced by each directory and "/", the
// first taking over node's text and the rest inserted after it in order.
// Returns the node the pass resumes after: node itself when an inserted
// candidate may still hold a logical (the pass must look at them), else
// the last one inserted, stepping over candidates without a colon.
inline __attribute__((always_inline)) OSFILE_FLIST* substitute(Expansion* exp, OSFILE_FLIST* node,
                                                               const Logical& logical,
                                                               const Directories& dirs) {
  // What follows "NAME:" is the same in every candidate. Keep a copy: the
  // first candidate takes over the node's text.
  char rest[kTextSize];
  memcpy(rest, node->fname + logical.namelen + 1, logical.restlen + 1);
  const bool rest_has_colon = memchr(rest, ':', logical.restlen) != nullptr;
  bool scan_inserted = false;

  OSFILE_FLIST* at = node;
  for (size_t i = 0; i < dirs.n; ++i) {
    const size_t dirlen = dirs.len[i];
    const bool may_hold_logical = rest_has_colon || dirs.colon[i];
    char newfilespec[kTextSize];
    const auto write = [&] {
      memcpy(newfilespec, dirs.dir[i], dirlen);
      newfilespec[dirlen] = '/';
      memcpy(newfilespec + dirlen + 1, rest, logical.restlen + 1);
    };
    if (exp->sink != nullptr && !may_hold_logical) {
      // A finished candidate goes to the sink while it wants texts. After
      // the first, which the node takes, it is counted as the list would
      // hold it, so that the cap stops this expansion exactly where it
      // stops the list's (a text without a colon is passed over by every
      // later pass anyway); once the sink wants none, counting is all.
      if (i == 0 || exp->sink_wants) write();
      if (exp->sink_wants) {
        exp->sink_wants =
            exp->sink->take(exp->sink->data, newfilespec, dirlen + 1 + logical.restlen);
      }
      if (i > 0) {
        ++exp->count;
        continue;
      }
    } else {
      write();
    }
    if (i == 0) {
      char* copy = nullptr;
      STR_alloc_lcopy(&copy, newfilespec);
      if (copy == nullptr) oom_stop();
      free(node->fname);
      node->fname = copy;
      if (may_hold_logical) exp->pending = true;
    } else {
      OSFILE_insert_flist(exp->toplist, at, newfilespec);
      at = at->next;
      ++exp->count;
      if (may_hold_logical) scan_inserted = true;
    }
  }
  exp->rewrote = true;
  if (exp->trace != nullptr) exp->trace->expanded(node, at);
  return scan_inserted ? node : at;
}

// Expands the logical that begins node's text. Every limit is checked
// before the list is touched, so a refusal leaves the node as it was (bar a
// case rewrite). On kDone, *resume is the node the pass goes on after.
Outcome expand_node(Expansion* exp, OSFILE_FLIST* node, OSFILE_FLIST** resume) {
  *resume = node;
  Logical logical;
  Outcome o = find_value(exp, node, &logical);
  if (o != Outcome::kDone) return o;
  // The split depends on the value and the rest's length alone. The same
  // pointer from getenv within one call is the same string: nothing in an
  // expansion changes the environment, and another thread's change during
  // the call would race getenv itself. So its split is reused.
  Directories& dirs = exp->split;
  if (exp->split_of != logical.value || exp->split_rest != logical.restlen) {
    exp->split_of = nullptr;
    o = split_value(exp, logical, &dirs);
    if (o != Outcome::kDone) return o;
    exp->split_of = logical.value;
    exp->split_rest = logical.restlen;
  }
  if (dirs.n == 0) {  // no directory: the node stays, logical and all
    if (exp->trace != nullptr) exp->trace->no_directories(node);
    exp->pending = true;
    return Outcome::kDone;
  }
  // The cap counts what an expansion adds: the first directory takes over
  // the node itself, so only the others can lengthen the list.
  if (dirs.n > 1 && exp->count + (dirs.n - 1) > static_cast<size_t>(OSFILE_MAX_CANDIDATES)) {
    exp->refused_length = exp->count + (dirs.n - 1);
    return Outcome::kTooMany;
  }
  *resume = substitute(exp, node, logical, dirs);
  return Outcome::kDone;
}

}  // namespace

int OSFILE_parse_logical(const char* filespec, char* varname) {
  const char* colon = strchr(filespec, ':');
  if (colon == nullptr) {
    varname[0] = '\0';
    return 0;
  }
  size_t len = static_cast<size_t>(colon - filespec);
  memcpy(varname, filespec, len);
  varname[len] = '\0';
  return 1;
}

namespace {

// Runs the passes over exp's list. Returns 0, 3 (exp->failed, outcome and
// name say where and why) or 11; prints nothing. Inlined into both its
// callers, the quiet and the reported expansion, as every call runs it.
inline __attribute__((always_inline)) int expand_list(Expansion* exp) {
  if (exp->trace != nullptr) exp->trace->start(*exp->toplist);
  int loopcnt = 0;
  bool clean = true;
  do {
    clean = true;
    exp->rewrote = false;
    exp->pending = false;
    for (OSFILE_FLIST* cur = *exp->toplist; cur != nullptr; cur = cur->next) {
      if (strchr(cur->fname, ':') == nullptr) continue;
      clean = false;
      OSFILE_FLIST* resume = cur;
      Outcome o = expand_node(exp, cur, &resume);
      if (o == Outcome::kDone) {
        cur = resume;
        continue;
      }
      exp->failed = cur;
      exp->outcome = o;
      if (exp->trace != nullptr) exp->trace->failed(cur, o, exp->refused_length);
      return OSFILE_BAD_LOGICAL;
    }
    ++loopcnt;
    // No text left that may hold a logical: the next pass would be clean,
    // so it need not run. That stands in for a pass only where the limit
    // still allows one; after the last pass, a pass that met a logical
    // ends at the limit whatever it wrote.
    if (!exp->pending && loopcnt < OSFILE_MAX_PASSES) clean = true;
    // A pass that changed nothing would repeat itself up to the limit.
    if (!exp->rewrote) break;
  } while (!clean && loopcnt < OSFILE_MAX_PASSES);

  if (clean) return OSFILE_NORMAL;
  if (exp->trace != nullptr) {
    exp->trace->failed(nullptr, Outcome::kPassLimit, 0);
  }
  return OSFILE_NO_PATH;
}

Expansion expansion_of(OSFILE_FLIST** toplist, Trace* trace,
                       const osfile_internal::CandidateSink* sink = nullptr) {
  Expansion exp;  // (split is written before it is read: split_of is null)
  exp.toplist = toplist;
  exp.trace = trace;
  exp.sink = sink;
  exp.sink_wants = sink != nullptr && sink->take != nullptr;
  exp.count = osfile_internal::list_length(*toplist);
  exp.rewrote = false;
  exp.pending = false;
  exp.name[0] = 0;
  exp.failed = nullptr;
  exp.outcome = Outcome::kDone;
  exp.refused_length = 0;
  return exp;
}

// The closing line of a traced expansion of its own.
void close_expansion(Trace* trace, int status, const OSFILE_FLIST* list) {
  if (status == OSFILE_NORMAL) {
    trace->close_candidates(osfile_internal::list_length(list));
  } else {
    trace->close_expansion_error();
  }
}

}  // namespace

namespace {

// The stop record of a failed expansion, from its state.
void stop_of(const Expansion& exp, int status, ExpansionStop* stop) {
  stop->outcome = status == OSFILE_NO_PATH ? Outcome::kPassLimit : exp.outcome;
  stop->text = exp.failed != nullptr && status == OSFILE_BAD_LOGICAL ? exp.failed->fname : nullptr;
  memcpy(stop->name, exp.name, sizeof stop->name);
  stop->length = exp.refused_length;
}

}  // namespace

int osfile_internal::expand(OSFILE_FLIST** toplist, Trace* trace, ExpansionStop* stop) {
  Expansion exp = expansion_of(toplist, trace);
  const int status = expand_list(&exp);
  if (status != OSFILE_NORMAL) stop_of(exp, status, stop);
  return status;
}

int osfile_internal::expand_into(OSFILE_FLIST** toplist, const CandidateSink& sink) {
  Expansion exp = expansion_of(toplist, nullptr, &sink);
  return expand_list(&exp);
}

namespace {

// A failed expansion's report: its lines, and 3 stored (11 never is). Out
// of line: the common call expands and has nothing to report.
__attribute__((noinline, cold)) void report_failure(const Expansion& exp, int status,
                                                    const OSFILE_FLIST* list) {
  ExpansionStop stop;
  stop_of(exp, status, &stop);
  print_expansion_stop(status, stop, list);
  if (status == OSFILE_BAD_LOGICAL) OSFILE_errno = OSFILE_BAD_LOGICAL;
}

}  // namespace

int osfile_internal::expand_reported(OSFILE_FLIST** toplist, Trace* trace) {
  Expansion exp = expansion_of(toplist, trace);
  const int status = expand_list(&exp);
  if (status != OSFILE_NORMAL) report_failure(exp, status, *toplist);
  return status;
}

int osfile_internal::expand_quietly(const char* call, OSFILE_FLIST** toplist, char* cause,
                                    size_t size) {
  TraceScope scope(call);
  Trace* trace = scope.get();
  // The cause needs a record of the expansion; none is made when no cause
  // is asked for and nothing is traced. (An empty recorder allocates
  // nothing.)
  Trace local("");
  Trace* record = trace != nullptr ? trace : cause != nullptr && size > 0 ? &local : nullptr;
  ExpansionStop stop;
  const int status = expand(toplist, record, &stop);
  if (record != nullptr) record->cause_into(cause, size);
  if (trace != nullptr) close_expansion(trace, status, *toplist);
  return status;
}

int OSFILE_expand_logicals(OSFILE_FLIST** toplist) {
  osfile_internal::TraceScope scope("OSFILE_expand_logicals");
  const int status = osfile_internal::expand_reported(toplist, scope.get());
  if (scope.get() != nullptr) close_expansion(scope.get(), status, *toplist);
  return status;
}

int OSFILE_expand_quietly(OSFILE_FLIST** toplist, char* cause, size_t size) {
  return osfile_internal::expand_quietly("OSFILE_expand_quietly", toplist, cause, size);
}

int OSFILE_expand_distinct(const char* text, void (*each)(const char* candidate, void* data),
                           void* data) {
  return osfile_internal::guarded([&] {
    OSFILE_FLIST* list = osfile_internal::list_of(text);
    // Equal candidates tend to come in runs (a directory written twice in
    // a value, a value met again): the last one is compared first.
    struct Seen {
      std::unordered_set<std::string> texts;
      std::string last;
    } seen;
    const auto keep = [](void* d, const char* candidate, size_t length) {
      Seen* s = static_cast<Seen*>(d);
      if (s->last.compare(candidate) != 0) {
        s->last.assign(candidate, length);
        s->texts.insert(s->last);
      }
      return true;
    };
    // For the status alone, no text is taken: the expansion only counts.
    const osfile_internal::CandidateSink sink{each != nullptr ? +keep : nullptr, &seen};
    const int status = osfile_internal::expand_into(&list, sink);
    OSFILE_free_flist(&list);
    // A text without a logical is its own one candidate, never met by the
    // sink.
    if (strchr(text, ':') == nullptr) seen.texts.insert(text);
    if (status == OSFILE_NORMAL && each != nullptr) {
      for (const auto& candidate : seen.texts) each(candidate.c_str(), data);
    }
    return status;
  });
}
