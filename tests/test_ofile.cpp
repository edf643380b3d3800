// test_ofile.cpp - Ofile resolution and its failure: the logged line and
// Bad_val<std::string>; the suite's logging and exception stand-ins.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "fixture.h"
#include "msg.h"
#include "ofile.h"
#include "tarq_exceptions.h"

using osfile_test::CaptureStderr;
using osfile_test::CaptureStdout;

namespace {

class OfileTest : public osfile_test::TwoDirs {
 protected:
  void SetUp() override {
    TwoDirs::SetUp();
    env_.unset("NOPE");
    env_.unset("nope");
  }
};

}  // namespace

// Catches a preference for the first candidate over the first existing
// one, and a plain or empty stretch that is altered.
TEST_F(OfileTest, ResolvesExistingElseFirst) {
  const std::string plain = tmp_.touch("plain");
  const struct {
    std::string stretch;
    const char* create;  // below the root, before resolving
    std::string want;
  } cases[] = {
      {"DATA:f", nullptr, d1_ + "/f"},
      {"DATA:g", "d2/g", d2_ + "/g"},
      {"DATA:h", "d1/h", d1_ + "/h"},
      {plain, nullptr, plain},
      {tmp_ / "missing", nullptr, tmp_ / "missing"},
      {"", nullptr, ""},
      {"/" + std::string(4094, 'x'), nullptr, "/" + std::string(4094, 'x')},
  };
  for (const auto& c : cases) {
    if (c.create) tmp_.touch(c.create);
    EXPECT_EQ(Ofile(c.stretch).resolve(), c.want) << c.stretch.substr(0, 40);
  }
  EXPECT_EQ(Ofile().resolve(), "");
}

// Catches a stale stretch after assign, and copies that share state.
TEST_F(OfileTest, AssignAndCopies) {
  Ofile first("DATA:one");
  Ofile copy = first;
  first.assign("DATA:two");
  EXPECT_EQ(first.resolve(), d1_ + "/two");
  EXPECT_EQ(copy.resolve(), d1_ + "/one");
  copy = first;
  copy.assign("/plain");
  EXPECT_EQ(first.resolve(), d1_ + "/two");
  EXPECT_EQ(copy.resolve(), "/plain");
}

// Catches an unresolvable stretch that returns instead of throwing, throws
// the wrong values, or is not logged exactly once, after both attempts.
TEST_F(OfileTest, UndefinedLogicalThrowsBadVal) {
  CaptureStdout out;
  CaptureStderr err;
  try {
    Ofile("NOPE:f").resolve();
    ADD_FAILURE() << "no exception";
  } catch (const Bad_val<std::string>& e) {
    EXPECT_EQ(e.which(), "An exception of type Bad_val has occurred.");
    EXPECT_EQ(e.arg, "NOPE:f");
    EXPECT_EQ(e.str(), "NOPE:f");
    EXPECT_STREQ(e.what(), "NOPE:f");
    EXPECT_EQ(e.full(), "An exception of type Bad_val has occurred. NOPE:f");
  }
  EXPECT_EQ(err.text(), "E BADVAL: Ofile::resolve - Unable to resolve stretch: NOPE:f\n");
  const std::string expand =
      "ERROR: OSFILE_expand_logical: Failed to translate variable NOPE in NOPE:f\n";
  EXPECT_EQ(out.text(),
            expand + "ERROR: OSFILE_stretch_file: Logical translation failed for NOPE:f\n" +
                expand + "ERROR: OSFILE_stretch_name: Logical translation failed for NOPE:f\n");

  // Also caught as the suite's base and as a standard exception.
  CaptureStdout quiet_out;
  CaptureStderr quiet_err;
  EXPECT_THROW(Ofile("NOPE:g").resolve(), Tarq_exceptions);
  try {
    Ofile("NOPE:h").resolve();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "NOPE:h");
  }
}

// Catches a Bad_val that ignores an empty message, or a copy that loses
// its values.
TEST(BadVal, MessageAndCopy) {
  Bad_val<std::string> given("value", "message");
  EXPECT_EQ(given.str(), "message");
  Bad_val<std::string> empty("value", "");
  EXPECT_EQ(empty.str(), "value");
  Bad_val<std::string> copy(given);
  EXPECT_EQ(copy.arg, "value");
  EXPECT_EQ(copy.str(), "message");
  EXPECT_EQ(copy.which(), "An exception of type Bad_val has occurred.");
}

// Catches log lines with the wrong severity, type or caller, or messages
// that run together.
TEST(MsgStandIn, OneLinePerMessage) {
  CaptureStderr err;
  {
    Msg msg("caller");
    msg << sev(Msg::W) << type(Msg::FIO) << "first " << std::string("part") << endm;
    msg << sev(Msg::F) << type(Msg::USE_STRING) << "second" << endm;
    msg << "left open";
  }
  EXPECT_EQ(
      err.text(),
      "W FIO caller: first part\nF USE_STRING caller: second\nF USE_STRING caller: left open\n");
}
