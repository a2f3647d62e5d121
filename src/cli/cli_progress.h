// What the command line shows of a running job beside its log: one line on
// the terminal that updates in place, the progress lines of large tables in
// a log that goes to a file or a pipe, and the summary at the end.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "job_progress.h"
#include "job_record.h"

// The updating line: phase, table i/N and name, rows done of its total,
// percent, rows per second and the time left; during key and index builds
// (and any other step) the step and how long it has run.
std::string ProgressLineText(const TProgressSnapshot& progress);

// The log line of a large table passing another tenth of its rows:
// "Progress: BIG 30% (30000 of 100000 rows), table 2 of 5, 98000 rows/s,
// about 0:12 left".
std::string ProgressTenthText(const TProgressSnapshot& progress);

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

// Draws ProgressLineText on standard error (a terminal) about five times a
// second from a thread of its own, in place ("\r", then the line, then the
// rest of the terminal line cleared), cut to the terminal's width.
class TCliProgressLine {
 public:
  explicit TCliProgressLine(const TJobProgress& progress);
  // Stops the thread and takes the line off the terminal.
  ~TCliProgressLine();
  TCliProgressLine(const TCliProgressLine&) = delete;
  TCliProgressLine& operator=(const TCliProgressLine&) = delete;

  // Takes the line (when there is one) off the terminal and keeps it off
  // while it lives, so that the log or a question is written meanwhile;
  // draws it again at its end.
  class TAside {
   public:
    explicit TAside(TCliProgressLine* line);
    ~TAside();
    TAside(const TAside&) = delete;
    TAside& operator=(const TAside&) = delete;

   private:
    TCliProgressLine* line_;
    std::unique_lock<std::mutex> lock_;
  };

 private:
  void Run();
  // With mutex_ held.
  void Erase();
  void Draw(const std::string& text);

  const TJobProgress& progress_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool drawn_ = false;
  bool plain_ = false;  // TERM=dumb: blanks instead of the clear sequence
  size_t drawnLength_ = 0;
  std::string text_;  // the last line drawn
  std::thread thread_;
};
