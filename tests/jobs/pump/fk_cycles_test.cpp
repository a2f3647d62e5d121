#include "fk_cycles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "clone.h"
#include "fill_order.h"
#include "isql.h"
#include "job_compare.h"
#include "pump.h"
#include "set_aside_record.h"
#include "testdb.h"

namespace {

// ---------------------------------------------------------------------------
// Which keys stand on a cycle

struct TGraphCase {
  const char* Name;
  std::vector<std::pair<const char*, const char*>> Keys;  // table, referenced table
  std::vector<int> Cyclic;                                // positions in Keys
};

const TGraphCase kGraphCases[] = {
    {"Chain", {{"C", "B"}, {"B", "A"}}, {}},
    {"SelfReference", {{"N", "N"}, {"M", "N"}}, {0}},
    {"TwoTablesAndATail", {{"A", "B"}, {"B", "A"}, {"C", "A"}}, {0, 1}},
    {"ThreeTablesAndATail", {{"A", "B"}, {"D", "C"}, {"B", "C"}, {"C", "A"}}, {0, 2, 3}},
    {"TwoCyclesJoinedOneWay",
     {{"A", "B"}, {"B", "A"}, {"C", "D"}, {"D", "C"}, {"C", "A"}},
     {0, 1, 2, 3}},
    {"TwoKeysBetweenTheSameTables", {{"A", "B"}, {"A", "B"}}, {}},
};

void PrintTo(const TGraphCase& graph, std::ostream* out) { *out << graph.Name; }

class CyclicForeignKeysTest : public ::testing::TestWithParam<TGraphCase> {};

TEST_P(CyclicForeignKeysTest, AreTheKeysWithinOneTableOrOneCycle) {
  std::vector<TForeignKeyDefinition> keys;
  for (const auto& [table, referenced] : GetParam().Keys) {
    TForeignKeyDefinition& key = keys.emplace_back();
    key.Name = "K" + std::to_string(keys.size());
    key.Table = table;
    key.RefTable = referenced;
  }
  std::vector<TForeignKeyDefinition> expected;
  for (const int position : GetParam().Cyclic) expected.push_back(keys[position]);
  EXPECT_EQ(CyclicForeignKeys(keys), expected);
}

INSTANTIATE_TEST_SUITE_P(FkCycles, CyclicForeignKeysTest, ::testing::ValuesIn(kGraphCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Pumps through keys on a cycle

int CountStarting(const TLines& log, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const auto& l) { return l.starts_with(prefix); }));
}

// Keys dropped because of a cycle or a reference to their own table (the
// pump may drop others for the load).
int CountCycleDrops(const TLines& log, const std::string& prefix = "Dropping Foreign Key: ") {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const auto& l) {
    return l.starts_with(prefix) &&
           (l.ends_with(" (in a cycle)") || l.ends_with(" (references its own table)"));
  }));
}

const std::string kCycleLine =
    "Cycle detected, I can't do anything for bad databases designers :-)";

// Rows that reference each other across the cycle, so that no order of
// tables, of rows within a table, or of deletions works while the keys hold.
const char* const kTwoTables = R"(
CREATE TABLE DEPARTMENT (DEPT_NO INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), MNGR_NO INTEGER);
CREATE TABLE EMPLOYEE (EMP_NO INTEGER NOT NULL PRIMARY KEY,
  DEPT_NO INTEGER NOT NULL REFERENCES DEPARTMENT (DEPT_NO) ON UPDATE CASCADE, NAME VARCHAR(20));
ALTER TABLE DEPARTMENT ADD CONSTRAINT FK_DEPT_MANAGER FOREIGN KEY (MNGR_NO)
  REFERENCES EMPLOYEE (EMP_NO) ON DELETE SET NULL USING DESC INDEX IX_DEPT_MANAGER;
COMMIT;
INSERT INTO DEPARTMENT VALUES (1, 'Head office', NULL);
INSERT INTO DEPARTMENT VALUES (2, 'Sales', NULL);
INSERT INTO EMPLOYEE VALUES (10, 1, 'Ann');
INSERT INTO EMPLOYEE VALUES (20, 2, 'Bob');
UPDATE DEPARTMENT SET MNGR_NO = 20 WHERE DEPT_NO = 1;
UPDATE DEPARTMENT SET MNGR_NO = 10 WHERE DEPT_NO = 2;
COMMIT;
)";
const char* const kTwoTablesOwnRows = R"(
INSERT INTO DEPARTMENT VALUES (3, 'Old', NULL);
INSERT INTO EMPLOYEE VALUES (30, 3, 'Old');
UPDATE DEPARTMENT SET MNGR_NO = 30 WHERE DEPT_NO = 3;
COMMIT;
)";

