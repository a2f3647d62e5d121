/*
 * Sets up a job's two connections and transactions, runs the job's body inside a clone or pump
 * frame, and logs, counts and records what fails. Each frame resets the state of the run before
 * and prepares the databases, then hands the body to RunFramed, which holds back an exception
 * until both databases are disconnected. A failed statement or row normally only raises ErrorCount
 * and adds to Record, so the job goes on; a failure of the database itself is raised again by
 * RunDdl. Ordinary log lines also check for a requested stop, so logging is one of the points
 * where a job can end.
 */
#include "job_context.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace {

// The first line of every failure's block in the log.
constexpr const char* kFailedHeader = "--- failed ---";

// The codes of the EDrelError being handled, when there is one.
std::pair<uint32_t, int32_t> HandledErrorCodes() {
  // Non-null only while a catch block is running, so callers must log from inside their handler
  // for the codes to be found. The rethrow below is caught here and leaves the caller's handler as
  // it was.
  const std::exception_ptr current = std::current_exception();
  if (!current) return {0, 0};
  try {
    std::rethrow_exception(current);
  } catch (const EDrelError& error) {
    return {error.StatusCode, error.SQLCode};
  } catch (...) {
    return {0, 0};
  }
}

}  // namespace

TJobContext::TJobContext() {
  SrcDatabase.Name = "SrcDatabase";
  DstDatabase.Name = "DstDatabase";
  SrcTransaction.Name = "SrcTransaction";
  DstTransaction.Name = "DstTransaction";
  SrcTransaction.SetDataBase(&SrcDatabase);
  SrcTransaction.SetOptions({tpConsistency, tpRead});
  DstTransaction.SetDataBase(&DstDatabase);
  // With no wait, a lock conflict is reported at once instead of blocking the job. No auto undo
  // spares the server the transaction's undo log, which large loads would make grow.
  DstTransaction.SetOptions({tpNowait, tpWrite, tpReadCommitted, tpNoRecVersion, tpNoAutoUndo});
  SrcQuery.Name = "SrcQuery";
  SrcQuery.SetTransaction(&SrcTransaction);
  SrcQuery.SetDataBase(&SrcDatabase);
  SrcQuery.CachedFetch = false;
  SrcQuery.FetchBlobs = true;
  // A failed table must not end the source transaction: every table is read
  // from the one snapshot.
  SrcQuery.OnError = etmStayIn;
}

void TJobContext::LogFailureLine(const std::string& text, bool always) {
  // Lines marked `always` skip the stop check, the Verbose test and event handling, so the
  // statement and message themselves can't be held back by any of them.
  if (!always) {
    ThrowIfCancelled();
    if (!Verbose) return;
  }
  const auto& append = AppendFailureLine ? AppendFailureLine : AppendLogLine;
  if (append) append(text);
  if (!always && ProcessEvents) ProcessEvents();
}

void TJobContext::LogLine(const std::string& text) {
  // Checked before Verbose, so that a quiet job can be stopped here too.
  ThrowIfCancelled();
  if (!Verbose) return;
  if (AppendLogLine) AppendLogLine(text);
  if (ProcessEvents) ProcessEvents();
}

bool IsDatabaseFailure(const std::exception& error) {
  // Only the error's main status code is examined; an exception of another type counts as a
  // failure of the statement or row alone.
  const auto* failure = dynamic_cast<const EDrelError*>(&error);
  if (!failure) return false;
  switch (failure->StatusCode) {
    case isc_io_error:
    case isc_lost_db_connection:
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_shutdown:
    case isc_att_shutdown:
    case isc_bad_db_handle:
      return true;
    default:
      return false;
  }
}

void TJobContext::RunDdl(const std::string& sql) {
  ThrowIfCancelled();
  try {
    DstTransaction.ExecuteImmediate(sql);
    // Inside the try because Firebird does part of the work of DDL at commit, so a bad statement
    // may fail only here.
    DstTransaction.Commit();
  } catch (const Exception& error) {
    LogFailure(error.Message(), sql);
    // Raised again after it was logged and counted, so it already stands in the log when it
    // reaches the frame.
    if (IsDatabaseFailure(error)) throw;
  }
}

void TJobContext::LogFailure(const std::string& message, const std::string& statement) {
  // The statement and its error stay in the log even without Verbose.
  LogFailureLine(kFailedHeader, false);
  if (!statement.empty()) {
    LogFailureLine(statement, true);
    LogFailureLine("---  exception  ---", false);
  }
  LogFailureLine(message, true);
  LogFailureLine("--------------", false);
  ++ErrorCount;
  const auto [status, sqlCode] = HandledErrorCodes();
  Record.AddFailure(Progress.Step(), statement, status, sqlCode, message);
}

