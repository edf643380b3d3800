// ofile.cpp - Ofile, the file-name value, and the exported instance
// Bad_val<std::string> that it throws.
#include "ofile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "msg.h"
#include "osfile_public.h"
#include "tarq_exceptions.h"

template class Bad_val<std::string>;

Ofile::Ofile() = default;

Ofile::Ofile(const std::string& fname) : stretch(fname) {}

Ofile::~Ofile() = default;

void Ofile::assign(const std::string& s) {
  stretch = s;
}

std::string Ofile::resolve() const {
  // An expanded result has at most OSFILE_TEXT_MAX characters; one without
  // a logical is the stretch itself, whatever its length.
  std::string buffer(std::max<size_t>(OSFILE_RESULT_SIZE, stretch.size() + 1), '\0');
  if (OSFILE_stretch_file(stretch.c_str(), &buffer[0]) == OSFILE_NORMAL ||
      OSFILE_stretch_name(stretch.c_str(), &buffer[0]) == OSFILE_NORMAL) {
    buffer.resize(strlen(buffer.data()));  // the path ends at its NUL
    return buffer;
  }
  Msg msg("");
  msg << sev(Msg::E) << type(Msg::BADVAL)
      << "Ofile::resolve - Unable to resolve stretch: " << stretch << endm;
  throw Bad_val<std::string>(stretch, stretch);
}
