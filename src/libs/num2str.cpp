// num2str.cpp - the instantiation of the suite's number-to-text template
// that the library has always exported; programs built against it link it
// from here.
#include <string>

#include "num2str.h"
#include "osfile_export.h"

template OSFILE_API std::string TARQ_STR::num2str<int>(const int& number);
