/* main.c - a C99 consumer of the installed C interface: calls every
 * function of osfile.h once, through a logical set here, and checks what
 * each gives. Built with -std=c99 -Wall -Wextra -pedantic -Werror. */
#define _POSIX_C_SOURCE 200809L
#include <osfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Walks one logical with two directories, the first absent and the second present, through the C
   calls in turn, so that a call that only builds a name and one that looks for a file give
   different answers. Each result goes to a check that counts failures without stopping the run,
   and the count decides the exit status. Buffers and counters are reused from call to call, so
   each check must read them before the next call. */
static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer_c: %s\n", what);
    ++failures;
  }
}

/* Returning 0 asks for the next candidate; a nonzero value would stop the expansion with
   OSFILEC_STOPPED. */
static int count(const char* candidate, void* data) {
  (void)candidate;
  ++*(int*)data;
  return 0;
}

/* Sets a flag instead of counting, because the environment may hold other logicals too. */
static int note(const char* name, void* data) {
  if (strcmp(name, "CONSUMER_C") == 0) *(int*)data = 1;
  return 0;
}

int main(void) {
  char out[OSFILEC_PATH_SIZE], cause[256], line[256];
  char* strings[4];
  size_t needed = 0, found = 0, dirs = 0, existing = 0;
  int n = 0, seen = 0;
  FILE* stream = NULL;
  OSFILEC_SEARCH* search = NULL;

  setenv("CONSUMER_C", "/nonexistent /etc", 1);
  /* The name comes from the first directory, though nothing exists there. needed counts the
     terminator: 19 characters and 1 make 20. */
  check(OSFILEC_name("CONSUMER_C:passwd", out, sizeof out, &needed) == OSFILEC_OK &&
            strcmp(out, "/nonexistent/passwd") == 0 && needed == 20,
        "name");
  /* One byte short of the 20 needed, so the result is refused. */
  check(OSFILEC_name("CONSUMER_C:passwd", out, 19, &needed) == OSFILEC_TOO_SMALL, "name too small");
  check(OSFILEC_file("CONSUMER_C:passwd", out, sizeof out, NULL) == OSFILEC_OK &&
            strcmp(out, "/etc/passwd") == 0,
        "file");
  check(OSFILEC_open("CONSUMER_C:passwd", "r", &stream, out, sizeof out, NULL) == OSFILEC_OK &&
            stream != NULL && strcmp(out, "/etc/passwd") == 0,
        "open");
  if (stream != NULL) fclose(stream);
  check(OSFILEC_expand("CONSUMER_C:x", out, sizeof out, strings, 4, &found, &needed, cause,
                       sizeof cause) == OSFILEC_OK &&
            found == 2 && strcmp(strings[1], "/etc/x") == 0,
        "expand");
  check(OSFILEC_expand_each("CONSUMER_C:x", count, &n, cause, sizeof cause) == OSFILEC_OK && n == 2,
        "expand_each");
  check(OSFILEC_search_open("CONSUMER_C:passw?", OSFILEC_SORT, &search) == OSFILEC_OK,
        "search_open");
  check(OSFILEC_search_next(search, out, sizeof out, &needed) == OSFILEC_OK &&
            strcmp(out, "/etc/passwd") == 0,
        "search_next");
  check(OSFILEC_search_next(search, out, sizeof out, &needed) == 5, "search_next at the end");
  OSFILEC_search_close(search);
  /* The expansion left n at 2, and the callback only adds to it. */
  n = 0;
  /* The ? stands for exactly one character, so a longer name such as passwd- does not match. */
  check(OSFILEC_glob("/etc/passw?", count, &n) == OSFILEC_OK && n == 1, "glob");
  check(OSFILEC_explain_failure("CONSUMER_NONE:x", cause, sizeof cause) == 1 &&
            strstr(cause, "CONSUMER_NONE") != NULL,
        "explain_failure");
  /* The last status is what it found, never its verdict. */
  check(OSFILEC_last_status() == 3 && strcmp(OSFILEC_status_text(OSFILEC_last_status()),
                                             "Filespec contains undefined logical") == 0,
        "last_status");
  check(OSFILEC_explain("CONSUMER_C:passwd", stdout) == 0, "explain");
  check(strcmp(OSFILEC_path_state("/etc"), "directory") == 0, "path_state");
  /* Both directories count, but only /etc exists, hence 2 and 1. */
  check(OSFILEC_check_logical("CONSUMER_C", line, sizeof line, &needed, cause, sizeof cause, &dirs,
                              &existing) == 0 &&
            dirs == 2 && existing == 1 && strcmp(line, "CONSUMER_C = \"/nonexistent /etc\"") == 0,
        "check_logical");
  check(OSFILEC_logicals(note, &seen) == OSFILEC_OK && seen == 1, "logicals");
  check(strcmp(OSFILEC_status_text(OSFILEC_TOO_SMALL), "Result buffer too small") == 0,
        "status_text");
  check(strlen(OSFILEC_version()) >= 5, "version");
  /* The count itself is not returned, since an exit status keeps only its low 8 bits and 256 would
     read as success. */
  return failures == 0 ? 0 : 1;
}
