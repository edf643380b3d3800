// status.cpp - the package's status texts, the last-status variable and
// the loaded library's version.
#include "status.h"

#include "osfile_public.h"
#include "osfile_version.h"
#include "tarq_err.h"

// Each thread has its own copy, so a caller must read the status on the thread that made the
// failing call.
thread_local int OSFILE_errno = 0;

char* OSFILE_perror(int status) {
  static char* msg[] = {
#define OSFILE_STATUS_TEXT_(code, name, text) const_cast<char*>(text),
      OSFILE_STATUS_TABLE(OSFILE_STATUS_TEXT_)
#undef OSFILE_STATUS_TEXT_
  };
  // Adding a status to OSFILE_STATUS_TABLE without matching ERR_TABLE_SIZE stops the build here.
  static_assert(sizeof msg / sizeof msg[0] == ERR_TABLE_SIZE, "one text per status 0 to 10");
  return ERR_perror(status, -1, OSFILE_errno, msg);
}

const char* OSFILE_version() {
  return OSFILE_VERSION_STRING;
}

const char* osfile_internal::status_text(int status) {
  switch (status) {
#define OSFILE_STATUS_CASE_(code, name, text) \
  case name:                                  \
    return text;
    OSFILE_STATUS_TABLE_MORE(OSFILE_STATUS_CASE_)
#undef OSFILE_STATUS_CASE_
    default:
      // Codes without a case above, negative ones included, go this way, with the calling thread's
      // OSFILE_errno passed along.
      return OSFILE_perror(status);
  }
}
