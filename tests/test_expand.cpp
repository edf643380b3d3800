// test_expand.cpp - logical expansion: parsing, search lists, quotes, case
// fallback, nesting, the limits, the candidate cap and the pass limit.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "expansion_limits.h"
#include "fixture.h"
#include "osfile_public.h"
#include "osfile_trace.h"

using osfile_test::CaptureStdout;
using osfile_test::EnvGuard;
using osfile_test::List;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Case {
  const char* what;
  Env env;                         // set for the case
  std::vector<std::string> unset;  // made sure to be undefined
  std::vector<std::string> in;     // the list handed to expansion
  int status;
  std::vector<std::string> want;  // the list afterwards
  std::string out;                // all of standard output
};

const std::string kRefused = "ERROR: OSFILE_expand_logicals: ";
const std::string kUndefined = "ERROR: OSFILE_expand_logical: Failed to translate variable ";
const std::string kLoop = "ERROR: OSFILE_expand_logicals broken out of infinite loop:\n";

std::string rep(size_t n, char c) {
  return std::string(n, c);
}

// Runs one case; OSFILE_errno starts at a sentinel so that a wrong store or
// a missing one shows.
void run(const Case& c) {
  EnvGuard env;
  for (const auto& name : c.unset) env.unset(name);
  for (const auto& kv : c.env) env.set(kv.first, kv.second);
  List list(c.in);
  OSFILE_errno = 5;
  CaptureStdout cap;
  int status = OSFILE_expand_logicals(list.top());
  std::string out = cap.text();
  EXPECT_EQ(status, c.status) << c.what;
  EXPECT_EQ(list.texts(), c.want) << c.what;
  EXPECT_EQ(out, c.out) << c.what;
  EXPECT_EQ(OSFILE_errno, c.status == OSFILE_BAD_LOGICAL ? 3 : 5) << c.what;
  // A text alone expands the same through the distinct candidates: its
  // status, and each candidate of the list once, untraced and quietly.
  if (c.in.size() == 1) {
    OSFILE_errno = 5;
    std::set<std::string> got;
    CaptureStdout quiet;
    EXPECT_EQ(OSFILE_expand_distinct(
                  c.in[0].c_str(),
                  [](const char* candidate, void* data) {
                    EXPECT_TRUE(static_cast<std::set<std::string>*>(data)->insert(candidate).second)
                        << candidate;
                  },
                  &got),
              c.status)
        << c.what;
    EXPECT_EQ(quiet.text(), "") << c.what;
    EXPECT_EQ(OSFILE_errno, 5) << c.what;
    const std::set<std::string> want(c.want.begin(), c.want.end());
    EXPECT_EQ(got, c.status == OSFILE_NORMAL ? want : std::set<std::string>()) << c.what;
  }
}

}  // namespace

