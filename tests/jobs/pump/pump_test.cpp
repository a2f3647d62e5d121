#include "pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "clone.h"
#include "dest_tuning.h"
#include "faults.h"
#include "isql.h"
#include "job_compare.h"
#include "set_aside_record.h"
#include "testdb.h"

namespace {

class PumpJob : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeEveryKindDatabase(source_);
    MakeEmptyCopy(source_, dest_);
  }
  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string dest_ = dir_.File("dest.fdb");
};

TEST_F(PumpJob, FillsAnEmptyCopyLikeItsSource) {
  // The destination differs from the source beforehand: rows of its own in a
  // chain of foreign keys (written while its triggers ran), a generator
  // ahead, and a trigger active that the source has inactive.
  RunIsql(dest_,
          "INSERT INTO REGION VALUES (7, 'Old');"
          "INSERT INTO CITY VALUES (70, 7, 'Old town');"
          "INSERT INTO STREET (ID, CITY_ID, NAME) VALUES (700, 70, 'Old street');"
          "SET GENERATOR G_ZERO TO 99;"
          "COMMIT;"
          "ALTER TRIGGER NODE_BI ACTIVE;"
          "COMMIT;");
  ASSERT_FALSE(TableContents(dest_).at("AUDIT_LOG").empty());

  const TPumpRun run = Pump(source_, dest_);
  EXPECT_EQ(run.Errors, 0) << ::testing::PrintToString(run.Log);
  EXPECT_EQ(run.Log.back(), "done :)");
  // No trigger fired while rows were deleted or copied: AUDIT_LOG and the
  // street lengths hold exactly the source's rows.
  EXPECT_EQ(TableContents(source_), TableContents(dest_));
  EXPECT_EQ(GeneratorValues(source_), GeneratorValues(dest_));
  EXPECT_EQ(GeneratorValues(dest_).at("G_ZERO"), 0);
  EXPECT_EQ(ObjectStates(source_), ObjectStates(dest_));

  EXPECT_EQ(CountLines(run.Log, "Synchronizing Generator: G_BIG"), 1);
  EXPECT_EQ(CountLines(run.Log, "Inactivating Trigger: STREET.STREET_AI"), 1);
  EXPECT_EQ(CountLines(run.Log, "Inactivating Trigger: NODE.NODE_BI"), 1);
  EXPECT_EQ(CountLines(run.Log, "Activating Trigger: STREET.STREET_AI"), 1);
  EXPECT_EQ(CountLines(run.Log, "NOT activating Trigger: NODE.NODE_BI"), 1);
  for (const std::string& line : run.Log) EXPECT_EQ(line.find("V_REGION_BI"), std::string::npos);
  // Referencing tables are emptied first and filled last.
  EXPECT_LT(FindLine(run.Log, "Emptying Table: STREET"), FindLine(run.Log, "Emptying Table: CITY"));
  EXPECT_LT(FindLine(run.Log, "Emptying Table: CITY"), FindLine(run.Log, "Emptying Table: REGION"));
  EXPECT_LT(FindLine(run.Log, "Filling Table: REGION"), FindLine(run.Log, "Filling Table: CITY"));
  EXPECT_LT(FindLine(run.Log, "Filling Table: CITY"), FindLine(run.Log, "Filling Table: STREET"));
  EXPECT_LT(FindLine(run.Log, "Emptying Table: REGION"),
            FindLine(run.Log, "Filling Table: REGION"));
}

TEST_F(PumpJob, KeepRowsAddsRowsAndCollidingRowsFailOneByOne) {
  ASSERT_EQ(Pump(source_, dest_).Errors, 0);
  const auto before = TableContents(dest_);

  const TPumpRun run = Pump(source_, dest_, [](TJobContext& c) { c.EmptyTablesOption = false; });
  // Every table but AUDIT_LOG has a primary key, so each of its rows collides.
  int keyed = 0;
  for (const auto& [table, rows] : before)
    if (table != "AUDIT_LOG") keyed += static_cast<int>(rows.size());
  EXPECT_EQ(run.Errors, keyed);
  EXPECT_EQ(CountLines(run.Log, "--- rolling back record and continue ---"), keyed);
  EXPECT_EQ(CountLines(run.Log, "--- There is " + std::to_string(keyed) + " errors ! ---"), 1);
  for (const std::string& line : run.Log) EXPECT_FALSE(line.starts_with("Emptying Table:"));

  const auto after = TableContents(dest_);
  for (const auto& [table, rows] : before) {
    if (table == "AUDIT_LOG") {
      EXPECT_EQ(after.at(table).size(), 2 * rows.size());
    } else {
      EXPECT_EQ(after.at(table), rows) << table;
    }
  }
  EXPECT_EQ(ObjectStates(source_), ObjectStates(dest_));
}

