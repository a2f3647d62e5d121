// The transaction component: options and parameter block, start and end
// rules, database membership and the statements working inside it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "drel.h"

// How a transaction or a statement is left.
enum TEndTransMode : uint8_t {
  etmDefault,            // replaced by the transaction's DefaultAction
  etmStayIn,             // leave the transaction untouched
  etmCommit,             // commit and end
  etmCommitRetaining,    // commit and keep the transaction context
  etmRollback,           // roll back and end
  etmRollbackRetaining,  // roll back and keep the transaction context
};

class TDrelTransaction;

// What a transaction asks of a statement attached to it.
class TDrelStatementLink {
 public:
  virtual ~TDrelStatementLink() = default;
  // Give back the server resources and the statement handle (decrementing
  // the transaction's AllocatedStatementCount). With etmStayIn the
  // transaction is left as it is; `autoEnd` is handed on to Finish.
  virtual void CloseFromState(TEndTransMode mode, bool autoEnd) = 0;
  // The transaction is going away: close and set the statement's transaction
  // to none, which detaches it (DetachStatement).
  virtual void TransactionReleasing(TDrelTransaction& transaction) = 0;
};

// One server transaction over one or several databases. Registers with each
// of its databases (it never owns them) and keeps the statements attached to
// it (it never owns them either). Every client call goes through the client
// library of DataBase. The lock order is the transaction, then its databases
// in list order.
class TDrelTransaction : public TDrelComponent, public TDrelTransactionLink {
 public:
  // Called before an active transaction is ended; may change the mode.
  using TOnEndTransaction = std::function<void(TDrelTransaction& sender, TEndTransMode& mode)>;
  using TNotify = std::function<void(TDrelTransaction& sender)>;

  TDrelTransaction();
  // Releases the statements, ends an active transaction with DefaultAction
  // and leaves every database. Never throws.
  ~TDrelTransaction() override;

  // Takes the own lock, then the lock of each database in list order.
  void Lock() override;
  // Releases the databases' locks, then the own lock.
  void Unlock() override;

  // The main database: its handle serves a single-database start and
  // ExecuteImmediate; its client library serves every call.
  TDrelDataBase* DataBase();
  // Removes the current main database, adds the new one and makes it the
  // main one. Assigning the same database again ends an active transaction.
  virtual void SetDataBase(TDrelDataBase* database);
  const std::vector<TDrelDataBase*>& Databases() const { return databases_; }
  // Adds a database (ending an active transaction with DefaultAction first)
  // and registers with it. Nothing for none or a member.
  void AddDatabase(TDrelDataBase* database);
  // Ends an active transaction with DefaultAction, then leaves the database.
  void RemoveDatabase(TDrelDataBase* database);

  TTransParams Options();
  // Takes effect at the next start.
  void SetOptions(TTransParams options);
  std::string LockRead();
  void SetLockRead(const std::string& tables);
  std::string LockWrite();
  void SetLockWrite(const std::string& tables);
  bool AutoRetain();
  void SetAutoRetain(bool value);

  // The parameter block for the current options.
  std::string BuildTpb();

  // Starts the transaction if none is active.
  void Start() { EnsureStarted(false); }
  // Connects every database, then starts the transaction unless active.
  // Raises Exception without DataBase, EDrelException when `autoStart` is
  // asked while AutoStart is false, and the client error of a refused start.
  void EnsureStarted(bool autoStart);

  bool Commit() { return Finish(etmCommit, nullptr, false); }
  bool CommitRetaining() { return Finish(etmCommitRetaining, nullptr, false); }
  bool Rollback() { return Finish(etmRollback, nullptr, false); }
  bool RollbackRetaining() { return Finish(etmRollbackRetaining, nullptr, false); }
  // Ends an active transaction by `mode`. Returns true when the transaction
  // really ended (plain commit or rollback). Open statements other than
  // `caller` are closed before a plain end, unless AutoRetain turns it into
  // a retaining one. A failure rolls back (retaining for retaining modes)
  // and raises the first error.
  bool Finish(TEndTransMode mode, TDrelStatementLink* caller, bool autoEnd);
  // Closes every attached statement, then Finish without a caller.
  bool CloseStatementsAndFinish(TEndTransMode mode, bool autoEnd);

  // Runs one SQL command in this transaction, starting it if needed (as an
  // automatic start). Nothing is committed.
  void ExecuteImmediate(const std::string& sql);

  void AttachStatement(TDrelStatementLink* statement);
  void DetachStatement(TDrelStatementLink* statement);
  const std::vector<TDrelStatementLink*>& Statements() const { return statements_; }
  // Asks every attached statement, last first, to leave this transaction.
  void ReleaseStatements();

  // 0 while no transaction is active.
  isc_tr_handle Handle = 0;
  // Attached statements that hold a server statement handle; maintained by
  // the statements themselves.
  int32_t AllocatedStatementCount = 0;
  // The SQL dialect, copied from the databases.
  int Dialect = 3;
  TNotify OnStartTransaction;
  TOnEndTransaction OnEndTransaction;
  // Statements and immediate commands may start the transaction on their own.
  bool AutoStart = true;
  // Kept with the settings; nothing reads it.
  bool AutoStop = true;
  // The mode an etmDefault end stands for.
  TEndTransMode DefaultAction = etmCommit;

  // TDrelTransactionLink
  void DatabaseClosing(TDrelDataBase& database) override;
  void DatabaseDestroying(TDrelDataBase& database) override;
  void DialectChanged(int dialect) override;

 private:
  TDrelLibrary& Library();
  void CloseStatements(TDrelStatementLink* except, bool autoEnd);

  TDrelDataBase* dataBase_ = nullptr;
  std::vector<TDrelDataBase*> databases_;
  std::vector<TDrelStatementLink*> statements_;
  // The databases each nested Lock took, so that Unlock releases exactly
  // those even when the list changed in between.
  std::vector<std::vector<TDrelDataBase*>> lockedDatabases_;
  TTransParams options_ = kDefaultTransParams;
  std::string lockRead_;
  std::string lockWrite_;
  bool autoRetain_ = false;
};
