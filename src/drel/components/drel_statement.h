// Statements and queries: one SQL text run inside a transaction, climbing a
// ladder of states from nothing held to an open cursor and back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drel.h"
#include "drel_transaction.h"
#include "drellib_params.h"
#include "drellib_result.h"

// Where a statement stands. Every Enter step climbs the missing steps below
// it; leaving goes down one rung at a time.
enum TStatementState : uint8_t {
  stIdle,           // nothing held
  stInTransaction,  // the transaction is active for this statement; no handle
  stImmediateDone,  // the text ran without a statement handle
  stAllocated,      // a server statement handle is held
  stPrepared,       // the text is prepared and the result area exists
  stExecuted,       // executed; a selecting statement has its cursor open
};

// Runs one SQL text inside a TDrelTransaction. Attached to its transaction
// (which never owns it); owns its parameter area and, from prepare until it
// falls back below stPrepared, its result area. Client calls go through the
// client library of EffectiveDatabase(). Locks: the statement, then its
// transaction (which takes its databases). One statement must not be driven
// from two threads at once.
//
// Typical use: SetSQLText, Params() writes, Open(), read Fields(), Next()
// until Eof(), Close(etmStayIn) to keep the transaction or Close(etmCommit).
class TDrelStatement : public TDrelComponent, public TDrelStatementLink {
 public:
  using TNotify = std::function<void(TDrelStatement& sender)>;

  // Attaches to transaction when one is given.
  explicit TDrelStatement(TDrelTransaction* transaction = nullptr);
  // Closes (with etmDefault when the transaction's AutoRetain is set, else
  // etmStayIn) and detaches. Never throws.
  ~TDrelStatement() override;

  // Takes the own lock, then the transaction's.
  void Lock() override;
  void Unlock() override;

  // The text. Every change closes the statement down to stInTransaction
  // (the transaction is left alone) and re-parses the parameters.
  const std::vector<std::string>& SQL() const { return sqlLines_; }
  // The lines joined with CR LF.
  void SetSQL(const std::vector<std::string>& lines);
  // The text as given; lines are cut at CR LF, LF or CR.
  void SetSQLText(std::string_view text);
  const std::string& SQLText() const { return sqlText_; }
  // The text with named parameters replaced by "?".
  const std::string& ParsedSQL() const { return parsedSql_; }

  TDrelTransaction* Transaction() const { return transaction_; }
  // Closes against the old transaction (etmDefault when its AutoRetain is
  // set, else etmStayIn), detaches, attaches to the new one; State() becomes
  // stIdle.
  virtual void SetTransaction(TDrelTransaction* transaction);
  // Optional own database; empty means the transaction's.
  TDrelDataBase* DataBase() const { return dataBase_; }
  void SetDataBase(TDrelDataBase* database);
  // DataBase() or else the transaction's DataBase(). Raises Exception "La
  // base de données n'est pas définie." when neither gives one.
  TDrelDataBase& EffectiveDatabase();

  TStatementState State() const { return state_; }
  isc_stmt_handle Handle() const { return handle_; }
  // "C" and the handle's decimal value, set at each prepare (and given to
  // the server for selecting statements).
  const std::string& CursorName() const { return cursorName_; }
  // The type the last prepare reported (0 select, ..., 7 execute procedure).
  int StatementType() const { return statementType_; }

  // The parameter area: write by index or ColumnIndexByName(name).
  TSQLParams& Params();
  // The result area; raises Exception "La requête n'est pas encore ouverte."
  // before a prepare.
  TSQLResult& Fields();
  bool HasResult() const { return result_ != nullptr; }

