// fuzz_expand.cpp - fuzzes logical expansion. The input's lines set the
// logicals A, B, C and d, and the last line is the specification, run
// through OSFILE_expand_logicals, OSFILE_stretch_name, their C twins
// (OSFILEC_name, OSFILEC_expand_each) and the trace (OSFILE_explain,
// OSFILE_explain_failure). Checked: the status is 0, 3 or
// 11; on 0 no candidate holds a colon and, when the specification held a
// logical, none is longer than the limit; the trace agrees with the status
// and never changes OSFILE_errno. An expansion of more than
// kTwinsCandidates candidates (a value that multiplies up to the cap) is
// checked alone: each other call would walk it again, at some 0.5 s an
// input under the sanitizers, and the unit tests hold every call at the
// cap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "osfile.h"
#include "osfile_public.h"
#include "osfile_trace.h"

namespace {
const char* const kLogicals[] = {"A", "B", "C", "d"};
constexpr size_t kTwinsCandidates = 1024;
FILE* g_trace_sink = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Expansion reports on standard output; keep it quiet.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  g_trace_sink = fopen("/dev/null", "w");
  if (g_trace_sink == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> f = osfile_fuzz::fields(data, size);
  const std::string spec = f.back();
  f.pop_back();
  for (size_t i = 0; i < sizeof kLogicals / sizeof kLogicals[0]; ++i) {
    if (i < f.size()) {
      setenv(kLogicals[i], f[i].c_str(), 1);
    } else {
      unsetenv(kLogicals[i]);
    }
  }

  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  int status = OSFILE_expand_logicals(&list);
  if (status != 0 && status != 3 && status != 11) abort();
  const bool had_logical = strchr(spec.c_str(), ':') != nullptr;
  size_t count = 0;
  bool wild = false;
  for (const OSFILE_FLIST* n = list; n != nullptr; n = n->next) {
    ++count;
    wild = wild || strpbrk(n->fname, "*?[") != nullptr;
    if (status == 0 && strchr(n->fname, ':') != nullptr) abort();
    if (status == 0 && had_logical && strlen(n->fname) > static_cast<size_t>(OSFILE_TEXT_MAX)) {
      abort();
    }
  }
  if (count == 0 || count > static_cast<size_t>(OSFILE_MAX_CANDIDATES)) abort();
  const std::string first = list->fname;
  OSFILE_free_flist(&list);
  if (list != nullptr) abort();
  if (count > kTwinsCandidates) return 0;

  // A specification of OSFILE_RESULT_SIZE bytes or more names no path: the
  // stretch refuses it before any expansion (11). The C interface refuses
  // an empty one (1).
  const int stretched = spec.size() >= static_cast<size_t>(OSFILE_RESULT_SIZE) ? 11 : status;
  std::string out(std::max<size_t>(OSFILE_RESULT_SIZE, spec.size() + 1), '\0');
  int name_status = OSFILE_stretch_name(spec.c_str(), &out[0]);
  if (name_status != (stretched == 0 ? 0 : 11)) abort();
  if (name_status == 0 && first != out.c_str()) abort();

  // The C interface's twin: the same first candidate and the expansion's
  // own status; a buffer one byte short is refused whole.
  std::string c_out(out.size(), '\0');
  size_t needed = 0;
  const int c_status = OSFILEC_name(spec.c_str(), &c_out[0], c_out.size(), &needed);
  if (c_status != (spec.empty() ? 1 : stretched)) abort();
  if (c_status == 0 && (first != c_out.c_str() || needed != first.size() + 1)) abort();
  if (c_status == 0 &&
      (OSFILEC_name(spec.c_str(), &c_out[0], needed - 1, nullptr) != OSFILEC_TOO_SMALL ||
       c_out[0] != '\0')) {
    abort();
  }
  size_t c_count = 0;
  if (OSFILEC_expand_each(
          spec.c_str(),
          [](const char*, void* n) {
            ++*static_cast<size_t*>(n);
            return 0;
          },
          &c_count, nullptr, 0) != (spec.empty() ? 1 : status) ||
      (status == 0 && !spec.empty() && c_count != count)) {
    abort();
  }

  // The trace's verdict is the expansion's: 2 exactly when it failed.
  // Explain globs candidates with wildcards, which could walk the whole
  // file system, so those are left out.
  OSFILE_errno = 42;
  char cause[256];
  const int failed = OSFILE_explain_failure(spec.c_str(), cause, sizeof cause);
  if (failed != (stretched != 0) || (failed && cause[0] == '\0')) abort();
  if (!wild && strpbrk(spec.c_str(), "*?[") == nullptr) {
    const int explained = OSFILE_explain(spec.c_str(), g_trace_sink);
    if ((explained == 2) != (status != 0)) abort();
  }
  if (OSFILE_errno != 42) abort();
  return 0;
}
