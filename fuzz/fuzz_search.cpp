// fuzz_search.cpp - fuzzes the search iterator and the pattern match over a
// small fixture tree. The input's first line sets the logical M (L always
// names two fixture directories), the second is a specification for
// OSFILE_init/OSFILE_find/OSFILE_find_end, the third a pattern for
// OSFILE_glob. The specification is also explained, and explain must agree
// with the real calls; the C interface's search must hand out what the
// streaming search does. Everything stays inside the fixture: the process
// works in it and inputs that climb out ("..", a leading "/") are skipped.
#include <ftw.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "explain_oracle.h"
#include "fuzz_input.h"
#include "osfile.h"
#include "osfile_public.h"

namespace {

char g_root[] = "/tmp/osfile-fuzz-XXXXXX";

void remove_root() {
  nftw(
      g_root, [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 8,
      FTW_DEPTH | FTW_PHYS);
}

void make_tree(const std::string& root) {
  const char* const dirs[] = {"a", "b", "b/c", "b/c/d"};
  const char* const files[] = {"a/x.dat",      "a/y.txt",      "b/x.dat",  "b/[x].dat",
                               "b/c/deep.dat", "b/c/d/deeper", "b/*star*", "b/%s%n"};
  for (const char* d : dirs) mkdir((root + "/" + d).c_str(), 0755);
  for (const char* f : files) fclose(fopen((root + "/" + f).c_str(), "w"));
}

// True when text could reach outside the working directory: a leading
// "/", or a "." followed by anything that matches a "." (so "..", ".*",
// ".?", ".[.]"). Backslashes are gone by then.
bool escapes(const std::string& text) {
  bool token_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (token_start && c == '/') return true;
    if (c == '.' && i + 1 < text.size() && strchr(".*?[", text[i + 1]) != nullptr) return true;
    token_start = c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ':';
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  if (mkdtemp(g_root) == nullptr || chdir(g_root) != 0) abort();
  atexit(remove_root);
  make_tree(g_root);
  setenv("L", "a b", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> f = osfile_fuzz::fields(data, size);
  f.resize(3);
  for (auto& field : f) {
    // A backslash escapes a "/" or "." past the check below; escapes are
    // glob's business, not the library's.
    for (char& c : field) {
      if (c == '\\') c = '_';
    }
    if (escapes(field)) return 0;
  }
  setenv("M", f[0].c_str(), 1);
  if (f[0].size() % 2) {
    setenv("TARQ_SORT_FILES", "", 1);
  } else {
    unsetenv("TARQ_SORT_FILES");
  }

  long handle = 0;
  int status = OSFILE_init(f[1].c_str(), &handle);
  if (status == 0) {
    char result[OSFILE_RESULT_SIZE];
    for (int calls = 0; calls < 64; ++calls) {
      status = OSFILE_find(&handle, result);
      if (status == 0) {
        if (result[0] == '\0' || strlen(result) >= sizeof result) abort();
        continue;
      }
      if (status != 3 && status != 4 && status != 5 && status != 6 && status != 11) abort();
      if (result[0] != '\0') abort();
      if (status == 5 && OSFILE_find(&handle, result) != 5) abort();
      break;
    }
    OSFILE_find_end(&handle);
    if (handle != 0) abort();
  } else if (status != 1 || handle != 0 || !f[1].empty()) {
    abort();
  }

  if (!f[1].empty() && !osfile_oracle::check(f[1]).empty()) abort();

  // The C interface's search hands out what the streaming search does.
  if (!f[1].empty()) {
    long twin = 0;
    OSFILEC_SEARCH* search = nullptr;
    if (OSFILE_stream_init(f[1].c_str(), &twin) != 0) abort();
    if (OSFILEC_search_open(f[1].c_str(), OSFILEC_SORT_AS_ENV, &search) != 0) abort();
    char a[OSFILE_RESULT_SIZE], b[OSFILEC_PATH_SIZE];
    for (int calls = 0; calls < 64; ++calls) {
      const int want = OSFILE_stream_find(&twin, a);
      const int got = OSFILEC_search_next(search, b, sizeof b, nullptr);
      if (got != want || (got == 0 && strcmp(a, b) != 0)) abort();
      if (got != 0 && got != 4) break;
    }
    OSFILE_stream_end(&twin);
    OSFILEC_search_close(search);
  }

  std::vector<std::string> v = {"old"};
  std::deque<std::string> d = {"old"};
  try {
    size_t n = OSFILE_glob(f[2], v);
    if (n != v.size() || OSFILE_glob(f[2], d) != n) abort();
  } catch (const std::logic_error&) {
  }
  return 0;
}
