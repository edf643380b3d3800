// fuzz_c.cpp - fuzzes the C interface's calls that write into the caller's
// buffers against their C++ twins, at every buffer size that matters. The
// input's first line sets the logical M (L names two fixture directories),
// the second is a specification (also a pattern and a logical's name), and
// the first byte of the third picks a buffer size. Each call is made with
// no room, one byte, the size picked, one byte short of what it needs,
// exactly what it needs and the full size, into a buffer with guard bytes
// behind it: the status, *needed and the text must be the twin's, cut or
// refused as the header says, and no byte past the size may change.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_fixture.h"
#include "fuzz_input.h"
#include "osfile.h"
#include "osfile_public.h"
#include "osfile_trace.h"

namespace {

// A broken promise: says which check found it, then aborts for libFuzzer
// to keep the input.
[[noreturn]] void fail(int line) {
  fprintf(stderr, "fuzz_c.cpp:%d: the C interface and its twin disagree\n", line);
  abort();
}

constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

// A caller's buffer of size bytes with guard bytes behind it.
class Buffer {
 public:
  explicit Buffer(size_t size) : bytes_(size + kGuard, kGuardByte), size_(size) {}
  char* data() { return size_ == 0 ? nullptr : reinterpret_cast<char*>(bytes_.data()); }
  size_t size() const { return size_; }
  std::string text() const {
    return size_ == 0 ? "" : reinterpret_cast<const char*>(bytes_.data());
  }
  // Nothing written past size, and what is written inside ends in a NUL.
  void check() const {
    for (size_t i = size_; i < bytes_.size(); ++i) {
      if (bytes_[i] != kGuardByte) fail(__LINE__);
    }
    if (size_ > 0 && memchr(bytes_.data(), '\0', size_) == nullptr) fail(__LINE__);
  }

 private:
  std::vector<unsigned char> bytes_;
  size_t size_;
};

// The sizes a call is made with, for a result of need bytes (its NUL in).
std::set<size_t> sizes(size_t need, size_t picked) {
  std::set<size_t> s = {0, 1, picked, OSFILEC_PATH_SIZE, need};
  if (need > 0) s.insert(need - 1);
  return s;
}

// A result of the C interface against its twin's: the whole text when it
// fits, else OSFILEC_TOO_SMALL, "" and the size it needs.
void check_fit(int status, const Buffer& b, size_t needed, int twin_status,
               const std::string& twin) {
  b.check();
  if (twin_status != 0) {
    if (status != twin_status) fail(__LINE__);
    return;
  }
  if (needed != twin.size() + 1) fail(__LINE__);
  if (b.size() >= twin.size() + 1) {
    if (status != 0 || b.text() != twin) fail(__LINE__);
  } else if (status != OSFILEC_TOO_SMALL || !b.text().empty()) {
    fail(__LINE__);
  }
}

// The expansion's own status, 0, 3 or 11: the C calls return it where
// the stretch functions say 11 for any failure.
int expansion_status(const std::string& spec) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  const int status = OSFILE_expand_quietly(&list, nullptr, 0);
  OSFILE_free_flist(&list);
  return status;
}

constexpr size_t kMostCandidates = 1024;
size_t candidates(const std::string& spec) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  OSFILE_expand_quietly(&list, nullptr, 0);
  size_t count = 0;
  for (const OSFILE_FLIST* n = list; n != nullptr; n = n->next) ++count;
  OSFILE_free_flist(&list);
  return count;
}

void name_and_file(const std::string& spec, size_t picked) {
  const int expanded = expansion_status(spec);
  char twin[OSFILE_RESULT_SIZE] = "";
  if ((OSFILE_stretch_name(spec.c_str(), twin) == 0) != (expanded == 0)) fail(__LINE__);
  for (size_t size : sizes(strlen(twin) + 1, picked)) {
    Buffer b(size);
    size_t needed = 0;
    const int status = OSFILEC_name(spec.c_str(), b.data(), b.size(), &needed);
    check_fit(status, b, needed, expanded, twin);
  }
  char file[OSFILE_RESULT_SIZE] = "";
  const int found = OSFILE_stretch_file(spec.c_str(), file);
  // Where it expands, the twin's 11 says no candidate exists: 6 here.
  const int file_status = expanded != 0 ? expanded : found == 0 ? 0 : 6;
  for (size_t size : sizes(strlen(file) + 1, picked)) {
    Buffer b(size);
    size_t needed = 0;
    const int status = OSFILEC_file(spec.c_str(), b.data(), b.size(), &needed);
    check_fit(status, b, needed, file_status, file);
  }
}

