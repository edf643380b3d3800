// test_trace.cpp - why a name resolves: OSFILE_explain's tree and closing
// lines, the cause of each failure, the OSFILE_TRACE trace on standard
// error, and the state words of OSFILE_path_state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "osfile_public.h"
#include "osfile_trace.h"

using osfile_test::CaptureStderr;
using osfile_test::CaptureStdout;
using osfile_test::EnvGuard;
using osfile_test::TempDir;

namespace {

struct Explained {
  int status;
  std::string text;
};

// OSFILE_explain into a stream of its own; standard output must stay empty
// and OSFILE_errno as it was.
Explained explain(const std::string& spec) {
  FILE* stream = tmpfile();
  OSFILE_errno = 5;
  CaptureStdout out;
  const int status = OSFILE_explain(spec.c_str(), stream);
  EXPECT_EQ(out.text(), "") << spec;
  EXPECT_EQ(OSFILE_errno, 5) << spec;
  return {status, osfile_test::read_stream(stream)};
}

std::string last_line(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

class Trace : public osfile_test::TwoDirs {
 protected:
  void SetUp() override {
    TwoDirs::SetUp();
    env_.unset("OSFILE_TRACE");
    env_.set("RUNS", "DATA:runs DATA:old");
    for (const char* d : {"d1/runs", "d2/runs", "d1/old", "d2/old"}) tmp_.mkdir(d);
    touch({"d2/runs/42.dat", "d2/old/1.dat", "d2/old/2.dat"});
  }
};

}  // namespace

// Catches a tree that loses a level, a directory or its order, a state
// word on the wrong candidate, or wrong closing lines.
TEST_F(Trace, NestedTreeWithStatesAndResult) {
  Explained e = explain("RUNS:42.dat");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.text,
            "RUNS:42.dat\n"
            "  RUNS = \"DATA:runs DATA:old\"\n"
            "    DATA:runs/42.dat\n"
            "      DATA = \"" +
                d1_ + " " + d2_ +
                "\"\n"
                "        " +
                d1_ +
                "/runs/42.dat\tmissing\n"
                "        " +
                d2_ +
                "/runs/42.dat\tfile\n"
                "    DATA:old/42.dat\n"
                "      DATA = \"" +
                d1_ + " " + d2_ +
                "\"\n"
                "        " +
                d1_ +
                "/old/42.dat\tmissing\n"
                "        " +
                d2_ +
                "/old/42.dat\tmissing\n"
                "name: " +
                d1_ +
                "/runs/42.dat\n"
                "file: " +
                d2_ + "/runs/42.dat\n");

  e = explain("RUNS:none");
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(last_line(e.text), "file: none");

  // A plain path is its own only candidate.
  e = explain(d2_);
  EXPECT_EQ(e.text, d2_ + "\tdirectory\nname: " + d2_ + "\nfile: " + d2_ + "\n");
}

// Catches a search whose matches are not counted per candidate, or summed
// wrongly.
TEST_F(Trace, SearchCountsMatchesPerCandidate) {
  Explained e = explain("RUNS:*.dat");
  EXPECT_EQ(e.status, 0);
  EXPECT_NE(e.text.find("        " + d2_ + "/old/*.dat\tmissing\t2 matches\n"), std::string::npos)
      << e.text;
  EXPECT_NE(e.text.find("        " + d1_ + "/runs/*.dat\tmissing\t0 matches\n"), std::string::npos);
  EXPECT_NE(e.text.find("        " + d2_ + "/runs/*.dat\tmissing\t1 match\n"), std::string::npos);
  EXPECT_EQ(last_line(e.text), "matches: 3");
  EXPECT_EQ(explain("RUNS:*.none").status, 1);
}

// Catches a case fallback that hides which name was written and which was
// found, and control characters that break a line.
TEST_F(Trace, CaseFallbackAndEscapes) {
  env_.set("LOW", d1_);
  env_.unset("low");
  Explained e = explain("low:x");
  EXPECT_NE(e.text.find("  LOW = \"" + d1_ + "\" (written low)\n"), std::string::npos) << e.text;
  env_.set("CTL", "/a\tb /c\nd");
  e = explain("CTL:x\x01");
  EXPECT_NE(e.text.find("  CTL = \"/a\\x09b /c\\x0ad\"\n"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("    /a/x\\x01\tmissing\n"), std::string::npos) << e.text;
}

// Catches a failure reported without its cause, or with the wrong one,
// for each way expansion stops.
TEST_F(Trace, EachFailureHasItsCause) {
  const std::string n79(79, 'N');
  std::string pass_limit = "z//////////:" + std::string(100, ':') + "end";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::string spec;
    std::string error;
  } cases[] = {
      {"undefined", {}, "NOPE:x", "error: logical NOPE is not defined (tried NOPE and nope)"},
      {"a dot inside a name", {}, "a.b:x", "error: logical a.b is not defined (tried a.b and A.B)"},
      {"a path for a name",
       {},
       ".b:x",
       "error: .b cannot be a logical (it begins with '.'), but the text before a ':' is read as "
       "one: a file or directory whose name holds ':' cannot be named here"},
      // Named for what it is, with no value to rewrite it to: PATH's own
      // is such a list.
      {"a list written as PATH is",
       {{"L", "./a:~/b:./c:d:/"}},
       "L:x",
       "error: the value of L is a colon-separated list (\"./a:~/b:./c:d:/\"), not a search "
       "list: a logical's directories are separated by blanks"},
      {"a list that begins with ':'",
       {{"L", ":/z ./a:/c"}},
       "L:x",
       "error: the value of L is a colon-separated list (\":/z ./a:/c\"), not a search list: a "
       "logical's directories are separated by blanks"},
      {"PATH itself",
       {{"PATH", "/usr/bin:/bin"}},
       "PATH:x",
       "error: the value of PATH is a colon-separated list (\"/usr/bin:/bin\"), not a search "
       "list: a logical's directories are separated by blanks"},
      {"empty name", {}, ":x", "error: empty logical name before ':' in :x"},
      {"no directories", {{"EMPTY", "' '"}}, "EMPTY:x", "error: logical EMPTY has no directories"},
      {"cycle",
       {{"A", "B:"}, {"B", "A:"}},
       "A:x",
       "error: logical A refers back to itself (A -> B -> A)"},
      {"cycle of one",
       {{"C1", "C1:"}},
       "C1:x",
       "error: logical C1 refers back to itself (C1 -> C1)"},
      {"shrinking cycle at the pass limit",
       {{"z//////////", "P1:"},
        {"P1", "P2:"},
        {"P2", "P3:"},
        {"P3", "P4:"},
        {"P4", "P5:"},
        {"P5", "P6:"},
        {"P6", "P7:"},
        {"P7", "P8:"},
        {"P8", "P9:"},
        {"P9", "z"}},
       pass_limit,
       "error: logical z////////// refers back to itself (z////////// -> P1 -> P2 -> P3 -> P4 -> "
       "P5 -> P6 -> P7 -> P8 -> P9 -> z//////////)"},
      // Seven logicals: 1000 passes are 142 rounds and six steps, so the
      // cycle is named from the seventh name on.
      {"seven-long cycle at the pass limit",
       {{"z///////", "P1:"},
        {"P1", "P2:"},
        {"P2", "P3:"},
        {"P3", "P4:"},
        {"P4", "P5:"},
        {"P5", "P6:"},
        {"P6", "z"}},
       "z///////:" + std::string(200, ':') + "end",
       "error: logical P6 refers back to itself (P6 -> z/////// -> P1 -> P2 -> P3 -> P4 -> P5 -> "
       "P6)"},
      {"name",
       {{n79, "/n"}},
       n79 + ":x",
       "error: logical name too long (79 characters; at most 78)"},
      {"value",
       {{"PYINC", std::string(307, 'v')}},
       "PYINC:x",
       "error: value of PYINC too long (307 characters; at most 255): split it into nested "
       "logicals"},
      {"directory",
       {{"D", std::string(255, 'd')}},
       "D:x",
       "error: a directory of D too long (255 characters; at most 254)"},
      {"text",
       {{"S", "/s"}},
       "S:" + std::string(254, 't'),
       "error: text too long to expand (256 characters; at most 255)"},
      {"result",
       {{"R", std::string(200, 'r')}},
       "R:" + std::string(60, 'x'),
       "error: a directory of R gives a text too long (261 characters; at most 255)"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.unset("NOPE");
    env.unset("nope");
    for (const auto& kv : c.env) env.set(kv.first, kv.second);
    Explained e = explain(c.spec);
    EXPECT_EQ(e.status, 2) << c.what;
    EXPECT_EQ(last_line(e.text), c.error) << c.what;
    char cause[256];
    EXPECT_EQ(OSFILE_explain_failure(c.spec.c_str(), cause, sizeof cause), 1) << c.what;
    EXPECT_EQ("error: " + std::string(cause), c.error) << c.what;
  }

  // The cap: 64 x 64 x 17 candidates.
  std::string a, b, letters;
  for (int i = 0; i < 64; ++i) a += (i ? " " : "") + std::string("B:0");
  for (int i = 0; i < 64; ++i) b += (i ? " " : "") + std::string("C:0");
  for (int i = 0; i < 17; ++i)
    letters += (i ? " " : "") + std::string(1, static_cast<char>('a' + i));
  EnvGuard env{{"A", a}, {"B", b}, {"C", letters}};
  char cause[256];
  EXPECT_EQ(OSFILE_explain_failure("A:x", cause, sizeof cause), 1);
  // The count is the list's length had C's sixteen more been inserted. In
  // the first pass each B node adds 63 C nodes, and each C node 16 more:
  // 64 + 61 x (63 + 63 x 16) = 65395, the 62nd B node makes it 65458, and
  // the fifth of its C nodes would take 65522 to 65538.
  EXPECT_STREQ(cause, "logical C would make 65538 candidates (at most 65536)");
  // A cause cut to the caller's buffer, never past it.
  char small[8];
  memset(small, 'J', sizeof small);
  EXPECT_EQ(OSFILE_explain_failure("A:x", small, 5), 1);
  EXPECT_STREQ(small, "logi");
  EXPECT_EQ(small[5], 'J');
  EXPECT_EQ(OSFILE_explain_failure("DATA:x", cause, sizeof cause), 0);
  EXPECT_STREQ(cause, "");
}

// Catches a trace that reaches standard output, lines without the prefix,
// a traced call that is not traced, or one traced twice. The switch is
// read once per process, so the calls run in a program started with it.
TEST_F(Trace, EnvironmentSwitchWritesToStandardError) {
  const std::vector<std::string> env = {"DATA=" + d1_ + " " + d2_, "RUNS=DATA:runs DATA:old"};
  const std::vector<std::string> args = {"calls", "RUNS:42.dat", "RUNS:*.dat"};
  osfile_test::Ran plain = osfile_test::run_program(TRACE_PROBE, args, env);
  std::vector<std::string> traced_env = env;
  traced_env.emplace_back("OSFILE_TRACE=1");
  osfile_test::Ran traced = osfile_test::run_program(TRACE_PROBE, args, traced_env);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(traced.out, plain.out);
  EXPECT_NE(plain.out.find("3 matches\n"), std::string::npos) << plain.out;

  const std::string& err = traced.err;
  std::vector<std::string> calls;
  for (size_t at = 0; at < err.size();) {
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    EXPECT_EQ(line.rfind("osfile: ", 0), 0u) << line;
    if (line.rfind("osfile: OSFILE_", 0) == 0)
      calls.push_back(line.substr(8, line.find(' ', 8) - 8));
    at = end + 1;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"OSFILE_stretch_name", "OSFILE_stretch_file",
                                             "OSFILE_stretch_fopen", "OSFILE_expand_logicals",
                                             "OSFILE_find"}));
  for (const std::string& piece :
       {"osfile:   name: " + d1_ + "/runs/42.dat\n", "osfile:   file: " + d2_ + "/runs/42.dat\n",
        "osfile:   open: " + d2_ + "/runs/42.dat\n", std::string("osfile:   matches: 3\n"),
        std::string("osfile:   error: logical NOPE is not defined (tried NOPE and nope)\n"),
        "osfile:           " + d2_ + "/old/*.dat\t2 matches\n"}) {
    EXPECT_NE(err.find(piece), std::string::npos) << piece << "\n" << err;
  }
  // stretch_file looks at candidates only until the one it chooses.
  EXPECT_NE(err.find("osfile:           " + d1_ + "/old/42.dat\n"), std::string::npos) << err;

  traced_env.back() = "OSFILE_TRACE=";  // empty: off
  EXPECT_EQ(osfile_test::run_program(TRACE_PROBE, args, traced_env).err, "");
}