TEST(PumpIntoItself, IsRefusedBeforeAnythingChanges) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, "CREATE TABLE T (I INTEGER); INSERT INTO T VALUES (1); COMMIT;");
  TLines log;
  TJobContext context;
  UseDatabases(context, source, source, log);
  EXPECT_THROW(RunPumpJob(context), Exception);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(QueryRows(source, "SELECT I FROM T").size(), 1u);
}

// Two tables that reference each other: the pump drops both keys before
// it empties and fills the tables.
const char* const kCycleScript = R"(
CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, B_ID INTEGER);
CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, A_ID INTEGER REFERENCES A (ID));
ALTER TABLE A ADD FOREIGN KEY (B_ID) REFERENCES B (ID);
SET TERM ^ ;
CREATE TRIGGER A_BI FOR A ACTIVE BEFORE INSERT AS BEGIN NEW.B_ID = NULL; END^
CREATE TRIGGER B_BI FOR B INACTIVE BEFORE INSERT AS BEGIN NEW.A_ID = NULL; END^
CREATE TRIGGER B_BU FOR B ACTIVE BEFORE UPDATE POSITION 5 AS BEGIN NEW.A_ID = NULL; END^
SET TERM ; ^
COMMIT;
)";

// How a pump is made to end by an exception after it switched the triggers
// off and dropped the keys on a cycle.
struct TFailureCase {
  const char* Name;
  const char* Script;        // the source's schema; none: the every-kind database
  const char* CancelAtLine;  // the job is cancelled when it logs this; none: not cancelled
};

const TFailureCase kFailureCases[] = {
    {"CancelledInAForeignKeyCycle", kCycleScript, "Filling Table: B"},
    {"Cancelled", nullptr, "Emptying Table: STREET"},
};

void PrintTo(const TFailureCase& failure, std::ostream* out) { *out << failure.Name; }

