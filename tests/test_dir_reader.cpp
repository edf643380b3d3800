// test_dir_reader.cpp - the streaming search's own reading of a directory
// against glob: seeded random directory contents (hidden names, every
// byte but '/' and NUL, long names, links, subdirectories) and random
// patterns (*, ?, ranges, negation, classes, escapes, a lone '[', a
// trailing '/'), in the C and a UTF-8 locale, sorted and unsorted, each
// result compared with glob's byte for byte and in order. This executable
// interposes glob to count its calls: a DIR/PATTERN candidate must be read
// without it.
#include <dlfcn.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "osfile_public.h"

namespace {
using GlobFn = int (*)(const char*, int, int (*)(const char*, int), glob_t*);
int g_glob_calls = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) int glob(const char* pattern, int flags,
                                                           int (*errfunc)(const char*, int),
                                                           glob_t* pglob) {
  static GlobFn real = reinterpret_cast<GlobFn>(dlsym(RTLD_NEXT, "glob"));
  ++g_glob_calls;
  return real(pattern, flags, errfunc, pglob);
}

namespace {

using osfile_test::TempDir;

struct Outcome {
  std::vector<std::string> matches;
  int status;  // the stream's last, or glob's mapped to it: 5 or 6
  bool operator==(const Outcome& o) const { return matches == o.matches && status == o.status; }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "status " << o.status << ":";
  for (const auto& m : o.matches) out << " [" << m << "]";
  return out;
}

Outcome globbed(const std::string& pattern, bool sorted) {
  glob_t g{};
  const int rc = glob(pattern.c_str(), sorted ? 0 : GLOB_NOSORT, nullptr, &g);
  Outcome o{{}, rc == 0 ? OSFILE_NO_MORE_FILES : OSFILE_FILE_NOT_FOUND};
  for (size_t i = 0; rc == 0 && i < g.gl_pathc; ++i) o.matches.emplace_back(g.gl_pathv[i]);
  globfree(&g);
  return o;
}

Outcome streamed(const std::string& pattern, bool sorted) {
  long context = 0;
  EXPECT_EQ(OSFILE_stream_init(pattern.c_str(), &context, sorted ? OSFILE_SORT : OSFILE_SORT_NONE),
            0);
  Outcome o{{}, 0};
  char result[OSFILE_RESULT_SIZE];
  while ((o.status = OSFILE_stream_find(&context, result)) == OSFILE_NORMAL) {
    o.matches.emplace_back(result);
  }
  OSFILE_stream_end(&context);
  return o;
}

class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool one_in(size_t n) { return below(n) == 0; }

  // A name of one directory entry: mostly from a small alphabet that the
  // patterns also use, sometimes any byte but '/' and NUL, now and then
  // hidden or long.
  std::string name() {
    static const char kAlphabet[] = "abcxyzAB019._-*?[]\\ :!^";
    const size_t length = one_in(20) ? 200 + below(56) : 1 + below(12);
    std::string n;
    if (one_in(5)) n += '.';
    while (n.size() < length) {
      char c =
          one_in(6) ? static_cast<char>(1 + below(255)) : kAlphabet[below(sizeof kAlphabet - 1)];
      if (c != '/') n += c;
    }
    return n == "." || n == ".." ? n + "x" : n;
  }

  // A pattern for a last component, built from names: literal pieces
  // (escaped where glob would read them), *, ?, bracket expressions with
  // ranges, negation and classes, escapes, a lone '['. With a wildcard
  // always: *wild says whether one stands unescaped (a * or ?).
  std::string pattern(const std::vector<std::string>& names, bool* wild) {
    std::string p;
    *wild = false;
    const size_t pieces = 1 + below(4);
    if (one_in(6)) p += '.';
    for (size_t i = 0; i < pieces; ++i) {
      switch (below(8)) {
        case 0:
          p += '*';
          *wild = true;
          break;
        case 1:
          p += '?';
          *wild = true;
          break;
        case 2: {
          static const char* kBrackets[] = {"[a-c]", "[!a]", "[^x.]", "[[:alpha:]]", "[[:digit:]]",
                                            "[]a]",  "[!]]", "[*?]",  "[\\]]",       "[a-]"};
          p += kBrackets[below(sizeof kBrackets / sizeof kBrackets[0])];
          break;
        }
        case 3:
          p += one_in(2) ? "\\*" : "\\[";
          break;
        case 4:
          p += '[';  // a lone one, read literally
          break;
        default: {
          if (names.empty()) break;
          const std::string& n = names[below(names.size())];
          const size_t from = below(n.size());
          for (char c : n.substr(from, 1 + below(3))) {
            if (c == '/') continue;
            if (strchr("*?[]\\", c) != nullptr) p += '\\';
            p += c;
          }
        }
      }
    }
    if (!*wild) {
      p += one_in(2) ? "*" : "?";
      *wild = true;
    }
    return p;
  }

