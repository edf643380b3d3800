// osfile_args.cpp - the osfile command line: options, usage and help, and
// the lookup of a command in the table it is given.
#include <string>
#include <vector>

#include "osfile_cli.h"

namespace osfile_cli {

namespace {

// Every option, once: its spelling, the flag it sets, the command option
// bit that limits it to some commands (0: any command), and the few words
// zsh's and fish's completion show beside it.
struct OptionDef {
  const char* name;
  bool Options::*flag;
  unsigned only;
  const char* description;
};

const OptionDef kOptions[] = {
    {"-0", &Options::null_terminated, 0, "end each result with NUL instead of a newline"},
    {"--null", &Options::null_terminated, 0, "end each result with NUL instead of a newline"},
    {"--check", &Options::check, kCheck, "each candidate's state, or whether each logical works"},
    {"--all", &Options::all, kAll, "every variable that reads as a search list"},
    {"--sort", &Options::sort, kSort, "sort the matches of each candidate"},
    {"-h", &Options::help, 0, "the help, or the command's"},
    {"--help", &Options::help, 0, "the help, or the command's"},
    {"-v", &Options::verbose, 0, "the library's own diagnostic lines too"},
    {"--verbose", &Options::verbose, 0, "the library's own diagnostic lines too"},
    {"--version", &Options::version, 0, "the version, and the library's where it differs"},
    {"--no-read-ahead", &Options::no_read_ahead, kReadAhead,
     "read each directory only when its turn comes"},
    {"--escaped", &Options::escaped, kEscaped, "each answer one line, backslash-escaped"},
    {"--described", &Options::described, kDescribed,
     "a description beside each command and option"},
};

// "A and B", "A, B and C": the commands that take option bit, for the line
// that refuses it elsewhere.
std::string commands_taking(const CommandTable& table, unsigned option) {
  std::vector<std::string> names;
  for (const auto& c : table) {
    if (c.options & option) names.emplace_back(c.name);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

const Command* find_command(const CommandTable& table, const std::string& name) {
  for (const auto& c : table) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::string unknown_command(const CommandTable& table, const std::string& name) {
  std::vector<std::string> names;
  for (const auto& c : table) {
    if (!c.internal) names.emplace_back(c.name);
  }
  const std::string near = nearest(name, names);
  return "unknown command '" + escaped(name) + "'" +
         (near.empty() ? "" : "; did you mean '" + near + "'?");
}

std::vector<OptionName> option_names(const Command* command) {
  std::vector<OptionName> names;
  for (const auto& o : kOptions) {
    if (o.only == 0 || (command != nullptr && (command->options & o.only)))
      names.push_back({o.name, o.description});
  }
  return names;
}

std::string help_text(const CommandTable& table, const std::string& command) {
  if (command == "help") {
    return "usage: osfile help [COMMAND]\n\n"
           "Prints the help of COMMAND, or of every command. 'osfile COMMAND --help'\n"
           "does the same.\n";
  }
  if (!command.empty()) {
    const Command* c = find_command(table, command);
    if (c == nullptr) return "";
    return std::string("usage: ") + c->synopsis + "\n\n" + c->help;
  }
  std::string text =
      "osfile - resolve and search file specifications of the form NAME:rest,\n"
      "where the logical NAME is an environment variable holding one directory\n"
      "or a blank-separated list of them.\n\n";
  for (const auto& c : table) text += std::string(c.synopsis) + "\n" + c.help + "\n";
  text +=
      "osfile help [COMMAND] help on one command (or: osfile COMMAND --help)\n"
      "osfile --version      the version (and the library's, where it differs)\n\n"
      "Options may stand before or after the command; -- ends them. Short\n"
      "options may be bundled (-0v), long ones abbreviated (--so).\n"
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
      "Exit status: 0 success, 1 nothing found for some specification (or a\n"
      "directory a search passed over), 2 bad usage, failed expansion or search\n"
      "error.\n";
  return text;
}

namespace {

// The option arg names, as getopt_long takes it: a long option by its whole
// name or by any abbreviation that only it begins with. Null with the
// refusal in *error: unknown, or ambiguous (naming the candidates).
const OptionDef* long_option(const std::string& arg, std::string* error) {
  std::vector<const OptionDef*> begun;
  for (const auto& o : kOptions) {
    const std::string name = o.name;
    if (name == arg) return &o;
    if (name.size() > 2 && name[1] == '-' && name.compare(0, arg.size(), arg) == 0) {
      begun.push_back(&o);
    }
  }
  if (begun.size() == 1) return begun[0];
  if (begun.empty()) {
    *error = "unknown option '" + arg + "'";
  } else {
    *error = "option '" + arg + "' is ambiguous; possibilities:";
    for (const OptionDef* o : begun) *error += std::string(" '") + o->name + "'";
  }
  return nullptr;
}

// The options of arg, one or more short ones bundled ("-0v"), as getopt
// takes them. False with the refusal in *error for one that is not.
bool short_options(const std::string& arg, Options* opts, std::string* error) {
  for (size_t i = 1; i < arg.size(); ++i) {
    const OptionDef* def = nullptr;
    for (const auto& o : kOptions) {
      if (o.name[1] == arg[i] && o.name[2] == '\0') def = &o;
    }
    if (def == nullptr) {
      *error = "unknown option '-" + std::string(1, arg[i]) + "'";
      return false;
    }
    opts->*def->flag = true;
  }
  return true;
}

// Sorts argv's words into options, set in *opts, and the other words.
bool sort_words(int argc, char** argv, Options* opts, std::vector<std::string>* words,
                std::string* error) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      words->push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg[1] != '-') {
      if (!short_options(arg, opts, error)) return false;
    } else {
      const OptionDef* def = long_option(arg, error);
      if (def == nullptr) return false;
      opts->*def->flag = true;
    }
  }
  return true;
}

// Whether name is "help", none, or a command of table; else the refusal.
bool helpable(const CommandTable& table, const std::string& name, std::string* error) {
  if (name.empty() || name == "help" || find_command(table, name) != nullptr) return true;
  *error = unknown_command(table, name);
  return false;
}

// The checks of a command's options and operands.
bool check_command(const CommandTable& table, const Options& opts, std::string* error) {
  const Command* command = find_command(table, opts.command);
  if (command == nullptr) {
    *error = unknown_command(table, opts.command);
    return false;
  }
  for (const auto& o : kOptions) {
    if (o.only != 0 && opts.*o.flag && !(command->options & o.only)) {
      *error = std::string(o.name) + " applies to " + commands_taking(table, o.only) + " only";
      return false;
    }
  }
  if (command->run_all != nullptr) return true;  // words, which may be empty
  if (opts.operands.empty()) {
    *error = opts.command + ": no specification given";
    return false;
  }
  for (const auto& operand : opts.operands) {
    if (operand.empty()) {
      *error = opts.command + ": empty specification";
      return false;
    }
  }
  return true;
}

}  // namespace

bool parse_args(const CommandTable& table, int argc, char** argv, Options* opts,
                std::string* error) {
  opts->table = &table;
  std::vector<std::string> words;
  if (!sort_words(argc, argv, opts, &words, error)) return false;
  if (opts->version) return true;
  if (opts->help) {
    // With a command, that command's help.
    if (!words.empty()) opts->command = words[0];
    return helpable(table, opts->command, error);
  }
  if (words.empty()) {
    *error = "no command given";
    return false;
  }
  opts->command = words[0];
  opts->operands.assign(words.begin() + 1, words.end());
  if (opts->command != "help") return check_command(table, *opts, error);
  if (opts->operands.size() > 1) {
    *error = "help takes one command";
    return false;
  }
  return opts->operands.empty() || helpable(table, opts->operands[0], error);
}

}  // namespace osfile_cli
