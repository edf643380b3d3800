// osfile_main.cpp - entry point of the osfile command: keeps standard
// output for results alone, parses the command line and runs the command.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "osfile_cli.h"
#include "osfile_public.h"
#include "osfile_version.h"

namespace {

// Opens /dev/null on descriptor fd when it is closed, so that no later
// open or dup lands there: a closed standard error would otherwise take
// the results' descriptor and mix diagnostics into the results.
void reopen_if_closed(int fd) {
  if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || null_fd == fd) return;
  dup2(null_fd, fd);
  close(null_fd);
}

// A command's run, on a thread of its own.
struct Run {
  const osfile_cli::Options* opts;
  osfile_cli::Results* results;
  int status;
  bool out_of_memory;
};

void* run(void* data) {
  Run* r = static_cast<Run*>(data);
  try {
    r->status = osfile_cli::run_command(*r->opts, *r->results);
  } catch (const std::bad_alloc&) {
    r->out_of_memory = true;
  }
  return nullptr;
}

// Runs the command on a thread with the stack a search needs
// (OSFILE_SEARCH_STACK), whatever stack RLIMIT_STACK gave the main thread;
// on the main thread only when no such thread can be made.
void run_with_search_stack(Run* r) {
  pthread_attr_t attr;
  pthread_t thread;
  const bool made = pthread_attr_init(&attr) == 0 &&
                    pthread_attr_setstacksize(&attr, OSFILE_SEARCH_STACK) == 0 &&
                    pthread_create(&thread, &attr, run, r) == 0;
  pthread_attr_destroy(&attr);
  if (made) {
    pthread_join(thread, nullptr);
  } else {
    run(r);
  }
}

// The library prints its diagnostics on standard output. Results get a
// stream of their own on the real standard output, and descriptor 1 is
// pointed at standard error with -v, else at /dev/null: the command's own
// line says what failed. Null, with the line written, when that fails.
FILE* results_stream(bool verbose) {
  fflush(stdout);
  int results_fd = dup(STDOUT_FILENO);
  FILE* out = results_fd >= 0 ? fdopen(results_fd, "w") : nullptr;
  int diagnostics_fd = verbose ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (diagnostics_fd < 0) diagnostics_fd = STDERR_FILENO;
  if (out == nullptr || dup2(diagnostics_fd, STDOUT_FILENO) < 0) {
    perror("osfile: standard output");
    return nullptr;
  }
  if (diagnostics_fd != STDERR_FILENO) close(diagnostics_fd);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return out;
}

// What the command line asks for, its results into out: the help, the
// version, or the command run; the exit status.
int answer(const osfile_cli::Options& opts, FILE* out) {
  using namespace osfile_cli;
  if (opts.help) {
    fputs(help_text(commands(), opts.command).c_str(), out);
  } else if (opts.command == "help") {
    fputs(help_text(commands(), opts.operands.empty() ? "" : opts.operands[0]).c_str(), out);
  } else if (opts.version) {
    // A program may run with a later library than it was built with.
    const std::string library = OSFILE_version();
    fputs("osfile " OSFILE_VERSION_STRING, out);
    if (library != OSFILE_VERSION_STRING) fprintf(out, " (library %s)", library.c_str());
    fputc('\n', out);
  } else {
    Results results(out, opts.null_terminated, isatty(fileno(out)) == 1);
    Run r = {&opts, &results, kOk, false};
    run_with_search_stack(&r);
    if (!r.out_of_memory) return r.status;
    fputs("osfile: out of memory\n", stderr);
    return kFailed;
  }
  return kOk;
}

// Closes the results' stream; status, or kFailed when a write of them
// failed.
int close_results(FILE* out, int status) {
  fflush(stdout);
  // A write that failed on the way (a full disk) leaves the error flag even
  // when the last flush succeeds.
  const bool write_failed = ferror(out) != 0;
  if (fclose(out) != 0) {
    perror("osfile: writing results");
    return osfile_cli::kFailed;
  }
  if (write_failed) {
    fputs("osfile: writing results: a write failed\n", stderr);
    return osfile_cli::kFailed;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace osfile_cli;

  // A closed standard output stays closed: results must not vanish into
  // /dev/null, so it fails below with a line on standard error.
  reopen_if_closed(STDIN_FILENO);
  reopen_if_closed(STDERR_FILENO);

  // Wildcards match characters as the environment's LC_CTYPE says, as find
  // and the shells do (and as a Python program, which takes it at start,
  // does); sorting keeps the C order, so that sorted output stays the same
  // in every locale.
  setlocale(LC_CTYPE, "");

  Options opts;
  std::string error;
  const bool usage_ok = parse_args(commands(), argc, argv, &opts, &error);
  FILE* out = results_stream(opts.verbose);
  if (out == nullptr) return kFailed;
  int status;
  if (usage_ok) {
    status = answer(opts, out);
  } else {
    fprintf(stderr, "osfile: %s\n%s\n", error.c_str(), kTryHelp);
    status = kFailed;
  }
  return close_results(out, status);
}
