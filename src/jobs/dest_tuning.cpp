/*
 * Prepares the destination database for a bulk load and puts its settings back afterwards.
 * TLoadWriteMode switches Forced Writes off when constructed and back on in Finish, which its
 * destructor also calls; both go through a short attachment of their own that carries the new
 * mode. TPageCacheRequest changes the connection parameters for its lifetime.
 * RefreshSystemIndexStatistics recomputes the statistics of the system indices and then
 * reconnects.
 */
#include "dest_tuning.h"

#include <string>
#include <utility>
#include <vector>

// Firebird keeps this mode in the database itself, so it outlasts the attachment that set it and
// has to be switched back explicitly.
void SetForcedWrites(TDrelDataBase& database, bool on) {
  AttachOnceWith(database, {{isc_dpb_force_write, on ? 1u : 0u}});
}

// Uses a handle of its own and leaves the database object's connection alone. Empty credentials
// are left out of the block instead of being sent as empty values.
void AttachOnceWith(TDrelDataBase& database,
                    const std::vector<std::pair<uint8_t, uint32_t>>& items) {
  // Built here rather than from the parameter lines, which can't carry a 0.
  TParamBlock dpb(isc_dpb_version1);
  for (const auto& [tag, value] : {std::pair{isc_dpb_user_name, database.UserName()},
                                   std::pair{isc_dpb_password, database.PassWord()},
                                   std::pair{isc_dpb_sql_role_name, database.Role()}})
    if (!value.empty()) dpb.Add(static_cast<uint8_t>(tag), value);
  for (const auto& [tag, value] : items) dpb.Add(tag, value);
  TDrelLibrary& library = database.ClientLibrary();
  library.Load(database.LibraryName());
  isc_db_handle handle = 0;
  library.AttachDatabaseWith(database.DatabaseName, handle, dpb.Bytes());
  library.DetachDatabase(handle);
}

bool ForcedWrites(TDrelDataBase& database) {
  return database.InfoValue(isc_info_forced_writes) != 0;
}

TLoadWriteMode::TLoadWriteMode(TJobContext& context, TWritesAfterLoad after, TWriteModeNotes notes)
    : context_(context), after_(after), notes_(std::move(notes)) {
  // Here the source's mode decides what Finish restores, whatever the destination has now. If
  // reading or switching fails, switched_ stays false and Finish does nothing.
  if (after_ == TWritesAfterLoad::Source) {
    try {
      restoreTo_ = ForcedWrites(context_.SrcDatabase);
      SetForcedWrites(context_.DstDatabase, false);
      switched_ = true;
    } catch (const Exception&) {
      // Loaded with the write mode it was created with.
    }
    return;
  }
  try {
    restoreTo_ = ForcedWrites(context_.DstDatabase);
  } catch (const Exception& error) {
    context_.LogFmt("Forced Writes stay as they are: %s", error.Message());
    return;
  }
  // Off already: nothing to switch, nothing to give back.
  if (!restoreTo_) return;
  // Logged first, so that a stop raised by the log line leaves them on.
  context_.LogStep("Switching Forced Writes off for the load");
  // The note is made before the switch, so the mode is never off without it; if it can't be made,
  // the mode is not touched.
  try {
    if (notes_.BeforeOff) notes_.BeforeOff();
  } catch (const Exception& error) {
    context_.LogFmt("Forced Writes stay on: %s", error.Message());
    return;
  }
  try {
    SetForcedWrites(context_.DstDatabase, false);
    switched_ = true;
  } catch (const Exception& error) {
    // Loaded more slowly, waiting for the disk on every page, but loaded.
    context_.LogFmt("Forced Writes stay on: %s", error.Message());
    // The mode did not change, so the note made above is withdrawn.
    NoteBackOn();
  }
}

// A failure is logged and goes no further, since by then the write mode is already settled.
void TLoadWriteMode::NoteBackOn() {
  try {
    if (notes_.BackOn) notes_.BackOn();
  } catch (const Exception& error) {
    context_.LogFailure("The record of Forced Writes could not be removed: " + error.Message());
  }
}

TLoadWriteMode::~TLoadWriteMode() {
  try {
    Finish();
  } catch (...) {
    // Finish reports its own failure; nothing may leave a destructor.
  }
}

void TLoadWriteMode::Finish() {
  if (!switched_) return;
  // Cleared before the work, so that the destructor does not try again after an explicit call,
  // even a failed one.
  switched_ = false;
  // Only reached with false when the source had Forced Writes off: the destination then stays off
  // like it.
  if (!restoreTo_) return;
  TJobContext::TCleanup cleanup(context_);
  try {
    SetForcedWrites(context_.DstDatabase, true);
  } catch (const Exception& error) {
    context_.LogFailure("Forced writes could not be switched back on: " + error.Message());
    // Leaves without NoteBackOn, so the note remains while the mode is still off.
    return;
  }
  if (after_ == TWritesAfterLoad::Previous) context_.LogStep("Forced Writes back on");
  NoteBackOn();
}

TPageCacheRequest::TPageCacheRequest(TDrelDataBase& database, int pages)
    : database_(database), previous_(database.Params()) {
  // A config parameter that is already set wins; set_ then stays false and the destructor restores
  // nothing.
  if (!database_.GetParamValue("config", "").empty()) return;
  database_.SetParamValue("config", "DefaultDbCachePages=" + std::to_string(pages));
  set_ = true;
}

TPageCacheRequest::~TPageCacheRequest() {
  if (set_) database_.SetParams(previous_);
}

void RefreshSystemIndexStatistics(TJobContext& context) {
  TDrelTransaction& transaction = context.DstTransaction;
  std::vector<std::string> indices;
  {
    // All names are read and the query is closed before the first SET STATISTICS, so no cursor is
    // open on RDB$INDICES meanwhile.
    TDrelQuery query(&transaction);
    query.SetSQLText(
        "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$SYSTEM_FLAG = 1 "
        "ORDER BY RDB$INDEX_NAME");
    for (query.Open(); !query.Eof(); query.Next()) indices.push_back(query.Fields().ReadString(0));
    query.Close(etmStayIn);
  }
  for (const std::string& index : indices) {
    // System names only (RDB$INDEX_12), which both dialects take unquoted.
    if (!index.starts_with("RDB$") ||
        index.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$") != std::string::npos)
      continue;
    try {
      transaction.ExecuteImmediate("SET STATISTICS INDEX " + index);
    } catch (const Exception& error) {
      // One index that can't be refreshed is skipped; a failure of the database itself would
      // repeat for the rest and is passed on.
      if (IsDatabaseFailure(error)) throw;
    }
  }
  // Committed before disconnecting, or the work would be lost. This also commits whatever else was
  // pending in the transaction, and statements prepared on the old connection can't be used
  // afterwards.
  transaction.Commit();
  context.DstDatabase.Disconnect();
  context.DstDatabase.Connect();
}
