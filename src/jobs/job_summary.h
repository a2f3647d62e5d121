// A running job's progress and a finished job's summary as text, the same
// for every front end: the command line's progress line and log lines, the
// window's status bar and log.
#pragma once

#include <string>

#include "job_progress.h"
#include "job_record.h"

// The updating line: phase, table i/N and name, rows done of its total,
// percent, rows per second and the time left (with the key and index
// builds planned, for them too, as an estimate); during the builds "i of N"
// with the step, how long it and the builds so far have run and the
// estimate of the time left; during any other step the step and how long
// it has run.
std::string ProgressLineText(const TProgressSnapshot& progress);

// The copier's count line, "Pumped 10000 records", which the log shows
// only at its most verbose.
bool IsRowCountLine(const std::string& line);

// The log line of a large table passing another tenth of its rows:
// "Progress: BIG 30% (30000 of 100000 rows), table 2 of 5, 98000 rows/s,
// about 0:12 left".
std::string ProgressTenthText(const TProgressSnapshot& progress);

// A table's line once it is through: "SALES: 33 rows copied in 0.01 s",
// and ", 2 rows failed" after it when some failed.
std::string TableEndText(const TTableRecord& table);

// A duration as m:ss, or h:mm:ss from an hour on.
std::string DurationText(double seconds);

// What the summary line says.
struct TSummaryInput {
  bool Clone = true;  // a pump creates no objects: the count is left out
  const TJobRecord* Record = nullptr;
  // How the job ended: "" when it ran to its end, else "stopped by an
  // error" or "interrupted".
  std::string Stop;
  std::string RejectsFile;  // "" when none was asked for
  std::string ReportFile;
};

// "Summary: 12 tables, 1234567 rows copied (99563 rows/s), 85 objects
// created, 3 failures (1 object, 2 rows) in 12.4 s; details above in the
// log (--- failed --- blocks); rejected rows in r.sql; report in r.json".
std::string SummaryText(const TSummaryInput& input);