// A parent chain whose children come first in key order; the root's row is
// stored first, so it is deleted first too.
const char* const kSelfReference = R"(
CREATE TABLE NODE (ID INTEGER NOT NULL PRIMARY KEY, PARENT_ID INTEGER, LABEL VARCHAR(10),
  CONSTRAINT FK_NODE_PARENT FOREIGN KEY (PARENT_ID) REFERENCES NODE (ID));
COMMIT;
INSERT INTO NODE VALUES (4, NULL, 'root');
INSERT INTO NODE VALUES (3, 4, 'three');
INSERT INTO NODE VALUES (2, 3, 'two');
INSERT INTO NODE VALUES (1, 2, 'one');
COMMIT;
)";
const char* const kSelfReferenceOwnRows = R"(
INSERT INTO NODE VALUES (10, NULL, 'old root');
INSERT INTO NODE VALUES (9, 10, 'old');
COMMIT;
)";

// A cycle of three, and D referencing it from outside: D's key is no part of
// the cycle and stays.
const char* const kThreeTables = R"(
CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, C_ID INTEGER);
CREATE TABLE D (ID INTEGER NOT NULL PRIMARY KEY, A_ID INTEGER);
CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, A_ID INTEGER REFERENCES A (ID) ON DELETE CASCADE);
CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, B_ID INTEGER REFERENCES B (ID));
ALTER TABLE A ADD CONSTRAINT FK_A_C FOREIGN KEY (C_ID) REFERENCES C (ID) ON UPDATE SET NULL;
ALTER TABLE D ADD CONSTRAINT FK_D_A FOREIGN KEY (A_ID) REFERENCES A (ID);
COMMIT;
INSERT INTO A VALUES (1, NULL);
INSERT INTO B VALUES (1, 1);
INSERT INTO C VALUES (1, 1);
UPDATE A SET C_ID = 1;
INSERT INTO D VALUES (1, 1);
COMMIT;
)";
const char* const kThreeTablesOwnRows = R"(
INSERT INTO A VALUES (7, NULL);
INSERT INTO B VALUES (7, 7);
INSERT INTO C VALUES (7, 7);
UPDATE A SET C_ID = 7 WHERE ID = 7;
COMMIT;
)";

struct TCycleCase {
  const char* Name;
  const char* Script;
  const char* OwnRows;    // rows the destination holds beforehand
  int Dropped;            // keys set aside
  const char* DropLine;   // one of them, as logged
  bool CycleLogged;       // the source's tables can't be sorted
  const char* FillOrder;  // two tables, the one filled first first
};

const TCycleCase kCycleCases[] = {
    {"TwoTables", kTwoTables, kTwoTablesOwnRows, 2,
     "Dropping Foreign Key: DEPARTMENT.FK_DEPT_MANAGER (in a cycle)", true, nullptr},
    {"SelfReference", kSelfReference, kSelfReferenceOwnRows, 1,
     "Dropping Foreign Key: NODE.FK_NODE_PARENT (references its own table)", false, nullptr},
    {"ThreeTables", kThreeTables, kThreeTablesOwnRows, 3,
     "Dropping Foreign Key: A.FK_A_C (in a cycle)", true, "A D"},
};

void PrintTo(const TCycleCase& cycle, std::ostream* out) { *out << cycle.Name; }

class PumpThroughCycles : public ::testing::TestWithParam<TCycleCase> {
 protected:
  void SetUp() override {
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, GetParam().Script);
    MakeEmptyCopy(source_, dest_);
    keys_ = ForeignKeyDefinitions(dest_);
    ASSERT_FALSE(keys_.empty());
  }

  // The pump left the destination like the source, with its keys as they
  // were, and said which keys it set aside and made again.
  void ExpectCopied(const TPumpRun& run) {
    const TCycleCase& c = GetParam();
    EXPECT_EQ(run.Errors, 0) << ::testing::PrintToString(run.Log);
    ASSERT_FALSE(run.Log.empty());
    EXPECT_EQ(run.Log.back(), "done :)");
    EXPECT_EQ(TableContents(dest_), TableContents(source_));
    EXPECT_EQ(ForeignKeyDefinitions(dest_), keys_);
    EXPECT_EQ(CountLines(run.Log, kCycleLine), c.CycleLogged ? 1 : 0);
    EXPECT_EQ(CountCycleDrops(run.Log), c.Dropped);
    EXPECT_EQ(CountStarting(run.Log, "Recreating Foreign Key: "),
              CountStarting(run.Log, "Dropping Foreign Key: "));
    EXPECT_EQ(CountLines(run.Log, c.DropLine), 1) << ::testing::PrintToString(run.Log);
    std::string recreated = c.DropLine;
    recreated.replace(0, std::string("Dropping").size(), "Recreating");
    recreated.erase(recreated.rfind(" ("));
    EXPECT_LT(FindLine(run.Log, c.DropLine), FindLine(run.Log, "Filling Table: " + TableOf(c)));
    EXPECT_GT(FindLine(run.Log, recreated), FindLine(run.Log, "Filling Table: " + TableOf(c)));
    if (c.FillOrder) {
      const std::string order = c.FillOrder;
      EXPECT_LT(FindLine(run.Log, "Filling Table: " + order.substr(0, order.find(' '))),
                FindLine(run.Log, "Filling Table: " + order.substr(order.find(' ') + 1)));
    }
  }

  // The table of the logged key.
  static std::string TableOf(const TCycleCase& c) {
    const std::string line = c.DropLine;
    const size_t start = line.find(": ") + 2;
    return line.substr(start, line.find('.') - start);
  }

  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string dest_ = dir_.File("dest.fdb");
  TLines keys_;
};

