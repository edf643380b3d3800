// logical_name.cpp - a logical's name in the other case, through the
// suite's case routines.
#include "logical_name.h"

#include <cctype>

#include "tarq_str.h"

void osfile_internal::other_case(const char* name, char* out) {
  if (isupper(static_cast<unsigned char>(name[0]))) {
    STR_lower_c(out, name);
  } else {
    STR_upper_c(out, name);
  }
}
