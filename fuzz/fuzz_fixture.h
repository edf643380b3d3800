// fuzz_fixture.h - the small tree the fuzz targets work in, and the test
// that keeps an input inside it: the process moves into a fresh directory
// holding the tree, with L naming two of its directories and standard
// output sent away, and removes it at exit.
#ifndef OSFILE_FUZZ_FIXTURE_H
#define OSFILE_FUZZ_FIXTURE_H

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace osfile_fuzz {

inline char* fixture_root() {
  static char root[] = "/tmp/osfile-fuzz-XXXXXX";
  return root;
}

inline void enter_fixture() {
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  char* root = fixture_root();
  if (mkdtemp(root) == nullptr || chdir(root) != 0) abort();
  atexit([] {
    nftw(
        fixture_root(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
  });
  const char* const dirs[] = {"a", "b", "b/c", "b/c/d"};
  const char* const files[] = {"a/x.dat",      "a/y.txt",      "b/x.dat",  "b/[x].dat",
                               "b/c/deep.dat", "b/c/d/deeper", "b/*star*", "b/%s%n"};
  const std::string base = root;
  for (const char* d : dirs) mkdir((base + "/" + d).c_str(), 0755);
  for (const char* f : files) fclose(fopen((base + "/" + f).c_str(), "w"));
  setenv("L", "a b", 1);
}

// True when text could reach outside the working directory: a leading
// "/", or a "." followed by anything that matches a "." (so "..", ".*",
// ".?", ".[.]"). Backslashes are gone by then.
inline bool escapes(const std::string& text) {
  bool token_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (token_start && c == '/') return true;
    if (c == '.' && i + 1 < text.size() && strchr(".*?[", text[i + 1]) != nullptr) return true;
    token_start = c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ':';
  }
  return false;
}

// Readies a field of the input for use inside the fixture: a backslash
// escapes a "/" or "." past escapes(), and escapes are glob's business,
// not the library's, so each becomes '_'. False when the field could
// still reach outside.
inline bool kept_inside(std::string* field) {
  for (char& c : *field) {
    if (c == '\\') c = '_';
  }
  return !escapes(*field);
}

}  // namespace osfile_fuzz

#endif  // OSFILE_FUZZ_FIXTURE_H
