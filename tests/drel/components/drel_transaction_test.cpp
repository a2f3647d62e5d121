/*
 * Checks TDrelTransaction against database files made in a temporary directory: start, the ways to
 * end, events, attached statements and a transaction over two databases. A fixture registers the
 * transaction with a database holding table T, and the tests write rows through it, usually
 * letting the first command start it. CommittedRows then counts what other transactions see, which
 * tells a commit from a rollback. Setup SQL goes through RunCommitted, in transactions of its own.
 * TFakeStatement shares AllocatedStatementCount with the transaction, so open statements can be
 * simulated without preparing any.
 */
#include "drel_transaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testdb.h"

namespace {

// Runs `sql` in a transaction of its own and commits it.
void RunCommitted(TDrelDataBase& database, const std::string& sql) {
  // Uses the client library with a local handle, so the transaction under test, its events and its
  // statement count stay untouched.
  auto& library = database.ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database.Handle, "");
  try {
    library.ExecuteImmediateSql(database.Handle, transaction, sql, 3);
  } catch (...) {
    // The handle lives only in this function, so the transaction must be ended here before the
    // exception leaves.
    library.RollbackTransaction(transaction);
    throw;
  }
  library.CommitTransaction(transaction);
}

// The rows of T that other transactions can see.
int64_t CommittedRows(TDrelDataBase& database) {
  return QueryInteger(database, "SELECT COUNT(*) FROM T");
}

// A database file with an empty table T (ID INTEGER).
std::unique_ptr<TDrelDataBase> MakeDatabaseWithTable(const std::string& path) {
  auto database = CreateTestDatabase(path);
  // The table is committed on its own, so transactions started later can use it.
  RunCommitted(*database, "CREATE TABLE T (ID INTEGER)");
  return database;
}

// Stands in for a statement: holds a "server handle" while open and keeps
// the transaction's AllocatedStatementCount like a statement does.
class TFakeStatement : public TDrelStatementLink {
 public:
  explicit TFakeStatement(TDrelTransaction& transaction) : transaction_(&transaction) {
    transaction_->AttachStatement(this);
  }
  ~TFakeStatement() override {
    // The pointer is null once TransactionReleasing has run, and then the transaction may already
    // be destroyed.
    if (transaction_) transaction_->DetachStatement(this);
  }
  // Call it only on a closed statement that is still attached: a second Open would count twice,
  // while CloseFromState takes off just one.
  void Open() {
    open = true;
    ++transaction_->AllocatedStatementCount;
  }
  void CloseFromState(TEndTransMode mode, bool) override {
    // The mode is recorded before the open check, so closeModes also shows calls on a closed
    // statement, while the count drops once per Open.
    closeModes.push_back(mode);
    if (!open) return;
    open = false;
    --transaction_->AllocatedStatementCount;
  }
  void TransactionReleasing(TDrelTransaction& transaction) override {
    EXPECT_EQ(&transaction, transaction_);
    // Closing comes first because it lowers the count through transaction_, which is cleared two
    // steps later. Clearing it keeps the destructor from detaching again.
    CloseFromState(etmStayIn, true);
    transaction_->DetachStatement(this);
    transaction_ = nullptr;
    if (releaseOrder) releaseOrder->push_back(this);
  }

  bool open = false;
  std::vector<TEndTransMode> closeModes;
  // Optional list, not owned, that several fakes can share to show the order in which they were
  // released.
  std::vector<TFakeStatement*>* releaseOrder = nullptr;

 private:
  TDrelTransaction* transaction_;
};

}  // namespace

TEST(TransactionComponent, StartsWithItsDocumentedDefaults) {
  TDrelTransaction transaction;
  EXPECT_EQ(transaction.Options(), kDefaultTransParams);
  EXPECT_EQ(transaction.BuildTpb(), "");
  EXPECT_EQ(transaction.Handle, 0u);
  EXPECT_EQ(transaction.AllocatedStatementCount, 0);
  EXPECT_EQ(transaction.DataBase(), nullptr);
  EXPECT_TRUE(transaction.Databases().empty());
  EXPECT_FALSE(transaction.AutoRetain());
  EXPECT_TRUE(transaction.AutoStart);
  EXPECT_TRUE(transaction.AutoStop);
  EXPECT_EQ(transaction.DefaultAction, etmCommit);
}

