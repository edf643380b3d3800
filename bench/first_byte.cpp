// first_byte.cpp - how long a command takes to write its first byte and to
// finish, with its standard output a pipe, as a user's `| head -1` sees it.
// Usage: first_byte COMMAND [ARG...]; prints "FIRST_MS TOTAL_MS".
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fds[2];
  if (pipe(fds) != 0) return 2;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  double first = -1;
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    if (first < 0) {
      first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double total =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  printf("%.1f %.1f\n", first, total);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
