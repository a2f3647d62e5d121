#include "set_aside_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "dest_tuning.h"
#include "drel_statement.h"

namespace {

// CHARACTER SET NONE: names and statements are kept as the bytes the
// connection sends, whatever its character set. The attachment's number
// (a BIGINT to the server) is kept and compared as text: a connection in
// dialect 1 may not name a BIGINT.
// Every column is of a domain of the record's own: the server leaves the
// usage rights of a dropped table's implicit domains behind, not those of a
// domain dropped by name.
// The domains of kSetAsideDomains, in that order.
constexpr const char* kCreateDomainSql[] = {
    "CREATE DOMAIN TARVIK$PUT_BACK_NUMBER AS INTEGER",
    "CREATE DOMAIN TARVIK$PUT_BACK_NAME AS VARCHAR(1000) CHARACTER SET NONE",
    "CREATE DOMAIN TARVIK$PUT_BACK_STEP AS VARCHAR(4000) CHARACTER SET NONE",
    "CREATE DOMAIN TARVIK$PUT_BACK_SQL AS VARCHAR(24000) CHARACTER SET NONE",
};
static_assert(std::size(kCreateDomainSql) == std::size(kSetAsideDomains));
constexpr const char* kCreateTableSql =
    "CREATE TABLE TARVIK$PUT_BACK (ENTRY_NO TARVIK$PUT_BACK_NUMBER NOT NULL, "
    "ACTION TARVIK$PUT_BACK_NAME, JOB TARVIK$PUT_BACK_NAME, ATTACHMENT_ID TARVIK$PUT_BACK_NAME, "
    "ATTACHED TARVIK$PUT_BACK_NAME, JOB_USER TARVIK$PUT_BACK_NAME, STEP TARVIK$PUT_BACK_STEP, "
    "FAILURE TARVIK$PUT_BACK_STEP, UNDO_SQL TARVIK$PUT_BACK_SQL, AFTER_SQL TARVIK$PUT_BACK_SQL)";
// One row per number: the jobs (-1, -2, ..., the latest lowest), the things
// set aside and the things put back (1, 2, ...). Rows are only ever added:
// deleted ones would keep the engine's garbage collector on the table, and
// a table it holds can't be dropped.
constexpr const char* kCreateIndexSql =
    "CREATE UNIQUE INDEX TARVIK$PUT_BACK_ENTRY ON TARVIK$PUT_BACK (ENTRY_NO)";
// What an entry asks for: run its statement, switch forced writes on, or
// nothing more (the entry whose UNDO_SQL it names is done).
constexpr const char* kRunSql = "SQL";
constexpr const char* kForcedWritesOn = "FORCED WRITES ON";
constexpr const char* kDone = "DONE";
constexpr const char* kForcedWritesStep = "Forced Writes back on";

std::mutex gRecordsLock;
std::map<const TJobContext*, TSetAsideRecord*> gRecords;

bool Exists(TDrelTransaction& transaction, const char* sql) {
  TDrelQuery query(&transaction);
  query.SetSQLText(sql);
  query.Open();
  const bool found = !query.Eof();
  query.Close(etmStayIn);
  return found;
}

bool TableExists(TDrelTransaction& transaction) {
  return Exists(transaction,
                "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TARVIK$PUT_BACK'");
}

bool IndexExists(TDrelTransaction& transaction) {
  return Exists(transaction,
                "SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'TARVIK$PUT_BACK_ENTRY'");
}

void RollbackQuietly(TDrelTransaction& transaction) {
  try {
    if (transaction.Handle != 0) transaction.Rollback();
  } catch (const Exception&) {
    // The transaction is gone with its connection.
  }
}

// Runs `sql` alone and commits it; when it fails, whether `done` now holds
// (another job did the same meanwhile) decides whether that is a failure.
void CreateUnless(TDrelTransaction& transaction, const char* sql,
                  const std::function<bool(TDrelTransaction&)>& done) {
  if (done(transaction)) return;
  try {
    transaction.ExecuteImmediate(sql);
    transaction.Commit();
  } catch (const Exception& error) {
    RollbackQuietly(transaction);
    if (done(transaction)) return;
    if (IsDatabaseFailure(error)) throw;
    throw Exception(
        "DEST can't hold the record of what the job sets aside, so nothing was changed: " +
        error.Message());
  }
}

// A string literal: the text between quotes, each quote doubled.
std::string Literal(std::string_view text) {
  std::string literal = "'";
  for (const char c : text) {
    literal += c;
    if (c == '\'') literal += c;
  }
  return literal + "'";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int64_t ReadBigint(TSQLResult& row, int index) { return std::stoll(row.ReadString(index)); }

struct TJob {
  std::string Text;
  int64_t Attachment = 0;
  std::string Attached;
  std::string User;
  int Number = 0;
};

// This connection, as the server's monitoring tables show it.
TJob CurrentJob(TDrelTransaction& transaction) {
  TDrelQuery query(&transaction);
  query.SetSQLText(
      "SELECT CAST(MON$ATTACHMENT_ID AS VARCHAR(20)), CAST(MON$TIMESTAMP AS VARCHAR(30)), "
      "MON$USER, COALESCE(MON$REMOTE_ADDRESS, 'this machine (embedded)'), "
      "COALESCE(MON$REMOTE_PROCESS, 'unknown'), COALESCE(MON$REMOTE_PID, 0) "
      "FROM MON$ATTACHMENTS WHERE CAST(MON$ATTACHMENT_ID AS VARCHAR(20)) = "
      "CAST(CURRENT_CONNECTION AS VARCHAR(20))");
  query.Open();
  TJob job;
  if (!query.Eof()) {
    TSQLResult& row = query.Fields();
    job.Attachment = ReadBigint(row, 0);
    job.Attached = Trimmed(row.ReadString(1));
    job.User = Trimmed(row.ReadString(2));
    job.Text = fmt::format("user {} on {}, process {} (pid {}), since {}, attachment {}", job.User,
                           Trimmed(row.ReadString(3)), Trimmed(row.ReadString(4)),
                           ReadBigint(row, 5), job.Attached, job.Attachment);
  }
  query.Close(etmStayIn);
  return job;
}

// Makes `holder` an attachment of its own to the destination of `context`,
// as the destination's is made, and tells the job as it shows there.
TJob HoldingJob(TJobContext& context, std::unique_ptr<TDrelDataBase>& holder) {
  holder = std::make_unique<TDrelDataBase>();
  holder->Name = "SetAsideRecord";
  holder->SetLibraryName(context.DstDatabase.LibraryName());
  holder->DatabaseName = context.DstDatabase.DatabaseName;
  holder->SetParams(context.DstDatabase.Params());
  holder->SetSQLDialect(context.DstDatabase.SQLDialect());
  holder->WithoutDbTriggers = context.DstDatabase.WithoutDbTriggers;
  holder->Connect();
  TDrelTransaction transaction;
  transaction.SetDataBase(holder.get());
  transaction.SetOptions({tpReadCommitted, tpRecVersion, tpRead, tpNowait});
  const TJob job = CurrentJob(transaction);
  transaction.Rollback();
  return job;
}

// The job that wrote the record last.
std::optional<TJob> RecordedJob(TDrelTransaction& transaction) {
  TDrelQuery query(&transaction);
  query.SetSQLText(
      "SELECT FIRST 1 JOB, COALESCE(ATTACHMENT_ID, '0'), COALESCE(ATTACHED, ''), "
      "COALESCE(JOB_USER, ''), ENTRY_NO FROM TARVIK$PUT_BACK WHERE ENTRY_NO < 0 "
      "ORDER BY ENTRY_NO");
  query.Open();
  std::optional<TJob> job;
  if (!query.Eof()) {
    TSQLResult& row = query.Fields();
    job = TJob{Trimmed(row.ReadString(0)), ReadBigint(row, 1), Trimmed(row.ReadString(2)),
               Trimmed(row.ReadString(3)), row.ReadInteger(4)};
  }
  query.Close(etmStayIn);
  return job;
}

// Whether the job's attachment is still there.
bool StillAttached(TDrelTransaction& transaction, const TJob& job) {
  if (job.Attachment == 0) return false;
  TDrelQuery query(&transaction);
  query.SetSQLText(
      "SELECT 1 FROM MON$ATTACHMENTS WHERE CAST(MON$ATTACHMENT_ID AS VARCHAR(20)) = ? "
      "AND CAST(MON$TIMESTAMP AS VARCHAR(30)) = ? AND CAST(MON$ATTACHMENT_ID AS VARCHAR(20)) "
      "<> CAST(CURRENT_CONNECTION AS VARCHAR(20))");
  query.Params().WriteString(0, std::to_string(job.Attachment));
  query.Params().WriteString(1, job.Attached);
  query.Open();
  const bool found = !query.Eof();
  query.Close(etmStayIn);
  return found;
}

// A user who is not the database's owner or an administrator sees only
// his own attachments: another user's job may be running unseen.
bool SeesEveryAttachment(TDrelTransaction& transaction, const TJob& job) {
  TDrelQuery query(&transaction);
  query.SetSQLText(
      "SELECT 1 FROM MON$DATABASE WHERE CURRENT_USER = 'SYSDBA' OR CURRENT_ROLE = 'RDB$ADMIN' "
      "OR CURRENT_USER = MON$OWNER OR CURRENT_USER = ?");
  query.Params().WriteString(0, job.User);
  query.Open();
  const bool sees = !query.Eof();
  query.Close(etmStayIn);
  return sees;
}

struct TEntry {
  int Number = 0;
  std::string Action;
  TPutBack Undo;

  // What its DONE entry names.
  std::string Key() const { return Action == kForcedWritesOn ? kForcedWritesOn : Undo.Sql; }
};

// The things set aside and not put back yet, last first: each one undoes
// what was done after the ones before it. `last` gets the highest number.
std::vector<TEntry> RecordedEntries(TDrelTransaction& transaction, int* last = nullptr) {
  TDrelQuery query(&transaction);
  query.SetSQLText(
      "SELECT ENTRY_NO, ACTION, STEP, FAILURE, UNDO_SQL, AFTER_SQL FROM TARVIK$PUT_BACK "
      "WHERE ENTRY_NO > 0 ORDER BY ENTRY_NO DESC");
  std::vector<TEntry> entries;
  std::multiset<std::string> done;
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    TEntry entry;
    entry.Number = row.ReadInteger(0);
    if (last) *last = std::max(*last, entry.Number);
    entry.Action = Trimmed(row.ReadString(1));
    entry.Undo.Sql = row.ReadString(4);
    if (entry.Action == kDone) {
      done.insert(entry.Undo.Sql);
      continue;
    }
    // Put back after it was set aside: a DONE entry comes later, and the
    // rows come last first.
    if (const auto found = done.find(entry.Key()); found != done.end()) {
      done.erase(found);
      continue;
    }
    entry.Undo.Step = row.ReadString(2);
    entry.Undo.Failure = row.ReadString(3);
    entry.Undo.After = row.IsNull(5) ? "" : row.ReadString(5);
    entries.push_back(entry);
  }
  query.Close(etmStayIn);
  return entries;
}

// Another job wrote its row at the same moment, or is writing it.
bool TakenMeanwhile(const EDrelError& error) {
  for (const ISC_STATUS code :
       {isc_unique_key_violation, isc_no_dup, isc_lock_conflict, isc_deadlock, isc_update_conflict})
    if (error.StatusCode == static_cast<uint32_t>(code)) return true;
  return error.SQLCode == -803 || error.SQLCode == -913;
}

std::string Refusal(const std::optional<TJob>& other) {
  return fmt::format(
      "DEST is being changed by another job ({}): wait until it ends. Nothing was changed.",
      other && !other->Text.empty() ? other->Text : "it has not said who it is yet");
}

}  // namespace

