// tarq_exceptions.h - the suite's exception base, Tarq_exceptions, and the
// template Bad_val<T> for an offending value. libtarq_suite provides the
// base; libosfile instantiates and exports Bad_val<std::string>.
#ifndef OSFILE_INC_TARQ_EXCEPTIONS_H
#define OSFILE_INC_TARQ_EXCEPTIONS_H

#include <exception>
#include <sstream>
#include <string>
#include <utility>

#include "osfile_export.h"

class TARQ_SUITE_API Tarq_exceptions : public std::exception {
 public:
  explicit Tarq_exceptions(const std::string& s);
  ~Tarq_exceptions() override;
  // The message text.
  const char* what() const noexcept override;
  // What kind of exception this is, as a sentence.
  virtual std::string which() const;
  // The message text.
  virtual std::string str() const;
  // which(), a blank and the message text.
  virtual std::string full() const;

 protected:
  std::string message;
};

// The text a value gives as a message.
template <class T>
std::string bad_val_text(const T& a) {
  std::ostringstream text;
  text << a;
  return text.str();
}
inline std::string bad_val_text(const std::string& a) {
  return a;
}

// An offending value: arg holds it, and it is the message text too when the
// message given is empty.
// libosfile exports the instantiation it throws, so the class carries
// libosfile's export macro, not the suite's.
template <class T>
class OSFILE_API Bad_val : public Tarq_exceptions {
 public:
  Bad_val(T a, const std::string& s);
  Bad_val(const Bad_val& other);
  ~Bad_val() override;
  std::string which() const override;

  T arg;
};

template <class T>
Bad_val<T>::Bad_val(T a, const std::string& s) : Tarq_exceptions(s), arg(std::move(a)) {
  if (s.empty()) message = bad_val_text(arg);
}

template <class T>
Bad_val<T>::Bad_val(const Bad_val& other) : Tarq_exceptions(other), arg(other.arg) {}

template <class T>
Bad_val<T>::~Bad_val() = default;

template <class T>
std::string Bad_val<T>::which() const {
  return "An exception of type Bad_val has occurred.";
}

extern template class Bad_val<std::string>;

#endif  // OSFILE_INC_TARQ_EXCEPTIONS_H