  // Re-executes an open statement (closing its cursor first); with
  // fetchFirst the first row is fetched, otherwise the text is only executed.
  void Open(bool fetchFirst = true);
  // Raises Exception "La requète doit d'abord être ouverte." unless open.
  void Next();
  void FetchAll();
  // Closes the cursor and keeps the prepared statement (open statements only).
  void CloseCursor();
  // True without a result area, else at the end of the rows.
  bool Eof();
  // A blob column of the current row as bytes. Raises EDrelConvertError
  // "Transtypage incorrect." for a column that is no blob.
  void ReadBlob(int index, std::string& text);

  // The ladder. The Leave steps take the mode the transaction is then asked
  // to end with (etmStayIn: left alone) and the Auto flag handed to Finish.
  virtual void EnterTransaction();
  virtual void EnterAllocated();
  virtual void EnterPrepared();
  virtual void EnterExecuted();
  // Runs the text as immediate commands (one per line with QuickScript).
  virtual void EnterImmediate();
  // True when the transaction really ended.
  virtual bool LeaveTransaction(TEndTransMode mode, bool autoEnd);
  virtual void LeaveAllocated(TEndTransMode mode, bool autoEnd);
  virtual void LeavePrepared(TEndTransMode mode, bool autoEnd);
  virtual void LeaveExecuted(TEndTransMode mode, bool autoEnd);
  virtual void LeaveImmediate(TEndTransMode mode, bool autoEnd);
  virtual void FetchNext();
  // Makes the previous cached row current (nothing at the first row). Raises
  // Exception "CachedFetch property not set to True." without cached rows.
  virtual void FetchPrior();
  // TDrelStatementLink: leaves whatever state the statement is in.
  void CloseFromState(TEndTransMode mode, bool autoEnd) override;
  void TransactionReleasing(TDrelTransaction& transaction) override;
  // Closes, then asks the transaction to end by mode.
  virtual void Close(TEndTransMode mode);

  // How to leave the transaction when a step fails.
  TEndTransMode OnError = etmRollback;
  // These three take effect at the next prepare.
  bool CachedFetch = true;
  bool FetchBlobs = false;
  uint32_t BufferChunks = 1000;
  // Called each time the statement gives its server handle back.
  TNotify OnClose;

 protected:
  // The classes of the parameter and result areas; a subclass may substitute
  // its own.
  virtual std::unique_ptr<TSQLParams> ParamsClass();
  virtual std::unique_ptr<TSQLResult> ResultClass(bool cachedFetch, bool fetchBlobs,
                                                  int32_t bufferChunks);

  // Treat the text as one immediate command per line (published by TDrelQuery).
  bool QuickScript = false;

 private:
  // Hears the own database closing and going away.
  class TDatabaseWatch : public TDrelEventLink {
   public:
    explicit TDatabaseWatch(TDrelStatement& owner) : owner_(owner) {}
    void DatabaseConnected(TDrelDataBase&) override {}
    void DatabaseClosing(TDrelDataBase& database) override;
    void DatabaseDestroying(TDrelDataBase& database) override;

   private:
    TDrelStatement& owner_;
  };

  void SqlChanged();
  TDrelTransaction& RequireTransaction();
  uint16_t Dialect();
  // Whether the prepared statement opens a cursor (a select).
  bool HasCursor() const;

  TStatementState state_ = stIdle;
  TDrelTransaction* transaction_ = nullptr;
  TDrelDataBase* dataBase_ = nullptr;
  isc_stmt_handle handle_ = 0;
  std::string cursorName_;
  std::unique_ptr<TSQLResult> result_;
  std::vector<std::string> sqlLines_;
  std::string sqlText_;
  std::string parsedSql_;
  std::unique_ptr<TSQLParams> params_;
  int statementType_ = 0;
  TDatabaseWatch databaseWatch_{*this};
  // The transactions each nested Lock took, so that Unlock releases exactly
  // those even when the transaction changed in between.
  std::vector<TDrelTransaction*> lockedTransactions_;
};

// A statement that also offers QuickScript.
class TDrelQuery : public TDrelStatement {
 public:
  using TDrelStatement::QuickScript;
  using TDrelStatement::TDrelStatement;
};
