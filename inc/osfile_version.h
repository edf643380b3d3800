// osfile_version.h - the one source of the osfile version; the build reads it
// for the shared libraries' VERSION and SOVERSION.
//
// ABI policy: the SONAME carries the major version (libosfile.so.1). Within
// one major version, exported functions keep their names and parameter types
// (they have C++ linkage, so both are part of the symbol), structures keep
// their fields in order and status codes keep their meaning; a minor version
// only adds. Anything that would break a program built against an earlier
// 1.x header raises the major version.
#ifndef OSFILE_INC_OSFILE_VERSION_H
#define OSFILE_INC_OSFILE_VERSION_H

#define OSFILE_VERSION_MAJOR 1
#define OSFILE_VERSION_MINOR 3
#define OSFILE_VERSION_PATCH 0

#define OSFILE_VERSION_STR_(x) #x
#define OSFILE_VERSION_STR(x) OSFILE_VERSION_STR_(x)
#define OSFILE_VERSION_STRING              \
  OSFILE_VERSION_STR(OSFILE_VERSION_MAJOR) \
  "." OSFILE_VERSION_STR(OSFILE_VERSION_MINOR) "." OSFILE_VERSION_STR(OSFILE_VERSION_PATCH)

#endif  // OSFILE_INC_OSFILE_VERSION_H