// Catches a state word that is wrong for a kind of entry or for the way a
// path fails.
TEST(PathState, EachStateWord) {
  TempDir tmp;
  tmp.mkdir("dir");
  const std::string file = tmp.touch("dir/file");
  ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "loop").c_str(), (tmp / "loop").c_str()), 0);
  const struct {
    std::string path;
    const char* state;
  } cases[] = {
      {file, "file"},
      {tmp / "dir", "directory"},
      {"/dev/null", "other"},
      {tmp / "none", "missing"},
      {tmp / "none/deeper", "missing"},
      {tmp / "dangling", "dangling"},
      {tmp / "loop", "dangling"},
      {file + "/below", "not-a-directory"},
  };
  for (const auto& c : cases) EXPECT_STREQ(OSFILE_path_state(c.path.c_str()), c.state) << c.path;

  // A directory without search permission, seen by an unprivileged user.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((tmp / "dir").c_str(), 0600), 0);
  osfile_test::ChildResult r = osfile_test::run_in_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 77;
    return std::string(OSFILE_path_state(file.c_str())) == "denied" ? 0 : 1;
  });
  chmod((tmp / "dir").c_str(), 0755);
  if (r.status == 77) GTEST_SKIP() << "cannot give up root";
  EXPECT_EQ(r.status, 0);
}

namespace {

// A traced program's standard error with each header's thread number
// replaced by N.
std::string without_thread(std::string err) {
  for (size_t at = 0; (at = err.find("[thread ", at)) != std::string::npos;) {
    const size_t end = err.find(']', at);
    err.replace(at + 8, end - at - 8, "N");
    at += 10;
  }
  return err;
}

// Runs the probe as an unprivileged user (when root, as nobody), with
// exactly env; status 77 when the user cannot be changed.
osfile_test::Ran probe_unprivileged(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  return osfile_test::run_program(TRACE_PROBE, args, env, {}, [] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
  });
}

// Replaces this process (a child's) with the probe's traced calls on
// D:out.dat and D:*.dat under exactly env; returns only if that fails.
int exec_probe_calls(std::vector<std::string> env) {
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TRACE_PROBE), const_cast<char*>("calls"),
                  const_cast<char*>("D:out.dat"), const_cast<char*>("D:*.dat"), nullptr};
  execve(TRACE_PROBE, argv, envp.data());
  return 127;
}

}  // namespace

// Catches a directory that could not be read shown again under the
// candidates read after it: each search's block shows it once, under its
// own candidate, by the iterator, the streaming search (reading serially)
// and the C search alike.
TEST_F(Trace, UnreadableDirectoryShownOnceUnderItsCandidate) {
  const std::string loop = tmp_ / "loop";
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  touch({"d1/a.dat", "d2/b.dat"});
  const std::string value = loop + " " + d1_ + " " + d2_;
  const std::string body =
      "osfile:   L:*.dat\n"
      "osfile:     L = \"" +
      value +
      "\"\n"
      "osfile:       " +
      loop +
      "/*.dat\t0 matches\n"
      "osfile:         " +
      loop +
      "\tunreadable (Too many levels of symbolic links)\n"
      "osfile:       " +
      d1_ +
      "/*.dat\t1 match\n"
      "osfile:       " +
      d2_ +
      "/*.dat\t1 match\n"
      "osfile:   matches: 2\n";
  for (const char* call : {"OSFILE_find", "OSFILE_stream_find", "OSFILEC_search_next"}) {
    const osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, {"each", call, "L:*.dat"},
                                                        {"L=" + value, "OSFILE_TRACE=1"});
    EXPECT_EQ(without_thread(r.err), "osfile: " + std::string(call) + " [thread N]\n" + body)
        << call;
  }
}