TEST(TransactionComponent, StartWithoutDatabaseRaises) {
  TDrelTransaction transaction;
  try {
    transaction.Start();
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // sees only what Start raised.
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "La base de données n'est pas définie.");
  }
  // With nothing started, Commit reports false instead of raising, even without a database.
  EXPECT_FALSE(transaction.Commit());
}

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database = MakeDatabaseWithTable(dir.File("t.fdb"));
    transaction = std::make_unique<TDrelTransaction>();
    transaction->SetDataBase(database.get());
  }
  // Relies on AutoStart: the first call starts the transaction, later ones join it, and the row
  // stays uncommitted until a test ends it.
  void Insert(int id) {
    transaction->ExecuteImmediate("INSERT INTO T VALUES (" + std::to_string(id) + ")");
  }

  // Members are destroyed in reverse order: the transaction ends while its database still exists,
  // and the database goes before its directory.
  TTempDir dir;
  std::unique_ptr<TDrelDataBase> database;
  std::unique_ptr<TDrelTransaction> transaction;
};

TEST_F(TransactionTest, RegistersWithItsDatabaseAndCopiesTheDialect) {
  EXPECT_EQ(transaction->DataBase(), database.get());
  EXPECT_EQ(transaction->Databases(), std::vector<TDrelDataBase*>{database.get()});
  ASSERT_EQ(database->Transactions().size(), 1u);
  EXPECT_EQ(database->Transactions()[0], transaction.get());
  EXPECT_EQ(transaction->Dialect, 3);
  // Changing the dialect on the database also updates transactions that are already registered.
  database->SetSQLDialect(1);
  EXPECT_EQ(transaction->Dialect, 1);
  // In dialect 1 double quotes delimit a string, so the dialect reaches the server.
  Insert(1);
  // In dialect 3 the quoted 5 would be an identifier and the statement would fail, so its success
  // proves that dialect 1 was used.
  transaction->ExecuteImmediate("INSERT INTO T VALUES (CAST(\"5\" AS INTEGER))");
  EXPECT_TRUE(transaction->Commit());
  transaction.reset();
  EXPECT_TRUE(database->Transactions().empty());
}

TEST_F(TransactionTest, StartConnectsTheDatabasesAndCallsTheEventOnce) {
  database->Disconnect();
  int starts = 0;
  transaction->OnStartTransaction = [&](TDrelTransaction& sender) {
    EXPECT_EQ(&sender, transaction.get());
    ++starts;
  };
  transaction->Start();
  EXPECT_TRUE(database->Connected());
  EXPECT_NE(transaction->Handle, 0u);
  const isc_tr_handle handle = transaction->Handle;
  // A second Start on an active transaction changes nothing: same handle, no second event.
  transaction->Start();
  EXPECT_EQ(transaction->Handle, handle);
  EXPECT_EQ(starts, 1);
}

struct EndCase {
  TEndTransMode mode;
  // Expected result of Finish: true only if the transaction is really over and its handle is zero.
  bool ended;
  int64_t committedRows;
};