TSetAsideRecord::TSetAsideRecord(TJobContext& context) : context_(context) {}

TSetAsideRecord::~TSetAsideRecord() { End(); }

TSetAsideRecord* TSetAsideRecord::Of(const TJobContext& context) {
  std::lock_guard lock(gRecordsLock);
  const auto found = gRecords.find(&context);
  return found == gRecords.end() ? nullptr : found->second;
}

void TSetAsideRecord::Begin() {
  TDrelTransaction& transaction = context_.DstTransaction;
  transaction.Commit();
  for (size_t d = 0; d < std::size(kSetAsideDomains); ++d) {
    const std::string exists = std::string("SELECT 1 FROM RDB$FIELDS WHERE RDB$FIELD_NAME = '") +
                               kSetAsideDomains[d] + "'";
    CreateUnless(transaction, kCreateDomainSql[d],
                 [&exists](TDrelTransaction& t) { return Exists(t, exists.c_str()); });
  }
  CreateUnless(transaction, kCreateTableSql, TableExists);
  CreateUnless(transaction, kCreateIndexSql, IndexExists);
  std::optional<TJob> previous;
  try {
    previous = RecordedJob(transaction);
    if (previous) {
      if (StillAttached(transaction, *previous)) throw Exception(Refusal(previous));
      if (!SeesEveryAttachment(transaction, *previous))
        throw Exception(fmt::format(
            "DEST holds the record of another job ({}), whose connection this user can't "
            "see: run the job as that user or as the database's owner. Nothing was changed.",
            previous->Text));
    }
    // Writing the job's row is the lock: of two jobs that start together,
    // both take the same number, and the index lets only one have it. The
    // row names the record's own attachment, alive as long as the job.
    const TJob job = HoldingJob(context_, holder_);
    TDrelQuery insert(&transaction);
    insert.SetSQLText(
        "INSERT INTO TARVIK$PUT_BACK (ENTRY_NO, JOB, ATTACHMENT_ID, ATTACHED, JOB_USER) "
        "VALUES (?, ?, ?, ?, ?)");
    insert.Params().WriteInteger(0, previous ? previous->Number - 1 : -1);
    insert.Params().WriteString(1, job.Text);
    insert.Params().WriteString(2, std::to_string(job.Attachment));
    insert.Params().WriteString(3, job.Attached);
    insert.Params().WriteString(4, job.User);
    insert.Open(false);
    insert.Close(etmStayIn);
    transaction.Commit();
  } catch (const EDrelError& error) {
    RollbackQuietly(transaction);
    if (!TakenMeanwhile(error)) throw;
    throw Exception(Refusal(RecordedJob(transaction)));
  }
  locked_ = true;
  {
    std::lock_guard lock(gRecordsLock);
    gRecords[&context_] = this;
  }
  int last = 0;
  const std::vector<TEntry> left = RecordedEntries(transaction, &last);
  transaction.Commit();
  nextEntry_ = last + 1;
  for (const TEntry& entry : left) recorded_.insert(entry.Key());
  leftByPrevious_ = static_cast<int>(left.size());
  if (left.empty()) return;
  context_.LogFmt("What a previous job left set aside in DEST (%s):",
                  previous ? previous->Text : "a job that did not say who it was");
  for (const TEntry& entry : left) context_.LogFmt("  %s", entry.Undo.Step);
  TJobContext::TCleanup cleanup(context_);
  for (const TEntry& entry : left) {
    if (entry.Action != kForcedWritesOn) {
      RunPutBack(context_, entry.Undo);
      continue;
    }
    context_.LogStep("%s", entry.Undo.Step);
    try {
      SetForcedWrites(context_.DstDatabase, true);
    } catch (const Exception& error) {
      context_.LogFailure("Forced writes could not be switched back on: " + error.Message());
      continue;
    }
    RemoveForcedWritesOn();
  }
}

