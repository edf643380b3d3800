// osfile_report.cpp - how the command speaks on standard error: one line
// per failed operand, "osfile: SPEC: CAUSE", with every name escaped for
// the terminal as explain escapes it; and a name quoted for a command line
// it suggests.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "osfile_cli.h"
#include "osfile_trace.h"

namespace osfile_cli {

std::string escaped(const std::string& text) {
  // Measured first, then written whole.
  std::vector<char> out(OSFILE_escape(text.c_str(), nullptr, 0) + 1);
  OSFILE_escape(text.c_str(), out.data(), out.size());
  return out.data();
}

std::string for_terminal(const std::string& name) {
  // The escaping writes each backslash as two and every other byte it
  // escapes as \xHH: a name needs it only where it is longer than that.
  const size_t backslashes = static_cast<size_t>(std::count(name.begin(), name.end(), '\\'));
  const size_t shown = OSFILE_escape(name.c_str(), nullptr, 0);
  return shown == name.size() + backslashes ? name : escaped(name);
}

std::string shell_quoted(const std::string& text) {
  // What the terminal may not see raw: the bytes the library's escaping
  // writes as \xHH. Without any, single quotes hold the text as it is.
  const std::string shown = escaped(text);
  if (shown.find("\\x") == std::string::npos) {
    std::string quoted = "'";
    for (char c : text) {
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    return quoted + "'";
  }
  // Else ANSI-C quoting, as bash's printf %q writes it and bash and zsh
  // read it: each such byte \xHH, and \ and ' escaped.
  std::string quoted = "$'";
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\') {
      // \\ (a backslash) or \xHH (a byte), both as $'' reads them.
      const size_t n = shown[i + 1] == 'x' ? 4 : 2;
      quoted.append(shown, i, n);
      i += n - 1;
    } else if (shown[i] == '\'') {
      quoted += "\\'";
    } else {
      quoted += shown[i];
    }
  }
  return quoted + "'";
}

void report(const std::string& spec, const std::string& what) {
  fflush(stdout);  // with -v, the library's lines come first
  fprintf(stderr, "osfile: %s: %s\n", escaped(spec).c_str(), what.c_str());
}

}  // namespace osfile_cli