TEST_P(PumpThroughCycles, FillsAnEmptyDestinationThenOneWithRowsAndKeepsTheKeys) {
  const TLines schema = ComparableSchema(dest_);
  {
    SCOPED_TRACE("empty destination");
    ExpectCopied(Pump(source_, dest_));
  }
  // The copied rows, and rows of its own that hold each other too.
  RunIsql(dest_, GetParam().OwnRows);
  ASSERT_NE(TableContents(dest_), TableContents(source_));
  {
    SCOPED_TRACE("destination with rows");
    ExpectCopied(Pump(source_, dest_));
  }
  EXPECT_EQ(ComparableSchema(dest_), schema);
}

INSTANTIATE_TEST_SUITE_P(FkCycles, PumpThroughCycles, ::testing::ValuesIn(kCycleCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The destination has a key the source lacks, which the source's rows
// break: it can't be made again, which is one failure naming it; every other
// key set aside is made all the same, and the rows stay. The destination's
// record of the key stays, so that it is made once the rows allow it.
TEST(PumpThroughCyclesFailure, AKeyTheRowsBreakIsAFailureAndTheOthersComeBack) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  const std::string tables = R"(
CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, Q_ID INTEGER);
CREATE TABLE Q (ID INTEGER NOT NULL PRIMARY KEY, P_ID INTEGER);
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, PARENT_ID INTEGER);
ALTER TABLE P ADD CONSTRAINT FK_P_Q FOREIGN KEY (Q_ID) REFERENCES Q (ID);
ALTER TABLE Q ADD CONSTRAINT FK_Q_P FOREIGN KEY (P_ID) REFERENCES P (ID);
COMMIT;
)";
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, tables +
                      "INSERT INTO P VALUES (1, NULL); INSERT INTO Q VALUES (1, 1);"
                      "UPDATE P SET Q_ID = 1; INSERT INTO T VALUES (1, 99); COMMIT;");
  CreateTestDatabase(dest)->Disconnect();
  RunIsql(dest, tables +
                    "ALTER TABLE T ADD CONSTRAINT FK_BROKEN FOREIGN KEY (PARENT_ID) "
                    "REFERENCES T (ID);"
                    "COMMIT;");
  TLines kept;
  for (const std::string& key : ForeignKeyDefinitions(dest))
    if (!key.starts_with("key FK_BROKEN ")) kept.push_back(key);
  ASSERT_EQ(kept.size(), 2u);

  const TPumpRun run = Pump(source, dest);
  EXPECT_EQ(run.Errors, 1) << ::testing::PrintToString(run.Log);
  EXPECT_EQ(CountLines(run.Log, "Dropping Foreign Key: T.FK_BROKEN (references its own table)"), 1);
  const int failed = FindLine(run.Log, "--- failed ---");
  ASSERT_GE(failed, 0);
  EXPECT_EQ(run.Log.at(failed - 1), "Recreating Foreign Key: T.FK_BROKEN");
  int naming = 0;
  for (const std::string& line : run.Log)
    if (line.starts_with("Foreign Key T.FK_BROKEN could not be recreated: ")) ++naming;
  EXPECT_EQ(naming, 1);
  EXPECT_EQ(CountLines(run.Log, "--- There is 1 errors ! ---"), 1);
  EXPECT_EQ(CountLines(run.Log, "done :)"), 1);
  auto contents = TableContents(dest);
  ASSERT_EQ(contents.erase(kSetAsideTable), 1u);
  EXPECT_EQ(contents, TableContents(source));
  EXPECT_EQ(ForeignKeyDefinitions(dest), kept);
  {
    const auto database = MakeDatabase(dest);
    const TLines left = SetAsideInDatabase(*database);
    ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
    EXPECT_TRUE(left[0].starts_with("Set aside by user ")) << left[0];
    EXPECT_EQ(left[1], "Recreating Foreign Key: T.FK_BROKEN");
  }

  // Once the rows allow it, the next job makes the key first.
  RunIsql(dest, "UPDATE T SET PARENT_ID = NULL; COMMIT;");
  const TPumpRun next = Pump(source, dest, [](TJobContext& c) { c.EmptyTablesOption = false; });
  EXPECT_EQ(next.Log.at(1), "  Recreating Foreign Key: T.FK_BROKEN")
      << ::testing::PrintToString(next.Log);
  // Then dropped and made again for the load, as a key on its own table.
  EXPECT_EQ(CountLines(next.Log, "Recreating Foreign Key: T.FK_BROKEN"), 2);
  EXPECT_FALSE(TableContents(dest).contains(kSetAsideTable));
  EXPECT_EQ(ForeignKeyDefinitions(dest).size(), kept.size() + 1);
}

