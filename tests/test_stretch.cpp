// test_stretch.cpp - resolving a stretch to its first candidate, its first
// existing candidate, or a stream on the first candidate that opens.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "fixture.h"
#include "osfile_public.h"

using osfile_test::CaptureStdout;
using osfile_test::read_file;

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

class Stretch : public osfile_test::TwoDirs {};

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
  tmp_.touch("d2/f", "from d2");
  Result r;
  EXPECT_EQ(OSFILE_stretch_name("DATA:f", r.buf), 0);
  EXPECT_EQ(r.buf, d1_ + "/f");
  EXPECT_EQ(OSFILE_stretch_file("DATA:f", r.buf), 0);
  EXPECT_EQ(r.buf, d2_ + "/f");

  tmp_.mkdir("d2/sub");
  EXPECT_EQ(OSFILE_stretch_file("DATA:sub", r.buf), 0);
  EXPECT_EQ(r.buf, d2_ + "/sub");

  Result none;
  OSFILE_errno = 2;
  EXPECT_EQ(OSFILE_stretch_file("DATA:nothing", none.buf), 11);
  EXPECT_TRUE(none.untouched());
  EXPECT_EQ(OSFILE_errno, 2);
}

// Catches an open that skips the first candidate that opens, or a failure
// without OSFILE_errno 6 and the fopen's errno.
TEST_F(Stretch, OpensFirstThatOpens) {
  tmp_.touch("d2/f", "from d2");
  OSFILE_errno = 0;
  FILE* w = OSFILE_stretch_fopen("DATA:f", "w");
  ASSERT_NE(w, nullptr);
  fputs("written", w);
  fclose(w);
  EXPECT_EQ(read_file(d1_ + "/f"), "written");
  EXPECT_EQ(read_file(d2_ + "/f"), "from d2");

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
  tmp_.mkdir("d1/f");
  tmp_.touch("d2/f", "from d2");
  FILE* r = OSFILE_stretch_fopen("DATA:f", "r");
  ASSERT_NE(r, nullptr);
  char line[16] = {};
  EXPECT_NE(fgets(line, sizeof line, r), nullptr);
  EXPECT_STREQ(line, "from d2");
  fclose(r);

  // Only directories: nothing opens, and errno says why the last failed.
  tmp_.mkdir("d1/g");
  tmp_.mkdir("d2/g");
  OSFILE_errno = 0;
  EXPECT_EQ(OSFILE_stretch_fopen("DATA:g", "r"), nullptr);
  EXPECT_EQ(OSFILE_errno, 6);
  EXPECT_EQ(errno, EISDIR);
}

// Catches a missing or wrong message, status or OSFILE_errno when the
// expansion fails, in each of the three; the pass limit leaves OSFILE_errno
// as it was.
TEST_F(Stretch, ExpansionFailure) {
  env_.unset("NOPE");
  env_.unset("nope");
  env_.set("EMPTY", "");
  const std::string undefined =
      "ERROR: OSFILE_expand_logical: Failed to translate variable NOPE in NOPE:f\n";
  const std::string loop =
      "ERROR: OSFILE_expand_logicals broken out of infinite loop:\n  list=EMPTY:f\n";
  Result r;
  auto name = [&](const char* spec) { return OSFILE_stretch_name(spec, r.buf); };
  auto file = [&](const char* spec) { return OSFILE_stretch_file(spec, r.buf); };
  auto open = [](const char* spec) {
    FILE* f = OSFILE_stretch_fopen(spec, "r");
    if (f != nullptr) fclose(f);
    return f == nullptr ? 11 : 0;  // null stands for the others' 11
  };
  const struct {
    const char* spec;
    std::function<int(const char*)> call;
    std::string out;
    int errno_after;  // OSFILE_errno starts at 5
  } cases[] = {
      {"NOPE:f", name,
       undefined + "ERROR: OSFILE_stretch_name: Logical translation failed for NOPE:f\n", 3},
      {"NOPE:f", file,
       undefined + "ERROR: OSFILE_stretch_file: Logical translation failed for NOPE:f\n", 3},
      {"NOPE:f", open, undefined + "ERROR: OSFILE_stretch_fopen: Logical translation failed\n", 3},
      {"EMPTY:f", name,
       loop + "ERROR: OSFILE_stretch_name: Logical translation failed for EMPTY:f\n", 5},
      {"EMPTY:f", file,
       loop + "ERROR: OSFILE_stretch_file: Logical translation failed for EMPTY:f\n", 5},
      {"EMPTY:f", open, loop + "ERROR: OSFILE_stretch_fopen: Logical translation failed\n", 5},
  };
  for (const auto& c : cases) {
    OSFILE_errno = 5;
    CaptureStdout cap;
    EXPECT_EQ(c.call(c.spec), 11) << c.out;
    EXPECT_EQ(cap.text(), c.out);
    EXPECT_EQ(OSFILE_errno, c.errno_after) << c.out;
  }
  EXPECT_TRUE(r.untouched());
}
