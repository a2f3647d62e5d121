/*
 * Starts and ends one server transaction over one or more databases for the statements attached to
 * it. EnsureStarted() connects the databases and opens the transaction; Finish() ends it, after
 * closing the statements or switching to a retaining end. Statements register themselves and
 * maintain AllocatedStatementCount, and are called back through CloseFromState() and
 * TransactionReleasing(). Changing the database list, or a database closing, ends the running
 * transaction first, because it covers only the databases it was started with. dataBase_ is the
 * main database, whose client library makes the calls.
 */
#include "drel_transaction.h"

#include <fmt/format.h>

#include <algorithm>

TDrelTransaction::TDrelTransaction() = default;

TDrelTransaction::~TDrelTransaction() {
  try {
    // Statements go first, while transaction and databases can still serve their closing.
    ReleaseStatements();
  } catch (...) {
    // A destructor must not throw; the statements are forgotten below.
  }
  statements_.clear();
  try {
    CloseStatementsAndFinish(etmDefault, true);
  } catch (...) {
    // The end failed and so did its rollback; the handle is abandoned.
  }
  // Unregisters from every database, so that none of them calls back into a destroyed object.
  for (auto* database : databases_) database->RemoveTransaction(this);
  dataBase_ = nullptr;
  databases_.clear();
}

void TDrelTransaction::Lock() {
  TDrelComponent::Lock();
  // Keeps a copy of the list for each nested lock, so that Unlock() releases the same databases
  // even if one was added or removed in between.
  lockedDatabases_.push_back(databases_);
  for (auto* database : lockedDatabases_.back()) database->Lock();
}

void TDrelTransaction::Unlock() {
  if (!lockedDatabases_.empty()) {
    const std::vector<TDrelDataBase*> locked = std::move(lockedDatabases_.back());
    lockedDatabases_.pop_back();
    for (auto* database : locked) database->Unlock();
  }
  TDrelComponent::Unlock();
}

TDrelDataBase* TDrelTransaction::DataBase() {
  TComponentLock lock(*this);
  return dataBase_;
}

void TDrelTransaction::SetDataBase(TDrelDataBase* database) {
  // The old main database leaves the list altogether. With A and B listed and A as main, setting C
  // leaves B and C, with C as main. Null leaves no main database.
  RemoveDatabase(dataBase_);
  AddDatabase(database);
  dataBase_ = database;
}

void TDrelTransaction::AddDatabase(TDrelDataBase* database) {
  if (!database) return;
  if (std::find(databases_.begin(), databases_.end(), database) != databases_.end()) return;
  // A running transaction cannot take in another database, so it ends before the list grows.
  CloseStatementsAndFinish(etmDefault, true);
  databases_.push_back(database);
  database->AddTransaction(this);
  try {
    // The dialect applies to the whole transaction, so the database added last decides it.
    Dialect = database->SQLDialect();
  } catch (const EDrelConvertError&) {
    // The database has put its dialect line back to 3.
    Dialect = 3;
  }
}

void TDrelTransaction::RemoveDatabase(TDrelDataBase* database) {
  if (!database) return;
  if (std::find(databases_.begin(), databases_.end(), database) != databases_.end()) {
    // Ended while the database is still registered and dataBase_ set, since Library() needs the
    // main database.
    CloseStatementsAndFinish(etmDefault, true);
    database->RemoveTransaction(this);
    std::erase(databases_, database);
  }
  if (database == dataBase_) dataBase_ = nullptr;
}

TTransParams TDrelTransaction::Options() {
  TComponentLock lock(*this);
  return options_;
}

void TDrelTransaction::SetOptions(TTransParams options) {
  TComponentLock lock(*this);
  // Takes effect at the next start, when EnsureStarted() builds the parameter block; a running
  // transaction keeps its old options. The table lists behave the same way.
  options_ = options;
}

std::string TDrelTransaction::LockRead() {
  TComponentLock lock(*this);
  return lockRead_;
}

void TDrelTransaction::SetLockRead(const std::string& tables) {
  TComponentLock lock(*this);
  lockRead_ = tables;
}

std::string TDrelTransaction::LockWrite() {
  TComponentLock lock(*this);
  return lockWrite_;
}

void TDrelTransaction::SetLockWrite(const std::string& tables) {
  TComponentLock lock(*this);
  lockWrite_ = tables;
}

bool TDrelTransaction::AutoRetain() {
  TComponentLock lock(*this);
  return autoRetain_;
}

void TDrelTransaction::SetAutoRetain(bool value) {
  TComponentLock lock(*this);
  autoRetain_ = value;
}

std::string TDrelTransaction::BuildTpb() {
  TComponentLock lock(*this);
  // One lock covers all three values, so they fit together. The :: selects the free function;
  // without it the name would mean this method.
  return ::BuildTpb(options_, lockRead_, lockWrite_);
}

TDrelLibrary& TDrelTransaction::Library() {
  if (!dataBase_) throw Exception("La base de données n'est pas définie.");
  return dataBase_->ClientLibrary();
}

void TDrelTransaction::EnsureStarted(bool autoStart) {
  if (!dataBase_) throw Exception("La base de données n'est pas définie.");
  // Connecting comes before the lock and before the start, which needs valid database handles. It
  // walks a copy, as connecting may notify others that change the list.
  for (auto* database : std::vector(databases_)) database->SetConnected(true);
  TComponentLock lock(*this);
  if (Handle != 0) return;
  // Callers pass true for an implicit start on behalf of a statement, which AutoStart may forbid.
  if (autoStart && !AutoStart)
    throw EDrelException("La transaction doit être démarrée explicitement.");
  const std::string tpb = BuildTpb();
  if (databases_.size() == 1) {
    Library().BeginTransaction(Handle, &dataBase_->Handle, tpb);
  } else {
    // One entry per database, all pointing at the same tpb bytes. Both tpb and the vector must
    // therefore live until the call returns.
    std::vector<TEB> vector;
    vector.reserve(databases_.size());
    for (auto* database : databases_)
      vector.push_back({&database->Handle, static_cast<int32_t>(tpb.size()), tpb.data()});
    Library().BeginTransactionMulti(Handle, static_cast<int16_t>(vector.size()), vector.data());
  }
  // Reached only when a transaction was really started, and called with the locks held.
  if (OnStartTransaction) OnStartTransaction(*this);
}