 private:
  std::mt19937 rng_;
};

// The seeds of the directories; each gets kPatterns patterns.
constexpr unsigned kSeeds = 40;
constexpr int kPatterns = 25;

// Catches a reader whose matches or order differ from glob's anywhere:
// hidden names and '.', '..', escapes in the directory part and the
// pattern, bracket expressions, names that are not UTF-8, links, the
// locale's collation; and one that leaves a DIR/PATTERN candidate to glob.
TEST(DirReader, MatchesAsGlobDoes) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(setlocale(LC_ALL, locale), nullptr) << locale;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
      Gen gen(seed);
      TempDir tmp;
      const std::string dir = tmp.mkdir("r");
      tmp.mkdir("r/sub");
      std::vector<std::string> names = {"sub"};
      for (size_t n = gen.below(60); n > 0; --n) {
        const std::string name = gen.name();
        const std::string path = dir + "/" + name;
        if (gen.one_in(8)) {
          if (symlink(gen.one_in(2) ? "sub" : "nowhere", path.c_str()) != 0) continue;
        } else if (gen.one_in(8)) {
          if (mkdir(path.c_str(), 0755) != 0) continue;
        } else {
          FILE* f = fopen(path.c_str(), "w");
          if (f == nullptr) continue;
          fclose(f);
        }
        names.push_back(name);
      }
      for (int i = 0; i < kPatterns; ++i) {
        bool wild = false;
        const std::string last = gen.pattern(names, &wild);
        // The directory as written: plain, with an escape, or with a
        // trailing '/' on the whole (glob's, as every other shape is).
        const size_t shape = gen.below(4);
        std::string written = dir;
        if (shape == 1) written = dir.substr(0, dir.size() - 1) + "\\r";
        std::string pattern = written + "/" + last;
        if (shape == 2) pattern += "/";
        if (pattern.find(':') != std::string::npos) continue;  // a logical's colon
        for (const bool sorted : {false, true}) {
          const Outcome want = globbed(pattern, sorted);
          g_glob_calls = 0;
          const Outcome got = streamed(pattern, sorted);
          EXPECT_EQ(got, want) << locale << ", seed " << seed << ", sorted " << sorted << ": "
                               << pattern;
          if (shape != 2 && wild) {
            EXPECT_EQ(g_glob_calls, 0) << "read with glob: " << pattern;
          }
        }
      }
    }
  }
  setlocale(LC_ALL, "C");
}

// The working directory moved to dir for a scope, and back at its end.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    entered_ = getcwd(back_, sizeof back_) != nullptr && chdir(dir.c_str()) == 0;
  }
  ~InDirectory() {
    if (entered_ && chdir(back_) != 0) abort();
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  bool entered() const { return entered_; }

 private:
  char back_[PATH_MAX];
  bool entered_;
};

// Catches a reader that writes its matches otherwise than glob for a
// pattern without a directory (bare names, read from ".") or one directly
// under "/" ("/NAME", never "//NAME").
TEST(DirReader, WritesPathsAsGlobDoes) {
  TempDir tmp;
  tmp.touch("a1");
  tmp.touch(".h");
  tmp.mkdir("s");
  tmp.touch("s/f");
  const InDirectory in(tmp.path());
  ASSERT_TRUE(in.entered());
  for (const char* pattern :
       {"*", ".*", "a?", "/*", "/e?c", "//*", "///*", "./*", "s//*", "s/./?", "\\s/*"}) {
    for (const bool sorted : {false, true}) {
      const Outcome want = globbed(pattern, sorted);
      EXPECT_EQ(streamed(pattern, sorted), want) << pattern;
    }
  }
}

