// osfile_table.cpp - the osfile command's one table of commands (name,
// summary, synopsis, help, function, options, what an operand is), which help,
// parsing, completion and dispatch all read; and the dispatch. It stands
// above every command: the code below it is handed the table, never
// calls up for it.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "osfile_cli.h"

namespace osfile_cli {

namespace {

// The table's rows, constant data (each a name, its summary, synopsis and
// help, the functions and options).
const Command kCommands[] = {
    {"name", "the first candidate of each SPEC", "osfile name SPEC...",
     "Prints the first candidate of each SPEC, whether it exists or not.\n", do_name, 0, nullptr,
     false},
    {"file", "the first candidate that exists", "osfile file SPEC...",
     "Prints the first candidate of each SPEC that exists (any kind of entry).\n"
     "Exits 1 when some SPEC has none.\n",
     do_file, 0, nullptr, false},
    {"expand", "every candidate of each SPEC, with --check its state",
     "osfile expand [--check] SPEC...",
     "Prints every candidate of each SPEC, in order. With --check each line reads\n"
     "PATH<TAB>STATE, STATE being file, directory, other, missing, dangling (a\n"
     "symbolic link to nothing), denied (a directory on the way is not\n"
     "searchable), not-a-directory (a file on the way) or error (REASON) when\n"
     "the lookup failed otherwise.\n",
     do_expand, kCheck, nullptr, false},
    {"explain", "how each SPEC resolves, and why", "osfile explain SPEC...",
     "Shows how each SPEC resolves: its logicals, their values, each directory\n"
     "and the candidate it gives, each candidate's state, then 'name:' and\n"
     "'file:' as name and file give them, or 'error:' and the cause. With a\n"
     "wildcard, the search's reading too: each candidate's matches, each\n"
     "directory it could not read, and 'matches:' as search gives them (or\n"
     "'error:'). Exits 0 when either reading found something, 1 when neither\n"
     "did, 2 when the expansion or the search failed.\n",
     do_explain, 0, nullptr, true},
    {"search", "every match across the logical's directories",
     "osfile search [--sort] [--no-read-ahead] SPEC...",
     "Prints every match of each wildcard SPEC across the directories of its\n"
     "logicals. --sort sorts the matches of each candidate among themselves,\n"
     "as TARQ_SORT_FILES does. The next directories are read ahead, on a few\n"
     "threads, while the matches before them are printed; --no-read-ahead\n"
     "reads each only when its turn comes. Each directory passed over (not\n"
     "permitted, a link loop, a name too long) is named on standard error.\n"
     "Exits 1 when some SPEC matches nothing or a directory was passed over.\n",
     do_search, kSort | kReadAhead, nullptr, false},
    {"glob", "plain pattern match, no logicals", "osfile glob [--sort] PATTERN...",
     "Prints every match of each plain PATTERN; no logical is expanded.\n"
     "Exits 1 when some PATTERN matches nothing.\n",
     do_glob, kSort, nullptr, false, false, Operand::kPattern},
    {"logicals", "the logicals that work here", "osfile logicals [--check] [--all] [NAME...]",
     "Lists the environment's logicals that work here (NAME: expands and one of\n"
     "its directories exists), or the NAMEs given, one a line as explain shows\n"
     "it: NAME = \"VALUE\". With --check each line goes on with a tab and 'ok (N\n"
     "of M directories exist)', naming those missing, or why it does not work.\n"
     "--all lists, with that check, every variable whose value reads as a search\n"
     "list (directories with '/', or NAME: references), working or not. Exits 1\n"
     "when one of the NAMEs given, or listed without --all, does not work.\n",
     nullptr, kCheck | kAll, do_logicals, false, false, Operand::kLogicalName},
    {"complete", "the completions of a command line, for the shells",
     "osfile complete [--escaped | --described] [--] WORD...",
     "Prints the completions of the last WORD of a command line (the words\n"
     "after 'osfile', the last one possibly empty), for the shells' completion\n"
     "scripts, unquoted (-0 ends each with NUL; --escaped writes a backslash\n"
     "as \\\\ and a newline as \\n, so each is one line; --described follows\n"
     "each with its description, empty but for a command or an option):\n"
     "commands, options, the\n"
     "logicals that work here with ':', the entries that a logical's\n"
     "directories hold, and file names (none holding ':' where a specification\n"
     "is wanted).\n",
     nullptr, kEscaped | kDescribed, do_complete, false, true, Operand::kWord},
};

}  // namespace

// Hands out the table that parse_args, help_text and run_command all work from, so a row added to
// kCommands reaches them without a second list to keep in step.
const CommandTable& commands() {
  // Built once, on the first call, and the same object ever after, so a reference to it stays good
  // until the program exits. main makes that first call while parsing, before the command's thread
  // starts; the language guards the initialisation even if two threads came here first. The bounds
  // are taken from the array itself, so a new row needs no count changed.
  static const CommandTable table(std::begin(kCommands), std::end(kCommands));
  return table;
}

// Looks up the row that opts.command names and returns the exit status; the results go through the
// Results object handed in. An exception from a command is not caught here: it ends the remaining
// operands and reaches the caller, which in osfile_main.cpp turns std::bad_alloc into a line on
// standard error and kFailed.
int run_command(const Options& opts, Results& results) {
  const Command* command = find_command(commands(), opts.command);
  // A name without a row gives kFailed and writes nothing here.
  if (command == nullptr) return kFailed;
  // A row with run_all takes the operands as a whole, so it is called even when there are none:
  // logicals without a NAME lists the environment, where the loop below would do nothing. Such
  // rows leave the per-operand function null, so this test must come before the loop.
  if (command->run_all != nullptr) return command->run_all(opts, results);
  // Also the answer when there are no operands, as the loop then never runs.
  int worst = kOk;
  for (size_t i = 0; i < opts.operands.size(); ++i) {
    // The blank goes before each operand but the first, so three operands get two blanks, with
    // none leading or trailing.
    if (i > 0 && command->blank_between) results.blank();
    // One operand's failure does not stop the rest, and the highest status is kept: operands
    // ending 0, 2 and 1 give 2. This relies on a worse outcome having the larger number.
    worst = std::max(worst, command->run(opts.operands[i], opts, results));
  }
  return worst;
}

}  // namespace osfile_cli