TEST_F(TransactionTest, EachModeEndsOrKeepsTheTransaction) {
  const EndCase cases[] = {
      {etmCommit, true, 1},
      {etmRollback, true, 0},
      {etmCommitRetaining, false, 1},
      {etmRollbackRetaining, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    RunCommitted(*database, "DELETE FROM T");
    Insert(1);
    const isc_tr_handle handle = transaction->Handle;
    // Retaining modes return false although their work is done: etmCommitRetaining gives false, an
    // unchanged handle and 1 committed row.
    EXPECT_EQ(transaction->Finish(c.mode, nullptr, false), c.ended);
    EXPECT_EQ(transaction->Handle, c.ended ? 0u : handle);
    EXPECT_EQ(CommittedRows(*database), c.committedRows);
    // After a retaining mode the transaction is still active. Ending it here makes the next
    // round's Insert start a new one.
    transaction->Rollback();
  }
}

TEST_F(TransactionTest, EndWithoutActiveTransactionReturnsFalseAndCallsNoEvent) {
  int events = 0;
  transaction->OnEndTransaction = [&](TDrelTransaction&, TEndTransMode&) { ++events; };
  EXPECT_FALSE(transaction->Commit());
  EXPECT_FALSE(transaction->RollbackRetaining());
  EXPECT_EQ(events, 0);
}

TEST_F(TransactionTest, StayInLeavesTheTransactionWithoutAnEvent) {
  int events = 0;
  transaction->OnEndTransaction = [&](TDrelTransaction&, TEndTransMode&) { ++events; };
  Insert(1);
  EXPECT_FALSE(transaction->Finish(etmStayIn, nullptr, false));
  EXPECT_NE(transaction->Handle, 0u);
  EXPECT_EQ(events, 0);
}

TEST_F(TransactionTest, DefaultModeFollowsDefaultAction) {
  std::vector<TEndTransMode> seen;
  transaction->OnEndTransaction = [&](TDrelTransaction&, TEndTransMode& mode) {
    seen.push_back(mode);
  };
  Insert(1);
  // etmDefault is replaced by DefaultAction before the event, so the handler sees etmStayIn here,
  // whereas etmStayIn passed directly to Finish calls no event.
  transaction->DefaultAction = etmStayIn;
  EXPECT_FALSE(transaction->Finish(etmDefault, nullptr, false));
  EXPECT_NE(transaction->Handle, 0u);
  transaction->DefaultAction = etmRollback;
  EXPECT_TRUE(transaction->Finish(etmDefault, nullptr, false));
  EXPECT_EQ(CommittedRows(*database), 0);
  EXPECT_EQ(seen, (std::vector<TEndTransMode>{etmStayIn, etmRollback}));
}

TEST_F(TransactionTest, EndEventCanTurnACommitIntoARollback) {
  // The mode is passed by reference, and the value the handler leaves in it is carried out. Commit
  // still returns true because the transaction ended, although no row was kept.
  transaction->OnEndTransaction = [](TDrelTransaction&, TEndTransMode& mode) {
    if (mode == etmCommit) mode = etmRollback;
  };
  Insert(1);
  EXPECT_TRUE(transaction->Commit());
  EXPECT_EQ(transaction->Handle, 0u);
  EXPECT_EQ(CommittedRows(*database), 0);
}

TEST_F(TransactionTest, FailingEndEventRollsBackAndRaises) {
  transaction->OnEndTransaction = [](TDrelTransaction&, TEndTransMode&) {
    // An exception from the handler must not leave the transaction open: it is rolled back first,
    // then the same exception reaches the caller of Commit.
    throw Exception("end refused");
  };
  Insert(1);
  try {
    transaction->Commit();
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "end refused");
  }
  EXPECT_EQ(transaction->Handle, 0u);
  EXPECT_EQ(CommittedRows(*database), 0);
}

