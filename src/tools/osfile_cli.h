// osfile_cli.h - the osfile command: its parsed command line, its exit
// statuses, and the commands that run on top of the library.
#ifndef OSFILE_TOOLS_CLI_H
#define OSFILE_TOOLS_CLI_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace osfile_cli {

// Exit statuses; when several specifications end differently, the highest
// wins.
enum Exit { kOk = 0, kNothingFound = 1, kFailed = 2 };

struct Command;
using CommandTable = std::vector<Command>;

struct Options {
  std::string command;  // empty when none was given
  std::vector<std::string> operands;
  bool null_terminated = false;         // -0, --null
  bool check = false;                   // --check (expand, logicals)
  bool all = false;                     // --all (logicals)
  bool sort = false;                    // --sort (search, glob)
  bool no_read_ahead = false;           // --no-read-ahead (search)
  bool escaped = false;                 // --escaped (complete)
  bool described = false;               // --described (complete)
  bool help = false;                    // --help
  bool version = false;                 // --version
  bool verbose = false;                 // -v, --verbose: the library's own lines too
  const CommandTable* table = nullptr;  // the commands parse_args read them from
};

class Results;

// Options that only some commands take.
enum CommandOption : unsigned {
  kCheck = 1u << 0,
  kSort = 1u << 1,
  kAll = 1u << 2,
  kReadAhead = 1u << 3,
  kEscaped = 1u << 4,
  kDescribed = 1u << 5,
};

// What a command's operands are, for completion.
enum class Operand {
  kSpec,         // a specification: logicals, their entries, file names
  kPattern,      // a plain pattern: file names
  kLogicalName,  // a logical's name
  kWord,         // a word of another command line: nothing offered
};

// One command: help, validation, completion and dispatch all read this one
// table. A command runs on each operand in turn (run), or on all of them
// at once (run_all, for words that may be empty).
struct Command {
  const char* name;
  const char* summary;  // a few words, beside the name in zsh's and fish's completion
  const char* synopsis;
  const char* help;
  int (*run)(const std::string& operand, const Options& opts, Results& results);
  unsigned options;  // CommandOption bits
  int (*run_all)(const Options& opts, Results& results);
  bool blank_between;     // a blank line parts the results of two operands
  bool internal = false;  // for the completion scripts: not offered
  Operand operand = Operand::kSpec;
};

// The summary of "help", which is no command of the table.
constexpr const char* kHelpSummary = "help on one command, or on every one";

// Every command, in the order help lists them (osfile_table.cpp).
const CommandTable& commands();

// The command of table by name, or null; the line for a command that does
// not exist, with the nearest that does.
const Command* find_command(const CommandTable& table, const std::string& name);
std::string unknown_command(const CommandTable& table, const std::string& name);

// Parses argv into *opts, against the commands of table. Options may stand
// before or after the command; "--" ends them. Returns false with a reason
// in *error on bad usage.
bool parse_args(const CommandTable& table, int argc, char** argv, Options* opts,
                std::string* error);

// The options that command takes (every command's only, for null), each
// with its description.
struct OptionName {
  const char* name;
  const char* description;
};
std::vector<OptionName> option_names(const Command* command);

// The size of the buffer for the cause of a failed expansion; a longer
// cause is cut (causes are a line).
constexpr size_t kCauseSize = 1024;

// The line that follows every usage error.
constexpr char kTryHelp[] = "Try 'osfile --help' for more information.";

// The help for standard output: of all commands of table, or of one
// ("help" included). Returns "" for an unknown command.
std::string help_text(const CommandTable& table, const std::string& command);

// name as a terminal may be shown it: escaped as explain escapes names
// when it holds a control character or an invisible one (as ls quotes
// such a name), else as it is (osfile_report.cpp).
std::string for_terminal(const std::string& name);

// Where results go, each ended by a newline or, with -0, a NUL. A name
// goes to a terminal as for_terminal shows it; to a pipe or a file, and
// with -0, byte for byte.
class Results {
 public:
  Results(FILE* out, bool null_terminated, bool terminal = false)
      : out_(out), end_(null_terminated ? '\0' : '\n'), terminal_(terminal && !null_terminated) {}
  void put(const std::string& line) {
    fwrite(line.data(), 1, line.size(), out_);
    fputc(end_, out_);
  }
  // A line that is a name (a path, a match), and one that begins with one.
  void put_name(const char* name) {
    if (terminal_) return put(for_terminal(name));
    fputs(name, out_);
    fputc(end_, out_);
  }
  void put_name(const std::string& name, const std::string& after = "") {
    if (terminal_) return put(for_terminal(name) + after);
    fwrite(name.data(), 1, name.size(), out_);
    fwrite(after.data(), 1, after.size(), out_);
    fputc(end_, out_);
  }
  // A line that parts results, ended by a newline in every mode.
  void blank() { fputc('\n', out_); }
  // The stream itself, for a command whose result is a text of lines.
  FILE* stream() const { return out_; }

 private:
  FILE* out_;
  char end_;
  bool terminal_;
};

// Runs opts.command, which parse_args has checked, on every operand;
// returns the exit status (osfile_table.cpp).
int run_command(const Options& opts, Results& results);

// The commands, each on one operand (osfile_commands.cpp).
int do_name(const std::string& spec, const Options& opts, Results& results);
int do_file(const std::string& spec, const Options& opts, Results& results);
int do_expand(const std::string& spec, const Options& opts, Results& results);
int do_explain(const std::string& spec, const Options& opts, Results& results);
int do_search(const std::string& spec, const Options& opts, Results& results);
int do_glob(const std::string& pattern, const Options& opts, Results& results);

// The failure of one operand, on standard error: "osfile: SPEC: WHAT",
// SPEC escaped for the terminal (osfile_report.cpp). Standard output, where
// the library prints with -v, is flushed first.
void report(const std::string& spec, const std::string& what);
// text escaped as explain escapes names; text quoted for a shell line.
std::string escaped(const std::string& text);
std::string shell_quoted(const std::string& text);

// The names of the environment's variables that work as logicals here
// ("NAME:" expands and one of its directories exists), sorted; and the
// logicals command (osfile_logicals.cpp).
std::vector<std::string> working_logicals();
int do_logicals(const Options& opts, Results& results);

// The one of names nearest to word, within two edits or differing only in
// case; "" when none is (osfile_suggest.cpp).
std::string nearest(const std::string& word, const std::vector<std::string>& names);

// The completions of the last of words, the words of a command line after
// "osfile" (osfile_complete.cpp).
// The most variables (of distinct values) whose name begins with the word
// that one Tab checks for working as a logical; the rest are left out, and
// complete's -v counts them.
constexpr size_t kMostLogicalsChecked = 256;
// The most entries one directory is read for, in one Tab: a directory that
// never ends (a file system's own) must not keep the Tab for ever.
constexpr size_t kMostEntriesRead = size_t{1} << 20;

// One completion, and for a command or an option its description (null
// for any other).
struct Completion {
  std::string text;
  const char* description;
};
// *unchecked counts the variables left unchecked past the bound of a Tab.
std::vector<Completion> completions(const CommandTable& table,
                                    const std::vector<std::string>& words, size_t* unchecked);
// The complete command: the completions of its words, against the table
// opts was parsed with.
int do_complete(const Options& opts, Results& results);

}  // namespace osfile_cli

#endif  // OSFILE_TOOLS_CLI_H
