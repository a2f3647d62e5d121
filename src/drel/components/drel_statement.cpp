/*
 * Turns one SQL text into client library calls and keeps state_, handle_ and result_ in step with
 * what the server holds. Open() reaches the server through FetchNext() or EnterExecuted(), which
 * prepares, allocates and starts the transaction as needed. The way down ends in the transaction's
 * Finish(), which reads the AllocatedStatementCount maintained here to decide how it may end. When
 * a client call of a step fails, the matching Leave step undoes it, guided by OnError, before the
 * error goes on to the caller. Closing needs the old transaction and database, so the setters
 * close first and swap pointers afterwards.
 */
#include "drel_statement.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "drellib_guards.h"
#include "drelstrings.h"

namespace {

// Statement types as PrepareStatement() reports them. The first and last make HasCursor() true;
// kExecProcedure gets its row from the execute call itself.
constexpr int kSelect = 0;
constexpr int kExecProcedure = 7;
constexpr int kSelectForUpdate = 11;

// True when text holds nothing but blanks and control characters.
bool BlankCommand(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

// Runs `action`; when it raises, runs `undo` and raises the action's error
// again. A failure of `undo` is dropped: the first error is the one to report.
template <typename Action, typename Undo>
void UndoOnFailure(Action&& action, Undo&& undo) {
  try {
    action();
  } catch (...) {
    try {
      undo();
    } catch (...) {
    }
    throw;
  }
}

// The lines of an SQL text, at LF, CR LF or CR; no empty last line.
std::vector<std::string> SqlLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    // CR LF counts as one break. For "a\r\nb\n" the first end is 1 and moves to 2, so the next
    // line starts at 3; after "b" start is 5, the size, and the result is "a", "b". Two LF in a
    // row do give an empty line between them.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return lines;
}

}  // namespace

TDrelStatement::TDrelStatement(TDrelTransaction* transaction) {
  if (transaction) SetTransaction(transaction);
}

TDrelStatement::~TDrelStatement() {
  try {
    SetTransaction(nullptr);
  } catch (...) {
    // Closing failed; the handle was given up all the same. Make sure the
    // transaction forgets this statement.
    if (transaction_) transaction_->DetachStatement(this);
    transaction_ = nullptr;
  }
  // Unhooked last, because the close above may still need the own database to reach the client
  // library.
  if (dataBase_) dataBase_->RemoveEventComponent(&databaseWatch_);
}

void TDrelStatement::Lock() {
  TDrelComponent::Lock();
  // A null transaction is pushed too, so that every Unlock() finds the entry of its own Lock().
  lockedTransactions_.push_back(transaction_);
  if (transaction_) transaction_->Lock();
}

void TDrelStatement::Unlock() {
  if (!lockedTransactions_.empty()) {
    // Releases the transaction noted at Lock(), not the current transaction_, which
    // SetTransaction() may have replaced meanwhile. The own lock goes last, the reverse of the
    // order of taking.
    TDrelTransaction* locked = lockedTransactions_.back();
    lockedTransactions_.pop_back();
    if (locked) locked->Unlock();
  }
  TDrelComponent::Unlock();
}

// ---------------------------------------------------------------------------
// Text and parameters

void TDrelStatement::SetSQL(const std::vector<std::string>& lines) {
  // The lines are kept as given, so an element with a line break inside stays one QuickScript
  // command. {"a", "b"} gives the text "a\r\nb".
  sqlLines_ = lines;
  sqlText_.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) sqlText_ += "\r\n";
    sqlText_ += lines[i];
  }
  SqlChanged();
}

void TDrelStatement::SetSQLText(std::string_view text) {
  sqlText_ = std::string(text);
  sqlLines_ = SqlLines(text);
  SqlChanged();
}

void TDrelStatement::SqlChanged() {
  // The handle and result area belong to the old text, so they go before the new one is parsed.
  CloseFromState(etmStayIn, true);
  parsedSql_ = Params().ParseSql(sqlText_);
}

TSQLParams& TDrelStatement::Params() {
  // Created on first use, not in the constructor, where the virtual ParamsClass() could not reach
  // a subclass.
  if (!params_) params_ = ParamsClass();
  return *params_;
}

