// test_suite_contract.cpp - what the library asks of the suite's routines,
// which programs link too: this executable supplies its own ERR_perror,
// which the library binds to, and checks the arguments of every call; and
// the stand-in's Msg with a type outside its table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "msg.h"
#include "osfile_public.h"
#include "tarq_err.h"

namespace {

struct Call {
  int status, place, last_status;
  std::vector<std::string> table;
};
std::vector<Call> g_calls;
char g_text[] = "text of the suite";

}  // namespace

// The suite's error-text function, as this program provides it.
char* ERR_perror(int status, int place, int last_status, char** msg) {
  Call call{status, place, last_status, {}};
  // The library's table holds the texts of statuses 0 to 10.
  for (int i = 0; i < ERR_TABLE_SIZE; ++i) call.table.emplace_back(msg[i]);
  g_calls.push_back(call);
  return g_text;
}

// Catches arguments out of order, a place other than -1, a last status
// that is not the thread's, a table that differs from the status texts,
// and a text that is not the one the suite's function returned.
TEST(SuiteContract, ErrPerrorGetsTheSuitesArguments) {
  const std::vector<std::string> texts = {
#define OSFILE_TEST_TEXT_(code, name, text) text,
      OSFILE_STATUS_TABLE(OSFILE_TEST_TEXT_)
#undef OSFILE_TEST_TEXT_
  };
  char out[OSFILE_RESULT_SIZE];
  unsetenv("CONTRACT_NONE");
  unsetenv("contract_none");
  fflush(stdout);
  ASSERT_NE(OSFILE_stretch_name("CONTRACT_NONE:x", out), 0);  // sets OSFILE_errno to 3
  ASSERT_EQ(OSFILE_errno, 3);
  g_calls.clear();
  for (int status : {6, 0, 10, 11, -1}) {
    EXPECT_EQ(OSFILE_perror(status), g_text) << status;
  }
  ASSERT_EQ(g_calls.size(), 5u);
  const int want[] = {6, 0, 10, 11, -1};
  for (size_t i = 0; i < g_calls.size(); ++i) {
    EXPECT_EQ(g_calls[i].status, want[i]);
    EXPECT_EQ(g_calls[i].place, -1);
    EXPECT_EQ(g_calls[i].last_status, 3);
    EXPECT_EQ(g_calls[i].table, texts);
  }
}

// Catches a type outside the table that prints something else than "?",
// or reads past the table (which AddressSanitizer sees). 14 and 15 are the
// values the enumeration can hold beyond its names; others would be
// undefined before Msg sees them.
TEST(SuiteContract, MsgTypeOutsideTheTable) {
  for (int t : {14, 15}) {
    osfile_test::ChildResult r = osfile_test::run_in_child([t] {
      Msg m("caller");
      m << sev(Msg::W) << type(static_cast<Msg::TYPE>(t)) << "text" << endm;
      return 0;
    });
    EXPECT_EQ(r.err, "W ? caller: text\n") << t;
  }
  osfile_test::ChildResult r = osfile_test::run_in_child([] {
    Msg m("caller");
    m << sev(Msg::E) << type(Msg::USE_STRING) << "last" << endm;
    return 0;
  });
  EXPECT_EQ(r.err, "E USE_STRING caller: last\n");
}
