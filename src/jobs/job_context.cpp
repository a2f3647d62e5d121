#include "job_context.h"

#include <algorithm>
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
  // One snapshot without locks: the source's users write on while the job
  // reads. It is rolled back, never committed, so that no trigger of the
  // source on a commit can refuse its end.
  SrcTransaction.SetOptions({tpConcurrency, tpRead});
  SrcTransaction.DefaultAction = etmRollback;
  DstTransaction.SetDataBase(&DstDatabase);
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

std::unique_ptr<TMetaDatabase> TJobContext::LoadSourceSchema() {
  auto schema = std::make_unique<TMetaDatabase>();
  // The live line and the window show each kind as it is read; the log
  // only how far a long load got.
  schema->OnLoadStep = [this](const std::string& step) {
    ThrowIfCancelled();
    const std::string text = "Loading Schema: " + step;
    Progress.BeginStep(text);
    if (step.starts_with("tables so far")) LogLine(text);
  };
  schema->LoadFromDatabase(SrcTransaction);
  return schema;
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
  CancelRequested = false;
  DstDatabase.Disconnect();
  ReplaceAgreed = false;
  Changing = false;
  PartialDestinationKept = false;
  // An existing local destination is only asked about here; the job drops it
  // through the engine once the source is read.
  const std::filesystem::path file(DstDatabase.DatabaseName);
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (!file.empty() && std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status))
      throw Exception(fmt::format(
          "The destination \"{}\" is a folder, a device or a pipe, not a database file.",
          DstDatabase.DatabaseName));
    if (!Replace && !(ConfirmReplace && ConfirmReplace("Destination file already exist, delete ?")))
      return false;
    ReplaceAgreed = true;
  }
  if (ClearLog) ClearLog();
  ResetProgress();
  SignalBusy(true);
  SignalEnableInput(false);
  KeepDbTriggersOut();
  RunFramed(body, TFrame::Clone, "--- %d error(s) ! ---");
  return true;
}

bool TJobContext::RunPumpFrame(const TJobBody& body) {
  LastConnectFailure = nullptr;
  CancelRequested = false;
  Changing = false;
  if (ClearLog) ClearLog();
  ErrorCount = 0;
  ResetProgress();
  // The job's statements fire no database trigger of either side.
  KeepDbTriggersOut();
  try {
    SrcDatabase.Connect();
  } catch (...) {
    LastConnectFailure = std::current_exception();
    LetDbTriggersIn();
    LogLine("Cannot connect to source database !");
    return false;
  }
  try {
    DstDatabase.SetSQLDialect(SrcDatabase.InfoValue(isc_info_db_sql_dialect));
    DstDatabase.Connect();
  } catch (...) {
    LastConnectFailure = std::current_exception();
    LetDbTriggersIn();
    LogLine("Cannot connect to destination database !");
    return false;
  }
  SignalEnableInput(false);
  SignalBusy(true);
  RunFramed(body, TFrame::Pump, "--- There is %d errors ! ---");
  return true;
}

void TJobContext::KeepDbTriggersOut() {
  const auto said = [this](const char* side) {
    return [this, side](TDrelDataBase& database) {
      const std::string user = database.UserName();
      LogFmt("Database triggers of %s run on this job's connections: %s may not switch them off.",
             side, user.empty() ? std::string("this user") : user);
    };
  };
  // A clone's destination too: the steps after its database triggers were
  // made would fire them.
  SrcDatabase.WithoutDbTriggers = true;
  SrcDatabase.OnDbTriggersKept = said("SOURCE");
  DstDatabase.WithoutDbTriggers = true;
  DstDatabase.OnDbTriggersKept = said("DEST");
}

void TJobContext::LetDbTriggersIn() {
  for (TDrelDataBase* database : {&SrcDatabase, &DstDatabase}) {
    database->WithoutDbTriggers = false;
    database->OnDbTriggersKept = nullptr;
  }
}

std::string TJobContext::BrokenSide(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const EDrelError& error) {
    switch (error.StatusCode) {
      case isc_network_error:
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_lost_db_connection:
        break;
      default:
        return {};
    }
  } catch (...) {
    return {};
  }
  // The side whose server no longer answers a question.
  for (auto [database, side] : {std::pair{&SrcDatabase, "SOURCE"}, {&DstDatabase, "DEST"}}) {
    if (!database->Connected()) continue;
    try {
      database->InfoValue(isc_info_page_size);
    } catch (const std::exception&) {
      return side;
    }
  }
  return {};
}

