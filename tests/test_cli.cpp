// test_cli.cpp - the osfile command driven as a user would: one table of
// command lines with their environment, the exact standard output, a piece
// of standard error and the exit status. "@" stands for the fixture's root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "osfile_cli.h"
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
  ASSERT_EQ(symlink((tmp / "c1/alpha.txt").c_str(), (tmp / "c1/alias").c_str()), 0);
  const std::vector<std::string> base = {"DATA=@/d1 @/d2", "EMPTY=", "DOCS=@/c1 @/c2"};
  const std::vector<std::string> sorting = {"DATA=@/d1 @/d2", "TARQ_SORT_FILES="};
  const std::string try_help = "Try 'osfile --help' for more information.\n";
  std::string deep;  // a pattern too deep for glob: refused before it runs
  while (deep.size() < 5000) deep += "/*";
  // A name without a logical is its own path, however long.
  const std::string as_long_as_a_result(OSFILE_RESULT_SIZE, 'a');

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
       "osfile: NOPE:f: expansion failed: logical NOPE is not defined (tried NOPE and nope) "
       "(see: osfile explain 'NOPE:f')\n",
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
       "and nope) (see: osfile explain 'NOPE:x')\n",
       2,
       false},
      {{"file", "EMPTY:x"},
       base,
       "",
       "osfile: EMPTY:x: expansion failed: logical EMPTY has no directories (see: osfile "
       "explain 'EMPTY:x')\n",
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
       "osfile: DATA:*.none: nothing found (see: osfile explain 'DATA:*.none')\n",
       1,
       false},
      {{"search", "NOPE:*"},
       base,
       "",
       "osfile: NOPE:*: expansion failed: logical NOPE is not defined (tried NOPE and nope) "
       "(see: osfile explain 'NOPE:*')\n",
       2,
       false},
      {{"search", ""}, base, "", "osfile: search: empty specification\n" + try_help, 2, false},
      {{"name", "x", ""}, base, "", "osfile: name: empty specification\n" + try_help, 2, false},
      {{"file", ""}, base, "", "osfile: file: empty specification\n", 2, false},
      {{"expand", ""}, base, "", "osfile: expand: empty specification\n", 2, false},
      {{"explain", ""}, base, "", "osfile: explain: empty specification\n", 2, false},
      {{"glob", ""}, base, "", "osfile: glob: empty specification\n", 2, false},
      {{"glob", "--sort", "@/d2/*.dat"}, base, "@/d2/x.dat\n@/d2/y.dat\n", "", 0, false},
      // Two patterns: both match, their results one after the other, no
      // blank line between.
      {{"glob", "--sort", "@/d2/*.dat", "@/d2/x*"},
       base,
       "@/d2/x.dat\n@/d2/y.dat\n@/d2/x.dat\n",
       "",
       0,
       false},
      {{"glob", "DATA:*.dat"},
       base,
       "",
       "osfile: DATA:*.dat: nothing found (glob expands no logical; use: osfile search "
       "'DATA:*.dat')\n",
       1,
       false},
      {{"glob", "@/d2/*.none"}, base, "", "osfile: @/d2/*.none: nothing found\n", 1, false},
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
       "name: @/d1/none\nfile: none\n\nDATA:*.dat\n  DATA = \"@/d1 @/d2\"\n"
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
      // The second operand, and after a command there is none of.
      {{"complete", "--", "file", "DATA:x", "DO"}, base, "DOCS:\n", "", 0, false},
      {{"complete", "--", "frob", "DO"}, base, "", "", 0, false},
      // A link to a file is no directory.
      {{"complete", "--", "file", "DOCS:al"}, base, "DOCS:alias\nDOCS:alpha.txt\n", "", 0, false},
      {{"complete", "--", "name", "-"},
       base,
       "--help\n--null\n--verbose\n--version\n-0\n-h\n-v\n",
       "",
       0,
       false},
      {{"complete", "--", "help", "ex"}, base, "expand\nexplain\n", "", 0, false},
      {{"complete", "--", "file", "DOC"}, base, "DOCS:\n", "", 0, false},
      {{"complete", "--", "file", "DOCS:"},
       base,
       "DOCS:alias\nDOCS:alpha.txt\nDOCS:beta/\nDOCS:dangling\nDOCS:sub/\n",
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
       "osfile: " + deep + ": search failed (see: osfile explain '" + deep + "')\n",
       2,
       false},
      {{"glob", deep},
       base,
       "",
       "osfile: " + deep + ": search failed (OSFILE_glob: Pattern too long: 5000 characters)\n",
       2,
       false},
      // -v's expansion is the library's own, its cause a quiet one's.
      {{"expand", "-v", "DATA:x"}, base, "@/d1/x\n@/d2/x\n", "", 0, false},
      {{"expand", "-v", "NOPE:x"},
       base,
       "",
       "osfile: NOPE:x: expansion failed: logical NOPE is not defined (tried NOPE and nope) (see: "
       "osfile explain 'NOPE:x')\n",
       2,
       false},
      // A logical of one letter is still one.
      {{"glob", "G:*"},
       {"G=@/d1"},
       "",
       "osfile: G:*: nothing found (glob expands no logical; use: osfile search 'G:*')\n",
       1,
       false},
      // With -v the library's lines reach standard error as they are
      // written: before the trace block of their call.
      {{"-v", "file", "NOPE:x"},
       {"OSFILE_TRACE=1"},
       "",
       "ERROR: OSFILE_stretch_file: Logical translation failed for NOPE:x\nosfile: "
       "OSFILE_stretch_file [thread ",
       2,
       false},
      {{"name", "-h"}, {}, "usage: osfile name SPEC...\n", "", 0, true},
      {{"name", as_long_as_a_result.substr(1)},
       {},
       as_long_as_a_result.substr(1) + "\n",
       "",
       0,
       false},
      {{"name", as_long_as_a_result},
       {},
       "",
       "osfile: " + as_long_as_a_result +
           ": expansion failed: file specification too long for a path (4096 characters; at "
           "most 4095) (see: osfile explain '" +
           as_long_as_a_result + "')\n",
       2,
       false},
      {{"name", "-"}, {}, "-\n", "", 0, false},  // a lone '-' is an operand
      {{"help", "name", "file"}, {}, "", "osfile: help takes one command\n" + try_help, 2, false},
      {{"--version"}, {}, "osfile " OSFILE_VERSION_STRING "\n", "", 0, false},
      {{"--help"}, {}, "osfile search [--sort] [--no-read-ahead] SPEC...\n", "", 0, true},
      {{"help", "expand"}, {}, "usage: osfile expand [--check] SPEC...\n", "", 0, true},
      {{"name", "--", "-x"}, base, "-x\n", "", 0, false},
      {{}, {}, "", "osfile: no command given\n" + try_help, 2, false},
      {{"frob", "x"},
       {},
       "",
       "osfile: unknown command 'frob'; did you mean 'glob'?\n" + try_help,
       2,
       false},
      {{"serach", "x"},
       {},
       "",
       "osfile: unknown command 'serach'; did you mean 'search'?\n" + try_help,
       2,
       false},
      {{"complain", "x"}, {}, "", "osfile: unknown command 'complain'\n" + try_help, 2, false},
      // A name reaches the terminal escaped.
      {{"fr\x1b[2Job", "x"},
       {},
       "",
       "osfile: unknown command 'fr\\x1b[2Job'\n" + try_help,
       2,
       false},
      {{"complete", "--", "com"}, base, "", "", 0, false},  // the scripts' own: not offered
      {{"search", "--help"},
       {},
       "usage: osfile search [--sort] [--no-read-ahead] SPEC...\n",
       "",
       0,
       true},
      {{"-h", "explain"}, {}, "usage: osfile explain SPEC...\n", "", 0, true},
      {{"help", "help"}, {}, "usage: osfile help [COMMAND]\n", "", 0, true},
      {{"--help"}, {}, "  -h, --help ", "", 0, true},
      {{"frob", "--help"},
       {},
       "",
       "osfile: unknown command 'frob'; did you mean 'glob'?\n" + try_help,
       2,
       false},
      {{"name", "--frob", "x"}, {}, "", "osfile: unknown option '--frob'\n", 2, false},
      {{"name", "-x"}, {}, "", "osfile: unknown option '-x'\n", 2, false},
      {{"name"}, {}, "", "osfile: name: no specification given\n", 2, false},
      {{"help", "nosuch"}, {}, "", "osfile: unknown command 'nosuch'\n", 2, false},
      {{"name", "--check", "x"},
       {},
       "",
       "osfile: --check applies to expand and logicals only\n",
       2,
       false},
      {{"logicals", "--sort"},
       {},
       "",
       "osfile: --sort applies to search and glob only\n",
       2,
       false},
      {{"search", "--escaped", "x"},
       {},
       "",
       "osfile: --escaped applies to complete only\n",
       2,
       false},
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
      // Nothing can be seen, and nothing may land on the /dev/null that
      // takes descriptor 1 while descriptor 2 is filled.
      {{"name", "DATA:a.txt"}, {1, 2}, "", "", 2},
      {{"name", "DATA:a.txt"}, {0, 1, 2}, "", "", 2},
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
      {{"file", "DATA:f"}, "OSFILE_stretch_quietly"},
      {{"file", "DATA:none"}, "OSFILE_stretch_quietly"},
      {{"name", "NOPE:x"}, "OSFILE_stretch_quietly"},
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

