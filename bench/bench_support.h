// bench_support.h - shared by the benchmarks: fixture trees of many files,
// kept between runs, and a reporter that prints, beside Google Benchmark's
// own table, the ratio of each "NAME/osfile" run to its "NAME/platform"
// twin, measured in the same run.
#ifndef OSFILE_BENCH_SUPPORT_H
#define OSFILE_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace osfile_bench {

// Where fixtures live: $OSFILE_BENCH_DIR, else /tmp/osfile-bench-fixtures.
inline std::string fixture_root() {
  const char* dir = getenv("OSFILE_BENCH_DIR");
  std::string root = dir && *dir ? dir : "/tmp/osfile-bench-fixtures";
  mkdir(root.c_str(), 0755);
  return root;
}

// A tree NAME of `dirs` directories d0, d1, ... holding `files` empty files
// f000000.dat, ... in all, spread evenly. Made once; a marker file says it
// is complete. Returns the tree's path.
inline std::string file_tree(const std::string& name, int dirs, int files) {
  std::string root = fixture_root() + "/" + name;
  const std::string marker = root + "/.complete";
  if (access(marker.c_str(), F_OK) == 0) return root;
  mkdir(root.c_str(), 0755);
  char path[512];
  for (int d = 0; d < dirs; ++d) {
    snprintf(path, sizeof path, "%s/d%d", root.c_str(), d);
    mkdir(path, 0755);
  }
  for (int f = 0; f < files; ++f) {
    snprintf(path, sizeof path, "%s/d%d/f%06d.dat", root.c_str(), f % dirs, f);
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
      perror(path);
      exit(1);
    }
    close(fd);
  }
  close(open(marker.c_str(), O_WRONLY | O_CREAT, 0644));
  return root;
}

// The tree's directories as a logical's value.
inline std::string dirs_value(const std::string& root, int dirs) {
  std::string v;
  for (int d = 0; d < dirs; ++d) v += (d ? " " : "") + root + "/d" + std::to_string(d);
  return v;
}

// Sends standard output to /dev/null for its scope.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    close(devnull);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Runs osfile's way and the platform's way of the same work in every
// iteration, alternating which goes first, so that both meet the same
// machine. The benchmark's time is osfile's; the counters give the
// platform's time per iteration and the ratio of the two sums.
template <class Lib, class Raw>
void paired(benchmark::State& state, Lib lib, Raw raw) {
  using Clock = std::chrono::steady_clock;
  double lib_total = 0, raw_total = 0;
  bool lib_first = true;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (lib_first) {
      lib();
    } else {
      raw();
    }
    auto t1 = Clock::now();
    if (lib_first) {
      raw();
    } else {
      lib();
    }
    auto t2 = Clock::now();
    double first = std::chrono::duration<double>(t1 - t0).count();
    double second = std::chrono::duration<double>(t2 - t1).count();
    double lib_time = lib_first ? first : second;
    lib_total += lib_time;
    raw_total += lib_first ? second : first;
    state.SetIterationTime(lib_time);
    lib_first = !lib_first;
  }
  state.counters["platform_s"] = benchmark::Counter(raw_total, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = raw_total > 0 ? lib_total / raw_total : 0;
}

// Console output as usual, then a table of the paired runs: osfile's time,
// the platform's and their ratio (medians when there are repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto ratio = r.counters.find("ratio");
      auto platform = r.counters.find("platform_s");
      if (ratio == r.counters.end() || platform == r.counters.end()) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      const double lib_s = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (r.run_type == Run::RT_Aggregate || rows_.count(name) == 0) {
        rows_[name] = {lib_s, platform->second.value, ratio->second.value};
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\n| benchmark | osfile | platform | ratio |\n|---|---:|---:|---:|\n");
    for (const auto& kv : rows_) {
      printf("| %s | %s | %s | %.3f |\n", kv.first.c_str(), human(kv.second.lib_s).c_str(),
             human(kv.second.raw_s).c_str(), kv.second.ratio);
    }
    fflush(stdout);
  }

 private:
  struct Row {
    double lib_s, raw_s, ratio;
  };
  static std::string human(double s) {
    char buf[32];
    if (s >= 1e-3) {
      snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
    } else {
      snprintf(buf, sizeof buf, "%.1f us", s * 1e6);
    }
    return buf;
  }
  std::map<std::string, Row> rows_;
};

}  // namespace osfile_bench

#endif  // OSFILE_BENCH_SUPPORT_H
