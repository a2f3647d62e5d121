// The job context shared by the clone and pump jobs: connections, options,
// error counter, log, and the fixed frame every job runs in.
#pragma once

#include <fmt/printf.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drel.h"
#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelmetadata.h"
#include "job_cancel.h"
#include "job_progress.h"
#include "job_record.h"
#include "table_selection.h"

// An operating system call failed; Code is the system's error number.
class EOSError : public Exception {
 public:
  EOSError(std::string message, int code) : Exception(std::move(message)), Code(code) {}
  int Code;
};

// The user asked a running job to stop. Deliberately outside the Exception
// family, so that the guards that log and count a failed object or row let
// it through to the frame.
class EJobCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "The job was interrupted."; }
};

// True for a failure of a database itself rather than of one statement or
// row: an I/O error (a full disk among them), a lost connection, a database
// shut down. Everything after it would fail the same way, so it stops the job.
bool IsDatabaseFailure(const std::exception& error);

// Everything a job works with. Owns the source and destination databases and
// one transaction on each (the source's reads one stable snapshot, the
// destination's carries every statement sent there), and the table data
// copier's source query, which holds one fetched row at a time with its blob
// contents and leaves the source snapshot alone when it fails.
//
// Jobs reach the front end only through the callbacks, so a window, a
// command line or a test can drive them. An unset callback does nothing,
// except ConfirmReplace, which then answers no.
//
// Jobs run on one thread; the context is reused by every job run.
class TJobContext {
 public:
  enum class TFrame { Clone, Pump };
  using TJobBody = std::function<void()>;

  TJobContext();
  TJobContext(const TJobContext&) = delete;
  TJobContext& operator=(const TJobContext&) = delete;

  TDrelDataBase SrcDatabase;
  TDrelTransaction SrcTransaction;
  TDrelDataBase DstDatabase;
  TDrelTransaction DstTransaction;
  // The copier's reader, on SrcTransaction and SrcDatabase.
  TDrelQuery SrcQuery;

  // Failures counted during the current job.
  int32_t ErrorCount = 0;
  // Set from any thread (a signal handler included) to stop the running job
  // at its next step or row; ThrowIfCancelled raises EJobCancelled then.
  std::atomic<bool> CancelRequested{false};
  // Set once the job begins to change the destination; until then a front
  // end may end the process at once (during a connect that hangs, say)
  // without leaving anything to put back.
  std::atomic<bool> Changing{false};
  void ThrowIfCancelled() {
    if (cleanupDepth_ == 0 && CancelRequested.load(std::memory_order_relaxed))
      throw EJobCancelled();
  }
  // While one lives, the job is putting back what it changed (triggers,
  // keys): a stop asked meanwhile waits until it is done, however many times
  // it is asked. Its calls are not cancelled; only one whose server gives no
  // answer for kCallBound is cut off with its connection.
  class TCleanup {
   public:
    explicit TCleanup(TJobContext& context) : context_(context) {
      ++context_.cleanupDepth_;
      context_.WithdrawCancels();
    }
    ~TCleanup() { --context_.cleanupDepth_; }
    TCleanup(const TCleanup&) = delete;
    TCleanup& operator=(const TCleanup&) = delete;

   private:
    TJobContext& context_;
  };
  // Once a stop is asked, how long a call of the job may still take before
  // its connection is cut off.
  std::chrono::milliseconds CallBound{3000};

  // Why the pump frame could not connect a database, for a front end that
  // shows more than the log line.
  std::exception_ptr LastConnectFailure;

  bool Verbose = true;                  // write the progress lines
  bool CloseWhenDone = false;           // ask the front end to close after a normal end
  bool FailsafeDataPump = false;        // the copier commits after every row
  bool Replace = false;                 // clone: drop an existing destination without asking
  bool ReplaceAgreed = false;           // clone: the user agreed to drop the existing destination
  bool KeepPartial = false;             // clone: keep the destination of a clone that stopped
  bool PartialDestinationKept = false;  // clone: it stopped and KeepPartial kept the destination
  bool MetadataOnly = false;            // clone: no rows, no generator values
  bool IgnoreConstraints = false;       // clone: no keys, foreign keys, indices or checks
  bool OverridePageSize = false;        // clone: PageSizeChoice instead of the source's
  int32_t PageSizeChoice = 4096;
  bool ForceInternalNames = false;  // clone: write system-generated names too
  bool SkipGrants = false;          // clone: no grants
  bool EmptyTablesOption = true;    // pump: delete the destination rows first
  // Whose rows are copied (and, for a pump, which tables are emptied), and
  // which of their rows; the jobs resolve it against the source.
  TTableSelection TableSelection;

  std::function<void()> ClearLog;
  // One line; the text may hold line breaks of its own.
  std::function<void(const std::string&)> AppendLogLine;
  // One line of a failure's report (a failed object or row, the count of
  // failures at the end), for a front end that shows them apart; when unset
  // they go to AppendLogLine.
  std::function<void(const std::string&)> AppendFailureLine;
  // Lets the front end repaint and handle pending input.
  std::function<void()> ProcessEvents;
  std::function<void(bool)> EnableInput;
  std::function<void(bool)> SetBusy;
  // A yes/no question; true only when the user agrees.
  std::function<bool(const std::string&)> ConfirmReplace;
  std::function<void()> RequestClose;
  // Receives each row that could not be inserted as a script block isql
  // can replay: the error as "--" comment lines, then its INSERT. The
  // copier only builds the block when this is set.
  std::function<void(const std::string&)> RowRejected;

