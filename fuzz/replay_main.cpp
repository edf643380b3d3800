// replay_main.cpp - runs a fuzz target on saved inputs without libFuzzer:
// each argument is an input file or a directory of them.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The fuzz target linked in must define both functions, since main calls the initializer
// unconditionally.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Returns 1 when the path cannot be examined or its directory opened, else 0; a target's failed
// check aborts the process instead of showing up here.
int run_path(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    run_file(path);
    return 0;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 1;
  // Names are gathered and the directory closed before the first run, so nothing a target does to
  // the directory can disturb the listing.
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    // Skips "." and ".." along with hidden files.
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  for (const auto& n : names) run_file(path + "/" + n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  int failed = 0;
  // One unreadable argument does not stop the rest: results 0, 1, 0 still give exit status 1.
  for (int i = 1; i < argc; ++i) failed |= run_path(argv[i]);
  return failed;
}
