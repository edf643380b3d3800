// cpp_only_probe.cpp - a program that uses osfile through osfile.hpp alone:
// each call, its failures included, in both forms. Exits 0 when each gave
// what it should; it must print nothing, whatever its standard streams are.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "osfile.hpp"

int main() {
  std::error_code ec;
  int failed = 0;
  failed += osfile::name("/plain", ec) != "/plain" || ec;
  failed += osfile::file("OSFILE_PROBE_NOPE:x", ec).has_value() || ec != osfile::errc::bad_logical;
  failed += !osfile::expand("OSFILE_PROBE_NOPE:x", ec).empty() || !ec;
  failed += osfile::open("/nonexistent/osfile-probe", std::ios::in, ec).is_open() || !ec;
  osfile::search s("OSFILE_PROBE_NOPE:*", {}, ec);
  failed += s.begin(ec) != s.end() || ec != osfile::errc::bad_logical;
  failed += !osfile::glob("/nonexistent/*", osfile::sort::none, ec).empty() || ec;
  try {
    (void)osfile::name("OSFILE_PROBE_NOPE:x");
    ++failed;
  } catch (const osfile::error& e) {
    failed += e.code() != osfile::errc::bad_logical;
  }
  return failed == 0 ? 0 : 1;
}
