// osfile_suggest.cpp - "did you mean": the nearest of some names to a
// mistyped one, within two edits (a letter changed, added, dropped, or two
// swapped) or differing only in case.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "osfile_cli.h"

namespace osfile_cli {

namespace {

// The edits that make a into b, two letters swapped counting as one.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool same_but_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string nearest(const std::string& word, const std::vector<std::string>& names) {
  constexpr size_t kMostEdits = 2;
  std::string best;
  size_t best_distance = kMostEdits + 1;
  for (const auto& name : names) {
    if (name == word) continue;
    // A name that differs only in case is the nearest of all.
    const size_t d = same_but_case(name, word) ? 0 : distance(word, name);
    if (d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace osfile_cli