void TSetAsideRecord::Insert(const std::string& action, const TPutBack& entry) {
  context_.DstTransaction.ExecuteImmediate(fmt::format(
      "INSERT INTO TARVIK$PUT_BACK (ENTRY_NO, ACTION, STEP, FAILURE, UNDO_SQL, AFTER_SQL) "
      "VALUES ({}, {}, {}, {}, {}, {})",
      nextEntry_, Literal(action), Literal(entry.Step), Literal(entry.Failure), Literal(entry.Sql),
      entry.After.empty() ? "NULL" : Literal(entry.After)));
  ++nextEntry_;
}

// The record's own statements go in as text, with the values as quoted
// literals, through the same call as the statements that put things back:
// whatever still reaches the destination reaches the record too.
void TSetAsideRecord::Add(const TPutBack& undo) {
  Insert(kRunSql, undo);
  staged_.emplace_back(true, undo.Sql);
}

void TSetAsideRecord::Remove(const TPutBack& undo) {
  Insert(kDone, TPutBack{"", "", undo.Sql});
  staged_.emplace_back(false, undo.Sql);
}

void TSetAsideRecord::AddForcedWritesOn() {
  Insert(kForcedWritesOn, TPutBack{kForcedWritesStep, "", ""});
  context_.DstTransaction.Commit();
  recorded_.insert(kForcedWritesOn);
}

