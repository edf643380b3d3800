// test_engine_truth.cpp - one engine under every search: over seeded,
// generated environments with injected faults (directories that fail to
// open or to read on the FUSE file system where it mounts, directories
// passed over, matches too long to hand out, refused patterns, failed
// expansions), the iterator, the streaming search, the whole search,
// OSFILE_glob, the C search and explain's search reading must hand out the
// same matches in the same order, with the same statuses, the same
// OSFILE_errno after every call and the same lines. The streaming search
// is held to a model built from the iterator run on each candidate alone.
// OSFILE_ENGINE_SEED and OSFILE_ENGINE_CASES change the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "failing_fs.h"
#include "fixture.h"
#include "osfile.h"
#include "osfile_public.h"
#include "osfile_trace.h"

using osfile_test::CaptureStdout;
using osfile_test::EnvGuard;
using osfile_test::TempDir;

namespace {

constexpr int kSentinel = 99;  // OSFILE_errno before each run
constexpr int kMaxCalls = 32;

struct Call {
  int status;
  std::string match;
  int last;  // OSFILE_errno after the call
  bool operator==(const Call& o) const {
    return status == o.status && match == o.match && last == o.last;
  }
};

struct Searched {
  std::vector<Call> calls;
  std::string lines;  // what it printed on standard output
};

std::ostream& operator<<(std::ostream& os, const Searched& r) {
  for (const Call& c : r.calls) os << c.status << " [" << c.match << "] " << c.last << "\n";
  return os << r.lines;
}

// One run of a search through its find function, call by call, to the
// first status that is neither 0 nor 4 (a failure of that call alone), or
// kMaxCalls calls.
template <class Init, class Find, class End>
Searched run_search(const std::string& spec, Init init, Find find, End end) {
  Searched run;
  CaptureStdout out;
  OSFILE_errno = kSentinel;
  long handle = 0;
  EXPECT_EQ(init(spec.c_str(), &handle), 0) << spec;
  char result[OSFILE_RESULT_SIZE];
  for (int i = 0; i < kMaxCalls; ++i) {
    const int status = find(&handle, result);
    run.calls.push_back({status, status == 0 ? result : "", OSFILE_errno});
    if (status != 0) {
      EXPECT_STREQ(result, "") << spec;
    }
    if (status != 0 && status != 4) break;
  }
  end(&handle);
  run.lines = out.text();
  return run;
}

Searched iterate(const std::string& spec) {
  return run_search(spec, OSFILE_init, OSFILE_find, OSFILE_find_end);
}

Searched stream(const std::string& spec) {
  return run_search(
      spec, [](const char* s, long* h) { return OSFILE_stream_init(s, h); }, OSFILE_stream_find,
      OSFILE_stream_end);
}

Searched stream_read_ahead(const std::string& spec) {
  return run_search(
      spec, [](const char* s, long* h) { return OSFILE_stream_init(s, h, OSFILE_SORT_AS_ENV, 1); },
      OSFILE_stream_find, OSFILE_stream_end);
}

// The C search: statuses and matches as the streaming search's, nothing
// printed and OSFILE_errno left alone, so last is always the sentinel.
Searched c_search(const std::string& spec) {
  Searched run;
  CaptureStdout out;
  OSFILE_errno = kSentinel;
  OSFILEC_SEARCH* search = nullptr;
  EXPECT_EQ(OSFILEC_search_open(spec.c_str(), OSFILEC_SORT_AS_ENV, &search), 0) << spec;
  char match[OSFILEC_PATH_SIZE];
  for (int i = 0; i < kMaxCalls; ++i) {
    const int status = OSFILEC_search_next(search, match, sizeof match, nullptr);
    run.calls.push_back({status, status == 0 ? match : "", OSFILE_errno});
    if (status != 0 && status != 4) break;
  }
  OSFILEC_search_close(search);
  run.lines = out.text();
  return run;
}

// What the streaming search must do, built from the iterator run on each
// candidate alone (the same glob, the same flags): every candidate's
// calls in turn, each candidate's failure its own call, then 5, or 6 when
// nothing matched; a candidate refused, or a failed expansion, is the
// iterator's own answer for the whole specification.
Searched stream_model(const std::string& spec, const Searched& whole) {
  std::vector<std::string> candidates;
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  const int expanded = OSFILE_expand_quietly(&list, nullptr, 0);
  for (const OSFILE_FLIST* n = list; n != nullptr; n = n->next) candidates.emplace_back(n->fname);
  OSFILE_free_flist(&list);
  const bool refused = whole.lines.find("Pattern too") != std::string::npos;
  if (expanded != 0 || refused) return whole;

  Searched model;
  int last = kSentinel;
  size_t matched = 0;
  for (const std::string& c : candidates) {
    const Searched alone = iterate(c);
    for (const Call& call : alone.calls) {
      if (call.status == 5 || call.status == 6) break;
      if (call.status == 0) ++matched;
      if (call.status != 0) last = call.status;
      model.calls.push_back({call.status, call.match, last});
      if (call.status == 4 && alone.lines.find("(glob) failed") != std::string::npos) break;
    }
    // A failed glob fails the candidate's first call, and its line is the
    // first; every later call of the run alone only tries again.
    const bool failed = alone.lines.find("(glob) failed") != std::string::npos;
    model.lines += failed ? alone.lines.substr(0, alone.lines.find('\n') + 1) : alone.lines;
  }
  const int end = matched > 0 ? 5 : 6;
  model.calls.push_back({end, "", end});
  model.calls.resize(std::min(model.calls.size(), static_cast<size_t>(kMaxCalls)));
  return model;
}

std::vector<std::string> matches_of(const Searched& r) {
  std::vector<std::string> m;
  for (const Call& c : r.calls) {
    if (c.status != 0) break;
    m.push_back(c.match);
  }
  return m;
}

int first_failure(const Searched& r) {
  for (const Call& c : r.calls) {
    if (c.status != 0) return c.status;
  }
  return 0;
}

std::string last_line(const std::string& text) {
  const size_t end = text.size() - 1;
  const size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

unsigned long setting(const char* name, unsigned long fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : fallback;
}

class EngineTruth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fs_.mount(); }
  static void TearDownTestSuite() { fs_.unmount(); }
  void SetUp() override {
    for (const char* d : {"d1", "d2/sub", "d3"}) tmp_.mkdir(d);
    for (const char* f : {"d1/a.dat", "d1/b.dat", "d1/c.txt", "d1/.h.dat", "d1/sp ace.dat",
                          "d2/a.dat", "d2/x.dat", "d2/sub/y.dat", "file"}) {
      tmp_.touch(f);
    }
    long_ = osfile_test::make_long_match_dir(tmp_);
  }
  TempDir tmp_;
  std::string long_;
  static osfile_test::FailingFs fs_;
};

