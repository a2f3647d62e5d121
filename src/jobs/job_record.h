// What a job did, for a front end's summary and report: per table the rows
// read, copied and failed and the time it took, every failure with its
// object or row key and error, and the objects created. Written on the
// job's thread only; read once the job has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TTableRecord {
  std::string Name;
  int64_t RowsInSource = -1;  // the source's count(*); -1 when it was not counted
  int64_t RowsRead = 0;
  int64_t RowsCopied = 0;
  int64_t RowsFailed = 0;
  double Seconds = 0;
};

struct TFailureRecord {
  // An object whose statement failed; a table whose rows could not be
  // copied (its select, its insert or a commit failed); one row.
  enum class TKind { Object, Table, Row };
  TKind Kind = TKind::Object;
  // The step it failed in, as its log line begins ("Create Table"), and
  // the object's name as logged ("PEOPLE", "T.TRG"); for a row, its table.
  std::string Step;
  std::string Object;
  std::string Statement;  // the statement that failed, when there was one
  // A row's primary key: column names and values as text (empty for a
  // table without one).
  std::vector<std::pair<std::string, std::string>> Key;
  uint32_t StatusCode = 0;  // the client's status code (isc_...); 0 when none
  uint32_t ErrorCode = 0;   // its low 16 bits, as the log shows them
  int32_t SQLCode = 0;
  std::string Message;
};

const char* FailureKindName(TFailureRecord::TKind kind);  // "object", "table", "row"

struct TJobRecord {
  using TClock = std::chrono::steady_clock;

  TClock::time_point Started = TClock::now();
  double Seconds = 0;  // set when the job ends
  std::vector<TTableRecord> Tables;
  std::vector<TFailureRecord> Failures;
  int64_t ObjectsCreated = 0;

  void Reset();
  // Seconds since Started, also while the job runs.
  double Elapsed() const;
  // The job is over: Seconds becomes Elapsed(), unless the job's frame
  // already set it (a job that ended before its frame began).
  void End() {
    if (Seconds == 0) Seconds = Elapsed();
  }
  int64_t RowsCopied() const;
  int64_t RowFailures() const;
  // Rows of tables whose read ended early (with an error or without one)
  // that were never read: counted among their tables' failed rows, not as
  // failures of their own.
  int64_t RowsNotRead() const;
  // Failures of objects and tables.
  int64_t ObjectFailures() const;
  // Seconds spent copying rows, every table's together.
  double CopySeconds() const;
  // Adds a failure of an object or table, in the step whose log line is
  // `step` ("Create View: V" gives the step "Create View" and the object
  // "V"; "Filling Table: T" makes it a table's failure).
  void AddFailure(const std::string& step, const std::string& statement, uint32_t statusCode,
                  int32_t sqlCode, const std::string& message);
};