void TJobContext::LogRowFailure(const EDrelError& error, const std::vector<std::string>& values,
                                const std::string& table,
                                std::vector<std::pair<std::string, std::string>> key) {
  // The error and the values stay in the log even without Verbose.
  LogFailureLine(kFailedHeader, false);
  LogFailureLine(fmt::sprintf("ErrorCode = %d\r\nSQLCode = %d", static_cast<int>(error.ErrorCode),
                              static_cast<int>(error.SQLCode)),
                 true);
  LogFailureLine(error.Message(), true);
  LogFailureLine("--- source fields values ---", false);
  for (const std::string& value : values) LogFailureLine(value, true);
  LogFailureLine("--- rolling back record and continue ---", false);
  ++ErrorCount;
  // Filled in field by field because a row's record also carries its table and key, and its step
  // is a fixed text rather than the current one from Progress.
  TFailureRecord failure;
  failure.Kind = TFailureRecord::TKind::Row;
  failure.Step = "Filling Table";
  failure.Object = table;
  failure.Key = std::move(key);
  failure.StatusCode = error.StatusCode;
  failure.ErrorCode = error.ErrorCode;
  failure.SQLCode = error.SQLCode;
  failure.Message = error.Message();
  Record.Failures.push_back(std::move(failure));
}

int32_t TJobContext::TargetPageSize() {
  // With the override the source isn't asked, so it need not be reachable.
  if (OverridePageSize) return PageSizeChoice;
  return SrcDatabase.InfoValue(isc_info_page_size);
}

void TJobContext::SignalEnableInput(bool enabled) {
  if (EnableInput) EnableInput(enabled);
}

void TJobContext::SignalBusy(bool busy) {
  if (SetBusy) SetBusy(busy);
}

void TJobContext::ResetProgress() {
  Progress.Reset();
  Record.Reset();
}

bool TJobContext::RunCloneFrame(const TJobBody& body) {
  ErrorCount = 0;
  // A stop requested before the frame starts is forgotten.
  CancelRequested = false;
  DstDatabase.Disconnect();
  ReplaceAgreed = false;
  Changing = false;
  PartialDestinationKept = false;
  // An existing local destination is only asked about here; the job drops it
  // through the engine once the source is read.
  const std::filesystem::path file(DstDatabase.DatabaseName);
  std::error_code error;
  // The overload with an error code gives a missing file as a status instead of raising, and the
  // frame then goes on without a question.
  const auto status = std::filesystem::status(file, error);
  if (!file.empty() && std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status))
      throw Exception(fmt::format(
          "The destination \"{}\" is a folder, a device or a pipe, not a database file.",
          DstDatabase.DatabaseName));
    if (!Replace && !(ConfirmReplace && ConfirmReplace("Destination file already exist, delete ?")))
      return false;
    // Also set when Replace skipped the question, so the body can test this one flag.
    ReplaceAgreed = true;
  }
  // Reached only once the replacement is settled: after a refusal the previous run's log, progress
  // and record are still there.
  if (ClearLog) ClearLog();
  ResetProgress();
  SignalBusy(true);
  SignalEnableInput(false);
  RunFramed(body, "--- %d error(s) ! ---");
  return true;
}

bool TJobContext::RunPumpFrame(const TJobBody& body) {
  LastConnectFailure = nullptr;
  CancelRequested = false;
  Changing = false;
  if (ClearLog) ClearLog();
  ErrorCount = 0;
  ResetProgress();
  try {
    SrcDatabase.Connect();
  } catch (...) {
    // Kept before the log line, which isn't written at all without Verbose.
    LastConnectFailure = std::current_exception();
    LogLine("Cannot connect to source database !");
    return false;
  }
  try {
    // The source is connected first because its dialect is read here, and the destination must
    // have it before it connects.
    DstDatabase.SetSQLDialect(SrcDatabase.InfoValue(isc_info_db_sql_dialect));
    DstDatabase.Connect();
  } catch (...) {
    LastConnectFailure = std::current_exception();
    LogLine("Cannot connect to destination database !");
    return false;
  }
  SignalEnableInput(false);
  SignalBusy(true);
  RunFramed(body, "--- There is %d errors ! ---");
  return true;
}

void TJobContext::RunFramed(const TJobBody& body, const char* summaryFormat) {
  std::exception_ptr failure;
  try {
    body();
  } catch (...) {
    failure = std::current_exception();
  }
  // Taken before the disconnections, so their time isn't counted.
  Record.Seconds = Record.Elapsed();
  SignalEnableInput(true);
  SignalBusy(false);
  // Both databases are closed whatever happens; the body's error, else the
  // first disconnection error, is the one that comes out.
  for (auto* database : {&DstDatabase, &SrcDatabase}) {
    // Each database has its own try, so an error from the destination doesn't leave the source
    // connected.
    try {
      database->Disconnect();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Written before the rethrow, so a job that ends in an exception still reports how many failures
  // it counted.
  if (ErrorCount > 0) LogFailureLine(fmt::sprintf(summaryFormat, ErrorCount), false);
  if (failure) std::rethrow_exception(failure);
  // Counted failures alone don't prevent this: a job with errors in its summary but no exception
  // also ends as done and may ask to close.
  LogLine("done :)");
  if (CloseWhenDone && RequestClose) RequestClose();
}