TEST_F(TransactionTest, RefusedCommitRollsBackAndRaisesTheServerError) {
  // Committed before the trigger is created, because the trigger body refers to this exception.
  RunCommitted(*database, "CREATE EXCEPTION E_REFUSED 'commit refused'");
  RunCommitted(*database,
               "CREATE TRIGGER REFUSE_NEGATIVE ON TRANSACTION COMMIT AS BEGIN "
               "IF (EXISTS (SELECT * FROM T WHERE ID < 0)) THEN EXCEPTION E_REFUSED; END");
  for (const TEndTransMode mode : {etmCommit, etmCommitRetaining}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Insert(1);
    // The negative ID makes the trigger refuse the commit. Row 1 alone would pass, so a count of 0
    // shows that the whole transaction was undone.
    Insert(-1);
    const isc_tr_handle handle = transaction->Handle;
    try {
      transaction->Finish(mode, nullptr, false);
      FAIL();
    } catch (const EDrelError& error) {
      EXPECT_NE(error.Message().find("commit refused"), std::string::npos) << error.Message();
    }
    // A plain commit ends in a plain rollback, a retaining one keeps the context.
    EXPECT_EQ(transaction->Handle, mode == etmCommit ? 0u : handle);
    EXPECT_EQ(CommittedRows(*database), 0);
    // Ends the context that the retaining round kept; after etmCommit nothing is left to end.
    transaction->Rollback();
  }
}

TEST_F(TransactionTest, AutomaticStartNeedsAutoStart) {
  transaction->AutoStart = false;
  try {
    Insert(1);
    FAIL();
  } catch (const EDrelException& error) {
    EXPECT_EQ(error.Message(), "La transaction doit être démarrée explicitement.");
  }
  // The refusal comes before anything is started on the server. An explicit Start still works with
  // AutoStart off, and Insert then uses that transaction.
  EXPECT_EQ(transaction->Handle, 0u);
  transaction->Start();
  Insert(1);
  EXPECT_TRUE(transaction->Commit());
  EXPECT_EQ(CommittedRows(*database), 1);
}

TEST_F(TransactionTest, FailedImmediateCommandLeavesTheTransactionActive) {
  Insert(1);
  // Only the failing command is undone; the row inserted before it can still be committed, hence
  // the count of 1.
  EXPECT_THROW(transaction->ExecuteImmediate("INSERT INTO NOWHERE VALUES (1)"), EDrelError);
  EXPECT_NE(transaction->Handle, 0u);
  EXPECT_TRUE(transaction->Commit());
  EXPECT_EQ(CommittedRows(*database), 1);
}

TEST_F(TransactionTest, RefusedStartLeavesNoTransactionAndNoEvent) {
  int starts = 0;
  transaction->OnStartTransaction = [&](TDrelTransaction&) { ++starts; };
  transaction->SetOptions({tpConsistency, tpWrite, tpLockWrite});
  // The reservation names a table that does not exist, so the server refuses the start itself. The
  // event belongs to a successful start and is not called.
  transaction->SetLockWrite("NOWHERE");
  EXPECT_THROW(transaction->Start(), EDrelError);
  EXPECT_EQ(transaction->Handle, 0u);
  EXPECT_EQ(starts, 0);
}

TEST_F(TransactionTest, ReservedTableRefusesOtherWriters) {
  transaction->SetOptions({tpConsistency, tpWrite, tpLockWrite});
  transaction->SetLockWrite("T");
  // The reservation alone, before the table is touched, keeps a writer that
  // wants the table for itself out.
  transaction->Start();
  TDrelTransaction other;
  // Without tpNowait the insert would wait for a lock held by this same thread, and the test would
  // hang.
  other.SetOptions({tpConsistency, tpNowait, tpWrite});
  other.SetDataBase(database.get());
  EXPECT_THROW(other.ExecuteImmediate("INSERT INTO T VALUES (2)"), EDrelError);
  // The failed command left this transaction active. Ending it lets the second attempt run in a
  // new one, after the reservation is gone.
  other.Rollback();
  EXPECT_TRUE(transaction->Commit());
  other.ExecuteImmediate("INSERT INTO T VALUES (2)");
  EXPECT_TRUE(other.Commit());
  EXPECT_EQ(CommittedRows(*database), 1);
}

TEST_F(TransactionTest, AssigningTheSameDatabaseEndsWithDefaultAction) {
  Insert(1);
  // Assigning a database ends the active transaction even if it is the same one, and must not
  // register the transaction twice. DefaultAction is still etmCommit, so the row is kept.
  transaction->SetDataBase(database.get());
  EXPECT_EQ(transaction->Handle, 0u);
  EXPECT_EQ(transaction->DataBase(), database.get());
  EXPECT_EQ(database->Transactions().size(), 1u);
  EXPECT_EQ(CommittedRows(*database), 1);
}

