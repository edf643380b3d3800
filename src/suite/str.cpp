// str.cpp - stand-in for the suite's string routines (see tarq_str.h).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tarq_str.h"

char* STR_alloc_lcopy(char** dest, const char* src) {
  size_t len = strlen(src) + 1;
  *dest = static_cast<char*>(malloc(len));
  if (*dest != nullptr) memcpy(*dest, src, len);
  return *dest;
}

char* STR_lower_c(char* out, const char* in) {
  size_t i = 0;
  for (; in[i] != '\0'; ++i) out[i] = static_cast<char>(tolower(static_cast<unsigned char>(in[i])));
  out[i] = '\0';
  return out;
}

char* STR_upper_c(char* out, const char* in) {
  size_t i = 0;
  for (; in[i] != '\0'; ++i) out[i] = static_cast<char>(toupper(static_cast<unsigned char>(in[i])));
  out[i] = '\0';
  return out;
}

char* STR_replace_c(const char* in, const char* old, const char* rep, char* out) {
  size_t oldlen = strlen(old);
  const char* hit = nullptr;
  if (oldlen != 0) {
    // Callers mostly replace a prefix; look there before searching.
    hit = strncmp(in, old, oldlen) == 0 ? in : strstr(in, old);
  }
  if (hit == nullptr) {
    if (out != in) memmove(out, in, strlen(in) + 1);
    return out;
  }
  size_t head = static_cast<size_t>(hit - in);
  size_t replen = strlen(rep);
  const char* tail = hit + oldlen;
  size_t taillen = strlen(tail) + 1;
  // Move the tail first so that an in-place call never overwrites text it
  // still has to read.
  memmove(out + head + replen, tail, taillen);
  if (out != in) memcpy(out, in, head);
  // The tail moved above ends in the NUL.
  memcpy(out + head, rep, replen);  // NOLINT(bugprone-not-null-terminated-result)
  return out;
}
