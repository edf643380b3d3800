// test_cli.cpp - the osfile command driven as a user would: one table of
// command lines with their environment, the exact standard output, a piece
// of standard error and the exit status. "@" stands for the fixture's root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "osfile_version.h"

using namespace std::string_literals;
using osfile_test::TempDir;

namespace {

// Runs the built command with exactly env (plus the sanitizers' settings)
// and with the descriptors in closed closed.
osfile_test::Ran run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::vector<int>& closed = {}) {
  return osfile_test::run_program(OSFILE_CLI, args, env, closed);
}

std::string at_root(std::string s, const std::string& root) {
  for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + root.size())) {
    s.replace(at, 1, root);
  }
  return s;
}

// What a command line must give: standard output exactly (or, with
// out_part, a piece of it), a piece of standard error ("" means it must be
// empty) and the exit status.
struct Want {
  std::string out;
  bool out_part;
  std::string err;
  int status;
};

// Runs osfile with args and env ("@" standing for root in both) and the
// descriptors in closed closed, and checks what it gave; a failure names
// the command line.
void expect_run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::vector<int>& closed, const Want& want, const std::string& root) {
  std::vector<std::string> a, e;
  std::string line = "osfile";
  for (const auto& arg : args) {
    a.push_back(at_root(arg, root));
    line += " " + arg;
  }
  for (int fd : closed) line += " " + std::to_string(fd) + ">&-";
  for (const auto& var : env) e.push_back(at_root(var, root));
  osfile_test::Ran r = run_cli(a, e, closed);
  const std::string want_out = at_root(want.out, root);
  if (want.out_part) {
    EXPECT_NE(r.out.find(want_out), std::string::npos) << line << "\n" << r.out;
  } else {
    EXPECT_EQ(r.out, want_out) << line;
  }
  if (want.err.empty()) {
    EXPECT_EQ(r.err, "") << line;
  } else {
    EXPECT_NE(r.err.find(at_root(want.err, root)), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.status, want.status) << line;
}

}  // namespace

