// msg.h - the suite's logging class, as far as osfile uses it: a message is
// streamed in with a severity and a type and written when endm ends it.
// libtarq_suite provides a stand-in that writes each ended message as one
// line on standard error: "SEV TYPE[ caller]: text".
#ifndef OSFILE_INC_MSG_H
#define OSFILE_INC_MSG_H

#include <string>

#include "osfile_export.h"

struct Msg_sev_manip;
struct Msg_type_manip;

class TARQ_SUITE_API Msg {
 public:
  enum SEVERITY { D = 1, I = 8, W = 64, E = 512, F = 4096 };
  enum TYPE {
    MESG = 0,
    BADVAL = 1,
    BADTYPE = 2,
    MISSING = 3,
    CORRUPT = 4,
    FIO = 5,
    LOCK = 6,
    DUPL = 7,
    EXEC = 8,
    AMBIG = 9,
    SEVERE = 10,
    MISUSE = 11,
    FACTERR = 12,
    USE_STRING = 13
  };

  // caller names who logs; it is left out of the line when empty.
  explicit Msg(const std::string& caller);
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  // A message not yet ended is written as it stands.
  ~Msg();

  Msg& operator<<(const Msg_sev_manip& m);
  Msg& operator<<(const Msg_type_manip& m);
  Msg& operator<<(const char* text);
  Msg& operator<<(const std::string& text);
  Msg& operator<<(Msg& (*manip)(Msg&));

  // Writes the message as one line and starts an empty one.
  void end();

 private:
  std::string caller_;
  SEVERITY sev_ = I;
  TYPE type_ = MESG;
  std::string text_;
  bool pending_ = false;
};

struct Msg_sev_manip {
  Msg::SEVERITY sev;
};
struct Msg_type_manip {
  Msg::TYPE type;
};

TARQ_SUITE_API Msg_sev_manip sev(Msg::SEVERITY s);
TARQ_SUITE_API Msg_type_manip type(Msg::TYPE t);
// Ends the message: msg << ... << endm.
TARQ_SUITE_API Msg& endm(Msg& msg);

#endif  // OSFILE_INC_MSG_H