class PumpFailure : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(PumpFailure, SwitchesTheTriggersBackOnAndRecreatesTheKeys) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  if (GetParam().Script) {
    CreateTestDatabase(source)->Disconnect();
    RunIsql(source, GetParam().Script);
  } else {
    MakeEveryKindDatabase(source);
  }
  MakeEmptyCopy(source, dest);
  const TLines states = ObjectStates(source);
  ASSERT_EQ(states, ObjectStates(dest));
  const TLines keys = ForeignKeyDefinitions(dest);

  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  if (const char* cancelAt = GetParam().CancelAtLine)
    context.AppendLogLine = [&log, &context, cancelAt](const std::string& line) {
      log.push_back(line);
      if (line == cancelAt) context.CancelRequested = true;
    };
  EXPECT_ANY_THROW(RunPumpJob(context));
  EXPECT_FALSE(context.DstDatabase.Connected());
  EXPECT_FALSE(context.SrcDatabase.Connected());
  EXPECT_EQ(FindLine(log, "done :)"), -1);
  EXPECT_EQ(ObjectStates(dest), states) << ::testing::PrintToString(log);
  EXPECT_EQ(ForeignKeyDefinitions(dest), keys);
  int dropped = 0, recreated = 0;
  for (const std::string& line : log) {
    dropped += line.starts_with("Dropping Foreign Key: ");
    recreated += line.starts_with("Recreating Foreign Key: ");
  }
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(recreated, dropped) << ::testing::PrintToString(log);
  bool reported = false;
  for (const std::string& line : log)
    reported |= line.starts_with("Reactivating Trigger after the failure: ");
  EXPECT_TRUE(reported) << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(PumpJob, PumpFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// What only the destination has: triggers of its own, on and off, and
// descriptions of the keys and indices the pump drops and makes again.
struct TOwnCase {
  const char* Name;
  bool RebuildKeys;
  const char* CancelAtLine;  // none: the job ends normally
};

const TOwnCase kOwnCases[] = {
    {"NormalEnd", false, nullptr},
    {"RebuiltKeys", true, nullptr},
    {"CancelledDuringTheLoad", false, "Filling Table: CITY"},
    {"RebuiltKeysCancelledDuringTheLoad", true, "Filling Table: CITY"},
};

void PrintTo(const TOwnCase& c, std::ostream* out) { *out << c.Name; }

class PumpDestinationOwn : public ::testing::TestWithParam<TOwnCase> {};

constexpr const char* kDescriptions =
    "SELECT TRIM(RDB$INDEX_NAME) || '=' || CAST(RDB$DESCRIPTION AS VARCHAR(200)) "
    "FROM RDB$INDICES WHERE RDB$DESCRIPTION IS NOT NULL ORDER BY 1";
constexpr const char* kOwnTriggers =
    "SELECT TRIM(RDB$TRIGGER_NAME) || ' inactive ' || RDB$TRIGGER_INACTIVE FROM RDB$TRIGGERS "
    "WHERE RDB$TRIGGER_NAME STARTING WITH 'DEST_' ORDER BY 1";

TEST_P(PumpDestinationOwn, TriggersAreOffForTheLoadAndEverythingIsBackAsItWas) {
  const TOwnCase& c = GetParam();
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  MakeEveryKindDatabase(source);
  MakeEmptyCopy(source, dest);
  const std::string nodeKeyIndex =
      QueryRows(dest,
                "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$RELATION_CONSTRAINTS "
                "WHERE RDB$RELATION_NAME = 'NODE' AND RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'")
          .at(0);
  RunIsql(dest,
          "SET TERM ^;"
          "CREATE TRIGGER DEST_ONLY_BI FOR REGION ACTIVE BEFORE INSERT AS "
          "BEGIN NEW.NAME = 'changed ' || NEW.ID; END^"
          "CREATE TRIGGER DEST_ONLY_AI FOR CITY ACTIVE AFTER INSERT AS "
          "BEGIN INSERT INTO AUDIT_LOG (ID, WHAT) VALUES (NEW.ID, 'dest city'); END^"
          "CREATE TRIGGER DEST_OFF_BI FOR REGION INACTIVE BEFORE INSERT AS "
          "BEGIN NEW.NAME = 'off'; END^"
          "SET TERM ;^"
          "COMMENT ON INDEX FK_STREET_CITY IS 'the street''s city';"
          "COMMENT ON INDEX IX_CITY_PK IS 'cities, newest first';"
          "COMMENT ON INDEX " +
              nodeKeyIndex +
              " IS 'parent node';"
              "COMMENT ON INDEX IX_STREET_NAME IS 'by name';"
              "COMMIT;");
  const TLines descriptions = QueryRows(dest, kDescriptions);
  ASSERT_EQ(descriptions.size(), 4u);
  const TLines ownTriggers = QueryRows(dest, kOwnTriggers);
  ASSERT_EQ(ownTriggers, (TLines{"DEST_OFF_BI inactive 1", "DEST_ONLY_AI inactive 0",
                                 "DEST_ONLY_BI inactive 0"}));
  const TLines states = ObjectStates(dest);

  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  context.RebuildKeys = c.RebuildKeys;
  context.AppendLogLine = [&](const std::string& line) {
    log.push_back(line);
    if (c.CancelAtLine && line == c.CancelAtLine) context.CancelRequested = true;
  };
  if (c.CancelAtLine) {
    EXPECT_THROW(RunPumpJob(context), EJobCancelled);
  } else {
    EXPECT_TRUE(RunPumpJob(context));
    EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
    // No trigger of the destination fired on a copied row.
    EXPECT_EQ(TableContents(dest), TableContents(source));
  }
  EXPECT_EQ(CountLines(log, "Inactivating Trigger: REGION.DEST_ONLY_BI (only DEST has it)"), 1);
  EXPECT_EQ(CountLines(log, "Inactivating Trigger: CITY.DEST_ONLY_AI (only DEST has it)"), 1);
  EXPECT_EQ(CountLines(log, "Activating Trigger: REGION.DEST_ONLY_BI"), 1);
  for (const std::string& line : log) EXPECT_EQ(line.find("DEST_OFF_BI"), std::string::npos);
  EXPECT_EQ(QueryRows(dest, kOwnTriggers), ownTriggers);
  EXPECT_EQ(QueryRows(dest, kDescriptions), descriptions) << ::testing::PrintToString(log);
  EXPECT_EQ(ObjectStates(dest), states) << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(PumpJob, PumpDestinationOwn, ::testing::ValuesIn(kOwnCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A source that was itself the destination of a pump that died holds that
// job's record: it is no table of the source's to copy, and what it says
// concerns the source alone.
TEST(PumpSourceRecord, IsNotCopiedAndChangesNothingInTheDestination) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  MakeEveryKindDatabase(source);
  {
    TJobContext context;
    TLines log;
    UseDatabases(context, source, source, log);
    context.DstDatabase.Connect();
    TSetAsideRecord record(context);
    record.Begin();
    ASSERT_TRUE(SetAside(context, "ALTER TRIGGER STREET_AI INACTIVE;",
                         TPutBack{"Activating Trigger: STREET.STREET_AI", "failed",
                                  "ALTER TRIGGER STREET_AI ACTIVE;"}));
    // The job dies: nothing more reaches the database.
    context.DstDatabase.Disconnect();
  }
  MakeEmptyCopy(source, dest);
  // The clone leaves the record's table out too: the pump's own record is
  // that table, dropped at its end.
  const TLines states = ObjectStates(dest);
  for (const std::string& line : states)
    EXPECT_EQ(line.find(" on TARVIK$PUT_BACK "), std::string::npos) << line;

  const TPumpRun run = Pump(source, dest);
  EXPECT_EQ(run.Errors, 0) << ::testing::PrintToString(run.Log);
  EXPECT_EQ(
      CountLines(run.Log,
                 "Not copied: TARVIK$PUT_BACK, a job's record of what it set aside in SOURCE"),
      1);
  for (const std::string& line : run.Log) {
    EXPECT_FALSE(line.starts_with("What a previous job left")) << line;
    EXPECT_FALSE(line.starts_with("Filling Table: TARVIK$PUT_BACK")) << line;
  }
  auto expected = TableContents(source);
  ASSERT_EQ(expected.erase(kSetAsideTable), 1u);
  EXPECT_EQ(TableContents(dest), expected);
  EXPECT_EQ(ObjectStates(dest), states);
}

// Forced writes of a database as a new attachment sees them.
bool ForcedWritesOf(const std::string& path) {
  auto database = MakeDatabase(path);
  database->Connect();
  return ForcedWrites(*database);
}

// How a pump ends, and what the destination is like before it.
struct TEndCase {
  const char* Name;
  // The destination's setting before the pump.
  bool ForcedWrites;
  // Pumped once already, then again keeping its rows: every keyed row fails.
  bool KeepRows;
  // The job is cancelled when it logs a line that starts so; none: not cancelled.
  const char* CancelAtLine;
  bool RebuildKeys = false;
  const char* DestScript = nullptr;  // run on the destination beforehand
};

// Refuses REGION's row 'East' (one row fails).
const char* const kRefuseEast =
    "ALTER TABLE REGION ADD CONSTRAINT CK_NOT_EAST CHECK (NAME <> 'East');";

const TEndCase kEndCases[] = {
    {"NormalEnd", true, false, nullptr},
    {"NormalEndWithoutForcedWrites", false, false, nullptr},
    {"FailedRows", true, true, nullptr},
    {"CancelledDuringTheLoad", true, false, "Filling Table: STREET"},
    {"CancelledWhileTheIndicesAreBuilt", true, false, "Activating Index: STREET.IX_STREET_NAME"},
    {"CancelledWhileTheForeignKeysAreMade", true, false, "Recreating Foreign Key: "},
    {"RebuiltKeys", true, false, nullptr, true},
    {"RebuiltKeysFailedRow", true, false, nullptr, true, kRefuseEast},
    {"RebuiltKeysCancelledDuringTheLoad", true, false, "Filling Table: STREET", true},
    {"RebuiltKeysCancelledWhileTheKeysAreMade", true, false, "Recreating Primary Key: ", true},
};

void PrintTo(const TEndCase& end, std::ostream* out) { *out << end.Name; }

class PumpEnd : public ::testing::TestWithParam<TEndCase> {};

// However the pump ends, the destination's forced writes, index states,
// trigger states and foreign keys are what they were before it.
TEST_P(PumpEnd, LeavesForcedWritesIndicesAndKeysAsTheyWere) {
  const TEndCase& c = GetParam();
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  MakeEveryKindDatabase(source);
  MakeEmptyCopy(source, dest);
  if (c.KeepRows) {
    ASSERT_EQ(Pump(source, dest).Errors, 0);
  }
  if (c.DestScript) RunIsql(dest, c.DestScript);
  SetForcedWrites(*MakeDatabase(dest), c.ForcedWrites);
  const TLines states = ObjectStates(dest);
  ASSERT_EQ(states, ObjectStates(source));
  const TLines keys = ForeignKeyDefinitions(dest);
  const TLines schema = ComparableSchema(dest);

  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  context.EmptyTablesOption = !c.KeepRows;
  context.RebuildKeys = c.RebuildKeys;
  // What the load ran with, seen from another attachment.
  std::optional<bool> writesDuringLoad;
  TLines plainIndexDuringLoad, uniqueIndexDuringLoad, sourceCacheDuringLoad;
  context.AppendLogLine = [&](const std::string& line) {
    log.push_back(line);
    if (line == "Filling Table: STREET") {
      writesDuringLoad = ForcedWritesOf(dest);
      const std::string inactive =
          "SELECT TRIM(IIF(RDB$INDEX_INACTIVE = 1, 'inactive', 'active')) FROM RDB$INDICES "
          "WHERE RDB$INDEX_NAME = ";
      plainIndexDuringLoad = QueryRows(dest, inactive + "'IX_STREET_NAME'");
      uniqueIndexDuringLoad = QueryRows(dest, inactive + "'IX_STREET_CITY_NAME'");
      sourceCacheDuringLoad =
          QueryRows(source, "SELECT CAST(MON$PAGE_BUFFERS AS VARCHAR(12)) FROM MON$DATABASE");
    }
    if (c.CancelAtLine && line.starts_with(c.CancelAtLine)) context.CancelRequested = true;
  };
  if (c.CancelAtLine) {
    EXPECT_THROW(RunPumpJob(context), EJobCancelled);
  } else {
    EXPECT_TRUE(RunPumpJob(context));
    EXPECT_EQ(CountLines(log, "done :)"), 1);
  }
  EXPECT_EQ(context.ErrorCount > 0, c.KeepRows || c.DestScript) << ::testing::PrintToString(log);

  EXPECT_EQ(ForcedWritesOf(dest), c.ForcedWrites);
  EXPECT_EQ(ObjectStates(dest), states) << ::testing::PrintToString(log);
  EXPECT_EQ(ForeignKeyDefinitions(dest), keys);
  EXPECT_EQ(ComparableSchema(dest), schema);

  EXPECT_EQ(writesDuringLoad, std::optional<bool>(false));
  // The source is read once: a small page cache.
  EXPECT_EQ(sourceCacheDuringLoad, TLines{std::to_string(kSourcePageCache)});
  EXPECT_EQ(plainIndexDuringLoad, TLines{"inactive"});
  // A unique index stays active, so a row that breaks it fails on its own.
  EXPECT_EQ(uniqueIndexDuringLoad, TLines{"active"});
  // The plain active indices of the tables filled, each made active again;
  // IX_STREET_LEN was inactive and stays so.
  for (const char* index : {"STREET.IX_STREET_NAME", "NODE.IX_NODE_UPPER"}) {
    EXPECT_EQ(CountLines(log, std::string("Inactivating Index: ") + index), 1) << index;
    EXPECT_EQ(CountLines(log, std::string("Activating Index: ") + index), 1) << index;
  }
  int inactivated = 0, activated = 0;
  for (const std::string& line : log) {
    inactivated += line.starts_with("Inactivating Index: ");
    activated += line.starts_with("Activating Index: ");
  }
  EXPECT_EQ(activated, inactivated);
  EXPECT_EQ(CountLines(log, "Inactivating Index: STREET.IX_STREET_LEN"), 0);
  EXPECT_EQ(CountLines(log, "Switching Forced Writes off for the load"), c.ForcedWrites ? 1 : 0);
  EXPECT_EQ(CountLines(log, "Forced Writes back on"), c.ForcedWrites ? 1 : 0);
  // The keys, when asked, dropped for the load and every one made again.
  const std::pair<const char*, const char*> kinds[] = {
      {"Dropping Primary Key: ", "Recreating Primary Key: "},
      {"Dropping Unique Key: ", "Recreating Unique Key: "},
      {"Dropping Foreign Key: ", "Recreating Foreign Key: "},
  };
  for (const auto& [drop, recreate] : kinds) {
    int dropped = 0, recreated = 0;
    for (const std::string& line : log) {
      dropped += line.starts_with(drop);
      recreated += line.starts_with(recreate);
    }
    EXPECT_EQ(recreated, dropped) << drop;
    if (c.RebuildKeys) {
      EXPECT_GT(dropped, 1) << drop;
    }
  }
}

TEST(PumpRebuildingKeys, IsRefusedWithKeptRowsBeforeAnythingChanges) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  MakeEveryKindDatabase(source);
  MakeEmptyCopy(source, dest);
  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  context.EmptyTablesOption = false;
  context.RebuildKeys = true;
  EXPECT_EQ(MessageOf([&] { RunPumpJob(context); }),
            "Rebuilding the keys needs the destination's tables emptied: not with kept rows.");
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(TableContents(dest).at("REGION").empty());
}

INSTANTIATE_TEST_SUITE_P(PumpJob, PumpEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A parent table and a table that references it, with a row whose parent
// is the second one and a row without any.
const char* const kParentAndChild = R"(
CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10));
CREATE TABLE Q (ID INTEGER NOT NULL PRIMARY KEY, P_ID INTEGER);
INSERT INTO P VALUES (1, 'one');
INSERT INTO P VALUES (2, 'two');
INSERT INTO Q VALUES (10, 1);
INSERT INTO Q VALUES (20, 2);
INSERT INTO Q VALUES (30, NULL);
COMMIT;
)";
const char* const kChildKey =
    "ALTER TABLE Q ADD CONSTRAINT FK_Q_P FOREIGN KEY (P_ID) "
    "REFERENCES P (ID) ON DELETE CASCADE; COMMIT;";