// Tables in the order the pump fills them, whatever cycles their keys make.
TEST(FillOrder, PutsEachTableAfterWhatItReferencesOutsideItsCycle) {
  TTempDir dir;
  const std::string path = dir.File("order.fdb");
  CreateTestDatabase(path)->Disconnect();
  RunIsql(path, kThreeTables);
  const auto schema = LoadSchema(path);
  EXPECT_THROW(schema->SortedTableCount(), EDrelError);
  std::vector<std::string> names, cycle, loaded;
  for (const TMetaTable* table : FillOrder(*schema)) {
    names.push_back(table->GetSqlName());
    if (names.back() != "D") cycle.push_back(names.back());
  }
  for (int t = 0; t < schema->TableCount(); ++t)
    if (schema->Tables(t)->GetSqlName() != "D") loaded.push_back(schema->Tables(t)->GetSqlName());
  // The tables of the cycle as they were loaded, D after A.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(cycle, loaded);
  EXPECT_LT(std::find(names.begin(), names.end(), "A"), std::find(names.begin(), names.end(), "D"));
}

// Firebird's own sample: DEPARTMENT references itself and EMPLOYEE, which
// references DEPARTMENT back. A check of SALES reads CUSTOMER, and a few
// sales break it now (their customer went on hold after the order): the
// check is set aside for the load like the keys, so that every row
// arrives, and is there again afterwards, as it was.
TEST(PumpThroughCyclesEmployee, FillsTheSampleLikeItsSource) {
  TTempDir dir;
  const std::string source = dir.File("employee.fdb"), dest = dir.File("dest.fdb");
  MakeEmployeeDatabase(source);
  MakeEmptyCopy(source, dest);
  const TLines keys = ForeignKeyDefinitions(dest);
  const std::string checks =
      "SELECT TRIM(C.RDB$CONSTRAINT_NAME) || ' ' || TRIM(C.RDB$RELATION_NAME) || ' ' || "
      "CAST(T.RDB$TRIGGER_SOURCE AS VARCHAR(2000)) FROM RDB$RELATION_CONSTRAINTS C "
      "JOIN RDB$CHECK_CONSTRAINTS K ON K.RDB$CONSTRAINT_NAME = C.RDB$CONSTRAINT_NAME "
      "JOIN RDB$TRIGGERS T ON T.RDB$TRIGGER_NAME = K.RDB$TRIGGER_NAME AND "
      "T.RDB$TRIGGER_TYPE = 1 WHERE C.RDB$CONSTRAINT_TYPE = 'CHECK' ORDER BY 1";
  const TLines checksBefore = QueryRows(dest, checks);

  const TPumpRun run = Pump(source, dest);
  EXPECT_EQ(run.Errors, 0) << ::testing::PrintToString(run.Log);
  EXPECT_EQ(CountLines(run.Log, kCycleLine), 1);
  EXPECT_EQ(CountCycleDrops(run.Log, "Dropping Foreign Key: DEPARTMENT."), 2);
  EXPECT_EQ(CountCycleDrops(run.Log, "Dropping Foreign Key: EMPLOYEE."), 1);
  EXPECT_EQ(CountCycleDrops(run.Log), 3);
  EXPECT_EQ(CountStarting(run.Log, "Recreating Foreign Key: "),
            CountStarting(run.Log, "Dropping Foreign Key: "));
  EXPECT_EQ(CountStarting(run.Log, "Dropping Check: SALES."), 1)
      << ::testing::PrintToString(run.Log);
  EXPECT_EQ(CountStarting(run.Log, "Recreating Check: SALES."), 1);
  EXPECT_EQ(TableContents(dest), TableContents(source));
  EXPECT_EQ(ForeignKeyDefinitions(dest), keys);
  EXPECT_EQ(QueryRows(dest, checks), checksBefore);
}

}  // namespace
