// ofile.h - Ofile, the suite's file-name value: it holds one stretch (a file
// specification that may begin with a logical) and resolves it to a path.
#ifndef OSFILE_INC_OFILE_H
#define OSFILE_INC_OFILE_H

#include <string>

#include "osfile_export.h"
#include "tarq_exceptions.h"

class OSFILE_API Ofile {
 public:
  Ofile();
  Ofile(const std::string& fname);  // NOLINT: converts, as callers expect
  ~Ofile();

  // Replaces the stretch.
  void assign(const std::string& s);

  // The first candidate that exists, else the first candidate; a stretch
  // without a logical resolves to itself. When the stretch cannot be
  // expanded (undefined logical, input beyond the limits, pass limit) the
  // failure is logged and Bad_val<std::string> thrown, whose arg and
  // message are the stretch.
  std::string resolve() const;

 private:
  std::string stretch;
};

#endif  // OSFILE_INC_OFILE_H
