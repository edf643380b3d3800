// test_core.cpp - status texts, the last-status variable, candidate lists
// and the suite's string routines that the package relies on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "osfile_public.h"
#include "tarq_err.h"
#include "tarq_str.h"

using osfile_test::CaptureStdout;
using osfile_test::List;

// Catches a text table out of order, and a read past it for other codes.
TEST(Core, StatusTexts) {
  const char* want[] = {"OSFILE normal",           "Filespec is empty",
                        "Result string is NULL",   "Filespec contains undefined logical",
                        "Unexpected search error", "No more files",
                        "File not found",          "File locked",
                        "Insufficient privileges", "Directory not found",
                        "Inappropriate device"};
  for (int i = 0; i <= 10; ++i) EXPECT_STREQ(OSFILE_perror(i), want[i]) << i;
  EXPECT_STREQ(OSFILE_perror(11), "OSFILE status 11");
  EXPECT_STREQ(OSFILE_perror(-1), "OSFILE status -1");
  EXPECT_STREQ(OSFILE_perror(2147483647), "OSFILE status 2147483647");
}

// Catches an out-of-table text shared between threads, which one thread
// would overwrite while another reads it.
TEST(Core, StatusTextPerThread) {
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      const std::string want = "OSFILE status " + std::to_string(100 + t);
      for (int i = 0; i < 2000; ++i) {
        const char* text = OSFILE_perror(100 + t);
        std::this_thread::yield();
        if (want != text) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << t;
}

// Catches a success that clears OSFILE_errno, and a variable shared between
// threads.
TEST(Core, LastStatusIsStickyAndPerThread) {
  OSFILE_errno = 0;
  {
    CaptureStdout cap;
    EXPECT_EQ(OSFILE_stretch_fopen("/nonexistent-osfile-dir/f", "r"), nullptr);
  }
  EXPECT_EQ(OSFILE_errno, 6);
  char out[OSFILE_RESULT_SIZE];
  EXPECT_EQ(OSFILE_stretch_name("plain", out), 0);
  EXPECT_EQ(OSFILE_errno, 6);

  int seen_in_thread = -1;
  std::thread([&] {
    seen_in_thread = OSFILE_errno;
    OSFILE_errno = 4;
  }).join();
  EXPECT_EQ(seen_in_thread, 0);
  EXPECT_EQ(OSFILE_errno, 6);
}

// Catches insertion at the wrong place, a lost tail, or a release that
// leaves the head set.
TEST(Core, CandidateList) {
  OSFILE_FLIST* empty = nullptr;
  OSFILE_free_flist(&empty);
  EXPECT_EQ(empty, nullptr);

  List list({"first"});
  OSFILE_insert_flist(list.top(), list.head(), "last");
  EXPECT_EQ(list.texts(), (std::vector<std::string>{"first", "last"}));
  OSFILE_insert_flist(list.top(), list.head(), "middle");
  EXPECT_EQ(list.texts(), (std::vector<std::string>{"first", "middle", "last"}));

  // The node owns a copy, not the caller's text.
  char text[] = "copied";
  OSFILE_insert_flist(list.top(), list.head()->next->next, text);
  text[0] = 'X';
  EXPECT_EQ(list.texts().back(), "copied");

  OSFILE_FLIST* head = list.head();
  OSFILE_free_flist(&head);
  EXPECT_EQ(head, nullptr);
  *list.top() = nullptr;  // already released
}

// Catches a replace that touches later occurrences or writes past an
// in-place buffer, and case routines that change lengths.
TEST(Core, SuiteStringRoutines) {
  const struct {
    const char* in;
    const char* old;
    const char* rep;
    const char* want;
  } cases[] = {
      {"data:data/data.x", "data:", "/d/", "/d/data/data.x"},
      {"A:x", "A:", "/long/dir/", "/long/dir/x"},
      {"LONG:x", "LONG:", "/", "/x"},
      {"nothing here", "Z:", "/z/", "nothing here"},
      {"abc", "", "/z/", "abc"},
      // The text to replace further in: the text before it stays.
      {"x/data:y", "data:", "/d/", "x//d/y"},
      {"ab:A:c", "A:", "/long/", "ab:/long/c"},
  };
  for (const auto& c : cases) {
    char out[64];
    STR_replace_c(c.in, c.old, c.rep, out);
    EXPECT_STREQ(out, c.want) << c.in;
  }

  // In place, same length: nothing written past the text's NUL.
  char buf[16];
  memset(buf, '#', sizeof buf);
  memcpy(buf, "data:data", 10);
  STR_replace_c(buf, "data", "DATA", buf);
  EXPECT_STREQ(buf, "DATA:data");
  for (size_t i = 10; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << i;
  // In place, further in.
  memset(buf, '#', sizeof buf);
  memcpy(buf, "ab/data:x", 10);
  STR_replace_c(buf, "data", "DATA", buf);
  EXPECT_STREQ(buf, "ab/DATA:x");
  for (size_t i = 10; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << i;

  char low[8], up[8];
  STR_lower_c(low, "AbC\xc9z");
  STR_upper_c(up, "AbC\xc9z");
  EXPECT_STREQ(low, "abc\xc9z");
  EXPECT_STREQ(up, "ABC\xc9Z");

  char* copy = reinterpret_cast<char*>(1);
  STR_alloc_lcopy(&copy, "text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  free(copy);
}
