// The exception family of the database-access library.
//
// Exception is the base of every error the library raises itself (a missing
// library, misuse of a component, the French usage messages). EDrelError and
// its descendants carry a failed client call; TDrelLibrary::CheckError is the
// one place that builds them. EDrelConvertError reports a failed value
// conversion in a descriptor area.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

class EDrelError : public Exception {
 public:
  using Exception::Exception;
  uint32_t StatusCode = 0;  // the failed call's status
  uint32_t ErrorCode = 0;   // StatusCode & 0xFFFF
  int32_t SQLCode = 0;      // SQLCODE derived by the client library
};

// A user-defined exception raised by the server (isc_except).
class EDrelException : public EDrelError {
 public:
  using EDrelError::EDrelError;
  int32_t UserExceptionNumber = 0;
};

class EDrelGFixError : public EDrelError { using EDrelError::EDrelError; };
class EDrelDSQLError : public EDrelError { using EDrelError::EDrelError; };
class EDrelDynError : public EDrelError { using EDrelError::EDrelError; };
class EDrelGBakError : public EDrelError { using EDrelError::EDrelError; };
class EDrelGSecError : public EDrelError { using EDrelError::EDrelError; };
class EDrelLicenseError : public EDrelError { using EDrelError::EDrelError; };
class EDrelGStatError : public EDrelError { using EDrelError::EDrelError; };

// Raised by the value conversions of the descriptor areas, never by CheckError.
class EDrelConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Identifies a class of the EDrelError family without an instance; used by
// CheckError and by the handler that chooses the class of a user exception.
enum class TDrelErrorClass {
  Error,
  Exception,
  GFix,
  DSQL,
  Dyn,
  GBak,
  GSec,
  License,
  GStat,
};