// The first candidate that opens for reading (nothing is ever created or
// truncated): the stream is the caller's whenever one opened, cut path or
// not.
void open_for_reading(const std::string& spec, size_t picked) {
  FILE* twin = OSFILE_stretch_fopen(spec.c_str(), "r");
  if (twin != nullptr) fclose(twin);
  size_t need = 1;
  {
    FILE* stream = nullptr;
    size_t needed = 0;
    Buffer full(OSFILEC_PATH_SIZE);
    const int status = OSFILEC_open(spec.c_str(), "r", &stream, full.data(), full.size(), &needed);
    full.check();
    if ((status == 0) != (twin != nullptr) || (status == 0) != (stream != nullptr)) fail(__LINE__);
    if (stream != nullptr) fclose(stream);
    if (status == 0) need = needed;
  }
  for (size_t size : sizes(need, picked)) {
    FILE* stream = nullptr;
    size_t needed = 0;
    Buffer b(size);
    const int status = OSFILEC_open(spec.c_str(), "r", &stream, b.data(), b.size(), &needed);
    b.check();
    if (status == 0 || status == OSFILEC_TOO_SMALL) {
      if (stream == nullptr || needed != need) fail(__LINE__);
      if ((status == OSFILEC_TOO_SMALL) != (size < need)) fail(__LINE__);
      fclose(stream);
    } else if (stream != nullptr) {
      fail(__LINE__);
    }
  }
}

// The candidates, into strings and a buffer of every size that matters,
// against the expansion's own list.
void expand(const std::string& spec, size_t picked) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  char twin_cause[1024];
  const int twin_status = OSFILE_expand_quietly(&list, twin_cause, sizeof twin_cause);
  std::vector<std::string> twin;
  size_t bytes = 0;
  for (const OSFILE_FLIST* n = list; n != nullptr; n = n->next) {
    twin.emplace_back(n->fname);
    bytes += twin.back().size() + 1;
  }
  OSFILE_free_flist(&list);
  if (twin_status != 0) bytes = 1;
  for (size_t size : sizes(bytes, picked)) {
    for (size_t count : {size_t{0}, !twin.empty() ? twin.size() - 1 : 0, twin.size()}) {
      Buffer b(size);
      std::vector<char*> strings(count + 1, nullptr);
      size_t found = 0, needed = 0;
      Buffer cause(picked % 64);
      const int status = OSFILEC_expand(spec.c_str(), b.data(), b.size(), strings.data(), count,
                                        &found, &needed, cause.data(), cause.size());
      b.check();
      cause.check();
      if (strings[count] != nullptr) fail(__LINE__);  // one past count is never written
      if (twin_status != 0) {
        if (status != twin_status) fail(__LINE__);
        if (cause.size() > 0 && cause.text() != std::string(twin_cause).substr(0, cause.size() - 1))
          fail(__LINE__);
        continue;
      }
      if (found != twin.size() || needed != bytes) fail(__LINE__);
      if (count < twin.size() || size < bytes) {
        if (status != OSFILEC_TOO_SMALL || !b.text().empty()) fail(__LINE__);
        continue;
      }
      if (status != 0) fail(__LINE__);
      for (size_t i = 0; i < twin.size(); ++i) {
        if (twin[i] != strings[i]) fail(__LINE__);
      }
    }
  }
}

// A pattern's matches, a logical's check and a failure's cause.
void the_rest(const std::string& spec, size_t picked) {
  std::vector<std::string> twin;
  int twin_status = 0;
  try {
    OSFILE_glob(spec, twin);
  } catch (const std::logic_error&) {
    twin_status = 4;
  }
  std::vector<std::string> got;
  const int status = OSFILEC_glob(
      spec.c_str(),
      [](const char* match, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(match);
        return 0;
      },
      &got);
  if (status != twin_status || (status == 0 && got != twin)) fail(__LINE__);

  char twin_cause[2 * OSFILEC_PATH_SIZE];  // more than any size below
  const int fails = OSFILE_explain_failure(spec.c_str(), twin_cause, sizeof twin_cause);
  for (size_t size : sizes(strlen(twin_cause) + 1, picked)) {
    Buffer b(size);
    if (OSFILEC_explain_failure(spec.c_str(), b.data(), b.size()) != fails) fail(__LINE__);
    b.check();
    if (size > 0 && b.text() != std::string(twin_cause).substr(0, size - 1)) fail(__LINE__);
  }

  if (spec.size() > static_cast<size_t>(OSFILE_NAME_MAX)) return;
  char line[OSFILEC_PATH_SIZE], cause[1024];
  OSFILE_LOGICAL_CHECK check;
  const int verdict =
      OSFILE_check_logical(spec.c_str(), line, sizeof line, cause, sizeof cause, &check);
  if (OSFILE_logical_works(spec.c_str()) != verdict) fail(__LINE__);
  for (size_t size : sizes(check.line_length + 1, picked)) {
    Buffer b(size);
    size_t needed = 0, directories = 0, existing = 0;
    const bool fits = size >= check.line_length + 1;
    // A line that does not fit is refused; the counts are written all the
    // same.
    if (OSFILEC_check_logical(spec.c_str(), b.data(), b.size(), &needed, nullptr, 0, &directories,
                              &existing) != (fits ? verdict : OSFILEC_TOO_SMALL)) {
      fail(__LINE__);
    }
    b.check();
    if (needed != check.line_length + 1 || directories != check.directories ||
        existing != check.existing) {
      fail(__LINE__);
    }
    const int last = OSFILEC_last_status();
    if (!fits ? last != OSFILEC_TOO_SMALL : (last == 0) != (verdict != 2)) fail(__LINE__);
    if (fits && b.text() != line) fail(__LINE__);
    if (!fits && !b.text().empty()) fail(__LINE__);
  }
}