// Catches a reader that takes a pattern glob would not read a directory
// for (only escaped wildcards, a '[' without its ']', a ']' alone, a
// trailing backslash) or one whose directory part glob must walk (a
// wildcard there, a backslash at its end), or leaves to glob one it
// should read: each is read by the search itself exactly when the table
// says, and matches as glob.
TEST(DirReader, ReadsOnlyWhatGlobReadsAsADirectory) {
  TempDir tmp;
  for (const char* name : {"a1", "*", "?", "[a]1", "]", "a]", "a\\", "[a"}) tmp.touch(name);
  tmp.mkdir("d");
  tmp.touch("d/f");
  tmp.mkdir("\\");
  tmp.touch("\\/f");
  const InDirectory in(tmp.path());
  ASSERT_TRUE(in.entered());
  const struct {
    const char* pattern;
    bool reads;  // by the search itself, not glob
  } cases[] = {
      {"*", true},       {"a?", true},    {"[a]1", true},  {"d/*", true},   {"\\d/*", true},
      {"\\*", false},    {"a\\?", false}, {"[a", false},   {"]", false},    {"a]", false},
      {"\\[a]1", false}, {"a\\", false},  {"*/f*", false}, {"?/f*", false}, {"[d]/f*", false},
      {"d\\/*", false},  {"\\/*", false},
  };
  for (const auto& c : cases) {
    for (const bool sorted : {false, true}) {
      const Outcome want = globbed(c.pattern, sorted);
      g_glob_calls = 0;
      EXPECT_EQ(streamed(c.pattern, sorted), want) << c.pattern;
      EXPECT_EQ(g_glob_calls == 0, c.reads) << c.pattern;
    }
  }
}

}  // namespace

namespace {

// Catches a "*SUFFIX" pattern matched otherwise than fnmatch matches it:
// a leading '.', a name no longer than the suffix, the suffix inside a
// name, names and suffixes beyond ASCII and not UTF-8, in both locales.
TEST(DirReader, StarSuffixAsFnmatch) {
  TempDir tmp;
  const std::string dir = tmp.mkdir("r");
  for (const char* name : {".dat", "x.dat", ".x.dat", "dat", "at", "x.dat.x", "\xc3\xa9.dat",
                           "\xff.dat", "x\xc3\xa9", "x\xff", "*.dat", "..dat"}) {
    tmp.touch(std::string("r/") + name);
  }
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(setlocale(LC_ALL, locale), nullptr) << locale;
    for (const char* last : {"*.dat", "*", "*dat", "*t", "*\xc3\xa9", "*\xff", "*.", "*]"}) {
      const std::string pattern = dir + "/" + last;
      for (const bool sorted : {false, true}) {
        EXPECT_EQ(streamed(pattern, sorted), globbed(pattern, sorted)) << locale << ": " << last;
      }
    }
  }
  setlocale(LC_ALL, "C");
}

}  // namespace

// Catches the unsorted order parting from glob's past glob's first block
// of 64 matches (glob hands out its later blocks first): one directory of
// N matching names, and the same with names that do not match between
// them, at the boundaries of the blocks, through the streaming search
// against glob, in order.
TEST(DirReader, UnsortedOrderIsGlobsAtAnyCount) {
  for (size_t n : {63, 64, 65, 191, 192, 193, 200, 448, 449, 4000}) {
    for (bool others : {false, true}) {
      TempDir tmp;
      for (size_t i = 0; i < n; ++i) {
        tmp.touch("m" + std::to_string(i));
        if (others) tmp.touch("o" + std::to_string(i));
      }
      const std::string pattern = tmp.path() + "/m*";
      const Outcome want = globbed(pattern, false);
      ASSERT_EQ(want.matches.size(), n);
      EXPECT_EQ(streamed(pattern, false), want) << n << (others ? " among others" : "");
    }
  }
}