// Catches a failed or empty search, a failed stretch, a refused pattern or
// an undefined logical whose closing or cause line is wrong or missing,
// and a line at the wrong depth: each block is compared whole.
TEST_F(Trace, FailureBlocksWhole) {
  const std::vector<std::string> env = {"DATA=" + d1_ + " " + d2_, "RUNS=NOPE:a", "OSFILE_TRACE=1"};
  std::string deep = d1_;
  while (deep.size() < 4200) deep += "/*";
  // 513 levels within the length limit: refused for the stack.
  const std::string levels = d1_ + "/*" + std::string(513, '/');
  // A directory named like the file, in the first directory: passed over.
  tmp_.mkdir("d1/p.dat");
  touch({"d2/p.dat"});
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"name", "RUNS:x"},
       "osfile: OSFILE_stretch_name [thread N]\n"
       "osfile:   RUNS:x\n"
       "osfile:     RUNS = \"NOPE:a\"\n"
       "osfile:       NOPE:a/x\n"
       "osfile:         NOPE is not defined, nor nope\n"
       "osfile:   error: logical NOPE is not defined (tried NOPE and nope)\n"},
      {{"search", "RUNS:*"},
       "osfile: OSFILE_find [thread N]\n"
       "osfile:   RUNS:*\n"
       "osfile:     RUNS = \"NOPE:a\"\n"
       "osfile:       NOPE:a/*\n"
       "osfile:         NOPE is not defined, nor nope\n"
       "osfile:   error: logical NOPE is not defined (tried NOPE and nope)\n"},
      {{"search", "DATA:*.none"},
       "osfile: OSFILE_find [thread N]\n"
       "osfile:   DATA:*.none\n"
       "osfile:     DATA = \"" +
           d1_ + " " + d2_ +
           "\"\n"
           "osfile:       " +
           d1_ +
           "/*.none\t0 matches\n"
           "osfile:       " +
           d2_ +
           "/*.none\t0 matches\n"
           "osfile:   matches: 0\n"},
      {{"search", deep},
       "osfile: OSFILE_find [thread N]\n"
       "osfile:   " +
           deep +
           "\n"
           "osfile:   error: pattern too long for the result buffer (" +
           std::to_string(deep.size()) + " characters; at most 4095): " + deep + "\n"},
      {{"search", levels},
       "osfile: OSFILE_find [thread N]\n"
       "osfile:   " +
           levels +
           "\n"
           "osfile:   error: pattern too deep for the search stack (513 levels; at most 512): " +
           levels + "\n"},
      {{"read", "DATA:p.dat"},
       "osfile: OSFILE_stretch_fopen [thread N]\n"
       "osfile:   DATA:p.dat\n"
       "osfile:     DATA = \"" +
           d1_ + " " + d2_ +
           "\"\n"
           "osfile:       " +
           d1_ +
           "/p.dat\tdirectory\tskipped (directory)\n"
           "osfile:       " +
           d2_ +
           "/p.dat\tfile\topened\n"
           "osfile:   open: " +
           d2_ + "/p.dat\n"},
  };
  for (const auto& c : cases) {
    osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, c.args, env);
    EXPECT_EQ(without_thread(r.err), c.err) << c.args[1];
  }
  // Without a trace the same explain, indented the same.
  EnvGuard guard{{"RUNS", "NOPE:a"}};
  guard.unset("NOPE");
  guard.unset("nope");
  EXPECT_EQ(explain("RUNS:x").text,
            "RUNS:x\n  RUNS = \"NOPE:a\"\n    NOPE:a/x\n      NOPE is not defined, nor nope\n"
            "error: logical NOPE is not defined (tried NOPE and nope)\n");
}

// Catches a traced entry point whose block loses its header, a state word,
// a match count or its closing line, counts from the wrong start, or is
// written under another call's name: each is called once and its whole
// block compared.
TEST_F(Trace, EachEntryPointsBlockWhole) {
  const std::vector<std::string> env = {"DATA=" + d1_ + " " + d2_, "RUNS=DATA:runs DATA:old",
                                        "OSFILE_TRACE=1"};
  // The tree of RUNS:REST, each final candidate followed by its tail.
  const auto tree = [&](const std::string& rest, const std::vector<std::string>& tails) {
    const std::string data = "osfile:         DATA = \"" + d1_ + " " + d2_ + "\"\n";
    return "osfile:   RUNS:" + rest + "\nosfile:     RUNS = \"DATA:runs DATA:old\"\n" +
           "osfile:       DATA:runs/" + rest + "\n" + data + "osfile:           " + d1_ + "/runs/" +
           rest + tails[0] + "\nosfile:           " + d2_ + "/runs/" + rest + tails[1] +
           "\nosfile:       DATA:old/" + rest + "\n" + data + "osfile:           " + d1_ + "/old/" +
           rest + tails[2] + "\nosfile:           " + d2_ + "/old/" + rest + tails[3] + "\n";
  };
  const std::string plain = tree("42.dat", {"", "", "", ""});
  const std::string states = tree("42.dat", {"\tmissing", "\tfile", "", ""});
  const std::string opened = tree(
      "42.dat", {"\tmissing\topen failed (No such file or directory)", "\tfile\topened", "", ""});
  const std::string counted =
      tree("*.dat", {"\t0 matches", "\t1 match", "\t0 matches", "\t2 matches"});
  const std::string file = "osfile:   file: " + d2_ + "/runs/42.dat\n";
  const struct {
    const char* call;
    const char* header;  // the call the block names
    std::string body;
  } cases[] = {
      {"OSFILE_expand_logicals", "OSFILE_expand_logicals", plain + "osfile:   candidates: 4\n"},
      {"OSFILE_expand_quietly", "OSFILE_expand_quietly", plain + "osfile:   candidates: 4\n"},
      {"OSFILE_expand_quietly+cause", "OSFILE_expand_quietly", plain + "osfile:   candidates: 4\n"},
      {"OSFILE_stretch_name", "OSFILE_stretch_name",
       plain + "osfile:   name: " + d1_ + "/runs/42.dat\n"},
      {"OSFILE_stretch_file", "OSFILE_stretch_file", states + file},
      {"OSFILE_stretch_fopen", "OSFILE_stretch_fopen",
       opened + "osfile:   open: " + d2_ + "/runs/42.dat\n"},
      {"OSFILE_stretch_quietly", "OSFILE_stretch_quietly", states + file},
      {"OSFILEC_name", "OSFILEC_name", plain + "osfile:   name: " + d1_ + "/runs/42.dat\n"},
      {"OSFILEC_file", "OSFILEC_file", states + file},
      {"OSFILEC_open", "OSFILEC_open", opened + "osfile:   open: " + d2_ + "/runs/42.dat\n"},
      {"OSFILEC_expand", "OSFILEC_expand", plain + "osfile:   candidates: 4\n"},
      {"OSFILEC_expand_each", "OSFILEC_expand_each", plain + "osfile:   candidates: 4\n"},
      {"OSFILEC_search_next", "OSFILEC_search_next", counted + "osfile:   matches: 3\n"},
      {"OSFILE_find", "OSFILE_find", counted + "osfile:   matches: 3\n"},
      {"OSFILE_stream_find", "OSFILE_stream_find", counted + "osfile:   matches: 3\n"},
      {"OSFILE_search", "OSFILE_find", counted + "osfile:   matches: 3\n"},
  };
  for (const auto& c : cases) {
    const bool search = c.body.find("matches: ") != std::string::npos;
    osfile_test::Ran r = osfile_test::run_program(
        TRACE_PROBE, {"each", c.call, search ? "RUNS:*.dat" : "RUNS:42.dat"}, env);
    EXPECT_EQ(r.status, 0) << c.call;
    EXPECT_EQ(without_thread(r.err), "osfile: " + std::string(c.header) + " [thread N]\n" + c.body)
        << c.call;
  }
}

// Catches a search ended before its end whose block is never written, or
// counts what it did not hand out: the iterator has read every candidate
// at its first call; a streaming search counts what it handed out, the
// candidates it did not reach without a count.
TEST_F(Trace, SearchEndedAfterItsFirstMatchClosesItsBlock) {
  touch({"d1/a.dat", "d1/b.dat", "d2/c.dat"});
  const std::vector<std::string> env = {"DATA=" + d1_ + " " + d2_, "OSFILE_TRACE=1"};
  const std::string head = "osfile:   DATA:*.dat\nosfile:     DATA = \"" + d1_ + " " + d2_ +
                           "\"\nosfile:       " + d1_ + "/*.dat\t2 matches\nosfile:       " + d2_ +
                           "/*.dat";
  const struct {
    const char* call;
    std::string body;
  } cases[] = {
      {"OSFILE_find", head + "\t1 match\nosfile:   matches: 3\n"},
      {"OSFILE_stream_find", head + "\nosfile:   matches: 1\n"},
      {"OSFILEC_search_next", head + "\nosfile:   matches: 1\n"},
  };
  for (const auto& c : cases) {
    const osfile_test::Ran r =
        osfile_test::run_program(TRACE_PROBE, {"first", c.call, "DATA:*.dat"}, env);
    EXPECT_EQ(r.status, 0) << c.call;
    EXPECT_EQ(without_thread(r.err), "osfile: " + std::string(c.call) + " [thread N]\n" + c.body)
        << c.call;
  }
}

// Catches a stretch's refusal of a specification no path can be (4,096
// bytes or more) that leaves its trace block without its cause: the block
// holds the refusal alone, and its cause.
TEST_F(Trace, ASpecNoPathCanBeClosesWithItsCause) {
  const std::string spec = "/" + std::string(4095, 'x');
  for (const char* call : {"OSFILE_stretch_name", "OSFILE_stretch_file"}) {
    const osfile_test::Ran r =
        osfile_test::run_program(TRACE_PROBE, {"each", call, spec}, {"OSFILE_TRACE=1"});
    EXPECT_EQ(without_thread(r.err),
              "osfile: " + std::string(call) +
                  " [thread N]\nosfile:   error: file specification too long for a path (4096 "
                  "characters; at most 4095)\n")
        << call;
  }
}