// When the pump can leave a foreign key out of the load, and when a row
// without its parent must still be refused on its own.
struct TDeferCase {
  const char* Name;
  bool SourceHasTheKey;
  const char* DestScript;    // run on the destination beforehand
  const char* SourceScript;  // run on the source beforehand
  const char* ParentRows;    // a condition on P's rows; none: all
  bool Deferred;             // the key is left out for the whole load
  int RefusedChildRows;      // rows of Q refused for want of a parent
  int Errors;
};

const TDeferCase kDeferCases[] = {
    {"EveryParentIsIn", true, nullptr, nullptr, nullptr, true, 0, 0},
    {"AParentRowIsRefused", true, "ALTER TABLE P ADD CONSTRAINT CK_P CHECK (ID <> 2); COMMIT;",
     nullptr, nullptr, false, 1, 2},
    {"ParentRowsAreSelected", true, nullptr, nullptr, "ID = 1", false, 1, 1},
    {"TheSourceHasNoSuchKey", false, kChildKey, "INSERT INTO Q VALUES (40, 9); COMMIT;", nullptr,
     false, 1, 1},
};

void PrintTo(const TDeferCase& c, std::ostream* out) { *out << c.Name; }

class PumpForeignKeys : public ::testing::TestWithParam<TDeferCase> {};

