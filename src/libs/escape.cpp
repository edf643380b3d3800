// escape.cpp - names made safe for a terminal line, reversibly: the
// library's one escaping, for explain, the trace and the command.
#include "escape.h"

#include <cstdio>
#include <string>

#include "guard.h"
#include "osfile_trace.h"

namespace osfile_internal {

namespace {

void append_hex(std::string* out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 0xf]);
}

bool continuation(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence at p (2 to 4) and its code point,
// or 0 when the bytes there are no valid sequence of two bytes or more.
size_t utf8_sequence(const unsigned char* p, unsigned* code) {
  const unsigned char c = p[0];
  size_t n;
  unsigned lo = 0x80, hi = 0xbf;  // the range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // no overlong forms
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (!continuation(p[i])) return 0;  // a NUL ends the text: no continuation
  }
  unsigned cp = c & (0xff >> (n + 1));
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3f);
  *code = cp;
  return n;
}

// The code points shown as the hex of their bytes: the C1 controls, and
// every one a terminal shows as nothing or as something else: Unicode's
// format characters (Cf: the bidirectional controls among them) and the
// default-ignorable code points (joiners, variation selectors, fillers,
// tags), so that no name can act on a terminal or pass for another. The
// one table of them, in order.
struct Range {
  unsigned first, last;
};
constexpr Range kShownAsHex[] = {
    {0x0080, 0x009f},    // C1 controls
    {0x00ad, 0x00ad},    // soft hyphen
    {0x034f, 0x034f},    // combining grapheme joiner
    {0x0600, 0x0605},    // Arabic number signs
    {0x061c, 0x061c},    // Arabic letter mark
    {0x06dd, 0x06dd},    // Arabic end of ayah
    {0x070f, 0x070f},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08e2, 0x08e2},    // Arabic disputed end of ayah
    {0x115f, 0x1160},    // Hangul fillers
    {0x17b4, 0x17b5},    // Khmer inherent vowels
    {0x180b, 0x180f},    // Mongolian variation selectors and vowel separator
    {0x200b, 0x200f},    // zero width space, joiners, directional marks
    {0x2028, 0x202e},    // line and paragraph separators, embeddings, overrides
    {0x2060, 0x206f},    // word joiner, invisible operators, isolates
    {0x3164, 0x3164},    // Hangul filler
    {0xfe00, 0xfe0f},    // variation selectors
    {0xfeff, 0xfeff},    // zero width no-break space (byte order mark)
    {0xffa0, 0xffa0},    // halfwidth Hangul filler
    {0xfff9, 0xfffb},    // interlinear annotation
    {0x110bd, 0x110bd},  // Kaithi number sign
    {0x110cd, 0x110cd},  // Kaithi number sign above
    {0x13430, 0x1343f},  // Egyptian hieroglyph format controls
    {0x1bca0, 0x1bca3},  // shorthand format controls
    {0x1d173, 0x1d17a},  // musical symbol format controls
    {0xe0000, 0xe0fff},  // tags, variation selectors supplement, unassigned
};

bool shown_escaped(unsigned code) {
  for (const Range& r : kShownAsHex) {
    if (code < r.first) return false;  // in order: none further on
    if (code <= r.last) return true;
  }
  return false;
}

}  // namespace

std::string escaped(const char* text) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    const unsigned char c = *p;
    if (c == '\\') {
      out += "\\\\";
      ++p;
    } else if (c < 0x20 || c == 0x7f) {
      append_hex(&out, c);
      ++p;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++p;
    } else {
      unsigned code = 0;
      const size_t n = utf8_sequence(p, &code);
      if (n == 0) {  // not UTF-8: this byte alone, then go on after it
        append_hex(&out, c);
        ++p;
        continue;
      }
      for (size_t i = 0; i < n; ++i) {
        if (shown_escaped(code)) {
          append_hex(&out, p[i]);
        } else {
          out += static_cast<char>(p[i]);
        }
      }
      p += n;
    }
  }
  return out;
}

}  // namespace osfile_internal

size_t OSFILE_escape(const char* text, char* out, size_t size) {
  return osfile_internal::guarded([&] {
    const std::string e = osfile_internal::escaped(text);
    if (out != nullptr && size > 0) snprintf(out, size, "%s", e.c_str());
    return e.size();
  });
}