// Catches a search whose trace counts a match it cannot hand out: the
// iterator's block, the streaming search's and explain all name the
// match too long, with its length.
TEST_F(Trace, MatchTooLongClosesEveryReading) {
  const std::string dir = osfile_test::make_long_match_dir(tmp_);
  const std::string spec = dir + "/*.dat";
  const std::string q = dir + "/" + std::string(250, 'Q') + ".dat";
  const std::string error = "error: match too long for the result buffer (" +
                            std::to_string(q.size()) + " characters; at most 4095): " + q;
  const std::vector<std::string> env = {"OSFILE_TRACE=1", "TARQ_SORT_FILES="};
  const std::string tree = "osfile:   " + spec + "\n";
  const std::string read = "osfile:   " + spec + "\t2 matches\n";
  osfile_test::Ran found = osfile_test::run_program(TRACE_PROBE, {"search", spec}, env);
  EXPECT_EQ(without_thread(found.err),
            "osfile: OSFILE_find [thread N]\n" + read + "osfile:   " + error + "\n");
  // The streaming search goes on after it to its end, and its block keeps
  // the one closing line, the failure's: no count after it.
  osfile_test::Ran streamed =
      osfile_test::run_program(TRACE_PROBE, {"each", "OSFILE_stream_find", spec}, env);
  EXPECT_EQ(without_thread(streamed.err),
            "osfile: OSFILE_stream_find [thread N]\n" + read + "osfile:   " + error + "\n");
  const Explained e = explain(spec);
  EXPECT_EQ(last_line(e.text), error);
  EXPECT_EQ(e.status, 2);
  // An iterator whose first call hands out a match (a short directory's,
  // before the long one) closes its block with the count its calls give,
  // not with the failure of a later call.
  const std::string parent = dir.substr(0, dir.rfind('/'));
  tmp_.mkdir(parent.substr(tmp_.path().size() + 1) + "/0");
  tmp_.touch(parent.substr(tmp_.path().size() + 1) + "/0/s.dat");  // sorted before the long one
  osfile_test::Ran later =
      osfile_test::run_program(TRACE_PROBE, {"search", parent + "/*/*.dat"}, env);
  EXPECT_EQ(last_line(without_thread(later.err)), "osfile:   matches: 2");
}

namespace {

std::string utf8(unsigned cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xe0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

std::string hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

}  // namespace

// Catches a sequence taken for UTF-8 that is not (an overlong form, a
// surrogate, past U+10FFFF, a byte that leads nothing), or one refused
// that is: each lead byte's edges, valid ones as they are, the others as
// the hex of their bytes.
TEST(Escaping, Utf8AtEachLeadBytesEdges) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"\xc1\xbf", false},
      {"\xc2\xa0", true},
      {"\xde\xbf", true},
      {"\xdf\xbf", true},
      {"\xe0\x9f\xbf", false},
      {"\xe0\xa0\x80", true},
      {"\xe1\x80\x80", true},
      {"\xed\x9f\xbf", true},
      {"\xed\xa0\x80", false},
      {"\xef\xbf\xbd", true},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xf0\x90\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xf4\x90\x80\x80", false},
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\x80", false},
  };
  char out[64];
  for (const auto& c : cases) {
    const std::string raw = std::string("a") + c.bytes + "b";
    OSFILE_escape(raw.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.valid ? raw : "a" + hex_of(c.bytes) + "b") << hex_of(c.bytes);
  }
}

// Catches an escaped text not cut to fit as snprintf cuts, or not counted
// whole: every size from none to past the text.
TEST(Escaping, CutToFitAsSnprintf) {
  const std::string raw = "a\x01\xe2\x80\x8b\xffz";
  char whole[64];
  const size_t length = OSFILE_escape(raw.c_str(), whole, sizeof whole);
  ASSERT_EQ(length, strlen(whole));
  ASSERT_GT(length, raw.size());
  EXPECT_EQ(OSFILE_escape(raw.c_str(), nullptr, 0), length);
  for (size_t size = 1; size <= length + 1; ++size) {
    std::vector<char> out(size + 1, 'x');
    EXPECT_EQ(OSFILE_escape(raw.c_str(), out.data(), size), length) << size;
    EXPECT_EQ(std::string(out.data()), std::string(whole, size - 1)) << size;
    EXPECT_EQ(out[size], 'x') << size;
  }
}

// Catches an invisible or format character that comes out raw, so that two
// names could look the same: every code point of the list shown as the
// hex of its bytes, the ones on either side of each range as they are,
// and a blank that begins any text of a tree line shown as \x20.
TEST(Escaping, InvisibleAndFormatCharactersAreShownAsHex) {
  const struct {
    unsigned first, last;
  } ranges[] = {
      {0x00ad, 0x00ad}, {0x034f, 0x034f}, {0x061c, 0x061c}, {0x115f, 0x1160}, {0x17b4, 0x17b5},
      {0x180b, 0x180f}, {0x200b, 0x200f}, {0x202a, 0x202e}, {0x2028, 0x2029}, {0x2060, 0x206f},
      {0x3164, 0x3164}, {0xfe00, 0xfe0f}, {0xfeff, 0xfeff}, {0xffa0, 0xffa0}, {0xe0000, 0xe0fff},
      {0x0600, 0x0605}, {0x06dd, 0x06dd}, {0x070f, 0x070f}, {0xfff9, 0xfffb}, {0x1d173, 0x1d17a},
  };
  char out[64];
  for (const auto& r : ranges) {
    for (unsigned cp = r.first; cp <= r.last; ++cp) {
      const std::string raw = "a" + utf8(cp) + "b";
      OSFILE_escape(raw.c_str(), out, sizeof out);
      ASSERT_EQ(std::string(out), "a" + hex_of(utf8(cp)) + "b") << std::hex << cp;
    }
  }
  // Their neighbours pass as they are.
  for (unsigned cp : {0x00acu, 0x00aeu, 0x200au, 0x2010u, 0x2030u, 0x3165u, 0xfe10u, 0xfefeu,
                      0xe1000u, 0x10ffffu}) {
    const std::string raw = "a" + utf8(cp) + "b";
    OSFILE_escape(raw.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), raw) << std::hex << cp;
  }
  // A blank at the start of a value line, an undefined logical's line and
  // a directory's line: each shown as \x20, never as indentation.
  TempDir tmp;
  EnvGuard env{{" B", tmp.path()}, {"R", " /nonexistent"}};
  env.unset(" x2");
  env.unset(" X2");
  EXPECT_EQ(explain(" B:x").text, "\\x20B:x\n  \\x20B = \"" + tmp.path() + "\"\n    " + tmp.path() +
                                      "/x\tmissing\nname: " + tmp.path() + "/x\nfile: none\n");
  EXPECT_EQ(explain(" x2:x").text,
            "\\x20x2:x\n  \\x20x2 is not defined, nor  X2\nerror: logical  x2 is not defined "
            "(tried  x2 and  X2)\n");
}

// Catches an escaping that is not reversible or lets through a byte that
// a terminal acts on: each row is a plain path, shown as its own only
// candidate.
TEST(Escaping, EveryByteThatATerminalActsOnIsShownAsHex) {
  const struct {
    const char* raw;
    const char* shown;
  } cases[] = {
      {"back\\slash", "back\\\\slash"},
      {"tab\tnew\nline\rcr", "tab\\x09new\\x0aline\\x0dcr"},
      {"bell\x07"
       "del\x7f",
       "bell\\x07del\\x7f"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\xc2\\x9b2J"},  // CSI as UTF-8
      {"raw \x9b"
       "2J",
       "raw \\x9b2J"},  // CSI as a byte alone
      {"\xe2\x80\xae"
       "txt.exe",
       "\\xe2\\x80\\xaetxt.exe"},  // right-to-left override
      {"\xe2\x81\xa6"
       "iso\xe2\x81\xa9",
       "\\xe2\\x81\\xa6iso\\xe2\\x81\\xa9"},
      {"\xe2\x80\xaa"
       "lre",
       "\\xe2\\x80\\xaalre"},
      {"bad \xff\xfe", "bad \\xff\\xfe"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},    // a sequence cut short
      {"over \xc0\xaf", "over \\xc0\\xaf"},  // an overlong '/'
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"nbsp\xc2\xa0"
       "ok",
       "nbsp\xc2\xa0ok"},  // U+00A0 is no control
      {"\xe2\x80\xa9"
       "ps",
       "\\xe2\\x80\\xa9ps"},  // U+2029, a paragraph separator
      {"\xe2\x80\xa7"
       "hy",
       "\xe2\x80\xa7hy"},  // U+2027, just before the separators: shown
  };
  // A blank that begins a text would read as one more level of the tree.
  EXPECT_EQ(explain("  lead").text, "\\x20 lead\tmissing\nname:   lead\nfile: none\n");
  for (const auto& c : cases) {
    const std::string spec = std::string("/nonexistent/") + c.raw;
    Explained e = explain(spec);
    EXPECT_EQ(e.text.substr(0, e.text.find('\n')),
              "/nonexistent/" + std::string(c.shown) + "\tmissing")
        << c.shown;
  }
}

