// Running tarvik-cli from a test: its own environment, standard input not a
// terminal, its output collected, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testdb.h"

// The password marker every run gets in ISC_PASSWORD unless a test sets
// another: no output may ever show it.
inline constexpr const char* kPasswordMarker = "Pw-Marker-7f3c9e";

struct TCliResult {
  int Code = -1;  // exit code; -1 when it had to be killed
  std::string Out, Err;
};

// One tarvik-cli process, started at construction with `args`, its
// environment the test's own with `env` applied (an empty value unsets the
// variable) and ISC_PASSWORD set to kPasswordMarker unless `env` names it.
// Standard input is /dev/null. Killed in the destructor if still running.
// Where standard output goes: a file the test reads, a full device, or a
// pipe whose reader is gone.
enum class TCliOutput { Collected, DevFull, ClosedPipe };

class TCliProcess {
 public:
  TCliProcess(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              TCliOutput output = TCliOutput::Collected);
  ~TCliProcess();
  TCliProcess(const TCliProcess&) = delete;
  TCliProcess& operator=(const TCliProcess&) = delete;

  // Waits until standard output holds `text`; false when the process ended
  // or the bound passed first.
  bool WaitForOutput(const std::string& text, std::chrono::seconds bound);
  void Signal(int signal);
  // Waits for the end; kills the process after `bound`.
  TCliResult Wait(std::chrono::seconds bound = std::chrono::seconds(120));

 private:
  std::string ReadFile(const std::string& path) const;

  TTempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// One tarvik-cli process on a new pseudo-terminal: standard input and
// error on it, standard output too unless `outputToFile` (then a file the
// test reads). The environment as for TCliProcess, with TERM=xterm. Every
// wait is bounded; killed in the destructor if still running.
class TCliTerminal {
 public:
  TCliTerminal(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, bool outputToFile = false);
  ~TCliTerminal();
  TCliTerminal(const TCliTerminal&) = delete;
  TCliTerminal& operator=(const TCliTerminal&) = delete;

  // Waits until the terminal has shown `text` since the start; false when
  // the process ended or the bound passed first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds bound);
  // What the terminal shows during `span` from now.
  std::string During(std::chrono::milliseconds span);
  void Type(const std::string& text);
  // Waits for the end (killing the process after `bound`): Err is what the
  // terminal showed, Out the file standard output went to (with
  // `outputToFile`), else the terminal's too.
  TCliResult Wait(std::chrono::seconds bound = std::chrono::seconds(120));
  // Everything the terminal showed so far.
  const std::string& Shown() const { return shown_; }

 private:
  bool ReadSome(std::chrono::milliseconds wait);
  bool Ended();

  TTempDir dir_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
  bool outputToFile_ = false;
  std::string shown_;
};

// Runs tarvik-cli to its end.
TCliResult RunCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  TCliOutput output = TCliOutput::Collected);

// A small source: two rows of PEOPLE (a primary key) and one of NOTES (a
// text blob), for isql.
inline constexpr const char* kSmallScript = R"(
CREATE TABLE PEOPLE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20));
CREATE TABLE NOTES (ID INTEGER, TXT BLOB SUB_TYPE 1);
INSERT INTO PEOPLE VALUES (1, 'Ann');
INSERT INTO PEOPLE VALUES (2, 'Bob');
INSERT INTO NOTES VALUES (1, 'first note');
COMMIT;
)";

// The two rows of PEOPLE alone, without COMMIT, for sources that add to them.
inline constexpr const char* kPeopleScript =
    "CREATE TABLE PEOPLE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20));"
    "INSERT INTO PEOPLE VALUES (1, 'Ann'); INSERT INTO PEOPLE VALUES (2, 'Bob');";