void TSetAsideRecord::RemoveForcedWritesOn() {
  Insert(kDone, TPutBack{"", "", kForcedWritesOn});
  context_.DstTransaction.Commit();
  recorded_.erase(kForcedWritesOn);
}

void TSetAsideRecord::Committed() {
  for (const auto& [added, key] : staged_)
    if (added)
      recorded_.insert(key);
    else if (const auto found = recorded_.find(key); found != recorded_.end())
      recorded_.erase(found);
  staged_.clear();
}

void TSetAsideRecord::RolledBack() { staged_.clear(); }

void TSetAsideRecord::End() {
  if (!locked_) return;
  {
    std::lock_guard lock(gRecordsLock);
    gRecords.erase(&context_);
  }
  locked_ = false;
  // The job's row names a connection no more: let go first, since the
  // server holds a table dropped while another attachment is open as in use.
  try {
    if (holder_) holder_->Disconnect();
  } catch (const std::exception&) {
    // The connection is gone already.
  }
  holder_.reset();
  TJobContext::TCleanup cleanup(context_);
  TDrelTransaction& transaction = context_.DstTransaction;
  try {
    transaction.Commit();
    if (!recorded_.empty()) {
      context_.LogFmt(
          "DEST keeps a record of %d thing(s) still set aside: the next pump puts them back "
          "first, or tarvik-cli put-back DEST",
          static_cast<int>(recorded_.size()));
      return;
    }
    transaction.ExecuteImmediate("DROP TABLE TARVIK$PUT_BACK");
    transaction.Commit();
    for (const char* domain : kSetAsideDomains)
      transaction.ExecuteImmediate(std::string("DROP DOMAIN ") + domain);
    transaction.Commit();
  } catch (const std::exception& error) {
    // DEST is gone, or another attachment reads the table: the record
    // stays for the next job, which finds nothing left in it.
    RollbackQuietly(transaction);
    context_.LogFmt("The record of what was set aside stays in DEST, with nothing left in it: %s",
                    error.what());
  }
}

std::vector<std::string> SetAsideInDatabase(TDrelDataBase& database) {
  TDrelTransaction transaction;
  transaction.SetDataBase(&database);
  transaction.SetOptions({tpReadCommitted, tpRecVersion, tpRead, tpNowait});
  std::vector<std::string> lines;
  if (TableExists(transaction)) {
    const std::vector<TEntry> entries = RecordedEntries(transaction);
    if (!entries.empty()) {
      const std::optional<TJob> job = RecordedJob(transaction);
      lines.push_back("Set aside by " + (job ? job->Text : std::string("an unnamed job")));
      for (const TEntry& entry : entries) lines.push_back(entry.Undo.Step);
    }
  }
  transaction.Rollback();
  return lines;
}