// Catches a directory the search could not read shown as holding nothing,
// and an open that failed, or a write that found no directory to write in,
// traced without its reason.
TEST_F(Trace, ReasonsAsAnUnprivilegedUser) {
  const std::string ro = tmp_.mkdir("ro/d");
  tmp_.touch("ro/d/a.dat");
  const std::string r1 = tmp_.mkdir("ros/ro1"), r2 = tmp_.mkdir("ros/ro2");
  tmp_.touch("ros/ro1/p.dat", "secret");
  tmp_.touch("ros/ro2/p.dat", "open");
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(ro.c_str(), 0311), 0);  // searchable, not readable
  ASSERT_EQ(chmod((r1 + "/p.dat").c_str(), 0600), 0);
  for (const std::string& d : {r1, r2}) ASSERT_EQ(chmod(d.c_str(), 0555), 0);
  const std::vector<std::string> env = {"R=" + ro, "ROS=" + r1 + " " + r2, "OSFILE_TRACE=1"};

  osfile_test::Ran search = probe_unprivileged({"search", "R:*.dat"}, env);
  // The streaming search and the C search over the same engine, and the
  // command's search, which runs the streaming search.
  osfile_test::Ran streamed = probe_unprivileged({"each", "OSFILE_stream_find", "R:*.dat"}, env);
  osfile_test::Ran c_search = probe_unprivileged({"each", "OSFILEC_search_next", "R:*.dat"}, env);
#ifdef OSFILE_CLI
  osfile_test::Ran command =
      osfile_test::run_program(OSFILE_CLI, {"search", "R:*.dat"}, env, {}, [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
      });
#endif
  osfile_test::Ran read = probe_unprivileged({"read", "ROS:p.dat"}, env);
  osfile_test::Ran write = probe_unprivileged({"write", "ROS:q.dat"}, env);
  chmod(ro.c_str(), 0755);
  for (const std::string& d : {r1, r2}) chmod(d.c_str(), 0755);
  if (search.status == 77) GTEST_SKIP() << "cannot give up root";

  EXPECT_EQ(without_thread(search.err),
            "osfile: OSFILE_find [thread N]\n"
            "osfile:   R:*.dat\n"
            "osfile:     R = \"" +
                ro +
                "\"\n"
                "osfile:       " +
                ro +
                "/*.dat\t0 matches\n"
                "osfile:         " +
                ro +
                "\tunreadable (Permission denied)\n"
                "osfile:   matches: 0\n");
  const std::string body = search.err.substr(search.err.find('\n'));
  EXPECT_EQ(without_thread(streamed.err), "osfile: OSFILE_stream_find [thread N]" + body);
  EXPECT_EQ(without_thread(c_search.err), "osfile: OSFILEC_search_next [thread N]" + body);
#ifdef OSFILE_CLI
  EXPECT_EQ(without_thread(command.err), "osfile: OSFILE_stream_find [thread N]" + body +
                                             "osfile: " + ro +
                                             ": skipped (Permission denied)\n"
                                             "osfile: R:*.dat: nothing found (see: osfile "
                                             "explain 'R:*.dat')\n");
  EXPECT_EQ(command.status, 1);
#endif
  EXPECT_EQ(without_thread(read.err),
            "osfile: OSFILE_stretch_fopen [thread N]\n"
            "osfile:   ROS:p.dat\n"
            "osfile:     ROS = \"" +
                r1 + " " + r2 +
                "\"\n"
                "osfile:       " +
                r1 +
                "/p.dat\tfile\topen failed (Permission denied)\n"
                "osfile:       " +
                r2 +
                "/p.dat\tfile\topened\n"
                "osfile:   open: " +
                r2 + "/p.dat\n");
  EXPECT_EQ(read.out, "open");
  EXPECT_EQ(without_thread(write.err),
            "osfile: OSFILE_stretch_fopen [thread N]\n"
            "osfile:   ROS:q.dat\n"
            "osfile:     ROS = \"" +
                r1 + " " + r2 +
                "\"\n"
                "osfile:       " +
                r1 +
                "/q.dat\tmissing\topen failed (Permission denied)\n"
                "osfile:       " +
                r2 +
                "/q.dat\tmissing\topen failed (Permission denied)\n"
                "osfile:   open: none\n");
  EXPECT_EQ(write.status, 1);
}

// Catches a fork that hands the child the trace's lock held by a thread
// that does not exist there: while one thread's trace write blocks on a
// full pipe, another thread's fork waits until the trace is written.
TEST_F(Trace, ForkWaitsForATraceBeingWritten) {
  const std::vector<std::string> env = {"DATA=" + d1_ + " " + d2_, "OSFILE_TRACE=1"};
  const osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, {"fork", "DATA:f"}, env);
  EXPECT_EQ(r.out, "the fork waited\n");
  EXPECT_EQ(r.status, 0);
}

// Catches blocks of different threads' calls mixed line by line, and a
// header that does not say which thread a block is.
TEST_F(Trace, ThreadsGetWholeBlocks) {
  const std::vector<std::string> env = {"DATA=" + d1_ + " " + d2_, "OSFILE_TRACE=1"};
  osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, {"threads", "DATA:f"}, env);
  ASSERT_EQ(r.status, 0);
  const std::string block =
      "osfile:   DATA:f\n"
      "osfile:     DATA = \"" +
      d1_ + " " + d2_ +
      "\"\n"
      "osfile:       " +
      d1_ +
      "/f\tmissing\n"
      "osfile:       " +
      d2_ +
      "/f\tmissing\n"
      "osfile:   file: none\n";
  std::set<std::string> threads;
  size_t blocks = 0;
  for (size_t at = 0; at < r.err.size(); ++blocks) {
    const std::string head = "osfile: OSFILE_stretch_file [thread ";
    ASSERT_EQ(r.err.compare(at, head.size(), head), 0) << r.err.substr(at, 200);
    const size_t end = r.err.find("]\n", at);
    threads.insert(r.err.substr(at + head.size(), end - at - head.size()));
    ASSERT_EQ(r.err.compare(end + 2, block.size(), block), 0) << r.err.substr(at, 400);
    at = end + 2 + block.size();
  }
  EXPECT_EQ(blocks, 80u);
  EXPECT_EQ(threads.size(), 4u);
}