TEST_F(TransactionTest, DisconnectingTheDatabaseCommitsTheTransaction) {
  Insert(1);
  // The open transaction is committed before the connection closes, otherwise the row would be
  // lost.
  database->Disconnect();
  EXPECT_EQ(transaction->Handle, 0u);
  EXPECT_EQ(CommittedRows(*database), 1);
}

TEST_F(TransactionTest, DestroyedDatabaseIsForgotten) {
  Insert(1);
  // The database goes first here, against the usual order. The transaction must end and drop its
  // pointer, or its own destructor would reach a destroyed object.
  database.reset();
  EXPECT_EQ(transaction->DataBase(), nullptr);
  EXPECT_TRUE(transaction->Databases().empty());
  EXPECT_EQ(transaction->Handle, 0u);
  auto reopened = MakeDatabase(dir.File("t.fdb"));
  EXPECT_EQ(CommittedRows(*reopened), 1);
}

TEST_F(TransactionTest, DestructorEndsWithDefaultAction) {
  Insert(1);
  // Differs from the default etmCommit, so a count of 0 shows that the destructor follows
  // DefaultAction.
  transaction->DefaultAction = etmRollback;
  transaction.reset();
  EXPECT_EQ(CommittedRows(*database), 0);
  EXPECT_TRUE(database->Transactions().empty());
}

struct RetainCase {
  bool autoRetain;
  TEndTransMode mode;
  bool ended;
  bool statementClosed;
  int64_t committedRows;
};

// With a statement open, AutoRetain turns a plain end into a retaining one: commit gives false,
// the statement stays open and 1 row is committed. Without AutoRetain the statement is closed and
// the transaction ends.
TEST_F(TransactionTest, OpenStatementsDecideBetweenClosingAndRetaining) {
  const RetainCase cases[] = {
      {true, etmCommit, false, false, 1},
      {true, etmRollback, false, false, 0},
      {false, etmCommit, true, true, 1},
      {false, etmRollback, true, true, 0},
      {false, etmCommitRetaining, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.autoRetain << " " << static_cast<int>(c.mode));
    RunCommitted(*database, "DELETE FROM T");
    transaction->SetAutoRetain(c.autoRetain);
    TFakeStatement statement(*transaction);
    statement.Open();
    Insert(1);
    EXPECT_EQ(transaction->Finish(c.mode, nullptr, false), c.ended);
    EXPECT_EQ(transaction->Handle == 0, c.ended);
    EXPECT_EQ(!statement.open, c.statementClosed);
    if (c.statementClosed) {
      // The statement is closed exactly once and receives etmStayIn, not the mode that ends the
      // transaction.
      EXPECT_EQ(statement.closeModes, std::vector<TEndTransMode>{etmStayIn});
    }
    EXPECT_EQ(CommittedRows(*database), c.committedRows);
    // In the retaining rounds the statement is still open, and closing it lowers the count before
    // the final Rollback. In the others it only records another mode.
    statement.CloseFromState(etmStayIn, false);
    transaction->Rollback();
  }
}

TEST_F(TransactionTest, PlainEndClosesEveryStatementButTheCaller) {
  TFakeStatement caller(*transaction), other(*transaction);
  caller.Open();
  other.Open();
  Insert(1);
  // The statement passed as caller is skipped, so it has to close itself afterwards, as the last
  // step does.
  EXPECT_TRUE(transaction->Finish(etmCommit, &caller, true));
  EXPECT_TRUE(caller.open);
  EXPECT_FALSE(other.open);
  caller.CloseFromState(etmStayIn, false);
}

