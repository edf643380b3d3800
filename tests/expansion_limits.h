// expansion_limits.h - the rows at each limit of expansion, one on each
// side: test_expand checks their lists and lines exactly, test_hostile
// drives them through every entry point.
#ifndef OSFILE_TESTS_EXPANSION_LIMITS_H
#define OSFILE_TESTS_EXPANSION_LIMITS_H

#include <string>
#include <utility>
#include <vector>

namespace osfile_test {

struct LimitCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> env;
  std::string spec;
  int status;
  std::vector<std::string> want;  // the list afterwards
  std::string out;                // all of standard output
};

inline std::vector<LimitCase> limit_cases() {
  auto rep = [](size_t n, char c) { return std::string(n, c); };
  const std::string refused = "ERROR: OSFILE_expand_logicals: ";
  const std::string n78 = rep(78, 'N') + ":x", n79 = rep(79, 'N') + ":x";
  const std::string t255 = "S:" + rep(253, 'f'), t256 = "S:" + rep(254, 'f');
  // clang-format off
  return {
      {"name of 78", {{rep(78, 'N'), "/n"}}, n78, 0, {"/n/x"}, ""},
      {"name of 79", {{rep(79, 'N'), "/n"}}, n79, 3, {n79},
       refused + "logical name too long in " + n79 + "\n"},
      {"value of 255", {{"V", "/" + rep(126, 'v') + " /" + rep(126, 'w')}}, "V:x", 0,
       {"/" + rep(126, 'v') + "/x", "/" + rep(126, 'w') + "/x"}, ""},
      {"value of 256", {{"V", "/" + rep(127, 'v') + " /" + rep(126, 'w')}}, "V:x", 3, {"V:x"},
       refused + "logical value too long in V:x\n"},
      {"directory of 254, result of 255", {{"D", "/" + rep(253, 'd')}}, "D:", 0,
       {"/" + rep(253, 'd') + "/"}, ""},
      {"directory of 255", {{"D", "/" + rep(254, 'd')}}, "D:", 3, {"D:"},
       refused + "directory too long in D:\n"},
      {"text of 255", {{"S", "s"}}, t255, 0, {"s/" + rep(253, 'f')}, ""},
      {"text of 256", {{"S", "/s"}}, t256, 3, {t256},
       refused + "file specification too long in " + t256 + "\n"},
      {"result of 256", {{"D", "/" + rep(253, 'd')}}, "D:x", 3, {"D:x"},
       refused + "substituted result too long in D:x\n"},
  };
  // clang-format on
}

}  // namespace osfile_test

#endif  // OSFILE_TESTS_EXPANSION_LIMITS_H