// Catches a switch value read wrongly ("0" taken for on), a list of
// logicals that does not select the calls using them, and a trace file
// that is not appended to, is made readable to others or is followed
// through a symbolic link.
TEST_F(Trace, SwitchValuesAndTraceFile) {
  const std::vector<std::string> env = {"DATA=" + d1_ + " " + d2_, "RUNS=DATA:runs DATA:old"};
  const std::vector<std::string> args = {"calls", "RUNS:42.dat", "RUNS:*.dat"};
  const std::vector<std::string> all = {"OSFILE_stretch_name", "OSFILE_stretch_file",
                                        "OSFILE_stretch_fopen", "OSFILE_expand_logicals",
                                        "OSFILE_find"};
  const struct {
    std::string value;
    std::vector<std::string> calls;
  } cases[] = {
      {"0", {}},
      {"1", all},
      {"all", all},
      {"DATA", all},  // RUNS expands into DATA
      {"RUNS",
       {"OSFILE_stretch_name", "OSFILE_stretch_file", "OSFILE_stretch_fopen", "OSFILE_find"}},
      {"nope,NOPE", {"OSFILE_expand_logicals"}},  // tried, though undefined
      {"OTHER,", {}},
      {"", {}},
      // As the expansion matches names: the other case too; blanks around
      // the commas are no part of a name.
      {"runs",
       {"OSFILE_stretch_name", "OSFILE_stretch_file", "OSFILE_stretch_fopen", "OSFILE_find"}},
      {"RUNS, DATA", all},
      {" data ,", all},
      {"OTHER,RUNS",
       {"OSFILE_stretch_name", "OSFILE_stretch_file", "OSFILE_stretch_fopen", "OSFILE_find"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> e = env;
    e.push_back("OSFILE_TRACE=" + c.value);
    osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, args, e);
    std::vector<std::string> calls;
    for (size_t at = 0; (at = r.err.find("osfile: OSFILE_", at)) != std::string::npos; ++at) {
      const size_t end = r.err.find(' ', at + 8);
      if (r.err.compare(end, 8, " [thread") == 0)
        calls.push_back(r.err.substr(at + 8, end - at - 8));
    }
    EXPECT_EQ(calls, c.calls) << "OSFILE_TRACE=" << c.value;
  }
  // A name met in a case the list does not hold ("Data", where the list's
  // "data" stands for "data" and "DATA") selects the call only when the
  // expansion falls back to a defined name of the list.
  const struct {
    const char* defined;  // or null
    bool traced;
  } fallbacks[] = {{"data", true}, {nullptr, false}};
  for (const auto& f : fallbacks) {
    std::vector<std::string> e = {"OSFILE_TRACE=data"};
    if (f.defined != nullptr) e.push_back(std::string(f.defined) + "=" + d1_);
    const osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, {"name", "Data:x"}, e);
    EXPECT_EQ(r.err.find("osfile: OSFILE_stretch_name [thread") != std::string::npos, f.traced)
        << (f.defined != nullptr ? f.defined : "none defined") << "\n"
        << r.err;
  }

  const std::string file = tmp_ / "trace.txt";
  tmp_.touch("trace.txt", "kept\n");
  std::vector<std::string> e = env;
  e.emplace_back("OSFILE_TRACE=1");
  e.push_back("OSFILE_TRACE_FILE=" + file);
  osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, {"name", "DATA:f"}, e);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      without_thread(osfile_test::read_file(file)),
      "kept\nosfile: OSFILE_stretch_name [thread N]\nosfile:   DATA:f\nosfile:     DATA = \"" +
          d1_ + " " + d2_ + "\"\nosfile:       " + d1_ + "/f\nosfile:       " + d2_ +
          "/f\nosfile:   name: " + d1_ + "/f\n");

  e.back() = "OSFILE_TRACE_FILE=" + (tmp_ / "new.txt");
  osfile_test::run_program(TRACE_PROBE, {"name", "DATA:f"}, e);
  struct stat st;
  ASSERT_EQ(stat((tmp_ / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(symlink(file.c_str(), (tmp_ / "link.txt").c_str()), 0);
  e.back() = "OSFILE_TRACE_FILE=" + (tmp_ / "link.txt");
  r = osfile_test::run_program(TRACE_PROBE, {"name", "DATA:f"}, e);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "osfile: OSFILE_TRACE_FILE=\"" + (tmp_ / "link.txt") +
                       "\": cannot trace into it (a symbolic link on the way), so nothing is "
                       "traced\n");
  EXPECT_EQ(osfile_test::read_file(file).find("kept\nosfile:"), 0u);
  EXPECT_EQ(osfile_test::read_file(file).rfind("osfile: OSFILE"),
            osfile_test::read_file(file).find("osfile: OSFILE"));
}

// Catches a trace switch that is set to no effect and says nothing, or
// says it twice, or says it on a standard error the program closed.
TEST_F(Trace, SwitchesThatDoNothingSaySo) {
  const std::vector<std::string> env = {"DATA=" + d1_, "PATH=/usr/bin:/bin"};
  const std::string missing = tmp_ / "none/t.txt";
  const struct {
    std::vector<std::string> set;
    std::string err;
  } cases[] = {
      {{"OSFILE_TRACE=yes"},
       "osfile: OSFILE_TRACE=\"yes\": no logical it names is defined here, so no call is traced; "
       "set 1 to trace every call\n"},
      {{"OSFILE_TRACE=a:b,x y"},
       "osfile: OSFILE_TRACE=\"a:b,x y\": 'a:b' cannot be a logical's name; set 1 to trace every "
       "call, or logical names separated by commas\n"},
      {{"OSFILE_TRACE_FILE=" + missing},
       "osfile: OSFILE_TRACE_FILE=\"" + missing +
           "\" is set, but OSFILE_TRACE is not, so nothing is traced; set OSFILE_TRACE=1 too\n"},
      {{"OSFILE_TRACE=0", "OSFILE_TRACE_FILE=" + missing},
       "osfile: OSFILE_TRACE_FILE=\"" + missing +
           "\" is set, but OSFILE_TRACE is not, so nothing is traced; set OSFILE_TRACE=1 too\n"},
      {{"OSFILE_TRACE=1", "OSFILE_TRACE_FILE=" + missing},
       "osfile: OSFILE_TRACE_FILE=\"" + missing +
           "\": cannot trace into it (No such file or directory), so nothing is traced\n"},
      // A name of the longest a logical may have, and one longer.
      {{"OSFILE_TRACE=" + std::string(78, 'N')},
       "osfile: OSFILE_TRACE=\"" + std::string(78, 'N') +
           "\": no logical it names is defined here, so no call is traced; set 1 to trace every "
           "call\n"},
      {{"OSFILE_TRACE=" + std::string(79, 'N')},
       "osfile: OSFILE_TRACE=\"" + std::string(79, 'N') + "\": '" + std::string(79, 'N') +
           "' cannot be a logical's name; set 1 to trace every call, or logical names separated "
           "by commas\n"},
      {{"OSFILE_TRACE=DATA\x1b[2J"},
       "osfile: OSFILE_TRACE=\"DATA\\x1b[2J\": no logical it names is defined here, so no call is "
       "traced; set 1 to trace every call\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> e = env;
    e.insert(e.end(), c.set.begin(), c.set.end());
    // Two traced calls: the line comes once.
    osfile_test::Ran r =
        osfile_test::run_program(TRACE_PROBE, {"each", "OSFILE_stretch_name", "DATA:f"}, e);
    osfile_test::Ran twice = osfile_test::run_program(TRACE_PROBE, {"threads", "DATA:f"}, e);
    EXPECT_EQ(r.err, c.err) << c.set.back();
    EXPECT_EQ(twice.err, c.err) << c.set.back();
    osfile_test::Ran closed = osfile_test::run_program(
        TRACE_PROBE, {"each", "OSFILE_stretch_name", "DATA:f"}, e, {}, [] { close(2); });
    EXPECT_EQ(closed.err, "") << c.set.back();
    EXPECT_EQ(closed.status, 0) << c.set.back();
  }
}

// Catches a trace file that hangs the program (a FIFO no one reads), is
// reached through a link, appends to another user's file, or takes one of
// the program's standard descriptors: each refused with its one line, or
// kept off the program's own output, which is compared whole.
TEST_F(Trace, TheTraceFileCannotBeTurnedAgainstTheProgram) {
  const std::vector<std::string> env = {"DATA=" + d1_, "OSFILE_TRACE=1"};
  const auto refused = [](const std::string& file, const std::string& why) {
    return "osfile: OSFILE_TRACE_FILE=\"" + file + "\": cannot trace into it (" + why +
           "), so nothing is traced\nerr\n";
  };
  const auto with_file = [&](const std::string& file) {
    std::vector<std::string> e = env;
    e.push_back("OSFILE_TRACE_FILE=" + file);
    return e;
  };
  // Bounded: a program held at the open ends by the alarm, not the test.
  const auto bounded = [] { alarm(20); };

  const std::string fifo = tmp_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  osfile_test::Ran r =
      osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, with_file(fifo), {}, bounded);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, refused(fifo, "a FIFO that no one reads"));

  tmp_.mkdir("real");
  ASSERT_EQ(symlink((tmp_ / "real").c_str(), (tmp_ / "lnk").c_str()), 0);
  r = osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, with_file(tmp_ / "lnk/t.txt"), {},
                               bounded);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, refused(tmp_ / "lnk/t.txt", "a symbolic link on the way"));
  EXPECT_NE(access((tmp_ / "real/t.txt").c_str(), F_OK), 0) << "created through the link";
  // The same with standard input closed, where the walk's first directory
  // opens on descriptor 0.
  r = osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, with_file(tmp_ / "lnk/t.txt"), {0},
                               bounded);
  EXPECT_EQ(r.err, refused(tmp_ / "lnk/t.txt", "a symbolic link on the way"));
  EXPECT_NE(access((tmp_ / "real/t.txt").c_str(), F_OK), 0) << "created through the link";

  const std::string others = tmp_.touch("others.txt", "theirs\n");
  if (geteuid() == 0 && chown(others.c_str(), 65534, 65534) == 0) {
    r = osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, with_file(others), {}, bounded);
    EXPECT_EQ(r.err, refused(others, "it belongs to another user"));
    EXPECT_EQ(osfile_test::read_file(others), "theirs\n");
  }

  // The program's standard descriptors closed in turn: the trace file
  // takes none of them, so the program's own writes never land in it.
  // (Each directory on the way is opened below the one before and closed
  // after it: the depth decides which low descriptor the file itself
  // would take, so two depths.)
  const std::string block =
      "osfile: OSFILE_stretch_name [thread N]\nosfile:   DATA:f\nosfile:     "
      "DATA = \"" +
      d1_ + "\"\nosfile:       " + d1_ + "/f\nosfile:   name: " + d1_ + "/f\n";
  tmp_.mkdir("deeper");
  for (const std::string& file : {tmp_ / "t.txt", tmp_ / "deeper/t.txt"}) {
    for (const std::vector<int>& closed :
         std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}}) {
      unlink(file.c_str());
      std::vector<std::string> e = with_file(file);
      e.emplace_back("PROBE_LOWEST=1");
      r = osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, e, {}, [&] {
        for (int fd : closed) close(fd);
      });
      // The lowest descriptor the program closed is still free.
      EXPECT_EQ(r.status, closed.front()) << file;
      EXPECT_EQ(without_thread(osfile_test::read_file(file)), block)
          << file << ", " << closed.size() << " closed from " << closed.front();
    }
  }
}

