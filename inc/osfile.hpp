// osfile.hpp - osfile for C++17 programs, in the conventions of
// std::filesystem: paths as std::filesystem::path, std::optional for "maybe",
// a search that is an input range, and every call in two forms.
//
// Conventions that hold for every function below:
// - The first form throws osfile::error (a std::system_error) whose code()
//   is in osfile::category() (the library's statuses) or, where the system
//   refused (open), in std::generic_category(), and whose what() is the
//   cause in explain's words, the specification in it escaped. The second
//   form takes std::error_code& last, never throws (running out of memory
//   ends the process, as everywhere in the library), sets the code (cleared
//   on success) and returns an empty result on failure.
// - Nothing is printed on standard output or standard error; OSFILE_TRACE
//   still traces each call, under the name of the step it runs.
// - No fixed buffer: any specification and any match of any length the
//   platform allows works; a specification that cannot be a path (4,096
//   bytes or more for name and file, or empty) is an error.
// - Thread-safe as the library is: calls from many threads at once, but one
//   search object is one thread's at a time. No state beyond the library's.
// - The same engine as every other surface: the same candidates, matches,
//   order and statuses as osfile.h and osfile_public.h.
#ifndef OSFILE_INC_OSFILE_HPP
#define OSFILE_INC_OSFILE_HPP

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "osfile_export.h"

namespace osfile {

// The library's statuses as error codes (osfile_status.h's table; the
// messages are its texts).
enum class errc {
  empty_filespec = 1,  // an empty specification
  bad_logical = 3,     // an undefined logical, or input beyond the limits
  search_error = 4,    // a pattern refused, a directory that failed to be read
  file_not_found = 6,  // nothing exists, or nothing opened
  no_path = 11,        // the pass limit; or a specification no path can be
};

OSFILE_API const std::error_category& category() noexcept;

inline std::error_code make_error_code(errc e) noexcept {
  return {static_cast<int>(e), category()};
}

// A failed call: code() and the cause in what(), that alone.
class error : public std::system_error {
 public:
  error(std::error_code code, const std::string& cause)
      : std::system_error(code, cause), cause_(cause) {}
  const char* what() const noexcept override { return cause_.what(); }

 private:
  std::runtime_error cause_;  // copied without throwing, as an exception must be
};

// The first candidate of spec, whether it exists or not.
OSFILE_API std::filesystem::path name(std::string_view spec);
OSFILE_API std::filesystem::path name(std::string_view spec, std::error_code& ec) noexcept;

// The first candidate of spec that exists (any kind of entry), or none; a
// failed expansion is an error.
OSFILE_API std::optional<std::filesystem::path> file(std::string_view spec);
OSFILE_API std::optional<std::filesystem::path> file(std::string_view spec,
                                                     std::error_code& ec) noexcept;

// Every candidate of spec, in order.
OSFILE_API std::vector<std::filesystem::path> expand(std::string_view spec);
OSFILE_API std::vector<std::filesystem::path> expand(std::string_view spec,
                                                     std::error_code& ec) noexcept;

// A stream on the first candidate of spec that opens with mode, tried in
// OSFILE_stretch_fopen's order (a directory passed over), and its path in
// *opened when asked. When none opens, the error of the most telling try
// (std::errc::no_such_file_or_directory, permission_denied...: the first
// that was denied, else the last), in std::generic_category(). The file is
// opened twice, the second time by the stream, with mode: a mode that
// creates or truncates does so before the stream opens it.
OSFILE_API std::fstream open(std::string_view spec, std::ios_base::openmode mode,
                             std::filesystem::path* opened = nullptr);
OSFILE_API std::fstream open(std::string_view spec, std::ios_base::openmode mode,
                             std::filesystem::path* opened, std::error_code& ec) noexcept;
inline std::fstream open(std::string_view spec, std::ios_base::openmode mode,
                         std::error_code& ec) noexcept {
  return open(spec, mode, nullptr, ec);
}

// How a search orders each candidate's matches.
enum class sort {
  as_env,  // sorted when TARQ_SORT_FILES is defined
  none,    // as the directory gives them (glob's order)
  sorted,  // sorted within each candidate
};

struct search_options {
  osfile::sort sort = osfile::sort::as_env;
  bool read_ahead = false;  // read the next directories ahead where reads wait
};

// The streaming search of spec as an input range: each match as soon as
// its directory is read, the candidates in order. The search ends with
// the object. Movable, not copyable; a moved-from search is empty.
class OSFILE_API search {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::filesystem::path;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::filesystem::path*;
    using reference = const std::filesystem::path&;

    iterator() = default;
    reference operator*() const { return owner_->current_; }
    pointer operator->() const { return &owner_->current_; }
    // The next match: throws osfile::error when it fails (a directory
    // that failed to be read, a match too long), after the matches before
    // it; the next increment goes on with the candidate after it.
    iterator& operator++() {
      owner_->next();
      if (owner_->done_) owner_ = nullptr;
      return *this;
    }
    // The same, never throwing: the failure in ec, and the iterator stays
    // where it was (increment again to go on).
    iterator& increment(std::error_code& ec) noexcept {
      owner_->next(ec);
      if (owner_->done_) owner_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.owner_ == b.owner_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }

   private:
    friend class search;
    explicit iterator(search* owner) : owner_(owner) {}
    search* owner_ = nullptr;
  };

  // Starts the search; it reads nothing until the first match is asked
  // for. An empty spec is refused (errc::empty_filespec).
  explicit search(std::string_view spec, search_options options = {});
  search(std::string_view spec, search_options options, std::error_code& ec) noexcept;
  search(const search&) = delete;
  search& operator=(const search&) = delete;
  search(search&& other) noexcept;
  search& operator=(search&& other) noexcept;
  ~search();

  // The first match (begin() reads to it, once; it throws as ++ does; with
  // ec it sets the failure and gives end() where the search cannot go on,
  // else an iterator to increment past the failure); end() is past the
  // last.
  iterator begin();
  iterator begin(std::error_code& ec) noexcept;
  iterator end() noexcept { return iterator(); }

  // The directories passed over so far (not permitted, a link loop, a name
  // too long), each with its error, in the order met.
  std::vector<std::pair<std::filesystem::path, std::error_code>> skipped() const;

 private:
  bool start(std::string_view spec, search_options options, void* failure) noexcept;
  void next();
  void next(std::error_code& ec) noexcept;
  void close() noexcept;

  long handle_ = 0;
  std::string spec_;
  std::filesystem::path current_;
  bool started_ = false;
  bool done_ = false;
};

// The matches of a plain pattern, no logical expanded.
OSFILE_API std::vector<std::filesystem::path> glob(std::string_view pattern,
                                                   osfile::sort order = osfile::sort::as_env);
OSFILE_API std::vector<std::filesystem::path> glob(std::string_view pattern, osfile::sort order,
                                                   std::error_code& ec) noexcept;

// How spec resolves, as `osfile explain` shows it. A spec that fails is
// explained all the same: only an empty one is an error.
OSFILE_API std::string explain(std::string_view spec);
OSFILE_API std::string explain(std::string_view spec, std::error_code& ec) noexcept;

}  // namespace osfile

namespace std {
template <>
struct is_error_code_enum<osfile::errc> : true_type {};
}  // namespace std

#endif  // OSFILE_INC_OSFILE_HPP
