// The exception family of the database-access library.
//
// Exception is the base of every error the library raises itself (a missing
// library, misuse of a component, the French usage messages). EDrelError and
// its descendants carry a failed client call; TDrelLibrary::CheckError is the
// one place that builds them. EDrelConvertError reports a failed value
// conversion in a descriptor area.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// The call stack taken when an exception is created: return addresses only,
// so that taking it stays cheap; ResolveStackTrace names them when a report
// is written.
struct TStackTrace {
  static constexpr int kMaxFrames = 40;
  std::array<void*, kMaxFrames> Frames{};
  int Count = 0;  // 0: none was taken
  std::chrono::system_clock::time_point Time{};
};

class Exception : public std::exception {
 public:
  // Records the caller's stack while exception tracking is on.
  explicit Exception(std::string message);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  // Where the exception was created; empty while tracking was off.
  const TStackTrace& StackTrace() const noexcept { return stack_; }

 private:
  std::string message_;
  TStackTrace stack_;
};

// Exception tracking (off at start): while on, every Exception records its
// stack, and each thread keeps the stack of the last one it created.
void StartExceptionTracking();
void StopExceptionTracking();
bool ExceptionTracking();

// One frame of a recorded stack with what the module's symbols and debug
// information tell about it; the texts are empty where nothing is known.
struct TStackFrame {
  uintptr_t Address = 0;  // the return address
  std::string Module;     // file name of the loaded object
  uintptr_t ModuleOffset = 0;
  std::string Function;  // demangled
  uintptr_t FunctionOffset = 0;
  std::string File;  // source file and line, from debug information
  int Line = 0;
};

// Names the frames of `stack`, leaving out the leading ones that belong to
// the construction of the exception, so the first is where it was raised.
std::vector<TStackFrame> ResolveStackTrace(const TStackTrace& stack);
// One report line: "[address] module  function (file:line)".
std::string FormatStackFrame(const TStackFrame& frame);

// The stack of the last exception created on a thread that is still running.
struct TThreadStack {
  uint64_t ThreadId = 0;
  std::string ThreadName;
  TStackTrace Stack;
};
std::vector<TThreadStack> RecordedThreadStacks();
// Kernel thread ids; the main thread's equals the process id.
uint64_t CurrentThreadId();
uint64_t MainThreadId();
// The name the system knows the calling thread by.
std::string CurrentThreadName();

class EDrelError : public Exception {
 public:
  using Exception::Exception;
  uint32_t StatusCode = 0;  // the failed call's status
  uint32_t ErrorCode = 0;   // StatusCode & 0xFFFF
  int32_t SQLCode = 0;      // SQLCODE derived by the client library
  std::string SQLState;     // the SQLSTATE ("28000"); empty when the client gives none
};

// A user-defined exception raised by the server (isc_except).
class EDrelException : public EDrelError {
 public:
  using EDrelError::EDrelError;
  int32_t UserExceptionNumber = 0;
};

// clang-format off
class EDrelGFixError : public EDrelError { using EDrelError::EDrelError; };
class EDrelDSQLError : public EDrelError { using EDrelError::EDrelError; };
class EDrelDynError : public EDrelError { using EDrelError::EDrelError; };
class EDrelGBakError : public EDrelError { using EDrelError::EDrelError; };
class EDrelGSecError : public EDrelError { using EDrelError::EDrelError; };
class EDrelLicenseError : public EDrelError { using EDrelError::EDrelError; };
class EDrelGStatError : public EDrelError { using EDrelError::EDrelError; };
// clang-format on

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