std::unique_ptr<TSQLParams> TDrelStatement::ParamsClass() { return std::make_unique<TSQLParams>(); }

std::unique_ptr<TSQLResult> TDrelStatement::ResultClass(bool cachedFetch, bool fetchBlobs,
                                                        int32_t bufferChunks) {
  return std::make_unique<TSQLResult>(0, cachedFetch, fetchBlobs, bufferChunks);
}

// ---------------------------------------------------------------------------
// Transaction and database

void TDrelStatement::SetTransaction(TDrelTransaction* transaction) {
  if (transaction == transaction_) return;
  if (transaction_) {
    // The Leave steps work on transaction_, so closing and detaching come before the pointer
    // changes.
    CloseFromState(transaction_->AutoRetain() ? etmDefault : etmStayIn, true);
    transaction_->DetachStatement(this);
  }
  transaction_ = transaction;
  if (transaction_) transaction_->AttachStatement(this);
  // CloseFromState() leaves stInTransaction as it is, so the state is reset here; the new
  // transaction has not been entered yet.
  state_ = stIdle;
}

void TDrelStatement::TransactionReleasing(TDrelTransaction& transaction) {
  if (&transaction != transaction_) return;
  try {
    SetTransaction(nullptr);
  } catch (...) {
    // The transaction is going away: leave it whatever the close said.
    transaction.DetachStatement(this);
    transaction_ = nullptr;
    state_ = stIdle;
  }
}

void TDrelStatement::SetDataBase(TDrelDataBase* database) {
  if (database == dataBase_) return;
  // The handle was allocated through the old database and must be dropped there, before dataBase_
  // changes. Without a transaction no handle is held, since SetTransaction() closed it.
  if (transaction_) CloseFromState(transaction_->AutoRetain() ? etmDefault : etmStayIn, true);
  if (dataBase_) dataBase_->RemoveEventComponent(&databaseWatch_);
  dataBase_ = database;
  if (dataBase_) dataBase_->AddEventComponent(&databaseWatch_);
}

// Gives up the handle but leaves the transaction alone. This watch hears the own database only;
// for its own databases the transaction closes its statements itself.
void TDrelStatement::TDatabaseWatch::DatabaseClosing(TDrelDataBase&) {
  // The handle lives in the connection that is closing.
  owner_.CloseFromState(etmStayIn, true);
}

void TDrelStatement::TDatabaseWatch::DatabaseDestroying(TDrelDataBase& database) {
  if (owner_.dataBase_ != &database) return;
  try {
    owner_.CloseFromState(etmStayIn, true);
  } catch (...) {
    // The database goes away whatever happens here.
  }
  // With the pointer cleared, the destructor and SetDataBase() will not call
  // RemoveEventComponent() on a database that is gone.
  owner_.dataBase_ = nullptr;
}

TDrelDataBase& TDrelStatement::EffectiveDatabase() {
  // The own database wins over the transaction's.
  TDrelDataBase* database = dataBase_;
  if (!database && transaction_) database = transaction_->DataBase();
  if (!database) throw Exception("La base de données n'est pas définie.");
  return *database;
}

TDrelTransaction& TDrelStatement::RequireTransaction() {
  if (!transaction_) throw Exception("La transaction n'est pas définie");
  return *transaction_;
}

bool TDrelStatement::HasCursor() const {
  // Meaningful only after a prepare: statementType_ starts at 0, which reads as a select, and
  // keeps the last prepared type after a close.
  return statementType_ == kSelect || statementType_ == kSelectForUpdate;
}

uint16_t TDrelStatement::Dialect() { return static_cast<uint16_t>(RequireTransaction().Dialect); }

// ---------------------------------------------------------------------------
// Climbing

void TDrelStatement::EnterTransaction() {
  // Returns quietly when the transaction already runs; otherwise starts it, or raises when its
  // AutoStart is off.
  RequireTransaction().EnsureStarted(true);
  // Overwrites whatever state was there, so no handle may be held at this point.
  state_ = stInTransaction;
}