  // How far the running job is (readable from any thread), and what it did
  // (readable once it ended). Both are reset when a job frame starts.
  TJobProgress Progress;
  TJobRecord Record;

  // With Verbose, appends the line and lets the front end process events;
  // without it, does nothing at all.
  void LogLine(const std::string& text);
  // LogLine of a printf-style format (%d, %s). Raises fmt::format_error
  // when the arguments don't fit the format.
  template <typename... Args>
  void LogFmt(const std::string& format, const Args&... args) {
    LogLine(fmt::sprintf(format, args...));
  }

  // LogFmt of a step's line ("Create Table: %s"), which also tells the
  // progress and the failures recorded after it which step runs.
  template <typename... Args>
  void LogStep(const std::string& format, const Args&... args) {
    const std::string text = fmt::sprintf(format, args...);
    LogLine(text);
    Progress.BeginStep(text);
  }

  // Logs one failed object or table and counts it: "--- failed ---", then
  // the statement that failed and "---  exception  ---" when there is one,
  // the message, and "--------------". The statement and the message are
  // written whatever Verbose says. Records it with the current step, and
  // with the error's codes when called while an EDrelError is handled.
  void LogFailure(const std::string& message, const std::string& statement = "");
  // Logs one row that could not be inserted and counts it: the error's
  // codes and message, then the row's values, one "column = value" line each
  // (these whatever Verbose says, the lines around them only with it).
  // Records it with its table and primary key.
  void LogRowFailure(const EDrelError& error, const std::vector<std::string>& values,
                     const std::string& table = "",
                     std::vector<std::pair<std::string, std::string>> key = {});

  // Runs one statement on the destination and commits it. A failure of the
  // Exception family is logged with the statement's text and the error's
  // message (both whatever Verbose says) and counted; anything else
  // propagates.
  void RunDdl(const std::string& sql);

  // The schema of the source, read in SrcTransaction. The progress shows
  // each kind read with its count ("Loading Schema: tables: 12"), the log
  // every thousand tables of a large schema; a stop asked meanwhile ends
  // the load.
  std::unique_ptr<TMetaDatabase> LoadSourceSchema();

  // The page size for a new database: PageSizeChoice when overridden, else
  // the source's (connecting it).
  int32_t TargetPageSize();
  // The page sizes a new destination may have: Firebird 3 offers 4096 to
  // 16384 (smaller ones it silently makes 4096), later versions 32768 too.
  static constexpr int32_t kPageSizes[] = {4096, 8192, 16384, 32768};

  // The clone frame around `body`: resets the counter, disconnects the
  // destination, deletes an existing destination file (asking first unless
  // Replace), clears the log, shows busy and disables input. Then, whether
  // the body finished or raised: enables input, clears busy, disconnects
  // both databases and writes the error summary. After a normal end writes
  // "done :)" and asks to close when CloseWhenDone. An exception of the body
  // propagates after the end steps. Returns false, with nothing after the
  // disconnection changed, when the user declines the replacement. Raises
  // EOSError when the file can't be deleted.
  bool RunCloneFrame(const TJobBody& body);
  // The pump frame around `body`: clears the log, resets the counter,
  // connects the source, gives the destination the source's SQL dialect and
  // connects it, disables input and shows busy; ends like the clone frame
  // with the pump's summary. Returns false, after one log line, when a
  // database can't be connected.
  bool RunPumpFrame(const TJobBody& body);

  // Pump: the primary, unique and foreign keys of the tables filled are
  // dropped for the load and made again afterwards (see key_rebuild.h).
  bool RebuildKeys = false;
  // Pump: emptying the tables may delete or change rows of tables it does
  // not fill (through their foreign keys' ON DELETE rules).
  bool AllowCascades = false;

 private:
  void RunFramed(const TJobBody& body, TFrame frame, const char* summaryFormat);
  // The job's connections leave the database triggers out; where the user
  // may not, the log says so.
  void KeepDbTriggersOut();
  void LetDbTriggersIn();
  // After a failure of the network, the side whose connection broke.
  std::string BrokenSide(const std::exception_ptr& failure);
  // What the end of a job says after a side was cut off or lost: which one,
  // and what state DEST is left in. Empty when neither happened.
  std::string LostSidesNote(TFrame frame, const std::vector<std::string>& sides);
  void WithdrawCancels() {
    if (watcher_) watcher_->WithdrawCancels();
  }
  TCancelWatcher* watcher_ = nullptr;
  // The side whose connection the client library reported lost.
  std::string lostSide_;
  void ResetProgress();
  // A line of LogFailure or LogRowFailure: `always` ones are written
  // whatever Verbose says, the others like LogLine's.
  void LogFailureLine(const std::string& text, bool always);
  std::atomic<int> cleanupDepth_ = 0;
  void SignalEnableInput(bool enabled);
  void SignalBusy(bool busy);
};