// Each candidate in order, stopped after stop of them (none when stop is
// past the last), against the expansion's list.
void expand_each(const std::string& spec, size_t stop) {
  OSFILE_FLIST* list = nullptr;
  OSFILE_insert_flist(&list, nullptr, spec.c_str());
  char twin_cause[1024];
  const int twin_status = OSFILE_expand_quietly(&list, twin_cause, sizeof twin_cause);
  std::vector<std::string> twin;
  for (const OSFILE_FLIST* n = list; n != nullptr; n = n->next) twin.emplace_back(n->fname);
  OSFILE_free_flist(&list);
  struct Taken {
    std::vector<std::string> texts;
    size_t stop;
  } taken{{}, stop};
  char cause[1024];
  const int status = OSFILEC_expand_each(
      spec.c_str(),
      [](const char* candidate, void* data) {
        auto* t = static_cast<Taken*>(data);
        t->texts.emplace_back(candidate);
        return t->texts.size() == t->stop ? 1 : 0;
      },
      &taken, cause, sizeof cause);
  if (OSFILEC_last_status() != status) fail(__LINE__);
  if (twin_status != 0) {
    if (status != twin_status || !taken.texts.empty() || strcmp(cause, twin_cause) != 0)
      fail(__LINE__);
    return;
  }
  const bool stopped = stop >= 1 && stop <= twin.size();
  if (status != (stopped ? OSFILEC_STOPPED : 0)) fail(__LINE__);
  twin.resize(stopped ? stop : twin.size());
  if (taken.texts != twin) fail(__LINE__);
}

// A pattern's matches, sorted as sort says, and the cause of a failure.
void glob_each(const std::string& pattern, int sort, size_t picked) {
  std::vector<std::string> twin;
  int twin_status = 0;
  try {
    OSFILE_glob(pattern, twin, sort);
  } catch (const std::logic_error&) {
    twin_status = 4;
  }
  std::vector<std::string> got;
  Buffer cause(picked % 64);
  const int status = OSFILEC_glob_each(
      pattern.c_str(), sort,
      [](const char* match, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(match);
        return 0;
      },
      &got, cause.data(), cause.size());
  cause.check();
  if (status != twin_status || got != (status == 0 ? twin : std::vector<std::string>{}))
    fail(__LINE__);
  if (status == 0 && !cause.text().empty()) fail(__LINE__);
  if (status == 4 && cause.size() > 1 && cause.text().empty()) fail(__LINE__);
}

// A search's calls: a match, or a status with the needed size.
struct Step {
  int status;
  std::string match;
  bool operator==(const Step& o) const { return status == o.status && match == o.match; }
};
constexpr int kMostSteps = 2000;
bool ends(int status) {
  return status != 0 && status != 4 && status != OSFILEC_TOO_SMALL;
}

std::vector<Step> stream_twin(const std::string& spec, int sort) {
  std::vector<Step> steps;
  long context = 0;
  if (OSFILE_stream_init(spec.c_str(), &context, sort) != 0) fail(__LINE__);
  char match[OSFILE_RESULT_SIZE];
  for (int i = 0; i < kMostSteps; ++i) {
    const int status = OSFILE_stream_find(&context, match);
    steps.push_back({status, status == 0 ? match : ""});
    if (ends(status)) break;
  }
  OSFILE_stream_end(&context);
  return steps;
}