void TDrelStatement::EnterAllocated() {
  EnterTransaction();
  {
    TComponentLock lock(*this);
    // The client API expects a zeroed handle to write the new one into.
    handle_ = 0;
    UndoOnFailure(
        [&] {
          TDrelDataBase& database = EffectiveDatabase();
          database.ClientLibrary().AllocateStatement(database.Handle, handle_);
        },
        [&] { LeaveTransaction(OnError, false); });
    // Counted only once the allocation succeeded, so that each count is matched by the decrement
    // in LeaveAllocated(). Finish() relies on this number.
    ++transaction_->AllocatedStatementCount;
  }
  state_ = stAllocated;
}

void TDrelStatement::EnterPrepared() {
  // A handle already held is reused, not allocated again.
  if (handle_ == 0) EnterAllocated();
  // The result area must exist before the prepare, which takes it as an argument. BufferChunks is
  // capped first: 3000000000 becomes 2147483647, where a bare cast to int32_t would turn negative.
  result_ = ResultClass(
      CachedFetch, FetchBlobs,
      static_cast<int32_t>(std::min<uint32_t>(BufferChunks, std::numeric_limits<int32_t>::max())));
  {
    TComponentLock lock(*this);
    UndoOnFailure(
        [&] {
          TDrelDataBase& database = EffectiveDatabase();
          TDrelLibrary& library = database.ClientLibrary();
          statementType_ = library.PrepareStatement(database.Handle, transaction_->Handle, handle_,
                                                    QuickScript ? sqlText_ : parsedSql_, Dialect(),
                                                    result_.get());
          // Handle 12 gives "C12". The name is set for every statement type, though only a
          // cursor's name is sent to the server.
          cursorName_ = fmt::format("C{}", handle_);
          // Only a cursor can carry a name: the server refuses one for any
          // other statement (DDL among them).
          if (HasCursor()) library.SetCursorName(handle_, cursorName_);
        },
        [&] {
          // EnterExecuted() takes an existing result area as proof of a prepare, so a failed
          // prepare must not leave one behind.
          result_.reset();
          // Whatever OnError says, the handle is dropped.
          LeaveAllocated(OnError, false);
        });
  }
  state_ = stPrepared;
}

void TDrelStatement::EnterExecuted() {
  // Tests the result area, not the state: after CloseCursor() it still exists, and the statement
  // runs again without a new prepare.
  if (!result_) EnterPrepared();
  {
    TComponentLock lock(*this);
    UndoOnFailure(
        [&] {
          TDrelLibrary& library = EffectiveDatabase().ClientLibrary();
          // A procedure has no cursor to fetch from, so its output row is written into the result
          // area by the execute call.
          if (statementType_ == kExecProcedure)
            library.ExecuteStatementWithOutput(transaction_->Handle, handle_, Dialect(), &Params(),
                                               result_.get());
          else
            library.ExecuteStatement(transaction_->Handle, handle_, Dialect(), &Params());
        },
        [&] {
          // With etmStayIn the statement stays prepared and can be executed again; any other mode
          // drops the handle and asks the transaction to end.
          if (OnError != etmStayIn) LeavePrepared(OnError, false);
        });
  }
  state_ = stExecuted;
}

void TDrelStatement::EnterImmediate() {
  // A held handle would be lost when the state is overwritten below.
  if (state_ >= stAllocated) CloseFromState(etmStayIn, false);
  EnterTransaction();
  auto run = [this](const std::string& sql, TSQLDA* params) {
    // Lets a script contain empty lines, and makes an empty text do nothing beyond entering the
    // transaction.
    if (BlankCommand(sql)) return;
    TComponentLock lock(*this);
    UndoOnFailure(
        [&] {
          TDrelDataBase& database = EffectiveDatabase();
          database.ClientLibrary().ExecuteImmediateSql(database.Handle, transaction_->Handle, sql,
                                                       Dialect(),
                                                       params ? params->Area() : nullptr);
        },
        [&] {
          // No handle is involved here, so undoing means ending the transaction only.
          if (OnError != etmStayIn) LeaveImmediate(OnError, false);
        });
  };
  if (QuickScript) {
    // Walks a copy, so that a handler replacing the text during the run does not upset the loop.
    // The lines run without parameters. If the second of three fails, the first has already run
    // and the third is not reached; OnError decides what becomes of the first.
    for (const std::string& line : std::vector(sqlLines_)) run(line, nullptr);
  } else {
    run(parsedSql_, &Params());
  }
  state_ = stImmediateDone;
}