TEST_P(PumpForeignKeys, AreLeftOutOfTheLoadOnlyWhenEveryParentIsIn) {
  const TDeferCase& c = GetParam();
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, kParentAndChild);
  if (c.SourceHasTheKey) RunIsql(source, kChildKey);
  MakeEmptyCopy(source, dest);
  if (c.SourceScript) RunIsql(source, c.SourceScript);
  if (c.DestScript) RunIsql(dest, c.DestScript);
  const TLines keys = ForeignKeyDefinitions(dest);
  ASSERT_FALSE(keys.empty());

  const TPumpRun run = Pump(source, dest, [&](TJobContext& context) {
    if (c.ParentRows) context.TableSelection.Conditions.push_back({"P", c.ParentRows});
  });
  EXPECT_EQ(run.Errors, c.Errors) << ::testing::PrintToString(run.Log);
  EXPECT_EQ(ForeignKeyDefinitions(dest), keys);

  const int dropped = FindLine(run.Log, "Dropping Foreign Key: Q.FK_Q_P (for the load)");
  const int recreated = FindLine(run.Log, "Recreating Foreign Key: Q.FK_Q_P");
  const int fillingQ = FindLine(run.Log, "Filling Table: Q");
  if (!c.SourceHasTheKey) {
    EXPECT_EQ(dropped, -1);
    EXPECT_EQ(recreated, -1);
  } else {
    EXPECT_GT(dropped, FindLine(run.Log, "Emptying Table: P"));
    EXPECT_LT(dropped, FindLine(run.Log, "Filling Table: P"));
    // Made again after Q's rows, or before them when a parent may be missing.
    EXPECT_EQ(recreated > fillingQ, c.Deferred) << ::testing::PrintToString(run.Log);
    EXPECT_NE(recreated, -1);
  }
  int refused = 0;
  for (const std::string& line : run.Log)
    refused += line.starts_with("violation of FOREIGN KEY constraint \"FK_Q_P\" on table \"Q\"");
  EXPECT_EQ(refused, c.RefusedChildRows);
  // Every row of Q whose parent is in P, and only those.
  const std::string count = "SELECT CAST(COUNT(*) AS VARCHAR(9)) FROM Q";
  EXPECT_EQ(QueryRows(dest, count + " WHERE P_ID IS NOT NULL AND P_ID NOT IN (SELECT ID FROM P)"),
            TLines{"0"});
  const TLines all = QueryRows(source, count);
  EXPECT_EQ(QueryRows(dest, count),
            TLines{std::to_string(std::stoi(all.at(0)) - c.RefusedChildRows)});
}