// Catches wrong results or exit statuses, diagnostics among the results,
// missing reasons on standard error, and usage errors that pass.
TEST(Cli, CommandLines) {
  TempDir tmp;
  tmp.mkdir("d1");
  tmp.mkdir("d2");
  for (const char* f : {"d1/a.txt", "d2/x.dat", "d2/y.dat"}) tmp.touch(f);
  // A second logical for states and completion: DOCS=@/c1 @/c2.
  tmp.mkdir("c1/sub");
  tmp.mkdir("c2/beta");
  for (const char* f : {"c1/alpha.txt", "c1/sub/deep.txt", "c2/.hidden"}) tmp.touch(f);
  ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (tmp / "c1/dangling").c_str()), 0);
  const std::vector<std::string> base = {"DATA=@/d1 @/d2", "EMPTY=", "DOCS=@/c1 @/c2"};
  const std::vector<std::string> sorting = {"DATA=@/d1 @/d2", "TARQ_SORT_FILES="};
  const std::string try_help = "Try 'osfile --help' for more information.\n";
  std::string deep;  // a pattern too deep for glob: refused before it runs
  while (deep.size() < 5000) deep += "/*";

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;  // exact, unless out_part
    std::string err;  // a piece of standard error; "" means it must be empty
    int status;
    bool out_part;
  } cases[] = {
      {{"name", "DATA:f"}, base, "@/d1/f\n", "", 0, false},
      {{"name", "plain", "DATA:"}, base, "plain\n@/d1/\n", "", 0, false},
      {{"name", "NOPE:f"},
       base,
       "",
       "osfile: NOPE:f: expansion failed: logical NOPE is not defined (tried NOPE and nope)\n",
       2,
       false},
      {{"file", "DATA:x.dat"}, base, "@/d2/x.dat\n", "", 0, false},
      {{"file", "DATA:x.dat", "DATA:none"},
       base,
       "@/d2/x.dat\n",
       "osfile: DATA:none: nothing found (2 candidates tried; see: osfile explain "
       "'DATA:none')\n",
       1,
       false},
      {{"file", "DATA:none", "NOPE:x", "DATA:a.txt"},
       base,
       "@/d1/a.txt\n",
       "osfile: DATA:none: nothing found (2 candidates tried; see: osfile explain "
       "'DATA:none')\nosfile: NOPE:x: expansion failed: logical NOPE is not defined (tried NOPE "
       "and nope)\n",
       2,
       false},
      {{"file", "EMPTY:x"},
       base,
       "",
       "osfile: EMPTY:x: expansion failed: logical EMPTY has no directories\n",
       2,
       false},
      {{"expand", "DATA:f"}, base, "@/d1/f\n@/d2/f\n", "", 0, false},
      {{"expand", "--check", "DATA:x.dat", "DATA:", "/dev/null"},
       base,
       "@/d1/x.dat\tmissing\n@/d2/x.dat\tfile\n@/d1/\tdirectory\n@/d2/\tdirectory\n"
       "/dev/null\tother\n",
       "",
       0,
       false},
      {{"expand", "-0", "--check", "DATA:a.txt"},
       base,
       "@/d1/a.txt\tfile\0@/d2/a.txt\tmissing\0"s,
       "",
       0,
       false},
      {{"search", "DATA:*.dat", "--sort"}, base, "@/d2/x.dat\n@/d2/y.dat\n", "", 0, false},
      {{"-0", "search", "--sort", "DATA:*.dat"}, base, "@/d2/x.dat\0@/d2/y.dat\0"s, "", 0, false},
      {{"search", "DATA:*"}, sorting, "@/d1/a.txt\n@/d2/x.dat\n@/d2/y.dat\n", "", 0, false},
      {{"search", "DATA:*.none", "DATA:*.txt"},
       base,
       "@/d1/a.txt\n",
       "osfile: DATA:*.none: nothing found\n",
       1,
       false},
      {{"search", "NOPE:*"},
       base,
       "",
       "ERROR: OSFILE_find: Logical expansion failed\nosfile: NOPE:*: expansion failed: logical "
       "NOPE is not defined (tried NOPE and nope)\n",
       2,
       false},
      {{"search", ""}, base, "", "osfile: search: empty specification\n" + try_help, 2, false},
      {{"name", "x", ""}, base, "", "osfile: name: empty specification\n" + try_help, 2, false},
      {{"file", ""}, base, "", "osfile: file: empty specification\n", 2, false},
      {{"expand", ""}, base, "", "osfile: expand: empty specification\n", 2, false},
      {{"explain", ""}, base, "", "osfile: explain: empty specification\n", 2, false},
      {{"glob", ""}, base, "", "osfile: glob: empty specification\n", 2, false},
      {{"glob", "--sort", "@/d2/*.dat"}, base, "@/d2/x.dat\n@/d2/y.dat\n", "", 0, false},
      {{"glob", "DATA:*.dat"}, base, "", "osfile: DATA:*.dat: nothing found\n", 1, false},
      {{"expand", "--check", "DOCS:dangling", "DOCS:alpha.txt/x"},
       base,
       "@/c1/dangling\tdangling\n@/c2/dangling\tmissing\n@/c1/alpha.txt/x\tnot-a-directory\n"
       "@/c2/alpha.txt/x\tmissing\n",
       "",
       0,
       false},
      {{"explain", "DATA:x.dat"},
       base,
       "DATA:x.dat\n  DATA = \"@/d1 @/d2\"\n    @/d1/x.dat\tmissing\n    @/d2/x.dat\tfile\n"
       "name: @/d1/x.dat\nfile: @/d2/x.dat\n",
       "",
       0,
       false},
      {{"explain", "DATA:none", "DATA:*.dat"},
       base,
       "DATA:none\n  DATA = \"@/d1 @/d2\"\n    @/d1/none\tmissing\n    @/d2/none\tmissing\n"
       "name: @/d1/none\nfile: none\nDATA:*.dat\n  DATA = \"@/d1 @/d2\"\n"
       "    @/d1/*.dat\tmissing\t0 matches\n    @/d2/*.dat\tmissing\t2 matches\n"
       "name: @/d1/*.dat\nfile: none\nmatches: 2\n",
       "",
       1,
       false},
      {{"explain", "EMPTY:x"},
       base,
       "EMPTY:x\n  EMPTY = \"\"\nerror: logical EMPTY has no directories\n",
       "",
       2,
       false},
      {{"complete", "--", "fi"}, base, "file\n", "", 0, false},
      {{"complete", "--", "expand", "--c"}, base, "--check\n", "", 0, false},
      {{"complete", "--", "name", "--c"}, base, "", "", 0, false},
      {{"complete", "--", "help", "ex"}, base, "expand\nexplain\n", "", 0, false},
      {{"complete", "--", "file", "DOC"}, base, "DOCS:\n", "", 0, false},
      {{"complete", "--", "file", "DOCS:"},
       base,
       "DOCS:alpha.txt\nDOCS:beta/\nDOCS:dangling\nDOCS:sub/\n",
       "",
       0,
       false},
      {{"complete", "--", "-0", "file", "DOCS:sub/d"}, base, "DOCS:sub/deep.txt\n", "", 0, false},
      {{"complete", "--", "file", "DOCS:."}, base, "DOCS:.hidden\n", "", 0, false},
      {{"complete", "--", "glob", "@/c1/s"}, base, "@/c1/sub/\n", "", 0, false},
      {{"complete", "--", "search", "NOPE:x"}, base, "", "", 0, false},
      {{"search", "DATA:a.txt", deep},
       base,
       "@/d1/a.txt\n",
       "ERROR: OSFILE_find: Pattern too long for the result buffer: " + deep + "\nosfile: " + deep +
           ": search failed\n",
       2,
       false},
      {{"glob", deep}, base, "", "OSFILE_glob: Pattern too long: 5000 characters\n", 2, false},
      {{"--version"}, {}, "osfile " OSFILE_VERSION_STRING "\n", "", 0, false},
      {{"--help"}, {}, "osfile search [--sort] SPEC...\n", "", 0, true},
      {{"help", "expand"}, {}, "usage: osfile expand [--check] SPEC...\n", "", 0, true},
      {{"name", "--", "-x"}, base, "-x\n", "", 0, false},
      {{}, {}, "", "osfile: no command given\n" + try_help, 2, false},
      {{"frob", "x"}, {}, "", "osfile: unknown command 'frob'\n" + try_help, 2, false},
      {{"search", "--help"}, {}, "usage: osfile search [--sort] SPEC...\n", "", 0, true},
      {{"-h", "explain"}, {}, "usage: osfile explain SPEC...\n", "", 0, true},
      {{"help", "help"}, {}, "usage: osfile help [COMMAND]\n", "", 0, true},
      {{"--help"}, {}, "  -h, --help ", "", 0, true},
      {{"frob", "--help"}, {}, "", "osfile: unknown command 'frob'\n" + try_help, 2, false},
      {{"name", "--frob", "x"}, {}, "", "osfile: unknown option '--frob'\n", 2, false},
      {{"name", "-x"}, {}, "", "osfile: unknown option '-x'\n", 2, false},
      {{"name"}, {}, "", "osfile: name: no specification given\n", 2, false},
      {{"help", "nosuch"}, {}, "", "osfile: unknown command 'nosuch'\n", 2, false},
      {{"name", "--check", "x"}, {}, "", "osfile: --check applies to expand only\n", 2, false},
  };
  for (const auto& c : cases) {
    expect_run(c.args, c.env, {}, {c.out, c.out_part, c.err, c.status}, tmp.path());
  }
}

