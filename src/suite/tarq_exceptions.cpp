// tarq_exceptions.cpp - stand-in for the suite's exception base (see
// tarq_exceptions.h).
#include "tarq_exceptions.h"

Tarq_exceptions::Tarq_exceptions(const std::string& s) : message(s) {}

Tarq_exceptions::~Tarq_exceptions() = default;

// The pointer leads into message, so it is good only while this object lives.
const char* Tarq_exceptions::what() const noexcept {
  return message.c_str();
}

std::string Tarq_exceptions::which() const {
  return "An exception of type Tarq_exceptions has occurred.";
}

std::string Tarq_exceptions::str() const {
  return message;
}

// An empty message still leaves the joining space at the end.
std::string Tarq_exceptions::full() const {
  return which() + " " + message;
}