// Catches a wrong split, order, quote strip, case fallback or substitution.
TEST(Expand, ExpandsSearchListsInOrder) {
  // clang-format off
  const std::vector<Case> cases = {
      {"no colon", {}, {}, {"data/file.dat"}, 0, {"data/file.dat"}, ""},
      {"long text without logical", {}, {}, {rep(5000, 'p')}, 0, {rep(5000, 'p')}, ""},
      {"search list", {{"DATA", "/a /b"}}, {}, {"DATA:x.dat"}, 0, {"/a/x.dat", "/b/x.dat"}, ""},
      {"single quotes, tab", {{"DATA", "'/a\t/b'"}}, {}, {"DATA:x.dat"}, 0,
       {"/a/x.dat", "/b/x.dat"}, ""},
      {"mixed quote runs", {{"DATA", "\"'/a /b'\""}}, {}, {"DATA:x"}, 0, {"/a/x", "/b/x"}, ""},
      {"inner quotes kept", {{"DATA", "/a' '/b"}}, {}, {"DATA:x"}, 0, {"/a'/x", "'/b/x"}, ""},
      {"lone quote is a directory", {{"D", "' \" '"}}, {}, {"D:x"}, 0, {"\"/x"}, ""},
      {"runs of blanks and tabs", {{"DATA", " \t/a  \t /b\t"}}, {}, {"DATA:x"}, 0,
       {"/a/x", "/b/x"}, ""},
      {"trailing slash doubled", {{"DATA", "/a/"}}, {}, {"DATA:x.dat"}, 0, {"/a//x.dat"}, ""},
      {"lower-case name raised", {{"DATA", "/d"}}, {"data"}, {"data:x"}, 0, {"/d/x"}, ""},
      {"capitalised name lowered", {{"data", "/l"}}, {"Data"}, {"Data:x"}, 0, {"/l/x"}, ""},
      {"first occurrence only", {{"DATA", "/d"}}, {"data"}, {"data:data/data.x"}, 0,
       {"/d/data/data.x"}, ""},
      {"nested", {{"A", "B:sub"}, {"B", "/root"}}, {}, {"A:x"}, 0, {"/root/sub/x"}, ""},
      {"depth first", {{"A", "B:1 B:2"}, {"B", "/p /q"}}, {}, {"A:x"}, 0,
       {"/p/1/x", "/q/1/x", "/p/2/x", "/q/2/x"}, ""},
      {"several nodes", {{"A", "/a1 /a2"}, {"B", "/b"}}, {}, {"A:x", "plain", "B:y"}, 0,
       {"/a1/x", "/a2/x", "plain", "/b/y"}, ""},
      {"logicals in turn", {{"A", "X:1 Y:2 X:3"}, {"X", "/x"}, {"Y", "/y1 /y2"}}, {}, {"A:x"}, 0,
       {"/x/1/x", "/y1/2/x", "/y2/2/x", "/x/3/x"}, ""},
      {"a name that begins the last", {{"A", "X:2 XY:1"}, {"X", "/x"}, {"XY", "/xy"}}, {},
       {"A:x"}, 0, {"/x/2/x", "/xy/1/x"}, ""},
      {"one directory on each side of a longer", {{"A", "/d /longer /d"}}, {}, {"A:x"}, 0,
       {"/d/x", "/longer/x", "/d/x"}, ""},
      {"equal directories", {{"A", "/d B: /d"}, {"B", "/d /e /d"}}, {}, {"A:x"}, 0,
       {"/d/x", "/d//x", "/e//x", "/d//x", "/d/x"}, ""},
  };
  // clang-format on
  for (const auto& c : cases) run(c);
}

// Catches an undefined logical or over-long input that is cut, read past or
// reported with the wrong line or status, and a name left over from an
// earlier node.
TEST(Expand, RefusesUndefinedAndOverlongInput) {
  const std::string cycle = "A:" + rep(252, '/') + "x";  // the text once it would outgrow 255
  // clang-format off
  const std::vector<Case> cases = {
      {"undefined", {}, {"UNDEF_X", "undef_x"}, {"UNDEF_X:x"}, 3, {"UNDEF_X:x"},
       kUndefined + "UNDEF_X in UNDEF_X:x\n"},
      {"capital means lowered only", {{"DATA", "/d"}}, {"DaTa", "data"}, {"DaTa:x"}, 3,
       {"DaTa:x"}, kUndefined + "DaTa in DaTa:x\n"},
      {"colon inside a path", {}, {"/tmp/a", "/TMP/A"}, {"/tmp/a:b"}, 3, {"/tmp/a:b"},
       kUndefined + "/tmp/a in /tmp/a:b\n"},
      {"leading colon", {}, {}, {":x"}, 3, {":x"}, kUndefined + " in :x\n"},
      {"leading colon after a logical", {{"A", "/a"}}, {}, {"A:x", ":y"}, 3, {"/a/x", ":y"},
       kUndefined + " in :y\n"},
      {"leading colon after a plain node", {}, {}, {"plain", ":y"}, 3, {"plain", ":y"},
       kUndefined + " in :y\n"},
      {"rewritten nodes stay", {{"A", "/a U_NDEF:z"}}, {"U_NDEF", "u_ndef"}, {"A:x"}, 3,
       {"/a/x", "U_NDEF:z/x"}, kUndefined + "U_NDEF in U_NDEF:z/x\n"},
      {"cycle outgrows the limit", {{"A", "B:"}, {"B", "A:"}}, {}, {"A:x"}, 3, {cycle},
       kRefused + "substituted result too long in " + cycle + "\n"},
      {"one value, a longer rest", {{"P", "Q:aaaa Q:b"}, {"Q", "/" + rep(250, 'q')}}, {}, {"P:"},
       3, {"Q:aaaa/", "/" + rep(250, 'q') + "/b/"},
       kRefused + "substituted result too long in Q:aaaa/\n"},
  };
  // clang-format on
  for (const auto& c : cases) run(c);
}

