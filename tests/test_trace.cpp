// test_trace.cpp - why a name resolves: OSFILE_explain's tree and closing
// lines, the cause of each failure, the OSFILE_TRACE trace on standard
// error, and the state words of OSFILE_path_state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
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
  // The count is the list's length had C's sixteen more been inserted.
  unsigned long would = 0;
  ASSERT_EQ(sscanf(cause, "logical C would make %lu candidates (at most 65536)", &would), 1)
      << cause;
  EXPECT_GT(would, 65536u);
  EXPECT_LE(would, 65536u + 16);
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
