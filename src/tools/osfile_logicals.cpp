// osfile_logicals.cpp - the environment's logicals: which variables work as
// one here (the rule completion offers by), and the logicals command that
// lists them, or the names given, and with --check says why each works or
// not. The rule and the judging are the library's (OSFILEC_logicals,
// OSFILE_check_logical).
#include <string>
#include <vector>

#include "osfile.h"
#include "osfile_cli.h"
#include "osfile_public.h"
#include "osfile_trace.h"

namespace osfile_cli {

namespace {

struct Checked {
  int status;  // of OSFILE_check_logical
  std::string line;
  std::string cause;
  OSFILE_LOGICAL_CHECK check;
};

Checked check_logical(const std::string& name) {
  Checked c{};
  char cause[kCauseSize];
  // The line holds the whole value: measured first, then written whole.
  c.status = OSFILE_check_logical(name.c_str(), nullptr, 0, cause, sizeof cause, &c.check);
  std::vector<char> line(c.check.line_length + 1);
  OSFILE_check_logical(name.c_str(), line.data(), line.size(), nullptr, 0, &c.check);
  c.line = line.data();
  c.cause = cause;
  return c;
}

// What --check writes after the tab.
std::string verdict(const Checked& c) {
  switch (c.status) {
    case 0:
      return "ok (" + std::to_string(c.check.existing) + " of " +
             std::to_string(c.check.directories) + " directories exist)";
    case 1:
      return "none of its directories exists (0 of " + std::to_string(c.check.directories) + ")";
    default:
      return c.cause;
  }
}

}  // namespace

std::vector<std::string> working_logicals() {
  std::vector<std::string> names;
  OSFILEC_logicals(
      [](const char* name, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return 0;
      },
      &names);
  return names;
}

int do_logicals(const Options& opts, Results& results) {
  const std::vector<std::string> names = opts.operands.empty() ? working_logicals() : opts.operands;
  int worst = kOk;
  for (const auto& name : names) {
    const Checked c = check_logical(name);
    if (c.status != 0) worst = kNothingFound;
    // An undefined logical has no line of its own: its name stands for it.
    const std::string line = c.line.empty() ? escaped(name) : c.line;
    if (opts.check) {
      results.put(line + "\t" + verdict(c));
    } else {
      if (!c.line.empty()) results.put(line);
      if (c.status != 0) report(name, verdict(c));
    }
  }
  return worst;
}

}  // namespace osfile_cli