void TDrelTransaction::CloseStatements(TDrelStatementLink* except, bool autoEnd) {
  // Walks a copy, since closing can run an OnClose handler that detaches statements. etmStayIn
  // keeps them from calling Finish() in turn.
  for (auto* statement : std::vector(statements_))
    if (statement != except) statement->CloseFromState(etmStayIn, autoEnd);
}

bool TDrelTransaction::Finish(TEndTransMode mode, TDrelStatementLink* caller, bool autoEnd) {
  if (mode == etmStayIn) return false;
  TComponentLock lock(*this);
  // Resolved before the handler and the checks below, which need the actual mode.
  if (mode == etmDefault) mode = DefaultAction;
  if (Handle == 0) return false;
  bool ended = false;
  try {
    // The handler hears the mode before it may be turned into a retaining one. An error it raises
    // leads to the rollback below.
    if (OnEndTransaction) OnEndTransaction(*this, mode);
    // Open handles would not survive a real end. With AutoRetain and two handles held, a commit
    // becomes a retaining commit, ended stays false and both remain usable. Without AutoRetain,
    // the other statements are closed instead.
    if (AllocatedStatementCount > 0 && autoRetain_) {
      if (mode == etmCommit) mode = etmCommitRetaining;
      if (mode == etmRollback) mode = etmRollbackRetaining;
    } else if ((mode == etmCommit || mode == etmRollback) && AllocatedStatementCount > 0) {
      CloseStatements(caller, autoEnd);
    }
    switch (mode) {
      case etmCommit:
        Library().CommitTransaction(Handle);
        ended = true;
        break;
      case etmCommitRetaining:
        Library().CommitTransactionRetaining(Handle);
        break;
      case etmRollback:
        Library().RollbackTransaction(Handle);
        ended = true;
        break;
      case etmRollbackRetaining:
        Library().RollbackTransactionRetaining(Handle);
        break;
      case etmDefault:
      case etmStayIn:
        break;
    }
  } catch (...) {
    // Undo what the failed end left behind; an error of this rollback
    // replaces the first one.
    if (mode == etmCommit || mode == etmRollback)
      Library().RollbackTransaction(Handle);
    else if (mode == etmCommitRetaining || mode == etmRollbackRetaining)
      Library().RollbackTransactionRetaining(Handle);
    // The caller still gets the error although the rollback went through, and no result is
    // returned.
    throw;
  }
  return ended;
}

bool TDrelTransaction::CloseStatementsAndFinish(TEndTransMode mode, bool autoEnd) {
  {
    TComponentLock lock(*this);
    // Closing first brings the count down, so that Finish() does not switch to a retaining end:
    // with AutoRetain and two handles, the count goes from 2 to 0 and the commit is real.
    if (AllocatedStatementCount > 0 && !statements_.empty()) CloseStatements(nullptr, autoEnd);
  }
  return Finish(mode, nullptr, autoEnd);
}

void TDrelTransaction::ExecuteImmediate(const std::string& sql) {
  TComponentLock lock(*this);
  // Starts the transaction if needed and leaves it running; ending it is up to the caller.
  EnsureStarted(true);
  Library().ExecuteImmediateSql(dataBase_->Handle, Handle, sql, static_cast<uint16_t>(Dialect));
}

void TDrelTransaction::AttachStatement(TDrelStatementLink* statement) {
  TComponentLock lock(*this);
  // Null and repeated statements are ignored, so each is listed, and later closed, once.
  if (statement &&
      std::find(statements_.begin(), statements_.end(), statement) == statements_.end())
    statements_.push_back(statement);
}

void TDrelTransaction::DetachStatement(TDrelStatementLink* statement) {
  TComponentLock lock(*this);
  std::erase(statements_, statement);
}

void TDrelTransaction::ReleaseStatements() {
  // The list shrinks as statements detach themselves, so the loop takes the last one each time
  // instead of iterating.
  while (!statements_.empty()) {
    auto* statement = statements_.back();
    statement->TransactionReleasing(*this);
    // A statement that did not detach itself must not keep the loop going.
    if (!statements_.empty() && statements_.back() == statement) statements_.pop_back();
  }
}

void TDrelTransaction::DatabaseClosing(TDrelDataBase&) {
  // One closing database ends the transaction for all of them.
  CloseStatementsAndFinish(etmDefault, true);
}

void TDrelTransaction::DatabaseDestroying(TDrelDataBase& database) {
  if (std::find(databases_.begin(), databases_.end(), &database) == databases_.end()) return;
  try {
    // Tried while the client library can still be reached.
    CloseStatementsAndFinish(etmDefault, true);
  } catch (...) {
    // The database is going away whatever happens here.
  }
  // Removed directly, without RemoveDatabase(), which would call back into the database being
  // destroyed.
  std::erase(databases_, &database);
  if (&database == dataBase_) {
    dataBase_ = nullptr;
    // Its client library goes with it, so the handle can no longer be ended.
    Handle = 0;
  }
}

// A change reported by a listed database applies to the whole transaction.
void TDrelTransaction::DialectChanged(int dialect) { Dialect = dialect; }