// Catches an iterator's block that names a match too long other than the
// first, or none: matches of 4,096 and 4,111 characters (the result holds
// 4,095 and its NUL) beside one that fits, sorted.
TEST_F(Trace, TheIteratorsBlockNamesTheFirstMatchTooLong) {
  std::string path = tmp_.mkdir("deep");
  const std::string first(OSFILE_RESULT_SIZE - 3860 - 1, 'b');
  osfile_test::make_deep_directory(&path, 3860, {first, std::string(250, 'l'), "short"});
  const osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, {"search", path + "/*"},
                                                      {"OSFILE_TRACE=1", "TARQ_SORT_FILES=1"});
  const std::string named = "(4096 characters; at most 4095): " + path + "/" + first + "\n";
  EXPECT_NE(r.err.find(named), std::string::npos) << r.err.substr(r.err.rfind("osfile:   "));
}

// Catches a trace file of a kind refused or taken wrongly, or written as
// it was opened, without waiting: /dev/null and a terminal are taken and
// /dev/zero refused; a refused file that took a descriptor the program
// closed is closed again; and a trace larger than a pipe holds reaches a
// FIFO whose reader comes late whole, as it reaches a file.
TEST_F(Trace, TheTraceFileOfEachKind) {
  const std::vector<std::string> env = {"DATA=" + d1_, "OSFILE_TRACE=1"};
  const auto with_file = [&](const std::string& file) {
    std::vector<std::string> e = env;
    e.push_back("OSFILE_TRACE_FILE=" + file);
    return e;
  };
  osfile_test::Ran r =
      osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, with_file("/dev/null"));
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 0);
  const std::string no_kind =
      "osfile: OSFILE_TRACE_FILE=\"/dev/zero\": cannot trace into it (it is no file, FIFO or "
      "terminal), so nothing is traced\n";
  r = osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, with_file("/dev/zero"));
  EXPECT_EQ(r.err, no_kind + "err\n");
  // (Its directories opened in turn leave the file itself on descriptor 0.)
  std::vector<std::string> e = with_file("/dev/zero");
  e.emplace_back("PROBE_LOWEST=1");
  r = osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, e, {0});
  EXPECT_EQ(r.status, 0) << "the refused file kept descriptor 0";
  EXPECT_EQ(r.err, no_kind + "err\n");

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
    const std::string terminal = ptsname(master);
    r = osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"}, with_file(terminal));
    EXPECT_EQ(r.err, "err\n") << terminal;
    char got[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    const ssize_t n = read(master, got, sizeof got);
    EXPECT_NE(
        std::string(got, n > 0 ? static_cast<size_t>(n) : 0).find("osfile: OSFILE_stretch_name"),
        std::string::npos)
        << terminal;
  }
  if (master >= 0) close(master);

  // 4,096 candidates, some 200 KB of trace.
  std::string a, b;
  for (int i = 0; i < 64; ++i) a += "B: ";
  for (int i = 0; i < 64; ++i) b += "C: ";
  const std::vector<std::string> big = {"A=" + a, "B=" + b, "C=" + d1_, "OSFILE_TRACE=1"};
  const std::vector<std::string> args = {"each", "OSFILE_expand_logicals", "A:x"};
  std::vector<std::string> to_file = big;
  to_file.push_back("OSFILE_TRACE_FILE=" + tmp_ / "big.txt");
  ASSERT_EQ(osfile_test::run_program(TRACE_PROBE, args, to_file).status, 0);
  const std::string whole = without_thread(osfile_test::read_file(tmp_ / "big.txt"));
  ASSERT_GT(whole.size(), size_t{128} * 1024);
  const std::string fifo = tmp_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // A writer of the test's own, closed once the program is done, so that
  // the reader meets the end only then.
  const int held = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::string read_back;
  std::thread late([&] {
    usleep(300000);  // the program meanwhile fills the pipe
    fcntl(reader, F_SETFL, 0);
    char chunk[65536];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
      read_back.append(chunk, static_cast<size_t>(n));
  });
  std::vector<std::string> to_fifo = big;
  to_fifo.push_back("OSFILE_TRACE_FILE=" + fifo);
  r = osfile_test::run_program(TRACE_PROBE, args, to_fifo);
  close(held);
  late.join();
  close(reader);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(without_thread(read_back), whole);
}

// Catches a trace that, having no descriptor of its own (standard error
// closed, a trace file refused), writes to descriptor 0: the program's
// standard input, here a file open for writing too, stays as it was.
TEST_F(Trace, NeverWritesToTheProgramsStandardInput) {
  const std::string input = tmp_.touch("input.txt", "the program's\n");
  const struct {
    std::vector<std::string> env;
    std::vector<int> closed;
  } cases[] = {
      {{"DATA=" + d1_, "OSFILE_TRACE=1"}, {2}},
      {{"DATA=" + d1_, "OSFILE_TRACE=1", "OSFILE_TRACE_FILE=" + tmp_ / "none/t.txt"}, {}},
  };
  for (const auto& c : cases) {
    const osfile_test::Ran r =
        osfile_test::run_program(TRACE_PROBE, {"name", "DATA:f"}, c.env, c.closed, [&] {
          const int fd = open(input.c_str(), O_RDWR);
          dup2(fd, STDIN_FILENO);
          close(fd);
        });
    EXPECT_EQ(r.status, 0) << c.env.back();
    EXPECT_EQ(osfile_test::read_file(input), "the program's\n") << c.env.back();
  }
}

// Catches a trace that lands in the program's own file when standard
// error is closed: the file opened takes descriptor 2.
TEST_F(Trace, ClosedStandardErrorKeepsTheTraceOut) {
  const std::vector<std::string> env = {"D=" + tmp_.path(), "OSFILE_TRACE=1"};
  osfile_test::Ran r = osfile_test::run_program(TRACE_PROBE, {"write", "D:out.dat"}, env, {2});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(osfile_test::read_file(tmp_ / "out.dat"), "data\n");
}

// Catches a trace that kills the program with SIGPIPE, and one that
// retries a full device for ever.
TEST_F(Trace, NeverHarmsItsHost) {
  const std::vector<std::string> env = {"D=" + tmp_.path(), "DATA=" + d1_, "OSFILE_TRACE=1"};
  const std::string out =
      "ERROR: OSFILE_expand_logical: Failed to translate variable NOPE in NOPE:y\n1 matches\n";
  tmp_.touch("out.dat");

  // The probe's traced calls with standard error made by stderr_of in the
  // child: a pipe whose reader has gone, or a full device.
  const auto traced_calls = [&](int (*stderr_of)()) {
    return osfile_test::run_in_child([&] {
      const int fd = stderr_of();
      if (fd < 0) return 90;
      dup2(fd, STDERR_FILENO);
      close(fd);
      return exec_probe_calls(env);
    });
  };
  osfile_test::ChildResult piped = traced_calls([] {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    close(fds[0]);
    return fds[1];
  });
  EXPECT_EQ(piped.status, 0);  // 128 + SIGPIPE when the trace raised it
  EXPECT_EQ(piped.out, out);

  osfile_test::ChildResult full = traced_calls([] { return open("/dev/full", O_WRONLY); });
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, out);

  // The trace a failed write turned off closes its descriptor: the lowest
  // free one is the same as with no trace at all.
  const auto lowest_free = [&](const char* trace) {
    return osfile_test::run_program(TRACE_PROBE, {"own", "DATA:f"},
                                    {"DATA=" + d1_, trace, "PROBE_LOWEST=1"}, {},
                                    [] {
                                      const int fd = open("/dev/full", O_WRONLY);
                                      dup2(fd, STDERR_FILENO);
                                      close(fd);
                                    })
        .status;
  };
  EXPECT_EQ(lowest_free("OSFILE_TRACE=1"), lowest_free("OSFILE_TRACE=0"));
}

