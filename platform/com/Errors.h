// The errors that the object system raises to its callers.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/Types.h"

namespace com {

// The base of every error the application reports: a UTF-8 message, shown as it stands.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string &message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A failed cast to an interface the object does not have.
class EIntfCastError : public Exception {
 public:
  EIntfCastError() : Exception("Interface not supported") {}
};

class EOleError : public Exception {
 public:
  using Exception::Exception;
};

// A call that failed with a result code.
class EOleSysError : public EOleError {
 public:
  EOleSysError(const std::string &message, HRESULT code) : EOleError(message), ErrorCode(code) {}
  HRESULT ErrorCode;
};

// An exception raised by the callee of an automation call; the message is the callee's description.
class EOleException : public EOleSysError {
 public:
  EOleException(const std::string &description, HRESULT code, std::string source)
      : EOleSysError(description, code), Source(std::move(source)) {}
  std::string Source;
};

// Raises EOleSysError for a failed code.
void OleCheck(HRESULT hr);

}  // namespace com
