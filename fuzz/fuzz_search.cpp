// fuzz_search.cpp - fuzzes the search iterator and the pattern match over a
// small fixture tree. The input's first line sets the logical M (L always
// names two fixture directories), the second is a specification for
// OSFILE_init/OSFILE_find/OSFILE_find_end, the third a pattern for
// OSFILE_glob. The specification is also explained, and explain must agree
// with the real calls; the C interface's search must hand out what the
// streaming search does. Everything stays inside the fixture: the process
// works in it and inputs that climb out ("..", a leading "/") are skipped.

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
#include "fuzz_fixture.h"
#include "fuzz_input.h"
#include "osfile.h"
#include "osfile_public.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osfile_fuzz::enter_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> f = osfile_fuzz::fields(data, size);
  f.resize(3);
  for (auto& field : f) {
    if (!osfile_fuzz::kept_inside(&field)) return 0;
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