std::string TJobContext::LostSidesNote(TFrame frame, const std::vector<std::string>& sides) {
  std::string note;
  bool destLost = false;
  for (const std::string& side : sides) {
    TDrelDataBase& database = side == "SOURCE" ? SrcDatabase : DstDatabase;
    destLost = destLost || side == "DEST";
    if (!note.empty()) note += "\r\n";
    note += fmt::format("The connection to {} ({}) was lost: its server {}.", side,
                        database.DatabaseName,
                        database.CutOff ? fmt::format("gave no answer for {} s and it was cut off",
                                                      (CallBound.count() + 999) / 1000)
                                        : "ended it");
  }
  if (note.empty()) return note;
  note += "\r\n";
  if (!Changing)
    note += "DEST was not changed.";
  else if (!destLost)
    note += frame == TFrame::Clone ? "DEST was left as the lines above say."
                                   : "DEST: what the pump set aside was put back as the lines "
                                     "above say.";
  else if (frame == TFrame::Clone)
    note += PartialDestinationKept ? "DEST holds the incomplete clone, kept as asked."
                                   : "DEST holds an incomplete clone that could not be dropped: "
                                     "drop it before using it.";
  else
    note +=
        "DEST could not be reached to put back what the pump set aside (triggers switched "
        "off, keys or indices dropped or inactive, rows emptied): it is not fit for use until "
        "that is done.";
  return note;
}

void TJobContext::RunFramed(const TJobBody& body, TFrame frame, const char* summaryFormat) {
  for (TDrelDataBase* database : {&SrcDatabase, &DstDatabase}) {
    database->CutOff = false;
    database->ClientLibrary().AcceptConnections();
  }
  lostSide_.clear();
  // A lost connection names its side; the front end's own handler still runs.
  std::pair<TDrelDataBase*, const char*> sides[] = {{&SrcDatabase, "SOURCE"},
                                                    {&DstDatabase, "DEST"}};
  TDrelDataBase::TNotify previous[2];
  for (int i = 0; i < 2; ++i) {
    auto [database, side] = sides[i];
    previous[i] = database->OnConnectionLost;
    database->OnConnectionLost = [this, side, before = previous[i]](TDrelDataBase& lost) {
      if (lostSide_.empty()) lostSide_ = side;
      if (before) before(lost);
    };
  }
  std::exception_ptr failure;
  std::vector<std::string> lost;
  {
    TCancelWatcher watcher(CancelRequested, cleanupDepth_,
                           {{&SrcDatabase, "SOURCE"}, {&DstDatabase, "DEST"}}, CallBound);
    watcher_ = &watcher;
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
    if (lostSide_.empty()) lostSide_ = BrokenSide(failure);
    Record.Seconds = Record.Elapsed();
    SignalEnableInput(true);
    SignalBusy(false);
    WithdrawCancels();
    // Both databases are closed whatever happens; the body's error, else
    // the first disconnection error, is the one that comes out.
    for (auto* database : {&DstDatabase, &SrcDatabase}) {
      try {
        database->Disconnect();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    watcher_ = nullptr;
    lost = watcher.CutOff();
  }
  for (int i = 0; i < 2; ++i) sides[i].first->OnConnectionLost = previous[i];
  LetDbTriggersIn();
  if (!lostSide_.empty() && std::ranges::find(lost, lostSide_) == lost.end())
    lost.push_back(lostSide_);
  const std::string note = LostSidesNote(frame, lost);
  if (failure && CancelRequested) {
    // A call the stop cancelled or cut off failed, or what came after it:
    // that is the stop itself.
    // Its message stays in the log.
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& error) {
      if (AppendLogLine) AppendLogLine(error.Message());
      failure = std::make_exception_ptr(EJobCancelled());
    } catch (...) {
    }
  }
  if (failure && !note.empty()) {
    try {
      std::rethrow_exception(failure);
    } catch (Exception& error) {
      error.SetMessage(note + "\r\n" + error.Message());
    } catch (...) {
      if (AppendLogLine) AppendLogLine(note);
    }
  } else if (!note.empty() && AppendLogLine) {
    AppendLogLine(note);
  }
  if (ErrorCount > 0) LogFailureLine(fmt::sprintf(summaryFormat, ErrorCount), false);
  if (failure) std::rethrow_exception(failure);
  LogLine("done :)");
  if (CloseWhenDone && RequestClose) RequestClose();
}
