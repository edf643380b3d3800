// err.cpp - stand-in for the suite's error-text function (see tarq_err.h).
#include <cstdio>

#include "tarq_err.h"

namespace {
// "OSFILE status " plus the longest int and the NUL.
constexpr size_t kUnknownTextSize = 32;
}  // namespace

char* ERR_perror(int status, int /*place*/, int /*last_status*/, char** msg) {
  if (status >= 0 && status < ERR_TABLE_SIZE) return msg[status];
  // Per thread, so that concurrent callers never see each other's text.
  static thread_local char unknown[kUnknownTextSize];
  snprintf(unknown, sizeof unknown, "OSFILE status %d", status);
  return unknown;
}
