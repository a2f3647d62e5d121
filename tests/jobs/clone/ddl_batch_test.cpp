#include "ddl_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drel.h"
#include "job_compare.h"
#include "testdb.h"

namespace {

struct TBatchCase {
  const char* Name;
  std::vector<std::string> Setup;  // run and committed first
  std::vector<std::string> Statements;
  std::vector<std::string> Made;  // the user relations after the flush, by name
  int Failures;
  // The text of the one statement that fails, when one does.
  std::string Failed;
};

const TBatchCase kBatchCases[] = {
    {"AllGoThrough",
     {},
     {"CREATE TABLE A (X INTEGER)", "CREATE TABLE B (X INTEGER)", "CREATE TABLE C (X INTEGER)"},
     {"A", "B", "C"},
     0,
     {}},
    {"ARefusedStatementFailsAlone",
     {},
     {"CREATE TABLE A (X INTEGER)", "CREATE TABLE B (X NO_SUCH_DOMAIN)",
      "CREATE TABLE C (X INTEGER)"},
     {"A", "C"},
     1,
     "CREATE TABLE B (X NO_SUCH_DOMAIN)"},
    // What needs an object of the same batch is made too (the server takes
    // it in the same transaction, or once the batch is committed).
    {"OneNeedingAnotherOfTheBatchIsMadeAfterIt",
     {},
     {"CREATE TABLE A (X INTEGER)", "CREATE VIEW V AS SELECT X FROM A",
      "CREATE TABLE C (X INTEGER)"},
     {"A", "C", "V"},
     0,
     {}},
    // A key is built, and found broken by the rows, only at the commit.
    {"AKeyTheRowsBreakFailsAlone",
     {"CREATE TABLE D (X INTEGER)", "INSERT INTO D VALUES (1)", "INSERT INTO D VALUES (1)"},
     {"CREATE TABLE A (X INTEGER)", "ALTER TABLE D ADD CONSTRAINT UQ UNIQUE (X)",
      "CREATE TABLE C (X INTEGER)"},
     {"A", "C", "D"},
     1,
     "ALTER TABLE D ADD CONSTRAINT UQ UNIQUE (X)"},
};

class DdlBatch : public ::testing::TestWithParam<TBatchCase> {
 protected:
  void SetUp() override {
    UseDatabases(context, dir.File("src.fdb"), dir.File("dst.fdb"), log);
    context.DstDatabase.CreateDatabase(4096);
  }

  // The user relations of the destination, sorted by name.
  std::vector<std::string> Relations() {
    std::vector<std::string> names;
    for (const std::string& row :
         QueryRows(dir.File("dst.fdb"),
                   "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                   "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"))
      names.push_back(row);
    return names;
  }

  TTempDir dir;
  TJobContext context;
  TLines log;
};

}  // namespace

TEST_P(DdlBatch, EachObjectIsMadeOrFailsAlone) {
  const TBatchCase& test = GetParam();
  for (const std::string& statement : test.Setup) context.RunDdl(statement);
  ASSERT_EQ(context.ErrorCount, 0);
  {
    TDdlBatch batch(context);
    for (size_t i = 0; i < test.Statements.size(); ++i) {
      const std::string line = "Create: " + std::to_string(i);
      context.LogStep("%s", line);
      batch.Run(static_cast<int>(i), context.DstTransaction, "", test.Statements[i], line, true);
    }
    batch.Flush();
  }
  context.DstDatabase.Disconnect();
  EXPECT_EQ(Relations(), test.Made);
  EXPECT_EQ(context.ErrorCount, test.Failures);
  EXPECT_EQ(context.Record.ObjectsCreated,
            static_cast<int>(test.Statements.size()) - test.Failures);
  if (test.Failed.empty()) return;
  // The failure follows its own step's line again, and is recorded with it.
  const auto failed = std::find(log.begin(), log.end(), test.Failed);
  ASSERT_NE(failed, log.end());
  const std::string object =
      std::to_string(std::find(test.Statements.begin(), test.Statements.end(), test.Failed) -
                     test.Statements.begin());
  EXPECT_EQ(*(failed - 2), "Create: " + object);
  ASSERT_EQ(context.Record.Failures.size(), 1u);
  EXPECT_EQ(context.Record.Failures[0].Step, "Create");
  EXPECT_EQ(context.Record.Failures[0].Object, object);
}

INSTANTIATE_TEST_SUITE_P(Statements, DdlBatch, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The server checks that no other attachment uses a procedure being changed
// only when the change is committed: the whole batch goes back, and each of
// its statements runs again alone, so that only the change fails.
TEST_F(DdlBatch, ACommitTheServerRefusesIsRedoneStatementByStatement) {
  context.RunDdl("CREATE PROCEDURE P RETURNS (R INTEGER) AS BEGIN R = 1; SUSPEND; END");
  ASSERT_EQ(context.ErrorCount, 0);
  TDrelDataBase other;
  UseTestUser(other, dir.File("dst.fdb"));
  other.Connect();
  TDrelTransaction otherTransaction;
  otherTransaction.SetDataBase(&other);
  TDrelQuery use(&otherTransaction);
  use.SetSQLText("SELECT R FROM P");
  use.Open();

  const std::vector<std::string> statements = {
      "CREATE TABLE A (X INTEGER)",
      "ALTER PROCEDURE P RETURNS (R INTEGER) AS BEGIN R = 2; SUSPEND; END",
      "CREATE TABLE C (X INTEGER)"};
  {
    TDdlBatch batch(context);
    for (size_t i = 0; i < statements.size(); ++i)
      batch.Run(static_cast<int>(i), context.DstTransaction, "", statements[i],
                "Create: " + std::to_string(i), true);
    batch.Flush();
  }
  use.Close(etmCommit);
  other.Disconnect();
  context.DstDatabase.Disconnect();
  EXPECT_EQ(Relations(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(context.ErrorCount, 1);
  EXPECT_EQ(context.Record.ObjectsCreated, 2);
  EXPECT_NE(std::find(log.begin(), log.end(), statements[1]), log.end());
}