namespace {

// A command line with exactly what it must write on both streams.
struct Exact {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// out without the lines that name a logical env does not set ("NAME:" or
// "NAME = ..."): a tool that runs the tests (valgrind) adds variables of
// its own, which may work as logicals.
std::string only_env_logicals(const std::string& out, const std::vector<std::string>& env) {
  std::string kept;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find_first_of(std::string("\n\0", 2), at);
    if (end == std::string::npos) end = out.size() - 1;
    const std::string line = out.substr(at, end - at);
    std::string name;
    const size_t equals = line.find(" = \"");
    if (equals != std::string::npos) {
      name = line.substr(0, equals);
    } else if (!line.empty() && line.back() == ':' && line.find(':') == line.size() - 1) {
      name = line.substr(0, line.size() - 1);
    }
    bool set = name.empty();
    for (const auto& var : env) set = set || var.compare(0, name.size() + 1, name + "=") == 0;
    if (set) kept += out.substr(at, end + 1 - at);
    at = end + 1;
  }
  return kept;
}

// Runs each case with env in dir (the command's working directory) and
// compares both streams whole; "@" stands for root.
void expect_exact(const std::vector<Exact>& cases, const std::vector<std::string>& env,
                  const std::string& root, const std::string& dir) {
  std::vector<std::string> e;
  for (const auto& var : env) e.push_back(at_root(var, root));
  for (const auto& c : cases) {
    std::vector<std::string> a;
    std::string line = "osfile";
    for (const auto& arg : c.args) {
      a.push_back(at_root(arg, root));
      line += " " + arg;
    }
    osfile_test::Ran r = osfile_test::run_program(OSFILE_CLI, a, e, {}, [&] {
      if (chdir(dir.c_str()) != 0) _exit(126);
    });
    EXPECT_EQ(only_env_logicals(r.out, e), at_root(c.out, root)) << line;
    EXPECT_EQ(r.err, at_root(c.err, root)) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
}

}  // namespace

// Catches completion that offers a variable that is no working logical
// (PATH, SHLVL, _, one without directories, one in a cycle, one whose
// directories are missing), an entry no specification can reach (a ':' in
// its name), options after "--", and a link to a directory without its "/".
TEST(Cli, CompletionOffersWhatWorks) {
  TempDir tmp;
  tmp.mkdir("c1/sub");
  tmp.mkdir("c2/beta");
  tmp.mkdir("work/dir");
  for (const char* f : {"c1/alpha.txt", "c1/a:b.txt", "c1/sub/x", "work/plain.txt",
                        "work/odd:name.txt", "work/-dash", "work/--check", "work/dir/b\\n\nx"}) {
    tmp.touch(f);
  }
  ASSERT_EQ(symlink((tmp / "c2/beta").c_str(), (tmp / "c1/linkdir").c_str()), 0);
  // (An entry without '=', one that begins with it, and a name held twice,
  // the first value the one that counts: execve allows each.)
  const std::vector<std::string> env = {"DOCS=@/c1 @/c2",     "NEST=DOCS:sub", "EMPTY=",
                                        "CYC1=CYC2:",         "CYC2=CYC1:",    "GONE=@/none",
                                        "NOEQUALS",           "=@/c1",         "DOCS=@/none",
                                        "PATH=/usr/bin:/bin", "SHLVL=1",       "_=/usr/bin/env"};
  const std::vector<Exact> cases = {
      {{"complete", "--", "file", ""}, "--check\n-dash\nDOCS:\nNEST:\ndir/\nplain.txt\n", "", 0},
      {{"complete", "--", "file", "DOCS:"},
       "DOCS:alpha.txt\nDOCS:beta/\nDOCS:linkdir/\nDOCS:sub/\n",
       "",
       0},
      {{"complete", "--", "file", "DOCS:a"}, "DOCS:alpha.txt\n", "", 0},
      {{"complete", "--", "file", "NEST:"}, "NEST:x\n", "", 0},
      {{"complete", "--", "file", "@/c1/a"}, "@/c1/alpha.txt\n", "", 0},
      {{"complete", "--", "glob", "@/c1/a"}, "@/c1/a:b.txt\n@/c1/alpha.txt\n", "", 0},
      {{"complete", "--", "file", "CYC1:"}, "", "", 0},
      {{"complete", "--", "file", "--"}, "--help\n--null\n--verbose\n--version\n", "", 0},
      {{"complete", "--", "file", "--", "-"}, "--check\n-dash\n", "", 0},
      {{"complete", "--", "--", "file", "--c"}, "--check\n", "", 0},
      {{"complete", "--", "expand", "--", "--c"}, "--check\n", "", 0},
      {{"complete", "--", "expand", "--c"}, "--check\n", "", 0},
      {{"complete", "--", "logicals", "D"}, "DOCS\n", "", 0},
      {{"complete", "--", "logicals", "--"},
       "--all\n--check\n--help\n--null\n--verbose\n--version\n",
       "",
       0},
      {{"complete", "--", "lo"}, "logicals\n", "", 0},
      {{"-0", "complete", "--", "file", "D"}, "DOCS:\0"s, "", 0},
      // A backslash and a newline, one line each way.
      {{"complete", "--", "file", "dir/"}, "dir/b\\n\nx\n", "", 0},
      {{"complete", "--escaped", "--", "file", "dir/"}, "dir/b\\\\n\\nx\n", "", 0},
      {{"-0", "complete", "--escaped", "--", "file", "dir/"}, "dir/b\\\\n\\nx\0"s, "", 0},
  };
  expect_exact(cases, env, tmp.path(), tmp / "work");
}

// Catches completion that keeps a directory open: 1,600 directories under
// a limit of 1,024 descriptors must all be read.
TEST(Cli, CompletionClosesEachDirectory) {
  TempDir tmp;
  // TOP = "L0: ... LD:", Li = "Ri:0 ... Ri:D", Ri = @/di, with i and j
  // one character of 40 each: every value within the 255 characters a
  // value may hold.
  const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  std::vector<std::string> env;
  std::string top;
  for (int i = 0; i < 40; ++i) {
    const std::string n(1, digits[i]);
    std::string value;
    for (int j = 0; j < 40; ++j) {
      const std::string d = "d" + n + "/" + digits[j];
      tmp.mkdir(d);
      tmp.touch(d + "/e" + std::to_string(i * 40 + j));
      value += (j > 0 ? " R" : "R") + n + ":" + digits[j];
    }
    env.push_back("R" + n + "=" + tmp / ("d" + n));
    env.push_back("L" + n + "=" + value);
    top += (i > 0 ? " L" : "L") + n + ":";
  }
  env.push_back("TOP=" + top);
  osfile_test::Ran r =
      osfile_test::run_program(OSFILE_CLI, {"complete", "--", "file", "TOP:e"}, env, {}, [] {
        struct rlimit limit = {1024, 1024};
        setrlimit(RLIMIT_NOFILE, &limit);
      });
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 1600u);
  EXPECT_NE(r.out.find("TOP:e0\n"), std::string::npos);
  EXPECT_NE(r.out.find("TOP:e1599\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// Catches a logical listed that does not work, a verdict that is not
// explain's cause, a value shown raw, a missing case-fallback note, and a
// wrong exit status.
TEST(Cli, LogicalsCommand) {
  TempDir tmp;
  tmp.mkdir("c1");
  tmp.mkdir("c2");
  tmp.mkdir("work");
  const std::string long_value(300, 'x');
  const std::vector<std::string> env = {"DOCS=@/c1 @/c2",     "HALF=@/c1 @/none", "EMPTY=",
                                        "CYC1=CYC2:",         "CYC2=CYC1:",       "GONE=@/none",
                                        "LONG=" + long_value, "ESC=@/c1\x1b[2J",  "lower=@/c2",
                                        "PATH=/usr/bin:/bin"};
  const std::string docs = "DOCS = \"@/c1 @/c2\"";
  const std::string half = "HALF = \"@/c1 @/none\"";
  const std::vector<Exact> cases = {
      {{"logicals"}, docs + "\n" + half + "\nlower = \"@/c2\"\n", "", 0},
      {{"logicals", "--check", "DOCS", "HALF", "LOWER"},
       docs + "\tok (2 of 2 directories exist)\n" + half +
           "\tok (1 of 2 directories exist; missing: @/none)\n" +
           "lower = \"@/c2\" (written LOWER)\tok (1 of 1 directories exist)\n",
       "",
       0},
      {{"logicals", "--check", "NOPE", "CYC1", "EMPTY", "GONE", "LONG", "ESC", "A:B"},
       "NOPE\tlogical NOPE is not defined (tried NOPE and nope)\n"
       "CYC1 = \"CYC2:\"\tlogical CYC1 refers back to itself (CYC1 -> CYC2 -> CYC1)\n"
       "EMPTY = \"\"\tlogical EMPTY has no directories\n"
       "GONE = \"@/none\"\tnone of its directories exists (0 of 1; missing: @/none)\n"
       "LONG = \"" +
           long_value +
           "\"\tvalue of LONG too long (300 characters; at most 255): split it into nested "
           "logicals\n"
           "ESC = \"@/c1\\x1b[2J\"\tnone of its directories exists (0 of 1; missing: "
           "@/c1\\x1b[2J)\n"
           "A:B\ta logical name holds no ':'\n",
       "",
       1},
      {{"logicals", "DOCS", "NOPE", "GONE"},
       docs + "\nGONE = \"@/none\"\n",
       "osfile: NOPE: logical NOPE is not defined (tried NOPE and nope)\n"
       "osfile: GONE: none of its directories exists (0 of 1; missing: @/none)\n",
       1},
      {{"logicals", "--check", "--sort"},
       "",
       "osfile: --sort applies to search and glob only\nTry 'osfile --help' for more "
       "information.\n",
       2},
  };
  expect_exact(cases, env, tmp.path(), tmp / "work");
}

// Catches a library line that shows without -v, one that does not show
// with it or comes after the command's own line, a second line per
// operand, a name that reaches the terminal raw, and a suggested command
// line that a quote in the name breaks.
TEST(Cli, OneLinePerFailedOperand) {
  TempDir tmp;
  tmp.mkdir("d1");
  tmp.mkdir("work");
  tmp.touch("d1/a.txt");
  const std::vector<std::string> env = {"DATA=@/d1", "EMPTY=", "CYC1=CYC1:b/a"};
  const std::string empty =
      "osfile: EMPTY:x: expansion failed: logical EMPTY has no directories (see: osfile explain "
      "'EMPTY:x')\n";
  const std::string nope =
      "osfile: NOPE:x: expansion failed: logical NOPE is not defined (tried NOPE and nope) (see: "
      "osfile explain 'NOPE:x')\n";
  const std::string empty_lines =
      "ERROR: OSFILE_expand_logicals broken out of infinite loop:\n"
      "  list=EMPTY:x\n";
  const std::string nope_line =
      "ERROR: OSFILE_expand_logical: Failed to translate variable NOPE in NOPE:x\n";
  const std::vector<Exact> cases = {
      {{"name", "EMPTY:x"}, "", empty, 2},
      {{"file", "EMPTY:x"}, "", empty, 2},
      {{"expand", "EMPTY:x"}, "", empty, 2},
      {{"-v", "name", "EMPTY:x"},
       "",
       empty_lines + "ERROR: OSFILE_stretch_name: Logical translation failed for EMPTY:x\n" + empty,
       2},
      {{"file", "--verbose", "NOPE:x", "DATA:a.txt"},
       "@/d1/a.txt\n",
       nope_line + "ERROR: OSFILE_stretch_file: Logical translation failed for NOPE:x\n" + nope,
       2},
      {{"name", "CYC1:x"},
       "",
       "osfile: CYC1:x: expansion failed: logical CYC1 refers back to itself (CYC1 -> CYC1) "
       "(see: osfile explain 'CYC1:x')\n",
       2},
      {{"search", "NOPE:*"},
       "",
       "osfile: NOPE:*: expansion failed: logical NOPE is not defined (tried NOPE and nope) "
       "(see: osfile explain 'NOPE:*')\n",
       2},
      {{"-v", "search", "NOPE:*"},
       "",
       "ERROR: OSFILE_expand_logical: Failed to translate variable NOPE in NOPE:*\n"
       "ERROR: OSFILE_find: Logical expansion failed\n"
       "osfile: NOPE:*: expansion failed: logical NOPE is not defined (tried NOPE and nope) "
       "(see: osfile explain 'NOPE:*')\n",
       2},
      {{"file", "DATA:it's"},
       "",
       "osfile: DATA:it's: nothing found (1 candidate tried; see: osfile explain "
       "'DATA:it'\\''s')\n",
       1},
      {{"name", "N\x1b]0;x\x07:y"},
       "",
       "osfile: N\\x1b]0;x\\x07:y: expansion failed: logical N\\x1b]0;x\\x07 is not defined "
       "(tried N\\x1b]0;x\\x07 and n\\x1b]0;x\\x07) (see: osfile explain "
       "$'N\\x1b]0;x\\x07:y')\n",
       2},
  };
  expect_exact(cases, env, tmp.path(), tmp / "work");
}

// Catches a version line that hides which library is loaded.
TEST(Cli, VersionNamesTheLoadedLibrary) {
  EXPECT_EQ(run_cli({"--version"}, {}).out, "osfile " OSFILE_VERSION_STRING "\n");
  // The sanitizers' runtime wants to come first; the preloaded library
  // does not link it.
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* parent = getenv("ASAN_OPTIONS")) asan += std::string(":") + parent;
  osfile_test::Ran r = run_cli({"--version"}, {"LD_PRELOAD=" VERSION_SHIM, asan});
  EXPECT_EQ(r.out, "osfile " OSFILE_VERSION_STRING " (library 9.9.9)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Catches results that fail to be written and still exit 0 or 1, whether
// the failure comes at the last flush or in the middle of the output.
TEST(Cli, FailedWriteOfResults) {
  TempDir tmp;
  tmp.mkdir("d1");
  tmp.touch("d1/a.txt");
  for (int i = 0; i < 3000; ++i) tmp.touch("d1/many" + std::to_string(i) + ".dat");
  const std::vector<std::string> env = {"DATA=" + tmp.path() + "/d1"};
  const auto to_full = [] {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
  };
  // The failure shows at the last flush, or, when the output happened to
  // end on a buffer's edge, only in the stream's error flag.
  const std::string full = "osfile: writing results: No space left on device\n";
  const std::string flagged = "osfile: writing results: a write failed\n";
  const struct {
    std::vector<std::string> args;
    std::string before;  // the operand's own line
  } cases[] = {
      {{"file", "DATA:a.txt", "DATA:none"},
       "osfile: DATA:none: nothing found (1 candidate tried; see: osfile explain 'DATA:none')\n"},
      {{"search", "DATA:many*", "DATA:none*"},
       "osfile: DATA:none*: nothing found (see: osfile explain 'DATA:none*')\n"},
  };
  for (const auto& c : cases) {
    osfile_test::Ran r = osfile_test::run_program(OSFILE_CLI, c.args, env, {}, to_full);
    EXPECT_TRUE(r.err == c.before + full || r.err == c.before + flagged) << c.args[0] << "\n"
                                                                         << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2) << c.args[0];
  }
}

// Catches a failure line that leaves a user guessing at the likeliest
// mistakes: a search list written as PATH is, a ':' in a file name, a
// path before a ':', a mistyped command or logical, glob given a logical;
// each run's whole standard error compared.
TEST(Cli, MessagesNameTheMistake) {
  TempDir tmp;
  tmp.mkdir("data/runs");
  tmp.mkdir("home/old");
  tmp.mkdir("work");
  tmp.mkdir("my data");
  const std::vector<std::string> env = {"DATA=@/data:@/home", "RUNS=DATA:runs DATA:old",
                                        "GOOD=@/data", "QUOTED='@/my data' @/home"};
  const std::vector<Exact> cases = {
      {{"file", "DATA:runs/42.dat"},
       "",
       "osfile: DATA:runs/42.dat: expansion failed: the value of DATA is a colon-separated list "
       "(\"@/data:@/home\"), not a search list: a logical's directories are separated by blanks "
       "(see: osfile explain 'DATA:runs/42.dat')\n",
       2},
      {{"name", "GOOD:a:b.dat"},
       "",
       "osfile: GOOD:a:b.dat: expansion failed: @/data/a cannot be a logical (it holds '/'), but "
       "the text before a ':' is read as one: a file or directory whose name holds ':' cannot be "
       "named here (see: osfile explain 'GOOD:a:b.dat')\n",
       2},
      {{"name", "~/data:x"},
       "",
       "osfile: ~/data:x: expansion failed: ~/data cannot be a logical (it begins with '~'), but "
       "the text before a ':' is read as one: a file or directory whose name holds ':' cannot be "
       "named here (see: osfile explain '~/data:x')\n",
       2},
      {{"file", "QUOTED:f"},
       "",
       "osfile: QUOTED:f: nothing found (3 candidates tried; see: osfile explain 'QUOTED:f')\n",
       1},
      {{"file", "GODO:x"},
       "",
       "osfile: GODO:x: expansion failed: logical GODO is not defined (tried GODO and godo); did "
       "you mean GOOD? (see: osfile explain 'GODO:x')\n",
       2},
      {{"file", "good:x"},
       "",
       "osfile: good:x: nothing found (1 candidate tried; see: osfile "
       "explain 'good:x')\n",
       1},
      {{"serach", "GOOD:*"},
       "",
       "osfile: unknown command 'serach'; did you mean 'search'?\nTry 'osfile --help' for more "
       "information.\n",
       2},
      {{"glob", "GOOD:*"},
       "",
       "osfile: GOOD:*: nothing found (glob expands no logical; use: osfile search 'GOOD:*')\n",
       1},
  };
  expect_exact(cases, env, tmp.path(), tmp / "work");
}

// Catches a suggestion that is not the nearest name within two edits (a
// letter changed, added or dropped, two neighbours swapped) or differing
// only in case: mistyped logicals among defined ones, each a directory.
TEST(Cli, DidYouMeanTheNearestLogical) {
  TempDir tmp;
  struct Case {
    std::string typed;
    std::vector<std::string> names;
    std::string meant;  // "" for no suggestion
  };
  const std::vector<Case> cases = {
      {"DOTA", {"DATA"}, "DATA"},                      // changed
      {"DATAX", {"DATA"}, "DATA"},                     // added
      {"DAT", {"DATA"}, "DATA"},                       // dropped
      {"ADTA", {"DATA"}, "DATA"},                      // the first two swapped
      {"DAAT", {"DATA"}, "DATA"},                      // the last two swapped
      {"ADTX", {"DATA"}, "DATA"},                      // swapped and changed
      {"DAATAX", {"DATA"}, "DATA"},                    // two added
      {"DT", {"DATA"}, "DATA"},                        // two dropped
      {"DXTXX", {"DATA"}, ""},                         // three edits
      {"ADTXX", {"DATA"}, ""},                         // swapped, changed, added
      {"QQQQ", {"AB"}, ""},                            // longer by two, all changed
      {"AB", {"QQQQ"}, ""},                            // shorter by two, all changed
      {"D", {"DATAXYZ"}, ""},                          // six added
      {"DATA", {"DAT", "Data"}, "Data"},               // case alone is nearest of all
      {"DATA", {"DAT", "DATE"}, "DAT"},                // of two as near, the first
      {"DATABASE", {"DATA", "DATABSAE"}, "DATABSAE"},  // the nearer, whatever its place
  };
  for (const Case& c : cases) {
    std::string lower = c.typed;
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    std::vector<std::string> env;
    for (const std::string& name : c.names) env.push_back(name + "=" + tmp.path());
    const osfile_test::Ran r = run_cli({"name", c.typed + ":x"}, env);
    const std::string want = "logical " + c.typed + " is not defined (tried " + c.typed + " and " +
                             lower + ")" +
                             (c.meant.empty() ? "" : "; did you mean " + c.meant + "?") + " (see:";
    EXPECT_NE(r.err.find(want), std::string::npos) << c.typed << "\n" << r.err;
    EXPECT_EQ(r.status, 2) << c.typed;
  }
}

// Catches a suggested command line that, pasted into a shell, explains
// another specification, or writes a control byte to the terminal: run
// through bash and zsh, it gives back the specification byte for byte.
TEST(Cli, TheSuggestedLineExplainsTheSameSpecification) {
  TempDir tmp;
  tmp.mkdir("d");
  // (With a byte the terminal may not see, a quote or a backslash is
  // written escaped next to it: each after a \xHH, after a backslash, and
  // with an x between.)
  const std::vector<std::string> specs = {
      "D:a\\b",       "D:tab\there",  "D:new\nline", "D:c1\xc2\x85x", "D:bad\xff\xfe",
      "D:it's \"q\"", "D:$(touch M)", "D:a\\x41",    "D:\x1b[2J",     "D:\xe2\x80\x8bzw",
      "D:it's\x01",   "D:\x01'",      "D:\x01\\'x",  "D:\x01\\x'",
  };
  for (const std::string& spec : specs) {
    osfile_test::Ran r = run_cli({"file", spec}, {"D=" + tmp / "d"});
    const size_t at = r.err.find("see: osfile explain ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string quoted = r.err.substr(at + 20, r.err.rfind(")\n") - at - 20);
    for (const unsigned char c : quoted) {
      EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "a control byte on the terminal: " << quoted;
    }
    for (const char* shell : {"/bin/bash", "/usr/bin/zsh"}) {
      if (access(shell, X_OK) != 0) continue;
      osfile_test::Ran back = osfile_test::run_program(
          shell, {"-c", "printf %s " + quoted}, {"PATH=/usr/bin:/bin", "HOME=" + tmp.path()});
      EXPECT_EQ(back.out, spec) << shell << " " << quoted;
    }
  }
}

// Catches a check that hides which directories are missing, and an
// --all that leaves out the broken logicals or lists what is no search
// list.
TEST(Cli, LogicalsFindTheBrokenOnes) {
  TempDir tmp;
  tmp.mkdir("a");
  tmp.mkdir("work");
  tmp.touch("f");
  // TWIN has DATA's value: checked once, each line with its own name.
  // (With an entry without '=', one that begins with it, and a name held
  // twice: execve allows each.)
  // Search lists: one ending in a reference, one quoted with a blank
  // before its quote, one of a reference by a one-letter name, and "~";
  // none: blanks alone.
  const std::vector<std::string> env = {
      "DATA=@/a @/dtaa", "GONE=@/x @/f", "RUNS=DATA:r", "LANG=C.UTF-8", "NUM=42",
      "TWIN=@/a @/dtaa", "NOEQUALS",     "=@/a",        "DATA=@/x",     "TAIL=@/a DATA:",
      "SPACED='@/a '",   "BLANKS=   ",   "V1=D:x",      "HOMEISH=~",    "REL=@/a q"};
  const std::vector<Exact> cases = {
      {{"logicals", "--check", "DATA"},
       "DATA = \"@/a @/dtaa\"\tok (1 of 2 directories exist; missing: @/dtaa)\n",
       "",
       0},
      {{"logicals", "--all"},
       "DATA = \"@/a @/dtaa\"\tok (1 of 2 directories exist; missing: @/dtaa)\n"
       "GONE = \"@/x @/f\"\tnone of its directories exists (0 of 2; missing: @/x; a file, not a "
       "directory: @/f)\n"
       "HOMEISH = \"~\"\tnone of its directories exists (0 of 1; missing: ~)\n"
       "RUNS = \"DATA:r\"\tnone of its directories exists (0 of 2; missing: @/a/r, @/dtaa/r)\n"
       "SPACED = \"'@/a '\"\tok (1 of 1 directories exist)\n"
       "TAIL = \"@/a DATA:\"\tok (2 of 3 directories exist; missing: @/dtaa/)\n"
       "TWIN = \"@/a @/dtaa\"\tok (1 of 2 directories exist; missing: @/dtaa)\n"
       "V1 = \"D:x\"\tlogical D is not defined (tried D and d)\n",
       "",
       0},
      {{"logicals"},
       "DATA = \"@/a @/dtaa\"\nREL = \"@/a q\"\nSPACED = \"'@/a '\"\nTAIL = \"@/a "
       "DATA:\"\nTWIN = \"@/a @/dtaa\"\n",
       "",
       0},
      // Named, a broken one fails, --all or not.
      {{"logicals", "--all", "GONE"},
       "GONE = \"@/x @/f\"\tnone of its directories exists (0 of 2; missing: @/x; a file, not a "
       "directory: @/f)\n",
       "",
       1},
      // A relative directory is named as the value has it.
      {{"logicals", "--check", "REL"},
       "REL = \"@/a q\"\tok (1 of 2 directories exist; missing: q)\n",
       "",
       0},
  };
  expect_exact(cases, env, tmp.path(), tmp / "work");
}

// Catches completion that offers a name whose expansion then fails as too
// long, or leaves out one that fits: entries on both sides of the limit,
// each offer checked with the command itself.
TEST(Cli, CompletionOffersOnlyWhatExpands) {
  TempDir tmp;
  std::string dir = tmp.path();
  while (dir.size() < 190) dir += "/d";
  tmp.mkdir(dir.substr(tmp.path().size() + 1));
  // "A:" + entry expands to dir + "/" + entry: at most 255 characters.
  const size_t room = static_cast<size_t>(OSFILE_TEXT_MAX) - dir.size() - 1;
  std::vector<std::string> fit, too_long;
  for (size_t n = room - 2; n <= room + 2; ++n) {
    const std::string name = "f" + std::string(n - 1, 'x');
    tmp.touch(dir.substr(tmp.path().size() + 1) + "/" + name);
    (n <= room ? fit : too_long).push_back("A:" + name);
  }
  const std::vector<std::string> env = {"A=" + dir};
  osfile_test::Ran r = run_cli({"complete", "--", "name", "A:f"}, env);
  std::string want;
  for (const auto& f : fit) want += f + "\n";
  EXPECT_EQ(r.out, want);
  for (const auto& f : fit) EXPECT_EQ(run_cli({"name", f}, env).status, 0) << f;
  for (const auto& f : too_long) EXPECT_EQ(run_cli({"name", f}, env).status, 2) << f;
  // When none fits, none is offered.
  EXPECT_EQ(run_cli({"complete", "--", "name", "A:f" + std::string(room, 'x')}, env).out, "");
  // A directory whose name fits is offered, with its '/', though the '/'
  // makes the text one over: it is the offer's mark, and A:entry expands.
  const std::string at_room = "g" + std::string(room - 1, 'y');
  tmp.mkdir(dir.substr(tmp.path().size() + 1) + "/" + at_room);
  EXPECT_EQ(run_cli({"complete", "--", "name", "A:g"}, env).out, "A:" + at_room + "/\n");
  EXPECT_EQ(run_cli({"name", "A:" + at_room}, env).status, 0);
  // A logical's name as long as a name may be is offered; one longer, not.
  // (In the test's directory, where no file name begins with N.)
  const std::string longest(static_cast<size_t>(OSFILE_NAME_MAX), 'N');
  r = osfile_test::run_program(OSFILE_CLI, {"complete", "--", "name", "N"},
                               {longest + "=" + dir, longest + "N=" + dir}, {},
                               [&] { (void)!chdir(dir.c_str()); });
  EXPECT_EQ(r.out, longest + ":\n");
}

// Catches a command that searches on whatever stack the user's limit gave
// it: the deepest pattern a search accepts, under a 256 KiB stack limit.
TEST(Cli, SearchesWhateverTheStackLimit) {
  TempDir tmp;
  std::string deep = tmp / "stk";
  for (int i = 0; i < OSFILE_PATTERN_LEVELS; ++i) deep += "/*";
  osfile_test::Ran r = osfile_test::run_program(OSFILE_CLI, {"search", deep}, {}, {}, [] {
    struct rlimit small = {rlim_t{256} * 1024, rlim_t{256} * 1024};
    if (setrlimit(RLIMIT_STACK, &small) != 0) _exit(126);
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "osfile: " + deep + ": nothing found (see: osfile explain '" + deep + "')\n");
}

// Catches a command that does nothing when it cannot make the thread with
// the stack a search needs: under an address-space limit that holds the
// process but not that stack, it runs on its main thread. (A sanitizer's
// runtime needs far more address space, and valgrind its own: both left
// out.)
TEST(Cli, RunsWhereNoThreadCanBeMade) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime cannot start under the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's runtime cannot start under the limit";
#endif
#endif
  TempDir tmp;
  osfile_test::Ran r =
      osfile_test::run_program(OSFILE_CLI, {"name", "D:x"}, {"D=" + tmp.path()}, {}, [] {
        const struct rlimit small = {OSFILE_SEARCH_STACK, OSFILE_SEARCH_STACK};
        if (setrlimit(RLIMIT_AS, &small) != 0) _exit(126);
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tmp / "x" + "\n");
  EXPECT_EQ(r.err, "");
}

// Catches a Tab whose cost grows with the environment without bound, and a
// logical read as an option: past the bound the variables are left out and
// counted, and one whose name begins with '-' comes after "--" alone.
TEST(Cli, CompletionChecksWithinABound) {
  TempDir tmp;
  tmp.mkdir("c1");
  using osfile_cli::kMostLogicalsChecked;
  // The bound passed by one variable, and by many.
  for (const size_t extra : {size_t{1}, size_t{44}}) {
    std::vector<std::string> env = {"-LOG=" + tmp / "c1"};
    for (size_t i = 0; i < kMostLogicalsChecked + extra; ++i) {
      char name[32];
      snprintf(name, sizeof name, "QV%03zu", i);
      // Each of another value: each is judged on its own.
      env.push_back(std::string(name) + "=" + tmp / "c1" + " " +
                    tmp / ("none" + std::to_string(i)));
    }
    std::string want;
    for (size_t i = 0; i < kMostLogicalsChecked; ++i) {
      char name[32];
      snprintf(name, sizeof name, "QV%03zu:", i);
      want += std::string(name) + "\n";
    }
    const std::string said = "osfile: complete: " + std::to_string(extra) +
                             " variables left unchecked (at most " +
                             std::to_string(kMostLogicalsChecked) + " a Tab)\n";
    // (A prefix no tool sets: valgrind adds VALGRIND_LAUNCHER to a child's.)
    osfile_test::Ran r = run_cli({"-v", "complete", "--", "file", "QV"}, env);
    EXPECT_EQ(r.out, want) << extra;
    EXPECT_EQ(r.err, said) << extra;
    // Said only with -v.
    r = run_cli({"complete", "--", "file", "QV"}, env);
    EXPECT_EQ(r.out, want) << extra;
    EXPECT_EQ(r.err, "") << extra;
    EXPECT_EQ(run_cli({"complete", "--", "file", "-L"}, env).out, "");
    EXPECT_EQ(run_cli({"complete", "--", "file", "--", "-L"}, env).out, "-LOG:\n");
    // For a word that is empty too. (Not compared whole: a tool running
    // the command may add variables of its own, as valgrind does.)
    EXPECT_EQ(run_cli({"complete", "--", "logicals", ""}, env).out.find("-LOG\n"),
              std::string::npos);
    EXPECT_NE(run_cli({"complete", "--", "logicals", "--", ""}, env).out.find("-LOG\n"),
              std::string::npos);
  }
}

// Catches a command or an option that the help or the man page leaves out:
// every one, from the command's own table as complete offers it (which is
// all that the shells' completion scripts offer).
TEST(Cli, HelpAndManPageKnowEveryCommandAndOption) {
  std::ifstream in(OSFILE_MAN_PAGE);
  std::stringstream text;
  text << in.rdbuf();
  std::string man;  // with roff's "\-" as the "-" it prints
  for (size_t i = 0; i < text.str().size(); ++i) {
    if (text.str().compare(i, 2, "\\-") == 0) ++i;
    man += text.str()[i];
  }
  const size_t options_at = man.find(".SH OPTIONS");
  ASSERT_NE(options_at, std::string::npos);
  const std::string man_options =
      man.substr(options_at, man.find(".SH", options_at + 1) - options_at);
  // word in text, standing alone: no letter, digit or '-' on either side.
  const auto has_word = [](const std::string& text, const std::string& word) {
    const auto part = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const size_t end = at + word.size();
      if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
    }
    return false;
  };
  const std::string help = run_cli({"--help"}, {}).out;
  const auto words = [](const std::string& lines) {
    std::vector<std::string> out;
    std::istringstream s(lines);
    for (std::string w; std::getline(s, w);) out.push_back(w);
    return out;
  };
  std::vector<std::string> commands = words(run_cli({"complete", "--", ""}, {}).out);
  ASSERT_GE(commands.size(), 8u);
  commands.emplace_back("complete");  // the scripts' own, not offered
  for (const auto& command : commands) {
    EXPECT_NE(help.find("osfile " + command), std::string::npos) << command;
    // (In the synopsis, and described; help with the options.)
    EXPECT_TRUE(man.find("\n.B " + command + "\n") != std::string::npos ||
                man.find("\n.B osfile " + command + "\n") != std::string::npos)
        << command;
    const std::vector<std::string> options =
        words(run_cli({"complete", "--", command, "-"}, {}).out);
    EXPECT_FALSE(options.empty()) << command;
    for (const auto& option : options) {
      EXPECT_TRUE(has_word(help, option)) << command << " " << option;
      EXPECT_TRUE(has_word(man_options, option)) << command << " " << option;
    }
  }
}

namespace {

// Runs the command with its standard output on a pseudo-terminal (raw:
// bytes as written), standard error on a pipe; what the terminal got.
std::string on_a_terminal(const std::vector<std::string>& args, const std::string& env) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no pty";
  struct termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDOUT_FILENO);
    close(master);
    close(slave);
    std::vector<char*> argv = {const_cast<char*>(OSFILE_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    putenv(const_cast<char*>(env.c_str()));
    execv(OSFILE_CLI, argv.data());
    _exit(127);
  }
  close(slave);
  std::string got;
  char buf[4096];
  ssize_t n;
  // The read ends with EIO once the child's side is closed.
  while ((n = read(master, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(master);
  waitpid(pid, nullptr, 0);
  return got;
}

}  // namespace

// Catches a name that recolours or rewrites the user's terminal: on a
// terminal, a name holding a control or an invisible character is written
// escaped as explain escapes it, by every command that prints names; the
// same name through a pipe, and with -0 anywhere, stays byte for byte.
TEST(Cli, NamesReachATerminalEscaped) {
  osfile_test::TempDir tmp;
  const std::string red = "a\x1b[31mred", plain = "plain\\name";
  tmp.touch(red);
  tmp.touch(plain);
  const std::string& dir = tmp.path();
  const std::string env = "T=" + dir;
  const std::string shown_red = dir + "/a\\x1b[31mred", raw_red = dir + "/" + red;
  const struct {
    std::vector<std::string> args;
    std::string terminal;  // what a terminal gets
    std::string pipe;      // and a pipe
  } cases[] = {
      {{"name", "T:" + red}, shown_red + "\n", raw_red + "\n"},
      {{"file", "T:" + red}, shown_red + "\n", raw_red + "\n"},
      {{"expand", "T:" + red}, shown_red + "\n", raw_red + "\n"},
      {{"expand", "--check", "T:" + red}, shown_red + "\tfile\n", raw_red + "\tfile\n"},
      {{"search", "T:a*"}, shown_red + "\n", raw_red + "\n"},
      {{"glob", dir + "/a*"}, shown_red + "\n", raw_red + "\n"},
      // A name with nothing a terminal takes for a command stays as it is.
      {{"search", "T:p*"}, dir + "/" + plain + "\n", dir + "/" + plain + "\n"},
      {{"-0", "search", "T:a*"}, raw_red + std::string(1, '\0'), raw_red + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on_a_terminal(c.args, env), c.terminal) << c.args[0] << " " << c.args.back();
    const osfile_test::Ran r = osfile_test::run_program(OSFILE_CLI, c.args, {env});
    EXPECT_EQ(r.out, c.pipe) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Catches a command line that getopt_long takes and the command refuses,
// or the reverse: short options bundled, long ones abbreviated where only
// one begins so, an ambiguous abbreviation refused with the candidates,
// and nothing read as an option after "--".
TEST(Cli, OptionsAsGetoptTakesThem) {
  TempDir tmp;
  tmp.touch("b.dat");
  tmp.touch("a.dat");
  const std::string& d = tmp.path();
  const std::string sorted = d + "/a.dat\n" + d + "/b.dat\n";
  const std::string try_help = "Try 'osfile --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"-0v", "name", "/x"}, std::string("/x") + '\0', "", 0},
      {{"-v0", "name", "/x"}, std::string("/x") + '\0', "", 0},
      {{"glob", "--so", d + "/*.dat"}, sorted, "", 0},
      {{"glob", "--sor", d + "/*.dat"}, sorted, "", 0},
      {{"--nu", "name", "/x"}, std::string("/x") + '\0', "", 0},
      {{"--n", "name", "/x"},
       "",
       "osfile: option '--n' is ambiguous; possibilities: '--null' '--no-read-ahead'\n" + try_help,
       2},
      {{"--ver"},
       "",
       "osfile: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n" + try_help,
       2},
      {{"--versi"}, "osfile " OSFILE_VERSION_STRING "\n", "", 0},
      {{"-0x", "name", "/x"}, "", "osfile: unknown option '-x'\n" + try_help, 2},
      {{"name", "--", "-0v"}, "-0v\n", "", 0},
      {{"name", "--", "--so"}, "--so\n", "", 0},
  };
  for (const auto& c : cases) {
    const osfile_test::Ran r = run_cli(c.args, {});
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
}
