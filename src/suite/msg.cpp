// msg.cpp - stand-in for the suite's logging class (see msg.h).
#include "msg.h"

#include <cstdio>

namespace {

const char* severity_name(Msg::SEVERITY s) {
  switch (s) {
    case Msg::D:
      return "D";
    case Msg::I:
      return "I";
    case Msg::W:
      return "W";
    case Msg::E:
      return "E";
    case Msg::F:
      return "F";
  }
  return "?";
}

// Indexed by the integer value of Msg::TYPE in type_name, so the order here must follow the
// enum's: value 5 prints as "FIO".
const char* const kTypeNames[] = {"MESG",   "BADVAL", "BADTYPE", "MISSING",   "CORRUPT",
                                  "FIO",    "LOCK",   "DUPL",    "EXEC",      "AMBIG",
                                  "SEVERE", "MISUSE", "FACTERR", "USE_STRING"};

const char* type_name(Msg::TYPE t) {
  int i = static_cast<int>(t);
  // The bound comes from the table's own size: with 14 entries, 13 is the last valid index, and 14
  // or a negative value gives "?".
  return i >= 0 && i < static_cast<int>(sizeof kTypeNames / sizeof kTypeNames[0]) ? kTypeNames[i]
                                                                                  : "?";
}

}  // namespace

Msg::Msg(const std::string& caller) : caller_(caller) {}

// Text streamed without a closing endm is still written here; a severity or type alone does not
// set pending_, so it prints nothing.
Msg::~Msg() {
  if (pending_) end();
}

Msg& Msg::operator<<(const Msg_sev_manip& m) {
  sev_ = m.sev;
  return *this;
}

Msg& Msg::operator<<(const Msg_type_manip& m) {
  type_ = m.type;
  return *this;
}

Msg& Msg::operator<<(const char* text) {
  text_ += text != nullptr ? text : "(null)";
  pending_ = true;
  return *this;
}

Msg& Msg::operator<<(const std::string& text) {
  text_ += text;
  pending_ = true;
  return *this;
}

Msg& Msg::operator<<(Msg& (*manip)(Msg&)) {
  return manip(*this);
}

// Builds, for example, "E FIO caller: text"; an empty caller_ drops out together with its blank.
void Msg::end() {
  std::string line = severity_name(sev_);
  line += ' ';
  line += type_name(type_);
  if (!caller_.empty()) line += ' ' + caller_;
  line += ": " + text_ + '\n';
  // One write, so that lines of concurrent messages do not mix.
  fwrite(line.data(), 1, line.size(), stderr);
  // sev_ and type_ are kept, so the next message on this object reuses them unless it sets its
  // own.
  text_.clear();
  pending_ = false;
}

Msg_sev_manip sev(Msg::SEVERITY s) {
  return Msg_sev_manip{s};
}

Msg_type_manip type(Msg::TYPE t) {
  return Msg_type_manip{t};
}

Msg& endm(Msg& msg) {
  msg.end();
  return msg;
}