osfile_test::FailingFs EngineTruth::fs_;

}  // namespace

// Catches a search entry point that hands out other matches, another
// order, another status or OSFILE_errno, or other lines than the others,
// anywhere in a space of generated cases.
TEST_F(EngineTruth, EverySearchAgrees) {
  const unsigned long seed = setting("OSFILE_ENGINE_SEED", 20261221);
  const unsigned long n = setting("OSFILE_ENGINE_CASES", 400);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  const std::string root = tmp_.path();
  std::vector<std::string> dirs = {root + "/d1",   root + "/d2",   root + "/d3",
                                   root + "/file", root + "/none", root + "/d*"};
  if (fs_.skip().empty()) {
    for (const char* d : {"ok", "open-EACCES", "open-EIO", "read-EIO", "open-ENOTCONN"}) {
      dirs.push_back(fs_.at(d));
    }
  }
  const std::vector<std::string> rests = {"*",     "*.dat",     "?.dat",   "[ab].dat", "none*",
                                          "a.dat", "sub/*.dat", "*/y.dat", ".*",       "*/*"};
  EnvGuard env;
  size_t glob_failures = 0, refusals = 0, too_long = 0, expansion_failures = 0;
  for (unsigned long i = 0; i < n; ++i) {
    const auto value = [&] {
      std::string v;
      const size_t k = std::uniform_int_distribution<size_t>(0, 3)(rng);
      for (size_t j = 0; j < k; ++j) v += (j ? " " : "") + pick(dirs);
      return v;
    };
    env.set("A", value());
    env.set("B", pick({"A:", "A:sub", value(), "C:", "A: " + pick(dirs)}));
    if (rng() % 3 == 0) {
      env.set("C", value());
    } else {
      env.unset("C");
      env.unset("c");
    }
    if (rng() % 2 == 0) {
      env.set("TARQ_SORT_FILES", "");
    } else {
      env.unset("TARQ_SORT_FILES");
    }
    std::string spec;
    switch (rng() % 8) {
      case 0:
        spec = pick(dirs) + "/" + pick(rests);
        break;
      case 1:
        spec = long_ + "/" + pick({"*.dat", "*", "s.*"});
        break;
      case 2:
        spec = pick({root + "/*" + std::string(600, '/'), root + "/" + std::string(4200, 'p') + "*",
                     "A:*" + std::string(520, '/')});
        break;
      default:
        spec = pick({"A:", "B:", "C:"}) + pick(rests);
    }
    const std::string label = spec.substr(0, 200) + " A=" + getenv("A") + " B=" + getenv("B");

    const Searched iterated = iterate(spec);
    const Searched streamed = stream(spec);
    const bool glob_failed = iterated.lines.find("(glob) failed") != std::string::npos;
    glob_failures += glob_failed;
    refusals += iterated.lines.find("Pattern too") != std::string::npos;
    too_long += iterated.lines.find("Match too long") != std::string::npos;
    expansion_failures += iterated.lines.find("Logical expansion failed") != std::string::npos;

    // The iterator globs every candidate at its first call, so a failed
    // glob fails that call for the whole search; elsewhere the two agree.
    if (!glob_failed) {
      EXPECT_EQ(streamed.calls, iterated.calls) << label << "\n" << streamed << iterated;
      EXPECT_EQ(streamed.lines, iterated.lines) << label;
    }
    const Searched model = stream_model(spec, iterated);
    EXPECT_EQ(streamed.calls, model.calls) << label << "\n" << streamed << model;
    EXPECT_EQ(streamed.lines, model.lines) << label;
    // Read ahead: the same calls, matches and lines, whichever thread read.
    const Searched ahead = stream_read_ahead(spec);
    EXPECT_EQ(ahead.calls, streamed.calls) << label << "\n" << ahead << streamed;
    EXPECT_EQ(ahead.lines, streamed.lines) << label;

    // The C search: the streaming search's statuses and matches, quietly.
    const Searched c = c_search(spec);
    ASSERT_EQ(c.calls.size(), streamed.calls.size()) << label;
    for (size_t k = 0; k < c.calls.size(); ++k) {
      EXPECT_EQ(c.calls[k].status, streamed.calls[k].status) << label << " call " << k;
      EXPECT_EQ(c.calls[k].match, streamed.calls[k].match) << label << " call " << k;
      EXPECT_EQ(c.calls[k].last, kSentinel) << label;
    }
    EXPECT_EQ(c.lines, "") << label;

    // The whole search: the iterator's matches up to its first failure,
    // thrown unless that is the end.
    std::vector<std::string> whole;
    bool threw = false;
    {
      CaptureStdout quiet;
      try {
        OSFILE_search(spec, whole);
      } catch (const std::runtime_error&) {
        threw = true;
      }
    }
    const int failure = first_failure(iterated);
    EXPECT_EQ(whole, matches_of(iterated)) << label;
    EXPECT_EQ(threw, failure != 5 && failure != 6) << label;

    // OSFILE_glob, for a specification without a logical: the same
    // matches wherever the iterator hands all of them out.
    if (spec.find(':') == std::string::npos && failure != 4) {
      std::vector<std::string> globbed;
      OSFILE_glob(spec, globbed);
      EXPECT_EQ(globbed, matches_of(iterated)) << label;
    }

    // explain's search reading: what osfile search hands out, to its end
    // or its first failure.
    if (spec.find_first_of("*?[") != std::string::npos && failure != 3 && failure != 11) {
      FILE* f = tmpfile();
      const int exit_status = OSFILE_explain(spec.c_str(), f);
      const std::string last = last_line(osfile_test::read_stream(f));
      const int streamed_failure = first_failure(streamed);
      if (streamed_failure == 4) {
        EXPECT_EQ(last.rfind("error: ", 0), 0u) << label << "\n" << last;
        EXPECT_EQ(exit_status, 2) << label;
      } else {
        EXPECT_EQ(last, "matches: " + std::to_string(matches_of(streamed).size())) << label;
      }
    }
  }
  // The generator reaches every kind of stop.
  EXPECT_GT(refusals, 0u);
  EXPECT_GT(too_long, 0u);
  EXPECT_GT(expansion_failures, 0u);
  if (fs_.skip().empty()) {
    EXPECT_GT(glob_failures, 0u);
  }
}