INSTANTIATE_TEST_SUITE_P(PumpJob, PumpForeignKeys, ::testing::ValuesIn(kDeferCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

// A failure of the destination itself (an I/O error such as a full disk, a
// lost connection) is no failure of a row: the job stops at the first, with
// one failure in the log, instead of one per remaining row.
TEST_F(PumpJob, DeadDestinationStopsTheJobAtTheFirstFailure) {
  using TExecute = decltype(TDrelLibrary::isc_dsql_execute);
  const struct {
    const char* Name;
    TExecute Failing;
  } cases[] = {
      {"I/O error", &FailWith<isc_io_error>},
      {"lost connection", &FailWith<isc_lost_db_connection>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJobContext context;
    TLines log;
    UseDatabases(context, source_, dest_, log);
    context.EmptyTablesOption = false;
    TDrelLibrary& library = context.DstDatabase.ClientLibrary();
    // The rows go in through prepared statements: from the first table on,
    // every one of them fails.
    std::optional<TSwapEntry<TExecute>> fault;
    context.AppendLogLine = [&](const std::string& line) {
      log.push_back(line);
      if (line.starts_with("Filling Table:") && !fault)
        fault.emplace(library, library.isc_dsql_execute, c.Failing);
    };
    EXPECT_THROW(RunPumpJob(context), EDrelError);
    fault.reset();
    EXPECT_EQ(CountLines(log, "--- failed ---"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(CountLines(log, "done :)"), 0);
    // What the load switched off is back all the same.
    EXPECT_TRUE(ForcedWritesOf(dest_));
    EXPECT_EQ(ObjectStates(dest_), ObjectStates(source_)) << ::testing::PrintToString(log);
  }
}