// ---------------------------------------------------------------------------
// Descending

bool TDrelStatement::LeaveTransaction(TEndTransMode mode, bool autoEnd) {
  // Passing this exempts the statement from being closed by Finish() while it is already on its
  // way down. A retaining end returns false, as the transaction goes on, and the state stays
  // stInTransaction.
  const bool ended = RequireTransaction().Finish(mode, this, autoEnd);
  if (ended) state_ = stIdle;
  return ended;
}

void TDrelStatement::LeaveAllocated(TEndTransMode mode, bool autoEnd) {
  {
    TComponentLock lock(*this);
    // A drop that fails (a broken connection) still gives the handle up:
    // keeping it would leave the transaction counting a statement forever.
    std::exception_ptr failure;
    try {
      EffectiveDatabase().ClientLibrary().FreeStatement(handle_, DSQL_drop);
    } catch (...) {
      failure = std::current_exception();
    }
    // Handle and count are settled before the transaction is asked to end, because Finish() looks
    // at the count. If this was the last handle, the count is 0 and a commit is a real one even
    // with AutoRetain.
    handle_ = 0;
    if (transaction_) --transaction_->AllocatedStatementCount;
    state_ = stInTransaction;
    // Raised only now, when handle, count and state agree again.
    if (failure) std::rethrow_exception(failure);
  }
  if (mode != etmStayIn) LeaveTransaction(mode, autoEnd);
  // Called after the lock is released and the transaction was asked to end. The higher Leave steps
  // pass through here too, so the handler runs once per close.
  if (OnClose) OnClose(*this);
}

void TDrelStatement::LeavePrepared(TEndTransMode mode, bool autoEnd) {
  // Without its result area the statement no longer counts as prepared, so the next execution
  // prepares again.
  result_.reset();
  state_ = stAllocated;
  LeaveAllocated(mode, autoEnd);
}

void TDrelStatement::LeaveExecuted(TEndTransMode mode, bool autoEnd) {
  // The cursor is not closed separately; dropping the handle further down ends it as well.
  state_ = stPrepared;
  LeavePrepared(mode, autoEnd);
}

void TDrelStatement::LeaveImmediate(TEndTransMode mode, bool autoEnd) {
  // There is no handle to free or count, and OnClose is not called.
  state_ = stInTransaction;
  if (mode != etmStayIn) LeaveTransaction(mode, autoEnd);
}

void TDrelStatement::CloseFromState(TEndTransMode mode, bool autoEnd) {
  switch (state_) {
    case stImmediateDone:
      LeaveImmediate(mode, autoEnd);
      break;
    case stAllocated:
      LeaveAllocated(mode, autoEnd);
      break;
    case stPrepared:
      LeavePrepared(mode, autoEnd);
      break;
    case stExecuted:
      LeaveExecuted(mode, autoEnd);
      break;
    // Nothing is held in these states, so mode goes unused and a repeated close does nothing.
    case stIdle:
    case stInTransaction:
      break;
  }
}

void TDrelStatement::Close(TEndTransMode mode) { CloseFromState(mode, false); }

void TDrelStatement::CloseCursor() {
  if (state_ != stExecuted) return;
  // On failure the statement goes all the way down, even with OnError set to etmStayIn, since the
  // cursor's condition is unknown.
  UndoOnFailure(
      [&] {
        TComponentLock lock(*this);
        // Empties the rows but keeps the result area, which spares the next execution a prepare.
        result_->ClearRows();
        // The server refuses to close a cursor that the statement never opened.
        if (HasCursor()) EffectiveDatabase().ClientLibrary().FreeStatement(handle_, DSQL_close);
        state_ = stPrepared;
      },
      [&] { CloseFromState(OnError, false); });
}

