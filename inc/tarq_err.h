// tarq_err.h - the suite's error-text function that osfile calls. It belongs
// to the suite, not to osfile; libtarq_suite provides a stand-in for it.
#ifndef OSFILE_INC_TARQ_ERR_H
#define OSFILE_INC_TARQ_ERR_H

#include "osfile_export.h"

// Number of texts in the message table that callers pass to ERR_perror.
constexpr int ERR_TABLE_SIZE = 11;

// Returns the text for status: msg[status] when 0 <= status < ERR_TABLE_SIZE,
// otherwise "OSFILE status N". last_status (the caller's last stored failure)
// and the -1 place holder are accepted for the suite's sake and not used.
// The result stays valid until the calling thread calls ERR_perror again.
TARQ_SUITE_API char* ERR_perror(int status, int place, int last_status, char** msg);

#endif  // OSFILE_INC_TARQ_ERR_H
