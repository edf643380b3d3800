// test_stretch.cpp - resolving a stretch to its first candidate, its first
// existing candidate, or a stream on the first candidate that opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fixture.h"
#include "osfile.h"
#include "osfile_public.h"
#include "osfile_trace.h"

using osfile_test::CaptureStdout;
using osfile_test::read_file;

namespace {

// A result buffer filled with junk, so that an untouched one shows.
struct Result {
  Result() { memset(buf, 0xdb, sizeof buf); }
  bool untouched() const { return untouched_from(0); }
  // Nothing written past the result's NUL.
  bool untouched_past_text() const { return untouched_from(strlen(buf) + 1); }
  bool untouched_from(size_t i) const {
    for (; i < sizeof buf; ++i) {
      if (static_cast<unsigned char>(buf[i]) != 0xdb) return false;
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
  EXPECT_TRUE(r.untouched_past_text());

  Result f;
  EXPECT_EQ(OSFILE_stretch_file(missing.c_str(), f.buf), 11);
  EXPECT_TRUE(f.untouched());
  EXPECT_EQ(OSFILE_stretch_file(present.c_str(), f.buf), 0);
  EXPECT_EQ(f.buf, present);
  EXPECT_TRUE(f.untouched_past_text());
}

// Catches a plain specification copied past the caller's result buffer
// (OSFILE_RESULT_SIZE bytes, as the header asks): one that fits comes back
// whole, one of OSFILE_RESULT_SIZE bytes or more is refused with 11 and the
// function's line, the buffer untouched (AddressSanitizer sees a write
// past it). The C interface refuses it alike, and says why.
TEST_F(Stretch, PlainSpecAtTheResultSize) {
  const struct {
    size_t length;
    int status;
  } cases[] = {{4095, 0}, {4096, 11}, {5000, 11}};
  for (const auto& c : cases) {
    const std::string spec = "/" + std::string(c.length - 1, 'x');
    for (bool file : {false, true}) {
      if (file && c.status == 0) continue;  // nothing that long exists
      std::unique_ptr<char[]> out(new char[OSFILE_RESULT_SIZE]);
      memset(out.get(), 0xdb, OSFILE_RESULT_SIZE);
      CaptureStdout cap;
      const int status = file ? OSFILE_stretch_file(spec.c_str(), out.get())
                              : OSFILE_stretch_name(spec.c_str(), out.get());
      EXPECT_EQ(status, c.status) << c.length << (file ? " file" : " name");
      if (c.status == 0) {
        EXPECT_EQ(std::string(out.get()), spec) << c.length;
        EXPECT_EQ(cap.text(), "");
      } else {
        EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xdb) << c.length;
        EXPECT_EQ(cap.text(), std::string("ERROR: ") +
                                  (file ? "OSFILE_stretch_file" : "OSFILE_stretch_name") +
                                  ": Logical translation failed for " + spec + "\n");
      }
    }
    std::vector<char> big(c.length + 1);
    size_t needed = 0;
    EXPECT_EQ(OSFILEC_name(spec.c_str(), big.data(), big.size(), &needed),
              c.status == 0 ? OSFILEC_OK : OSFILEC_NO_PATH)
        << c.length;
    char cause[256];
    EXPECT_EQ(OSFILEC_explain_failure(spec.c_str(), cause, sizeof cause), c.status == 0 ? 0 : 1);
    EXPECT_EQ(std::string(cause), c.status == 0
                                      ? ""
                                      : "file specification too long for a path (" +
                                            std::to_string(c.length) + " characters; at most 4095)")
        << c.length;
  }
}

// Catches the wrong candidate: the first for the name, the first existing
// one (any kind of entry) for the file.
TEST_F(Stretch, FirstAndFirstExisting) {
  tmp_.touch("d2/f", "from d2");
  Result r;
  EXPECT_EQ(OSFILE_stretch_name("DATA:f", r.buf), 0);
  EXPECT_EQ(r.buf, d1_ + "/f");
  EXPECT_TRUE(r.untouched_past_text());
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
  // Each directory opened and passed over is closed: the lowest free
  // descriptor is the same after.
  const auto lowest_free = [] {
    const int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
  };
  const int free_before = lowest_free();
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
  EXPECT_EQ(lowest_free(), free_before);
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

// Catches a quiet stretch whose choice, status or found record differs
// from the loud functions', that writes a path that does not fit, or past
// size, leaves a buffer or the record as it was, or cuts the cause other
// than to fit: each case at every size around its path's and cause's,
// with guard bytes behind each buffer.
TEST_F(Stretch, QuietlyAtEverySize) {
  tmp_.touch("d2/f");
  env_.unset("NOPE");
  env_.unset("nope");
  env_.set("EMPTY", "");
  const std::string undefined = "logical NOPE is not defined (tried NOPE and nope)";
  const struct {
    const char* spec;
    int choice;
    int status;
    std::string path;
    size_t candidates;
    std::string cause;
  } cases[] = {
      {"DATA:f", OSFILE_STRETCH_NAME, 0, d1_ + "/f", 2, ""},
      {"DATA:f", OSFILE_STRETCH_FILE, 0, d2_ + "/f", 2, ""},
      {"DATA:none", OSFILE_STRETCH_FILE, 6, "", 2, ""},
      {"NOPE:f", OSFILE_STRETCH_NAME, 3, "", 0, undefined},
      {"NOPE:f", OSFILE_STRETCH_FILE, 3, "", 0, undefined},
  };
  constexpr char kGuard = '#';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec + std::string(c.choice == OSFILE_STRETCH_FILE ? " file" : " name"));
    // The loud function chooses the same path.
    if (c.status == 0) {
      Result loud;
      CaptureStdout quiet_please;
      (c.choice == OSFILE_STRETCH_FILE ? OSFILE_stretch_file : OSFILE_stretch_name)(c.spec,
                                                                                    loud.buf);
      EXPECT_EQ(loud.buf, c.path);
    }
    const size_t path_need = c.path.size() + 1, cause_need = c.cause.size() + 1;
    // (Buffers on the stack: a freed heap block of guard bytes could be
    // what a read past the path finds, and copies back unseen.) A buffer
    // of size 0 is passed both as null and as one that must stay as it is.
    constexpr size_t kRoom = 512;
    int n = 0;
    for (size_t size : {size_t{0}, size_t{1}, path_need - 1, path_need, path_need + 1}) {
      for (size_t cause_size :
           {size_t{0}, size_t{0}, size_t{1}, cause_need - 1, cause_need, size_t{256}}) {
        const bool null_at_zero = n++ % 2 == 0;
        char out[kRoom], cause[kRoom];
        memset(out, kGuard, sizeof out);
        memset(cause, kGuard, sizeof cause);
        OSFILE_STRETCH_RESULT found{99, 99, 99};
        CaptureStdout cap;
        const int status = OSFILE_stretch_quietly(
            c.spec, c.choice, size == 0 && null_at_zero ? nullptr : out, size,
            cause_size == 0 && null_at_zero ? nullptr : cause, cause_size, &found);
        EXPECT_EQ(cap.text(), "");
        EXPECT_EQ(status, c.status) << size << " " << cause_size;
        EXPECT_EQ(found.candidates, c.candidates);
        EXPECT_EQ(found.length, c.path.size());
        EXPECT_EQ(found.lookup_error, 0);
        // A buffer of size bytes holds want and its NUL, and every byte
        // after them is still a guard (all of them, at size 0).
        const auto holds = [&](const char* buf, size_t size, const std::string& want) {
          const size_t used = size == 0 ? 0 : want.size() + 1;
          if (size > 0) {
            EXPECT_EQ(std::string(buf), want) << size;
          }
          EXPECT_EQ(std::string(buf + used, kRoom - used), std::string(kRoom - used, kGuard))
              << size;
        };
        holds(out, size, path_need <= size ? c.path : "");
        holds(cause, cause_size, cause_size == 0 ? "" : c.cause.substr(0, cause_size - 1));
      }
    }
  }
}