// ---------------------------------------------------------------------------
// Fetching

void TDrelStatement::Open(bool fetchFirst) {
  // Falling back to stPrepared is what makes FetchNext() execute the statement again.
  if (state_ == stExecuted) CloseCursor();
  if (fetchFirst)
    FetchNext();
  else
    EnterExecuted();
}

void TDrelStatement::Next() {
  if (state_ != stExecuted) throw Exception("La requète doit d'abord être ouverte.");
  FetchNext();
}

void TDrelStatement::FetchAll() {
  while (!Eof()) Next();
}

bool TDrelStatement::Eof() { return !result_ || result_->AtEnd(); }

TSQLResult& TDrelStatement::Fields() {
  if (!result_) throw Exception("La requête n'est pas encore ouverte.");
  return *result_;
}

void TDrelStatement::FetchNext() {
  // Noted before executing, since EnterExecuted() raises the state. It tells a procedure's first
  // call, which delivers the row, from later ones.
  const bool executedNow = state_ < stExecuted;
  if (executedNow) EnterExecuted();
  TSQLResult& result = *result_;
  if (result.ColumnCount() == 0) {
    // Nothing to fetch: the statement has simply been executed. Marking the
    // end lets Eof() and FetchAll() see it.
    result.ServerEof = result.ScrollEof = true;
    return;
  }
  if (statementType_ == kExecProcedure) {
    // The execute call delivered the one output row; there is no cursor.
    if (executedNow) {
      if (result.CachedFetch()) result.StoreRow();
    } else {
      // The second call for a procedure: Open() showed its single row, so Next() arrives at the
      // end.
      result.ServerEof = result.ScrollEof = true;
    }
    return;
  }
  // The server has no more rows, so moving on stays within the cache.
  if (result.ServerEof) {
    result.NextCachedRow();
    return;
  }
  // After FetchPrior, walk the rows already cached before asking the server.
  if (result.CachedFetch() && result.CurrentRow() + 1 < result.RowCount()) {
    result.GoToRow(result.CurrentRow() + 1);
    return;
  }
  TComponentLock lock(*this);
  UndoOnFailure(
      [&] {
        TDrelDataBase& database = EffectiveDatabase();
        TDrelLibrary& library = database.ClientLibrary();
        if (result.FetchBlobs())
          library.FetchRowWithBlobs(database.Handle, transaction_->Handle, handle_, Dialect(),
                                    &result);
        else
          library.FetchRow(database.Handle, transaction_->Handle, handle_, Dialect(), &result);
      },
      [&] {
        // With etmStayIn the cursor stays open after a failed fetch.
        if (OnError != etmStayIn) LeaveExecuted(OnError, false);
      });
}

void TDrelStatement::FetchPrior() {
  TSQLResult& result = Fields();
  if (!result.CachedFetch()) throw Exception("CachedFetch property not set to True.");
  // Moves within the cache without a server call; at row 0 it stays there.
  if (result.CurrentRow() > 0) result.GoToRow(result.CurrentRow() - 1);
}

void TDrelStatement::ReadBlob(int index, std::string& text) {
  TSQLResult& result = Fields();
  // The fetch has already brought the contents, so neither server nor lock is needed.
  if (result.FetchBlobs()) {
    text = result.BlobAsText(index);
    return;
  }
  if (!result.IsBlobColumn(index)) throw EDrelConvertError("Transtypage incorrect.");
  // A null blob has nothing to open and reads as empty text.
  if (result.IsNull(index)) {
    text.clear();
    return;
  }
  TComponentLock lock(*this);
  TDrelDataBase& database = EffectiveDatabase();
  TDrelLibrary& library = database.ClientLibrary();
  TOpenBlob blob(library);
  // The row holds just the blob's id, so the contents are read now, inside the running
  // transaction.
  library.OpenBlob(database.Handle, RequireTransaction().Handle, blob.Handle,
                   result.ReadQuad(index), "");
  library.ReadBlobAsString(blob.Handle, text);
  library.CloseBlob(blob.Handle);
}