// Catches a trace, or a warning about its switches, that takes away a
// SIGPIPE the program had blocked and pending, or leaves one its own
// write raised pending, writing into a pipe whose reader has gone.
TEST_F(Trace, LeavesTheProgramsPendingSignalAlone) {
  const std::string out =
      "ERROR: OSFILE_expand_logical: Failed to translate variable NOPE in NOPE:y\n1 matches\n";
  tmp_.touch("out.dat");
  // SIGPIPE as the program left it (its default, which ends it), or
  // blocked by it, pending or not, across the trace's writes and a
  // warning's (OSFILE_TRACE=yes names no defined logical); its mask is
  // as it was after. (The mask and a pending signal are kept across
  // execve.)
  enum Program { kDefault, kBlocked, kBlockedPending };
  for (const char* trace : {"OSFILE_TRACE=1", "OSFILE_TRACE=yes"}) {
    for (const Program program : {kDefault, kBlocked, kBlockedPending}) {
      const osfile_test::ChildResult r = osfile_test::run_in_child([&] {
        int fds[2];
        if (pipe(fds) != 0) return 90;
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        signal(SIGPIPE, SIG_DFL);
        if (program != kDefault) {
          sigset_t pipe_only;
          sigemptyset(&pipe_only);
          sigaddset(&pipe_only, SIGPIPE);
          sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
        }
        if (program == kBlockedPending) raise(SIGPIPE);
        return exec_probe_calls({"D=" + tmp_.path(), "DATA=" + d1_, trace, "PROBE_SIGPIPE=1"});
      });
      const std::string which = std::string(trace) + " " + std::to_string(program);
      EXPECT_EQ(r.status, 0) << which;
      EXPECT_EQ(r.out,
                out + (program == kBlockedPending ? "SIGPIPE pending\n" : "SIGPIPE not pending\n") +
                    (program == kDefault ? "SIGPIPE not blocked\n" : "SIGPIPE blocked\n"))
          << which;
    }
  }
}

// Catches a trace whose memory grows with every step of an expansion
// rather than with its limits: three logicals within every limit, the
// last of which refers to itself, make 16 million steps.
TEST(TraceCost, BoundedByTheExpansionsLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator is not the one whose memory this measures";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's allocator is not the one whose memory this measures";
#endif
#endif
  std::string a, b, c;
  for (int i = 0; i < 64; ++i) a += (i ? " " : "") + std::string("B:a");
  for (int i = 0; i < 64; ++i) b += (i ? " " : "") + std::string("C:a");
  for (int i = 0; i < 16; ++i) c += (i ? " " : "") + std::string("E:a");
  const std::vector<std::string> env = {"A=" + a, "B=" + b, "C=" + c, "E=E:"};
  const auto peak_kib = [&](const std::vector<std::string>& e, std::string* err) {
    osfile_test::ChildResult r = osfile_test::run_in_child([&] {
      osfile_test::Ran ran = osfile_test::run_program(TRACE_PROBE, {"name", "A:x"}, e);
      struct rusage usage;
      getrusage(RUSAGE_CHILDREN, &usage);
      const size_t tail = ran.err.size() > 400 ? ran.err.size() - 400 : 0;
      fprintf(stderr, "%ld\n%s", usage.ru_maxrss, ran.err.substr(tail).c_str());
      return ran.status;
    });
    *err = r.err.substr(r.err.find('\n') + 1);
    EXPECT_EQ(r.status, 11);
    return std::stol(r.err);
  };
  std::string plain_err, traced_err;
  const long plain = peak_kib(env, &plain_err);
  std::vector<std::string> traced_env = env;
  traced_env.emplace_back("OSFILE_TRACE=1");
  const long traced = peak_kib(traced_env, &traced_err);
  EXPECT_EQ(plain_err, "");
  EXPECT_NE(traced_err.find(" more steps not shown (a trace keeps 131072 nodes)\n"
                            "osfile:   error: logical E refers back to itself (E -> E)\n"),
            std::string::npos)
      << traced_err;
  EXPECT_LT(traced, 4 * plain) << traced << " KiB traced, " << plain << " KiB untraced";
}

// Catches a trace that keeps one node more or fewer than it says, counts
// the steps it leaves out wrongly, or marks a step it left out: a tree of
// exactly the limit's nodes is kept whole; one more, and one step is left
// out and said to be, and no step that was cut shows a state, an open, a
// count of matches or a directory it could not read.
TEST(TraceCost, KeepsExactlyTheNodesItSays) {
  osfile_test::TempDir tmp;
  const std::string loop = tmp / "loop";
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  struct stat st;
  ASSERT_NE(stat("/d", &st), 0) << "the fixture needs /d not to exist";
  // A = m x B: + u x X: + j x /d, B = n x C:, C = k x D:, D one
  // directory, and the chain X = Y:, Y = /d: each value within the 255
  // characters allowed.
  constexpr size_t m = 25, n = 31, k = 84, u = 6, j = 53;
  constexpr size_t nodes = 1 + m + u + j + m * n + 2 * m * n * k + 2 * u;
  constexpr size_t candidates = m * n * k + u + j;
  constexpr size_t limit = 2 * static_cast<size_t>(OSFILE_MAX_CANDIDATES);
  static_assert(nodes == limit, "the fixture's tree has the limit's nodes");
  const auto words = [](size_t count, const std::string& word) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += (i ? " " : "") + word;
    return s;
  };
  const std::string limit_text = std::to_string(limit);
  const struct {
    const char* what;
    std::string last;  // A's last entry
    std::string left_out;
  } trees[] = {
      {"the limit", "/d", ""},
      // One directory made a logical of it (W = /d): one node more, and
      // the last step made, one of D's, is left out.
      {"one more",
       "W:", "osfile:   ... 1 more steps not shown (a trace keeps " + limit_text + " nodes)\n"},
  };
  // The open looks up each candidate and tries it; the search reads each
  // of D's directories, loops it cannot read (for the open, D = /d: a
  // loop's lookup is slow).
  const struct {
    const char* call;
    const char* spec;
    std::string d;
    std::string state;  // each candidate's line ends so
    const char* closing;
  } calls[] = {
      {"OSFILE_stretch_fopen", "A:f", "/d", "\tmissing\topen failed (No such file or directory)",
       "open: none"},
      {"OSFILE_find", "A:*", loop, "\t0 matches", "matches: 0"},
  };
  for (const auto& t : trees) {
    const std::string a =
        words(m, "B:") + " " + words(u, "X:") + " " + words(j - 1, "/d") + " " + t.last;
    const size_t cut = t.left_out.empty() ? 0 : 1;
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(t.what) + ", " + c.call);
      const std::vector<std::string> env = {
          "A=" + a, "B=" + words(n, "C:"), "C=" + words(k, "D:"), "D=" + c.d, "X=Y:", "Y=/d",
          "W=/d",   "OSFILE_TRACE=1"};
      const osfile_test::Ran r =
          osfile_test::run_program(TRACE_PROBE, {"each", c.call, c.spec}, env);
      EXPECT_EQ(r.status, 0);
      // (annotated: lines with any word after the step; whole: those with
      // every word a candidate has)
      size_t node_lines = 0, annotated = 0, whole = 0, unreadable = 0;
      std::string tail;
      for (size_t at = 0, end; at < r.err.size(); at = end + 1) {
        end = r.err.find('\n', at);
        if (end == std::string::npos) end = r.err.size();
        const std::string line = r.err.substr(at, end - at);
        if (line.find(" = \"") != std::string::npos) continue;  // a logical's value
        if (line.find("\tunreadable (") != std::string::npos) {
          ++unreadable;
          continue;
        }
        ++node_lines;
        annotated += line.find('\t') != std::string::npos;
        whole += line.size() > c.state.size() &&
                 line.compare(line.size() - c.state.size(), c.state.size(), c.state) == 0;
        if (line.rfind("osfile:   ... ", 0) == 0 ||
            line.rfind("osfile:   " + std::string(c.closing), 0) == 0) {
          tail += line + "\n";
        }
      }
      // Less the block's first line, its closing and the left-out line.
      EXPECT_EQ(node_lines - 2 - cut, limit);
      EXPECT_EQ(annotated, candidates - cut);
      EXPECT_EQ(whole, candidates - cut);
      EXPECT_EQ(unreadable, std::string(c.call) == "OSFILE_find" ? m * n * k - cut : 0);
      EXPECT_EQ(tail, t.left_out + "osfile:   " + c.closing + "\n");
    }
  }
}
