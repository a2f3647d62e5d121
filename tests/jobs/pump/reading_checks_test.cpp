/*
 * Feeds LoadReadingChecks a table T whose one constraint, CK_T, takes its condition from each
 * case, and compares what comes back. A condition expected to read other rows must yield one
 * definition with its name, table and exact source text; AddCheckText then turns that into SQL,
 * which must recreate an equal constraint. Any other condition must yield an empty list.
 */
#include "reading_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "isql.h"
#include "job_compare.h"
#include "testdb.h"

namespace {

// Which checks judge a row by other rows.
struct TCheckCase {
  const char* Name;
  const char* Check;  // the condition of T's check
  bool Reads;
};

// LiteralMentioningSelect is expected to count as reading although it touches no other row: the
// word select inside the quotes is enough.
const TCheckCase kCheckCases[] = {
    {"OwnColumnsOnly", "CHECK (X > 0 AND Y IS NOT NULL)", false},
    {"LiteralMentioningSelect", "CHECK (Y <> 'select')", true},
    {"AnotherTable", "CHECK (EXISTS (SELECT 1 FROM OTHER O WHERE O.ID = X))", true},
    {"ItsOwnTable", "CHECK (X NOT IN (SELECT T2.Y FROM T T2 WHERE T2.Y IS NOT NULL))", true},
    {"AView", "CHECK (X <= (SELECT MAX(ID) FROM V_OTHER))", true},
};

void PrintTo(const TCheckCase& c, std::ostream* out) { *out << c.Name; }

class ReadingChecks : public ::testing::TestWithParam<TCheckCase> {};

TEST_P(ReadingChecks, AreTheChecksWhoseConditionReadsOtherRows) {
  const TCheckCase& c = GetParam();
  TTempDir dir;
  const std::string path = dir.File("checks.fdb");
  CreateTestDatabase(path)->Disconnect();
  // OTHER and V_OTHER come first because the conditions added at the end refer to them.
  RunIsql(path, std::string("CREATE TABLE OTHER (ID INTEGER);"
                            "CREATE VIEW V_OTHER AS SELECT ID FROM OTHER;"
                            "CREATE TABLE T (X INTEGER, Y VARCHAR(10));"
                            "ALTER TABLE T ADD CONSTRAINT CK_T ") +
                    c.Check + "; COMMIT;");
  const auto database = MakeDatabase(path);
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  const std::vector<TCheckDefinition> checks = LoadReadingChecks(transaction);
  transaction.Commit();
  if (!c.Reads) {
    EXPECT_TRUE(checks.empty());
    return;
  }
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Name, "CK_T");
  EXPECT_EQ(checks[0].Table, "T");
  EXPECT_EQ(checks[0].Source, c.Check);
  // Made again from what was read, it is the same check.
  TMetaDatabase schema;
  const std::string add = AddCheckText(checks[0], schema);
  EXPECT_EQ(add, std::string("ALTER TABLE T ADD CONSTRAINT CK_T ") + c.Check + ";");
  // Each step is committed before the next, so the add finds the name CK_T free again and the
  // reload sees the stored constraint.
  transaction.ExecuteImmediate("ALTER TABLE T DROP CONSTRAINT CK_T");
  transaction.Commit();
  transaction.ExecuteImmediate(add);
  transaction.Commit();
  EXPECT_EQ(LoadReadingChecks(transaction), checks);
  transaction.Commit();
}

INSTANTIATE_TEST_SUITE_P(PumpChecks, ReadingChecks, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
