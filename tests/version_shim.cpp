// version_shim.cpp - preloaded into the osfile command to stand for a later
// library than the one it was built with: its OSFILE_version says 9.9.9.
#include "osfile_public.h"

const char* OSFILE_version() {
  return "9.9.9";
}