// Catches diagnostics that land among the results when standard error is
// closed (a dup of standard output then takes descriptor 2), a working
// command that fails when standard input is closed too, and results that
// vanish silently when standard output is closed.
TEST(Cli, ClosedStandardDescriptors) {
  TempDir tmp;
  tmp.mkdir("d1");
  tmp.touch("d1/a.txt");
  const std::vector<std::string> env = {"DATA=@/d1"};
  const struct {
    std::vector<std::string> args;
    std::vector<int> closed;
    std::string out;
    std::string err;  // a piece of standard error; "" means it must be empty
    int status;
  } cases[] = {
      {{"-0", "file", "NOPE:x", "@/d1/a.txt"}, {2}, "@/d1/a.txt\0"s, "", 2},
      {{"file", "DATA:a.txt"}, {0, 2}, "@/d1/a.txt\n", "", 0},
      {{"file", "DATA:a.txt"}, {0}, "@/d1/a.txt\n", "", 0},
      {{"name", "DATA:a.txt"}, {1}, "", "osfile: standard output: Bad file descriptor\n", 2},
      {{"name", "DATA:a.txt"}, {0, 1}, "", "osfile: standard output: Bad file descriptor\n", 2},
  };
  for (const auto& c : cases) {
    expect_run(c.args, env, c.closed, {c.out, false, c.err, c.status}, tmp.path());
  }
}

// Catches a command that expands a specification twice, and so traces two
// calls, for one operand, or whose failure report expands it again.
TEST(Cli, OneTracedCallPerOperand) {
  TempDir tmp;
  tmp.mkdir("d1");
  tmp.touch("d1/f");
  const std::vector<std::string> env = {"DATA=" + tmp.path() + "/d1", "OSFILE_TRACE=1"};
  const struct {
    std::vector<std::string> args;
    const char* call;
  } cases[] = {
      {{"file", "DATA:f"}, "OSFILE_expand_quietly"},
      {{"file", "DATA:none"}, "OSFILE_expand_quietly"},
      {{"name", "NOPE:x"}, "OSFILE_expand_quietly"},
      {{"expand", "DATA:f"}, "OSFILE_expand_quietly"},
      {{"search", "DATA:*"}, "OSFILE_stream_find"},
      {{"search", "NOPE:*"}, "OSFILE_stream_find"},
  };
  for (const auto& c : cases) {
    osfile_test::Ran r = run_cli(c.args, env);
    size_t blocks = 0;
    for (size_t at = 0; (at = r.err.find("osfile: OSFILE_", at)) != std::string::npos; ++at) {
      ++blocks;
      EXPECT_EQ(r.err.compare(at + 8, strlen(c.call) + 1, c.call + " "s), 0) << r.err;
    }
    EXPECT_EQ(blocks, 1u) << c.args[0] << " " << c.args[1] << "\n" << r.err;
  }
}
