// osfile_args.cpp - the osfile command line: options, usage and help.
#include <string>
#include <vector>

#include "osfile_cli.h"

namespace osfile_cli {

namespace {

// Every option, once: its spelling, the flag it sets, and the command
// option bit that limits it to some commands (0: any command).
struct OptionDef {
  const char* name;
  // A pointer to member lets one loop set or test whichever flag a row names, so a new option
  // needs a row here and no branch in parse_args. Two spellings of one option share a flag.
  bool Options::*flag;
  unsigned only;
};

// Order shows in one place: when several options do not suit the command, parse_args names the one
// that stands first here, not the one typed first.
const OptionDef kOptions[] = {
    {"-0", &Options::null_terminated, 0},
    {"--null", &Options::null_terminated, 0},
    {"--check", &Options::check, kCheck},
    {"--all", &Options::all, kAll},
    {"--sort", &Options::sort, kSort},
    {"-h", &Options::help, 0},
    {"--help", &Options::help, 0},
    {"-v", &Options::verbose, 0},
    {"--verbose", &Options::verbose, 0},
    {"--version", &Options::version, 0},
    {"--no-read-ahead", &Options::no_read_ahead, kReadAhead},
    {"--escaped", &Options::escaped, kEscaped},
};

// "A and B", "A, B and C": the commands that take option bit, for the line
// that refuses it elsewhere.
std::string commands_taking(unsigned option) {
  std::vector<std::string> names;
  for (const auto& c : commands()) {
    if (c.options & option) names.emplace_back(c.name);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name gets " and ", those between get a comma: for three names, i = 1 adds ", " and
    // i = 2 adds " and ".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

// With a null command the restricted options are left out, since nothing yet says they would be
// accepted.
std::vector<std::string> option_names(const Command* command) {
  std::vector<std::string> names;
  for (const auto& o : kOptions) {
    if (o.only == 0 || (command != nullptr && (command->options & o.only)))
      names.emplace_back(o.name);
  }
  return names;
}

std::string help_text(const std::string& command) {
  // "help" has no row in the command table, so it is answered before find_command, which would
  // return null for it.
  if (command == "help") {
    return "usage: osfile help [COMMAND]\n\n"
           "Prints the help of COMMAND, or of every command. 'osfile COMMAND --help'\n"
           "does the same.\n";
  }
  if (!command.empty()) {
    const Command* c = find_command(command);
    if (c == nullptr) return "";
    return std::string("usage: ") + c->synopsis + "\n\n" + c->help;
  }
  std::string text =
      "osfile - resolve and search file specifications of the form NAME:rest,\n"
      "where the logical NAME is an environment variable holding one directory\n"
      "or a blank-separated list of them.\n\n";
  for (const auto& c : commands()) text += std::string(c.synopsis) + "\n" + c.help + "\n";
  text +=
      "osfile help [COMMAND] help on one command (or: osfile COMMAND --help)\n"
      "osfile --version      the version (and the library's, where it differs)\n\n"
      "Options may stand before or after the command; -- ends them.\n"
      "  -0, --null   end each result with NUL instead of a newline\n"
      "  --check      (expand) show what each candidate is; (logicals) whether\n"
      "               each works\n"
      "  --sort       (search, glob) sort the matches\n"
      "  --no-read-ahead  (search) read each directory only when its turn comes\n"
      "  -v, --verbose  show the library's own diagnostic lines too\n"
      "  -h, --help   this help, or with a command that command's help\n\n"
      "Results go to standard output, diagnostics to standard error: one line\n"
      "for each SPEC that fails. With OSFILE_TRACE set, the library also writes\n"
      "how each name resolved to standard error.\n"
      "Exit status: 0 success, 1 nothing found for some specification,\n"
      "2 bad usage, failed expansion or search error.\n";
  return text;
}

// Flags and words are gathered first and judged afterwards, because the command may come after its
// options. On false, *opts may already be partly filled.
bool parse_args(int argc, char** argv, Options* opts, std::string* error) {
  bool options_done = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument and a lone "-" are shorter than two characters and so count as words, as
    // does everything after "--", a second "--" included.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else {
      const OptionDef* def = nullptr;
      for (const auto& o : kOptions) {
        // The whole argument must match: "-hv" is an unknown option, not -h and -v together.
        if (arg == o.name) def = &o;
      }
      if (def == nullptr) {
        *error = "unknown option '" + arg + "'";
        return false;
      }
      opts->*def->flag = true;
    }
  }
  // Version, then help, return before the checks on operands and on restricted options, but an
  // unknown option has already failed above.
  if (opts->version) return true;
  if (opts->help) {
    // With a command, that command's help.
    if (!words.empty()) opts->command = words[0];
    if (!opts->command.empty() && opts->command != "help" &&
        find_command(opts->command) == nullptr) {
      *error = unknown_command(opts->command);
      return false;
    }
    return true;
  }
  if (words.empty()) {
    *error = "no command given";
    return false;
  }
  opts->command = words[0];
  opts->operands.assign(words.begin() + 1, words.end());
  if (opts->command == "help") {
    if (opts->operands.size() > 1) {
      *error = "help takes one command";
      return false;
    }
    if (!opts->operands.empty() && opts->operands[0] != "help" &&
        find_command(opts->operands[0]) == nullptr) {
      *error = unknown_command(opts->operands[0]);
      return false;
    }
    return true;
  }
  const Command* command = find_command(opts->command);
  if (command == nullptr) {
    *error = unknown_command(opts->command);
    return false;
  }
  // For "osfile --sort expand X", sort is set and expand's bits are kCheck alone, so kSort &
  // kCheck is 0 and the error reads "--sort applies to search and glob only".
  for (const auto& o : kOptions) {
    if (o.only != 0 && opts->*o.flag && !(command->options & o.only)) {
      *error = std::string(o.name) + " applies to " + commands_taking(o.only) + " only";
      return false;
    }
  }
  // Commands with run_all accept no operands at all, and empty ones too: a completion's last word
  // may be empty. The two checks below are for commands run on each operand.
  if (command->run_all != nullptr) return true;  // words, which may be empty
  if (opts->operands.empty()) {
    *error = opts->command + ": no specification given";
    return false;
  }
  // One empty operand refuses the whole line before any command has run, so no results are printed
  // for the others.
  for (const auto& operand : opts->operands) {
    if (operand.empty()) {
      *error = opts->command + ": empty specification";
      return false;
    }
  }
  return true;
}

}  // namespace osfile_cli