TEST_F(TransactionTest, CloseStatementsAndFinishIsNeverRetaining) {
  transaction->SetAutoRetain(true);
  TFakeStatement first(*transaction), second(*transaction);
  first.Open();
  second.Open();
  Insert(1);
  // With AutoRetain set and statements open, Finish would retain; this call closes both statements
  // and really ends the transaction.
  EXPECT_TRUE(transaction->CloseStatementsAndFinish(etmCommit, false));
  EXPECT_FALSE(first.open);
  EXPECT_FALSE(second.open);
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
  EXPECT_EQ(CommittedRows(*database), 1);
}

TEST_F(TransactionTest, DestructorReleasesStatementsLastFirst) {
  std::vector<TFakeStatement*> order;
  TFakeStatement first(*transaction), second(*transaction);
  first.releaseOrder = second.releaseOrder = &order;
  second.Open();
  Insert(1);
  // Both statements outlive the transaction, so each must be released here. The one attached last
  // goes first, and the one never opened is released too.
  transaction.reset();
  EXPECT_EQ(order, (std::vector<TFakeStatement*>{&second, &first}));
  EXPECT_FALSE(second.open);
  EXPECT_EQ(CommittedRows(*database), 1);
}

class TwoDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = MakeDatabaseWithTable(dir.File("first.fdb"));
    second = MakeDatabaseWithTable(dir.File("second.fdb"));
    // Both databases start out disconnected, so starting the transaction has to connect them.
    first->Disconnect();
    second->Disconnect();
    transaction.SetDataBase(first.get());
    transaction.AddDatabase(second.get());
  }
  // Rolls back what a test left active, before the destructor could commit it through
  // DefaultAction.
  void TearDown() override { transaction.Rollback(); }
  // Writes one row in each database inside the shared transaction.
  void InsertInBoth() {
    // Must come first: it starts the transaction if needed, which connects both databases and so
    // makes the two handles used below valid.
    transaction.ExecuteImmediate("INSERT INTO T VALUES (1)");
    second->ClientLibrary().ExecuteImmediateSql(second->Handle, transaction.Handle,
                                                "INSERT INTO T VALUES (1)", 3);
  }

  TTempDir dir;
  std::unique_ptr<TDrelDataBase> first, second;
  TDrelTransaction transaction;
};

TEST_F(TwoDatabaseTest, RowsInBothDatabasesCommitTogether) {
  transaction.Start();
  EXPECT_TRUE(first->Connected());
  EXPECT_TRUE(second->Connected());
  InsertInBoth();
  EXPECT_TRUE(transaction.Commit());
  EXPECT_EQ(CommittedRows(*first), 1);
  EXPECT_EQ(CommittedRows(*second), 1);
}

TEST_F(TwoDatabaseTest, RollbackUndoesBothDatabases) {
  InsertInBoth();
  EXPECT_TRUE(transaction.Finish(etmRollback, nullptr, false));
  EXPECT_EQ(CommittedRows(*first), 0);
  EXPECT_EQ(CommittedRows(*second), 0);
}

TEST_F(TwoDatabaseTest, EveryDatabaseGetsTheSameBlock) {
  transaction.SetOptions({tpConcurrency, tpWait, tpRead});
  transaction.Start();
  // The write is refused in the second database, so the read-only option reached it as well, not
  // just the first one.
  EXPECT_THROW(second->ClientLibrary().ExecuteImmediateSql(second->Handle, transaction.Handle,
                                                           "INSERT INTO T VALUES (1)", 3),
               EDrelError);
}

TEST_F(TwoDatabaseTest, RemovingADatabaseEndsTheTransactionAndUnregisters) {
  InsertInBoth();
  // Removing one database ends the whole shared transaction, here with a commit, since the block
  // given at start covered both databases. The first one stays registered for later use.
  transaction.RemoveDatabase(second.get());
  EXPECT_EQ(transaction.Handle, 0u);
  EXPECT_TRUE(second->Transactions().empty());
  EXPECT_EQ(transaction.Databases(), std::vector<TDrelDataBase*>{first.get()});
  EXPECT_EQ(CommittedRows(*second), 1);
}