// A logical whose name is longer than its directory shrinks the text:
// "z//////////" leads through P1 ... P9 back to "z" and one colon fewer,
// ten rewriting passes a colon, so colons + 1 colons take 10 x that many.
Env shrinking_cycle() {
  Env env = {{"z//////////", "P1:"}};
  for (int i = 1; i <= 9; ++i) {
    env.emplace_back("P" + std::to_string(i), i < 9 ? "P" + std::to_string(i + 1) + ":" : "z");
  }
  return env;
}

std::string shrinking_spec(size_t passes) {
  return "z//////////" + rep(passes / 10, ':') + "end";
}

// Catches a limit that is off by one, cuts a text, reads past it or
// reports it with the wrong line.
TEST(Expand, Limits) {
  for (const auto& l : osfile_test::limit_cases()) {
    run({l.what, l.env, {}, {l.spec}, l.status, l.want, l.out});
  }
}

// Catches a pass limit that is missed, reported without its list dump, or
// that touches OSFILE_errno; the in-place case rewrite shows in the dump.
// At exactly 1000 rewriting passes the last pass still met a logical, so
// the limit is reached even though a further pass would be clean.
TEST(Expand, PassLimitDumpsTheList) {
  const std::string end = "z//////////end";
  // clang-format off
  const std::vector<Case> cases = {
      {"990 rewriting passes", shrinking_cycle(), {}, {shrinking_spec(990)}, 0, {end}, ""},
      {"1000 rewriting passes", shrinking_cycle(), {}, {shrinking_spec(1000)}, 11, {end},
       kLoop + "  list=" + end + "\n"},
      {"1010 rewriting passes", shrinking_cycle(), {}, {shrinking_spec(1010)}, 11,
       {"z//////////:end"}, kLoop + "  list=z//////////:end\n"},
      {"empty value", {{"E", ""}}, {}, {"E:x"}, 11, {"E:x"}, kLoop + "  list=E:x\n"},
      {"quotes and blanks only", {{"E", "' \t '"}}, {}, {"E:x"}, 11, {"E:x"},
       kLoop + "  list=E:x\n"},
      {"among expanded nodes", {{"A", "/a E:y"}, {"E", ""}}, {}, {"A:x"}, 11,
       {"/a/x", "E:y/x"}, kLoop + "  list=/a/x\n  list=E:y/x\n"},
      {"case rewritten in place", {{"DATA", ""}}, {"data"}, {"data:x"}, 11, {"DATA:x"},
       kLoop + "  list=DATA:x\n"},
  };
  // clang-format on
  for (const auto& c : cases) run(c);
}

// Catches a candidate cap that is off by one, too low for real search
// lists, or missing against logicals that multiply each other.
TEST(Expand, CandidateCap) {
  auto tokens = [](size_t n, const std::string& each) {
    std::string v;
    for (size_t i = 0; i < n; ++i) v += (i ? " " : "") + each;
    return v;
  };
  auto letters = [](size_t n) {
    std::string v;
    for (size_t i = 0; i < n; ++i) v += std::string(i ? " " : "") + char('a' + i % 26);
    return v;
  };
  {
    EnvGuard env{{"A", tokens(51, "B:0")}, {"B", letters(62)}};
    List list({"A:x"});
    EXPECT_EQ(OSFILE_expand_logicals(list.top()), 0);
    EXPECT_EQ(list.texts().size(), 51u * 62u);
  }
  {
    EnvGuard env{{"A", tokens(64, "B:0")}, {"B", tokens(64, "C:0")}, {"C", letters(16)}};
    ASSERT_EQ(getenv("A"), std::string(tokens(64, "B:0")));
    ASSERT_EQ(strlen(getenv("A")), 255u);
    List list({"A:x"});
    EXPECT_EQ(OSFILE_expand_logicals(list.top()), 0);
    auto texts = list.texts();
    ASSERT_EQ(texts.size(), 65536u);
    EXPECT_EQ(texts.front(), "a/0/0/x");
    EXPECT_EQ(texts[15], "p/0/0/x");
    EXPECT_EQ(texts.back(), "p/0/0/x");
    // Counted, not kept: the distinct candidates' expansion meets the cap
    // where the list does.
    size_t distinct = 0;
    EXPECT_EQ(OSFILE_expand_distinct(
                  "A:x", [](const char*, void* n) { ++*static_cast<size_t*>(n); }, &distinct),
              0);
    EXPECT_EQ(distinct, 16u);
  }
  {
    EnvGuard env{{"A", tokens(64, "B:0")}, {"B", tokens(64, "C:0")}, {"C", letters(17)}};
    List list({"A:x"});
    OSFILE_errno = 0;
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_expand_logicals(list.top()), 3);
    EXPECT_EQ(cap.text(), kRefused + "more than 65536 candidates expanding C:0/0/x\n");
    EXPECT_EQ(OSFILE_errno, 3);
    EXPECT_EQ(OSFILE_expand_distinct("A:x", nullptr, nullptr), 3);
  }
  {
    // The cap counts insertions: a substitution into the node itself never
    // lengthens a list, however long the caller made it.
    EnvGuard env{{"ONE", "/one"}, {"TWO", "/t1 /t2"}};
    std::vector<std::string> in(70000, "plain");
    in.emplace_back("ONE:x");
    List list(in);
    EXPECT_EQ(OSFILE_expand_logicals(list.top()), 0);
    EXPECT_EQ(list.texts().back(), "/one/x");
    EXPECT_EQ(list.texts().size(), 70001u);
    in.back() = "TWO:x";  // one insertion past the cap is still refused
    List two(in);
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_expand_logicals(two.top()), 3);
    EXPECT_EQ(cap.text(), kRefused + "more than 65536 candidates expanding TWO:x\n");
  }
  {
    EnvGuard env{{"FA", "FA:F FB:z"}, {"FB", "FA:"}};
    List list({"FA:y"});
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_expand_logicals(list.top()), 3);
    EXPECT_EQ(cap.text().rfind(kRefused + "more than 65536 candidates expanding ", 0), 0u);
    EXPECT_LE(list.texts().size(), 65536u);
  }
}

