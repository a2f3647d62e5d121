// The files a clone or a pump writes beside its log: the JSON report
// (--report) and the script of the rows that failed (--rejects).
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "job_record.h"

// Refuses (Exception) a path the command must not write: a symbolic link,
// a folder, device or pipe, a Firebird database, an existing file unless
// `replace`, or a file in a folder that doesn't exist. Checked before the
// job starts, so that nothing runs for a file that can't be written.
void CheckOutputFile(const std::string& path, const char* option, bool replace);

struct TReportInput {
  std::string Command;  // "clone" or "pump"
  std::string Source, Dest;
  // The options as given, never a password.
  nlohmann::ordered_json Options = nlohmann::ordered_json::object();
  const TJobRecord* Record = nullptr;
  std::string Summary;  // the summary line
  std::string Outcome;  // "done", "done with failures", "stopped by an error", "interrupted"
  std::string Error;    // the message of the error that stopped the job
  std::string RejectsFile;
  int ExitCode = 0;
};

// The report: command, source and destination, options, per table the rows
// in the source, read, copied and failed and its seconds, every failure
// (kind, step, object or table, statement, the row's primary key, codes,
// message), the summary (counts and the line), the outcome and the exit code.
nlohmann::ordered_json ReportJson(const TReportInput& input);

// Writes the report to `path` through a new file renamed into place; an
// existing file other than a database is replaced.
void WriteReport(const std::string& path, const TReportInput& input);

// The --rejects file, made only once a row is rejected: a new file beside
// it gets a header that says how to replay it, then one block per rejected
// row as the job hands it over, each written through at once; Close ends it
// with COMMIT and gives it the file's name (replacing a file there). With
// no row rejected, nothing is written and a file there stays as it was.
class TRejectsFile {
 public:
  // `charset` is the connection character set the rows travelled in; the
  // header's replay command gives it to isql.
  TRejectsFile(const std::string& path, const std::string& dest, const std::string& charset);
  ~TRejectsFile();
  TRejectsFile(const TRejectsFile&) = delete;
  TRejectsFile& operator=(const TRejectsFile&) = delete;

  // False once a write failed (errno kept in Error()).
  bool Add(const std::string& block);
  bool Close();
  int Error() const { return error_; }
  int Rows() const { return rows_; }

 private:
  bool Write(const std::string& text);

  std::string path_, temporary_, header_;
  std::FILE* file_ = nullptr;
  int rows_ = 0;
  int error_ = 0;
};
