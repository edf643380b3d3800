// num2str.h - the suite's number-to-text template. libosfile instantiates
// and exports it for int.
#ifndef OSFILE_INC_NUM2STR_H
#define OSFILE_INC_NUM2STR_H

#include <sstream>
#include <string>

#include "osfile_export.h"

namespace TARQ_STR {

// The text of number as a string stream writes it with default formatting.
template <class T>
std::string num2str(const T& number) {
  std::ostringstream text;
  text << number;
  return text.str();
}

extern template OSFILE_API std::string num2str<int>(const int& number);

}  // namespace TARQ_STR

#endif  // OSFILE_INC_NUM2STR_H