// The C search with matches into size bytes: a match that does not fit is
// OSFILEC_TOO_SMALL with the size it needs, and the next call goes on.
std::vector<Step> c_search(const std::string& spec, int sort, bool read_ahead, size_t size) {
  std::vector<Step> steps;
  OSFILEC_SEARCH* search = nullptr;
  const int opened = read_ahead ? OSFILEC_search_open_read_ahead(spec.c_str(), sort, &search)
                                : OSFILEC_search_open(spec.c_str(), sort, &search);
  if (opened != 0 || search == nullptr) fail(__LINE__);
  bool failed = false;
  for (int i = 0; i < kMostSteps; ++i) {
    Buffer b(size);
    size_t needed = 0;
    const int status = OSFILEC_search_next(search, b.data(), b.size(), &needed);
    b.check();
    if (OSFILEC_last_status() != status) fail(__LINE__);
    if (status == 0 && needed != b.text().size() + 1) fail(__LINE__);
    if (status != 0 && !b.text().empty()) fail(__LINE__);
    // A match that does not fit stands as its size, for the twin's to say.
    steps.push_back({status, status == 0                   ? b.text()
                             : status == OSFILEC_TOO_SMALL ? std::to_string(needed)
                                                           : ""});
    // Why the last 4 failed, whole when it fits and cut when not; "" before
    // any.
    char cause[2 * OSFILEC_PATH_SIZE];  // words and a pattern
    if (OSFILEC_search_cause(search, cause, sizeof cause) != 0) fail(__LINE__);
    failed = failed || status == 4;
    if (failed != (cause[0] != '\0')) fail(__LINE__);
    if (status == 4) {
      Buffer cut(strlen(cause));
      if (OSFILEC_search_cause(search, cut.data(), cut.size()) != OSFILEC_TOO_SMALL) fail(__LINE__);
      cut.check();
      if (cut.size() > 0 && cut.text() != std::string(cause, cut.size() - 1)) fail(__LINE__);
    }
    if (status == OSFILEC_TOO_SMALL) {
      // The match that did not fit stays the next: a call with the room
      // it asked for hands it out.
      Buffer fits(needed);
      if (OSFILEC_search_next(search, fits.data(), fits.size(), nullptr) != 0) fail(__LINE__);
      fits.check();
      if (fits.text().size() + 1 != needed) fail(__LINE__);
      steps.push_back({0, fits.text()});
    }
    if (ends(status)) break;
  }
  OSFILEC_search_close(search);
  return steps;
}

// The matches in batches into size bytes; a match alone too big for it is
// taken with a buffer of the size it needs. Failures and the end come
// after the matches before them, as single calls do.
std::vector<Step> c_batches(const std::string& spec, int sort, size_t size) {
  std::vector<Step> steps;
  OSFILEC_SEARCH* search = nullptr;
  if (OSFILEC_search_open(spec.c_str(), sort, &search) != 0) fail(__LINE__);
  for (int i = 0; i < kMostSteps; ++i) {
    Buffer b(size);
    size_t count = 99, needed = 0;
    int status = OSFILEC_search_batch(search, b.data(), b.size(), &count, &needed);
    b.check();
    if (status == OSFILEC_TOO_SMALL) {
      if (count != 0 || needed <= size) fail(__LINE__);
      const size_t need = needed;
      Buffer fits(need);
      status = OSFILEC_search_batch(search, fits.data(), fits.size(), &count, &needed);
      fits.check();
      if (status != 0 || count != 1 || fits.text().size() + 1 != need) fail(__LINE__);
      steps.push_back({0, fits.text()});
      continue;
    }
    if ((status == 0) != (count > 0)) fail(__LINE__);
    const char* at = b.data();
    for (size_t k = 0; k < count; ++k) {
      steps.push_back({0, at});
      at += strlen(at) + 1;
    }
    if (status != 0) steps.push_back({status, ""});
    if (ends(status)) break;
  }
  OSFILEC_search_close(search);
  return steps;
}

void searches(const std::string& spec, int sort, size_t picked) {
  const std::vector<Step> twin = stream_twin(spec, sort);
  if (c_search(spec, sort, false, OSFILEC_PATH_SIZE) != twin) fail(__LINE__);
  if (c_search(spec, sort, true, OSFILEC_PATH_SIZE) != twin) fail(__LINE__);
  std::vector<Step> cut;
  for (const Step& step : twin) {
    if (step.status == 0 && step.match.size() + 1 > picked) {
      cut.push_back({OSFILEC_TOO_SMALL, std::to_string(step.match.size() + 1)});
    }
    cut.push_back(step);
  }
  if (c_search(spec, sort, false, picked) != cut) fail(__LINE__);
  if (c_batches(spec, sort, picked) != twin) fail(__LINE__);
}

