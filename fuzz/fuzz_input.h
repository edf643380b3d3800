// fuzz_input.h - splits a fuzz input into fields at newlines: the values of
// a few logicals, then the specification or pattern.
#ifndef OSFILE_FUZZ_INPUT_H
#define OSFILE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace osfile_fuzz {

// Returns the fields; NUL bytes, which no environment value can hold,
// become blanks.
inline std::vector<std::string> fields(const uint8_t* data, size_t size) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c == '\0' ? ' ' : c;
    }
  }
  return out;
}

}  // namespace osfile_fuzz

#endif  // OSFILE_FUZZ_INPUT_H
