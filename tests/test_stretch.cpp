// test_stretch.cpp - resolving a stretch to its first candidate, its first
// existing candidate, or a stream on the first candidate that opens.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fixture.h"
#include "osfile_public.h"

using osfile_test::CaptureStdout;
using osfile_test::EnvGuard;
using osfile_test::read_file;
using osfile_test::TempDir;

namespace {

// A result buffer filled with junk, so that an untouched one shows.
struct Result {
  Result() { memset(buf, 0xdb, sizeof buf); }
  bool untouched() const {
    for (unsigned char c : buf) {
      if (c != 0xdb) return false;
    }
    return true;
  }
  char buf[OSFILE_RESULT_SIZE];
};

class Stretch : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = tmp_.mkdir("a");
    b_ = tmp_.mkdir("b");
    env_.set("DATA", a_ + " " + b_);
  }
  TempDir tmp_;
  EnvGuard env_;
  std::string a_, b_;
};

}  // namespace

// Catches a plain name that is altered, or reported as existing when not.
TEST_F(Stretch, PlainNameWithoutLogical) {
  const std::string missing = tmp_ / "missing";
  const std::string present = tmp_.touch("present");
  Result r;
  EXPECT_EQ(OSFILE_stretch_name(missing.c_str(), r.buf), 0);
  EXPECT_EQ(r.buf, missing);

  Result f;
  EXPECT_EQ(OSFILE_stretch_file(missing.c_str(), f.buf), 11);
  EXPECT_TRUE(f.untouched());
  EXPECT_EQ(OSFILE_stretch_file(present.c_str(), f.buf), 0);
  EXPECT_EQ(f.buf, present);

  // A plain name comes back whole whatever its length.
  std::string longname = "/" + std::string(6000, 'x');
  std::string big(8000, '\0');
  EXPECT_EQ(OSFILE_stretch_name(longname.c_str(), &big[0]), 0);
  EXPECT_EQ(std::string(big.c_str()), longname);
}

// Catches the wrong candidate: the first for the name, the first existing
// one (any kind of entry) for the file.
TEST_F(Stretch, FirstAndFirstExisting) {
  tmp_.touch("b/f", "from b");
  Result r;
  EXPECT_EQ(OSFILE_stretch_name("DATA:f", r.buf), 0);
  EXPECT_EQ(r.buf, a_ + "/f");
  EXPECT_EQ(OSFILE_stretch_file("DATA:f", r.buf), 0);
  EXPECT_EQ(r.buf, b_ + "/f");

  tmp_.mkdir("b/sub");
  EXPECT_EQ(OSFILE_stretch_file("DATA:sub", r.buf), 0);
  EXPECT_EQ(r.buf, b_ + "/sub");

  Result none;
  OSFILE_errno = 2;
  EXPECT_EQ(OSFILE_stretch_file("DATA:nothing", none.buf), 11);
  EXPECT_TRUE(none.untouched());
  EXPECT_EQ(OSFILE_errno, 2);
}

// Catches an open that skips the first candidate that opens, or a failure
// without OSFILE_errno 6 and the fopen's errno.
TEST_F(Stretch, OpensFirstThatOpens) {
  tmp_.touch("b/f", "from b");
  OSFILE_errno = 0;
  FILE* w = OSFILE_stretch_fopen("DATA:f", "w");
  ASSERT_NE(w, nullptr);
  fputs("written", w);
  fclose(w);
  EXPECT_EQ(read_file(a_ + "/f"), "written");
  EXPECT_EQ(read_file(b_ + "/f"), "from b");

  FILE* r = OSFILE_stretch_fopen("DATA:f", "r");
  ASSERT_NE(r, nullptr);
  fclose(r);
  EXPECT_EQ(OSFILE_errno, 0);

  OSFILE_errno = 0;
  EXPECT_EQ(OSFILE_stretch_fopen("DATA:g", "r"), nullptr);
  EXPECT_EQ(OSFILE_errno, 6);
  EXPECT_EQ(errno, ENOENT);
}

// Catches a directory named like the file that hides the real file in a
// later directory: Linux opens a directory for reading, and every read of
// the stream then fails.
TEST_F(Stretch, OpenPassesOverDirectories) {
  tmp_.mkdir("a/f");
  tmp_.touch("b/f", "from b");
  FILE* r = OSFILE_stretch_fopen("DATA:f", "r");
  ASSERT_NE(r, nullptr);
  char line[16] = {};
  EXPECT_NE(fgets(line, sizeof line, r), nullptr);
  EXPECT_STREQ(line, "from b");
  fclose(r);

  // Only directories: nothing opens, and errno says why the last failed.
  tmp_.mkdir("a/g");
  tmp_.mkdir("b/g");
  OSFILE_errno = 0;
  EXPECT_EQ(OSFILE_stretch_fopen("DATA:g", "r"), nullptr);
  EXPECT_EQ(OSFILE_errno, 6);
  EXPECT_EQ(errno, EISDIR);
}

// Catches a missing or wrong message, status or OSFILE_errno when the
// expansion fails, in each of the three.
TEST_F(Stretch, ExpansionFailure) {
  env_.unset("NOPE");
  env_.unset("nope");
  const std::string expand_line =
      "ERROR: OSFILE_expand_logical: Failed to translate variable NOPE in NOPE:f\n";
  Result r;
  {
    OSFILE_errno = 0;
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_stretch_name("NOPE:f", r.buf), 11);
    EXPECT_EQ(cap.text(),
              expand_line + "ERROR: OSFILE_stretch_name: Logical translation failed for NOPE:f\n");
    EXPECT_EQ(OSFILE_errno, 3);
  }
  {
    OSFILE_errno = 0;
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_stretch_file("NOPE:f", r.buf), 11);
    EXPECT_EQ(cap.text(),
              expand_line + "ERROR: OSFILE_stretch_file: Logical translation failed for NOPE:f\n");
    EXPECT_EQ(OSFILE_errno, 3);
  }
  {
    OSFILE_errno = 0;
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_stretch_fopen("NOPE:f", "r"), nullptr);
    EXPECT_EQ(cap.text(),
              expand_line + "ERROR: OSFILE_stretch_fopen: Logical translation failed\n");
    EXPECT_EQ(OSFILE_errno, 3);
  }
  EXPECT_TRUE(r.untouched());

  // The pass limit leaves OSFILE_errno as it was.
  env_.set("EMPTY", "");
  OSFILE_errno = 5;
  CaptureStdout cap;
  EXPECT_EQ(OSFILE_stretch_name("EMPTY:f", r.buf), 11);
  EXPECT_EQ(cap.text(),
            "ERROR: OSFILE_expand_logicals broken out of infinite loop:\n  list=EMPTY:f\n"
            "ERROR: OSFILE_stretch_name: Logical translation failed for EMPTY:f\n");
  EXPECT_EQ(OSFILE_errno, 5);
}