// The names that work as logicals, each judged alone, sorted and once.
void logicals() {
  std::vector<std::string> twin;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq == nullptr || eq == *e) continue;
    const std::string name(*e, static_cast<size_t>(eq - *e));
    if (name.size() <= static_cast<size_t>(OSFILE_NAME_MAX) &&
        OSFILE_logical_works(name.c_str()) == 0)
      twin.push_back(name);
  }
  std::sort(twin.begin(), twin.end());
  twin.erase(std::unique(twin.begin(), twin.end()), twin.end());
  std::vector<std::string> got;
  const int status = OSFILEC_logicals(
      [](const char* name, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return 0;
      },
      &got);
  if (status != 0 || OSFILEC_last_status() != 0 || got != twin) fail(__LINE__);
  if (twin.empty()) return;
  got.clear();
  if (OSFILEC_logicals(
          [](const char* name, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(name);
            return 1;
          },
          &got) != OSFILEC_STOPPED ||
      got != std::vector<std::string>{twin[0]}) {
    fail(__LINE__);
  }
}

// What explain writes, its verdict and the last status it leaves, which
// the static texts leave alone; the state of a path.
void explain_and_texts(const std::string& spec, int code) {
  char* twin_text = nullptr;
  size_t twin_size = 0;
  FILE* twin = open_memstream(&twin_text, &twin_size);
  char* text = nullptr;
  size_t text_size = 0;
  FILE* stream = open_memstream(&text, &text_size);
  if (twin == nullptr || stream == nullptr) abort();
  const int twin_verdict = OSFILE_explain(spec.c_str(), twin);
  const int verdict = OSFILEC_explain(spec.c_str(), stream);
  fclose(twin);
  fclose(stream);
  const bool same = verdict == twin_verdict && strcmp(text, twin_text) == 0;
  free(twin_text);
  free(text);
  if (!same) fail(__LINE__);
  const int found = OSFILEC_last_status();
  if (verdict == 2 ? found == 0 : found != 0) fail(__LINE__);

  std::string twin_status_text = "OSFILE status " + std::to_string(code);
#define OSFILE_FUZZ_TEXT_(c, name, text) \
  if (code == (c)) twin_status_text = text;
  OSFILE_STATUS_TABLE(OSFILE_FUZZ_TEXT_)
  OSFILE_STATUS_TABLE_MORE(OSFILE_FUZZ_TEXT_)
#undef OSFILE_FUZZ_TEXT_
  if (twin_status_text != OSFILEC_status_text(code)) fail(__LINE__);
  if (strcmp(OSFILEC_version(), OSFILE_version()) != 0) fail(__LINE__);
  if (OSFILEC_last_status() != found) fail(__LINE__);
  if (strcmp(OSFILEC_path_state(spec.c_str()), OSFILE_path_state(spec.c_str())) != 0 ||
      OSFILEC_last_status() != 0)
    fail(__LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osfile_fuzz::enter_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> f = osfile_fuzz::fields(data, size);
  const bool has_n = f.size() >= 4;
  f.resize(4);
  // (The third field is a size, not a name.)
  if (!osfile_fuzz::kept_inside(&f[0]) || !osfile_fuzz::kept_inside(&f[1]) ||
      !osfile_fuzz::kept_inside(&f[3]))
    return 0;
  setenv("M", f[0].c_str(), 1);
  if (has_n) {
    setenv("N", f[3].c_str(), 1);
  } else {
    unsetenv("N");
  }
  const std::string& spec = f[1];
  // (The stretch twins write a name of any length into a result of
  // OSFILE_RESULT_SIZE bytes: a longer one is no input for them.)
  if (spec.empty() || spec.size() >= OSFILE_RESULT_SIZE) return 0;
  const size_t picked = f[2].empty() ? 7 : static_cast<unsigned char>(f[2][0]);
  // An expansion that multiplies towards the cap is walked again by every
  // call, at a second or more an input: the unit tests hold the calls
  // there.
  if (candidates(spec) > kMostCandidates) return 0;
  name_and_file(spec, picked);
  open_for_reading(spec, picked);
  expand(spec, picked);
  the_rest(spec, picked);
  const int sort = static_cast<int>(picked % 3) - 1;
  expand_each(spec, picked % 5);
  glob_each(spec, sort, picked);
  searches(spec, sort, picked);
  logicals();
  explain_and_texts(spec, static_cast<int>(picked) - 8);
  return 0;
}
