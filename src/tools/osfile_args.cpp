// osfile_args.cpp - the osfile command line: options, usage and help.
#include <string>
#include <vector>

#include "osfile_cli.h"

namespace osfile_cli {

namespace {

// "A and B", "A, B and C": the commands that take option bit, for the line
// that refuses it elsewhere.
std::string commands_taking(unsigned option) {
  std::vector<std::string> names;
  for (const auto& c : commands()) {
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

std::string usage_text() {
  std::string text = "usage:";
  for (const auto& c : commands()) text += std::string(" ") + c.synopsis + "\n      ";
  text += " osfile help COMMAND | --help | --version\n";
  text += "options: -0/--null ends each result with NUL; -- ends the options\n";
  return text;
}

std::string help_text(const std::string& command) {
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
      "osfile help COMMAND   help on one command\n"
      "osfile --version      the version\n\n"
      "Options may stand before or after the command; -- ends them.\n"
      "  -0, --null   end each result with NUL instead of a newline\n"
      "  --check      (expand) show what each candidate is\n"
      "  --sort       (search, glob) sort the matches\n\n"
      "Results go to standard output, diagnostics to standard error.\n"
      "Exit status: 0 success, 1 nothing found for some specification,\n"
      "2 bad usage, failed expansion or search error.\n";
  return text;
}

bool parse_args(int argc, char** argv, Options* opts, std::string* error) {
  bool options_done = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-0" || arg == "--null") {
      opts->null_terminated = true;
    } else if (arg == "--check") {
      opts->check = true;
    } else if (arg == "--sort") {
      opts->sort = true;
    } else if (arg == "--help" || arg == "-h") {
      opts->help = true;
    } else if (arg == "--version") {
      opts->version = true;
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  if (opts->help || opts->version) return true;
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
    if (!opts->operands.empty() && find_command(opts->operands[0]) == nullptr) {
      *error = "unknown command '" + opts->operands[0] + "'";
      return false;
    }
    return true;
  }
  const Command* command = find_command(opts->command);
  if (command == nullptr) {
    *error = "unknown command '" + opts->command + "'";
    return false;
  }
  if (opts->operands.empty()) {
    *error = opts->command + ": no specification given";
    return false;
  }
  const struct {
    bool given;
    unsigned bit;
    const char* name;
  } options[] = {{opts->check, kCheck, "--check"}, {opts->sort, kSort, "--sort"}};
  for (const auto& o : options) {
    if (o.given && !(command->options & o.bit)) {
      *error = std::string(o.name) + " applies to " + commands_taking(o.bit) + " only";
      return false;
    }
  }
  return true;
}

}  // namespace osfile_cli