// Catches a verdict that stops at the first directory found before the
// expansion is known to succeed, or that looks past the cap or a failure.
TEST(Expand, LogicalWorksAsCheckJudges) {
  auto tokens = [](size_t n, const std::string& each) {
    std::string v;
    for (size_t i = 0; i < n; ++i) v += (i ? " " : "") + each;
    return v;
  };
  const std::string at_cap = tokens(16, "/tmp"), past_cap = tokens(17, "/tmp");
  // clang-format off
  const std::vector<std::pair<Env, int>> cases = {
      {{{"W", "/nonexistent/a /tmp"}}, 0},
      {{{"W", "/nonexistent/a /nonexistent/b"}}, 1},
      {{{"W", "/etc/passwd"}}, 1},                      // a file, no directory
      {{{"W", "/tmp U_NDEF:"}}, 2},                     // a directory, then a failure
      {{{"W", "/tmp W:"}}, 2},                          // a directory, then a cycle
      {{{"W", ""}}, 2},                                 // no directories: the pass limit
      {{{"W", tokens(64, "B:")}, {"B", tokens(64, "C:")}, {"C", at_cap}}, 0},
      {{{"W", tokens(64, "B:")}, {"B", tokens(64, "C:")}, {"C", past_cap}}, 2},
  };
  // clang-format on
  for (const auto& c : cases) {
    EnvGuard env;
    env.unset("U_NDEF");
    env.unset("u_ndef");
    for (const auto& kv : c.first) env.set(kv.first, kv.second);
    OSFILE_LOGICAL_CHECK check;
    EXPECT_EQ(OSFILE_check_logical("W", nullptr, 0, nullptr, 0, &check), c.second)
        << c.first[0].second.substr(0, 40);
    OSFILE_errno = 5;
    EXPECT_EQ(OSFILE_logical_works("W"), c.second) << c.first[0].second.substr(0, 40);
    EXPECT_EQ(OSFILE_errno, 5);
  }
  EXPECT_EQ(OSFILE_logical_works("W:x"), 2);
}

// Catches a parse that writes the wrong name, stops at a later colon or
// leaves a stale name in the buffer.
TEST(Expand, ParseLogical) {
  const struct {
    const char* spec;
    int found;
    const char* name;
  } cases[] = {
      {"data/file", 0, ""}, {"DATA:x", 1, "DATA"}, {"a:b:c", 1, "a"},
      {":x", 1, ""},        {"A:", 1, "A"},        {"", 0, ""},
  };
  for (const auto& c : cases) {
    char name[OSFILE_NAME_MAX + 2];
    memset(name, 'J', sizeof name - 1);
    name[sizeof name - 1] = '\0';
    EXPECT_EQ(OSFILE_parse_logical(c.spec, name), c.found) << c.spec;
    EXPECT_STREQ(name, c.name) << c.spec;
  }
}
