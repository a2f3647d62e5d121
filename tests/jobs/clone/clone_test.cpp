#include "clone.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dest_tuning.h"
#include "isql.h"
#include "job_compare.h"
#include "pump.h"
#include "testdb.h"

namespace {

struct TCloneRun {
  TLines Log;
  int Errors = 0;
  bool Ran = false;
};

TCloneRun Clone(const std::string& source, const std::string& dest,
                const std::function<void(TJobContext&)>& options = {}) {
  TJobContext context;
  TCloneRun run;
  UseDatabases(context, source, dest, run.Log);
  if (options) options(context);
  run.Ran = RunCloneJob(context);
  run.Errors = context.ErrorCount;
  return run;
}

void ExpectCleanRun(const TCloneRun& run) {
  EXPECT_TRUE(run.Ran);
  EXPECT_EQ(run.Errors, 0);
  EXPECT_EQ(CountLines(run.Log, "--- failed ---"), 0) << ::testing::PrintToString(run.Log);
  ASSERT_FALSE(run.Log.empty());
  EXPECT_EQ(run.Log.back(), "done :)");
}

// Source and copy hold the same schema (through isql -x), the same index and
// trigger states and positions, the same rows and the same generator values.
void ExpectSameDatabase(const std::string& source, const std::string& copy) {
  EXPECT_EQ(ComparableSchema(source), ComparableSchema(copy));
  EXPECT_EQ(ObjectStates(source), ObjectStates(copy));
  EXPECT_EQ(TableContents(source), TableContents(copy));
  EXPECT_EQ(GeneratorValues(source), GeneratorValues(copy));
}

bool AnyRowHas(const std::map<std::string, TLines>& tables, const std::string& text) {
  for (const auto& [name, rows] : tables)
    for (const std::string& row : rows)
      if (row.find(text) != std::string::npos) return true;
  return false;
}

TEST(CloneJob, EmployeeSampleComesOutEqual) {
  TTempDir dir;
  const std::string source = dir.File("employee.fdb"), copy = dir.File("copy.fdb");
  MakeEmployeeDatabase(source);
  const TCloneRun run = Clone(source, copy);
  ExpectCleanRun(run);
  ExpectSameDatabase(source, copy);
  // The comparison covers blobs and generators that hold something.
  EXPECT_TRUE(AnyRowHas(TableContents(copy), "blob:"));
  EXPECT_EQ(GeneratorValues(copy).at("EMP_NO_GEN"), 145);
}

class EveryKindSource : public ::testing::Test {
 protected:
  void SetUp() override { MakeEveryKindDatabase(source_); }
  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string copy_ = dir_.File("copy.fdb");
};

// The indices of the keys of the user tables.
const char* const kKeyIndices =
    "SELECT TRIM(RDB$RELATION_NAME) || ' ' || TRIM(RDB$INDEX_NAME) FROM RDB$RELATION_CONSTRAINTS "
    "WHERE RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY') "
    "AND RDB$RELATION_NAME NOT STARTING WITH 'RDB$' ORDER BY 1";

TEST_F(EveryKindSource, ComesOutEqual) {
  ExpectCleanRun(Clone(source_, copy_));
  ExpectSameDatabase(source_, copy_);
  EXPECT_TRUE(AnyRowHas(TableContents(copy_), "array:"));
  EXPECT_EQ(GeneratorValues(copy_).at("G_BIG"), 5000000000);
  // The bodies work: a procedure calling one created after it, and a view's
  // trigger.
  EXPECT_NE(RunIsql(copy_, "EXECUTE PROCEDURE A_CALLER(21);").find("42"), std::string::npos);
  RunIsql(copy_, "INSERT INTO V_REGION VALUES (9, 'West'); COMMIT;");
  EXPECT_EQ(QueryRows(copy_, "SELECT NAME FROM REGION WHERE ID = 9"), TLines{"West"});
  // A computed text column keeps its character set, whatever the connection
  // that runs its DDL (the employee sample, in NONE, shows it too).
  const std::string charset =
      "SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM RDB$RELATION_FIELDS R "
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE "
      "JOIN RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
      "WHERE R.RDB$RELATION_NAME = 'ALL_TYPES' AND R.RDB$FIELD_NAME = 'LABEL'";
  EXPECT_EQ(QueryRows(copy_, charset), QueryRows(source_, charset));
  EXPECT_EQ(QueryRows(copy_, "SELECT LABEL FROM ALL_TYPES WHERE ID = 1"),
            TLines{"none       / win text"});
  // Without ForceInternalNames the server numbers the key indices afresh
  // (which makes the ForceInternalNames case below meaningful).
  EXPECT_NE(QueryRows(copy_, kKeyIndices), QueryRows(source_, kKeyIndices));
}

// The page caches the engine gives the two databases while the rows are
// copied, seen from another attachment in the process; the job asks for them
// only while it runs.
TEST_F(EveryKindSource, CopiesWithSmallPageCaches) {
  const std::string buffers = "SELECT CAST(MON$PAGE_BUFFERS AS VARCHAR(12)) FROM MON$DATABASE";
  TJobContext context;
  TLines log, sourceCache, destinationCache;
  UseDatabases(context, source_, copy_, log);
  context.AppendLogLine = [&](const std::string& line) {
    log.push_back(line);
    if (line.starts_with("Filling Table: ") && sourceCache.empty()) {
      sourceCache = QueryRows(source_, buffers);
      destinationCache = QueryRows(copy_, buffers);
    }
  };
  EXPECT_TRUE(RunCloneJob(context));
  EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  EXPECT_EQ(sourceCache, TLines{std::to_string(kSourcePageCache)});
  EXPECT_EQ(destinationCache, TLines{std::to_string(kClonePageCache)});
  EXPECT_EQ(context.SrcDatabase.GetParamValue("config", "none"), "none");
  EXPECT_EQ(context.DstDatabase.GetParamValue("config", "none"), "none");
}

// Each kind of step writes its own caption with the object's name: one line
// of each, exactly as the log shows it.
TEST_F(EveryKindSource, LogCaptionsEveryKindOfStep) {
  const TCloneRun run = Clone(source_, copy_);
  ExpectCleanRun(run);
  const char* const lines[] = {
      "Create database (page_size 8192)",
      "Create role: R_READER",
      "Create role: \"Mixed Role\"",
      "Create UDF: UDF_ABS",
      "Create Domain: D_MONEY",
      "Create Generator: G_BIG",
      "Create Exception: E_NEGATIVE",
      "Create Empty Procedure: B_CALLEE",
      "Create Table: STREET",
      "Create View: V_STREETS",
      "Create Unique: UQ_CITY",
      "Create Primary: PK_CITY",
      "Create Foreign: FK_STREET_CITY",
      "Create Indice: IX_STREET_LEN",
      "Create Check: LEN_POSITIVE",
      "Create Trigger: STREET_BIU",
      "Create Trigger: V_REGION_BI",
      "Alter Procedure: A_CALLER",
      "Grant To Role: \"Mixed Role\" [ADMIN]",
      "Grant To Table: CITY : ALL PRIVILEGES [GRANT]",
      "Grant To TableField: NODE : REFERENCE(ID) ",
      "Grant To View: V_STREETS : SELECT",
      "Grant To ViewField: V_STREETS : UPDATE(STREET) ",
      "Grant To Procedure: A_CALLER : EXECUTE [GRANT]",
  };
  for (const char* line : lines) EXPECT_EQ(CountLines(run.Log, line), 1) << line;
}

TEST(CloneJob, RefusesADestinationThatIsTheSourceItself) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, "CREATE TABLE T (I INTEGER); INSERT INTO T VALUES (1); COMMIT;");
  TLines log;
  TJobContext context;
  UseDatabases(context, source, dir.File("./source.fdb"), log);
  context.Replace = true;
  EXPECT_THROW(RunCloneJob(context), Exception);
  EXPECT_EQ(QueryRows(source, "SELECT I FROM T").size(), 1u);
}

// Sources stored with a "--" comment at their end keep their objects and the
// rows of their tables.
TEST(CloneJob, SourcesEndingInALineCommentKeepTheirObjects) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  const std::string copy = dir.File("copy.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, R"(
CREATE DOMAIN D_POSITIVE INTEGER CHECK (VALUE > 0) -- domain check
;
CREATE TABLE T (A INTEGER, C COMPUTED BY (A * 2) -- computed
, P D_POSITIVE, CONSTRAINT A_SMALL CHECK (A < 100) -- check
);
CREATE INDEX IX_T_A ON T COMPUTED BY (A + 1) -- index
;
CREATE VIEW V AS SELECT A, C FROM T -- view
;
SET TERM ^ ;
CREATE PROCEDURE P RETURNS (N INTEGER) AS BEGIN SELECT COUNT(*) FROM V INTO N; SUSPEND; END -- proc
^
CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN NEW.P = COALESCE(NEW.P, 1); END -- trigger
^
SET TERM ; ^
COMMIT;
INSERT INTO T (A) VALUES (21);
COMMIT;
)");
  ExpectCleanRun(Clone(source, copy));
  EXPECT_EQ(QueryRows(copy, "SELECT CAST(C AS VARCHAR(10)) FROM V"), TLines{"42"});
  EXPECT_EQ(QueryRows(copy, "SELECT CAST(N AS VARCHAR(10)) FROM P"), TLines{"1"});
  const char* const objects =
      "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IX_T_A' UNION ALL "
      "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'T_BI' UNION ALL "
      "SELECT TRIM(RDB$CONSTRAINT_NAME) FROM RDB$RELATION_CONSTRAINTS "
      "WHERE RDB$CONSTRAINT_NAME = 'A_SMALL'";
  EXPECT_EQ(QueryRows(copy, objects), QueryRows(source, objects));
  EXPECT_EQ(QueryRows(copy, objects).size(), 3u);
}

// Database triggers that refuse the copy's connections, its commits and
// its DDL come last, together, and lock the job out of nothing: the clone
// is clean, and the copy then refuses a new connection as the source's
// triggers say it should.
TEST(CloneJob, DatabaseTriggersThatRefuseTheCopyLockTheJobOutOfNothing) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  const std::string copy = dir.File("locked.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, R"(
CREATE EXCEPTION E_NO 'no entry';
CREATE TABLE T (A INTEGER);
INSERT INTO T VALUES (1);
SET TERM ^ ;
CREATE TRIGGER REFUSE ON CONNECT AS BEGIN
  IF (RDB$GET_CONTEXT('SYSTEM', 'DB_NAME') CONTAINING 'locked') THEN EXCEPTION E_NO; END^
CREATE TRIGGER REFUSE_COMMIT ON TRANSACTION COMMIT AS BEGIN
  IF (RDB$GET_CONTEXT('SYSTEM', 'DB_NAME') CONTAINING 'locked') THEN EXCEPTION E_NO; END^
CREATE TRIGGER REFUSE_DDL BEFORE ANY DDL STATEMENT AS BEGIN
  IF (RDB$GET_CONTEXT('SYSTEM', 'DB_NAME') CONTAINING 'locked') THEN EXCEPTION E_NO; END^
SET TERM ; ^
COMMENT ON TRIGGER REFUSE_DDL IS 'no DDL on the copy';
COMMIT;
)");
  const TCloneRun run = Clone(source, copy);
  ExpectCleanRun(run);
  for (const char* line :
       {"Create Database Trigger: REFUSE", "Create Database Trigger: REFUSE_COMMIT",
        "Create Database Trigger: REFUSE_DDL", "Comment On: REFUSE_DDL"})
    EXPECT_EQ(CountLines(run.Log, line), 1) << line;
  EXPECT_NE(MessageOf([&] { QueryRows(copy, "SELECT A FROM T"); }).find("no entry"),
            std::string::npos);
}

// Leading blanks are part of a name; only the trailing ones are the system
// tables' padding.
TEST(CloneJob, NamesKeepTheirLeadingBlanks) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  const std::string copy = dir.File("copy.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, R"(
CREATE TABLE " T" (" lead" INTEGER NOT NULL, CONSTRAINT " PK" PRIMARY KEY (" lead"));
CREATE INDEX " IX" ON " T" (" lead");
CREATE VIEW " V" AS SELECT " lead" FROM " T";
INSERT INTO " T" VALUES (1);
COMMIT;
)");
  ExpectCleanRun(Clone(source, copy));
  const char* const names =
      "SELECT '[' || TRIM(TRAILING FROM RDB$RELATION_NAME) || '.' || "
      "TRIM(TRAILING FROM RDB$FIELD_NAME) || ']' FROM RDB$RELATION_FIELDS "
      "WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1";
  EXPECT_EQ(QueryRows(copy, names), (TLines{"[ T. lead]", "[ V. lead]"}));
  EXPECT_EQ(QueryRows(copy, "SELECT CAST(\" lead\" AS VARCHAR(5)) FROM \" V\""), TLines{"1"});
  const char* const indices =
      "SELECT '[' || TRIM(TRAILING FROM RDB$INDEX_NAME) || ']' FROM RDB$INDICES "
      "WHERE RDB$SYSTEM_FLAG = 0 AND RDB$INDEX_NAME = ' IX'";
  EXPECT_EQ(QueryRows(copy, indices), TLines{"[ IX]"});
}

// The engine refuses to drop a destination that another connection uses: the
// clone stops and the database, and that connection, go on as they were.
TEST(CloneJob, ReplaceRefusesADestinationInUse) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  const std::string dest = dir.File("dest.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, "CREATE TABLE T (I INTEGER); INSERT INTO T VALUES (1); COMMIT;");
  CreateTestDatabase(dest)->Disconnect();
  RunIsql(dest, "CREATE TABLE KEEP (I INTEGER); INSERT INTO KEEP VALUES (7); COMMIT;");
  auto user = MakeDatabase(dest);
  user->Connect();

  TLines log;
  TJobContext context;
  UseDatabases(context, source, dest, log);
  context.Replace = true;
  const std::string message = MessageOf([&] { RunCloneJob(context); });
  EXPECT_NE(message.find("could not be dropped"), std::string::npos) << message;
  EXPECT_EQ(QueryInteger(*user, "SELECT I FROM KEEP"), 7);
  user->Disconnect();
  EXPECT_EQ(QueryRows(dest, "SELECT CAST(I AS VARCHAR(10)) FROM KEEP"), TLines{"7"});
}

// One option of the clone and what it must change.
struct TOptionCase {
  const char* Name;
  std::function<void(TJobContext&)> Set;
  std::function<void(const std::string& source, const std::string& copy, const TCloneRun&)> Check;
};

// Privileges given to others than the owner.
const char* const kGrants =
    "SELECT TRIM(RDB$USER) || ' ' || TRIM(RDB$RELATION_NAME) || ' ' || RDB$PRIVILEGE "
    "FROM RDB$USER_PRIVILEGES WHERE RDB$GRANTOR IS NOT NULL AND RDB$USER <> RDB$GRANTOR "
    "ORDER BY 1";

const TOptionCase kOptionCases[] = {
    {"MetadataOnly", [](TJobContext& c) { c.MetadataOnly = true; },
     [](const std::string& source, const std::string& copy, const TCloneRun& run) {
       ExpectCleanRun(run);
       EXPECT_EQ(ComparableSchema(source), ComparableSchema(copy));
       EXPECT_EQ(ObjectStates(source), ObjectStates(copy));
       for (const auto& [table, rows] : TableContents(copy)) EXPECT_TRUE(rows.empty()) << table;
       // Every generator stays at its start.
       for (const auto& [name, value] : GeneratorValues(copy))
         EXPECT_EQ(value, name == "G_STEP" ? 100 : 0) << name;
       for (const std::string& line : run.Log) EXPECT_FALSE(line.starts_with("Filling Table:"));
     }},
    {"IgnoreConstraints", [](TJobContext& c) { c.IgnoreConstraints = true; },
     [](const std::string& source, const std::string& copy, const TCloneRun& run) {
       ExpectCleanRun(run);
       EXPECT_EQ(TableContents(source), TableContents(copy));
       EXPECT_TRUE(QueryRows(copy, kKeyIndices).empty());
       EXPECT_TRUE(
           QueryRows(copy, "SELECT 1 FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0")
               .empty());
       EXPECT_TRUE(QueryRows(copy,
                             "SELECT 1 FROM RDB$RELATION_CONSTRAINTS "
                             "WHERE RDB$CONSTRAINT_TYPE = 'CHECK' "
                             "AND RDB$RELATION_NAME NOT STARTING WITH 'RDB$'")
                       .empty());
       // Triggers and grants are still there.
       const std::string triggers =
           "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS "
           "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1";
       EXPECT_EQ(QueryRows(copy, triggers), QueryRows(source, triggers));
       EXPECT_EQ(QueryRows(copy, kGrants), QueryRows(source, kGrants));
       for (const char* prefix : {"Create Unique:", "Create Primary:", "Create Foreign:",
                                  "Create Indice:", "Create Check:"})
         for (const std::string& line : run.Log) EXPECT_FALSE(line.starts_with(prefix)) << line;
     }},
    {"PageSize",
     [](TJobContext& c) {
       c.OverridePageSize = true;
       c.PageSizeChoice = 16384;
     },
     [](const std::string& source, const std::string& copy, const TCloneRun& run) {
       ExpectCleanRun(run);
       EXPECT_EQ(PageSizeOf(source), 8192);
       EXPECT_EQ(PageSizeOf(copy), 16384);
       EXPECT_EQ(run.Log.at(0), "Create database (page_size 16384)");
     }},
    {"SkipGrants", [](TJobContext& c) { c.SkipGrants = true; },
     [](const std::string& source, const std::string& copy, const TCloneRun& run) {
       ExpectCleanRun(run);
       EXPECT_FALSE(QueryRows(source, kGrants).empty());
       EXPECT_TRUE(QueryRows(copy, kGrants).empty());
       // The procedure bodies come last, then the frame's end.
       ASSERT_GE(run.Log.size(), 2u);
       EXPECT_TRUE(run.Log[run.Log.size() - 2].starts_with("Alter Procedure:"));
     }},
    {"ForceInternalNames", [](TJobContext& c) { c.ForceInternalNames = true; },
     [](const std::string& source, const std::string& copy, const TCloneRun& run) {
       ExpectCleanRun(run);
       // The indices of the keys keep the names the source's server gave
       // them; the source's numbering runs ahead of a new database's.
       EXPECT_EQ(QueryRows(copy, kKeyIndices), QueryRows(source, kKeyIndices));
       EXPECT_EQ(ComparableSchema(source), ComparableSchema(copy));
     }},
    {"VerboseOff", [](TJobContext& c) { c.Verbose = false; },
     [](const std::string& source, const std::string& copy, const TCloneRun& run) {
       EXPECT_TRUE(run.Ran);
       EXPECT_EQ(run.Errors, 0);
       EXPECT_TRUE(run.Log.empty()) << ::testing::PrintToString(run.Log);
       EXPECT_EQ(TableContents(source), TableContents(copy));
     }},
};

void PrintTo(const TOptionCase& option, std::ostream* out) { *out << option.Name; }

class CloneOption : public EveryKindSource, public ::testing::WithParamInterface<TOptionCase> {};

TEST_P(CloneOption, HasItsEffect) {
  const TCloneRun run = Clone(source_, copy_, GetParam().Set);
  GetParam().Check(source_, copy_, run);
}

INSTANTIATE_TEST_SUITE_P(CloneJob, CloneOption, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Non-ASCII text in every kind of metadata text and in text data, created
// through a UTF8 connection.
const char* const kNonAsciiScript = R"(
CREATE DOMAIN D_TXT AS VARCHAR(20) DEFAULT 'défaut €' CHECK (VALUE <> 'interdit ß');
CREATE EXCEPTION E_MSG 'Élément trop grand: €';
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, C CHAR(10) DEFAULT 'Ça', V VARCHAR(20) DEFAULT 'é€',
  B BLOB SUB_TYPE 1, D D_TXT, LBL COMPUTED BY (V || ' ±'), CONSTRAINT CK_T CHECK (V <> 'àé'));
CREATE VIEW V_T AS SELECT ID, V || ' ü' AS VU FROM T WHERE V <> 'ö';
SET TERM ^ ;
CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN IF (NEW.V = 'ñ') THEN NEW.V = 'Ñ€'; END^
CREATE PROCEDURE P_T RETURNS (R VARCHAR(20)) AS BEGIN R = 'Grüße €'; SUSPEND; END^
SET TERM ; ^
COMMIT;
INSERT INTO T (ID, C, V, B, D) VALUES (1, 'Çà', 'é€', 'blob ÿ €', 'dé');
INSERT INTO T (ID, V) VALUES (2, 'ñ');
COMMIT;
)";

// Every metadata text that can hold non-ASCII characters, as stored.
const char* const kMetadataTexts[] = {
    "SELECT RDB$FIELD_NAME, RDB$DEFAULT_SOURCE, RDB$VALIDATION_SOURCE FROM RDB$FIELDS "
    "WHERE RDB$FIELD_NAME = 'D_TXT'",
    "SELECT RDB$FIELD_NAME, RDB$DEFAULT_SOURCE FROM RDB$RELATION_FIELDS "
    "WHERE RDB$RELATION_NAME = 'T' ORDER BY RDB$FIELD_NAME",
    "SELECT F.RDB$COMPUTED_SOURCE FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F "
    "ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$FIELD_NAME = 'LBL'",
    "SELECT RDB$MESSAGE FROM RDB$EXCEPTIONS",
    "SELECT RDB$VIEW_SOURCE FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'V_T'",
    "SELECT RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'T_BI'",
    "SELECT RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES",
    "SELECT T.RDB$TRIGGER_SOURCE FROM RDB$CHECK_CONSTRAINTS C JOIN RDB$TRIGGERS T "
    "ON T.RDB$TRIGGER_NAME = C.RDB$TRIGGER_NAME WHERE C.RDB$CONSTRAINT_NAME = 'CK_T' "
    "AND T.RDB$TRIGGER_TYPE = 1",
};

class CloneNonAscii : public ::testing::TestWithParam<TCharacterSet> {};

TEST_P(CloneNonAscii, CarriesMetadataTextAndDataUnchanged) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  CreateTestDatabase(source, 8192, GetParam())->Disconnect();
  RunIsql(source, kNonAsciiScript);
  // The fixture holds what it should: metadata text in UTF8.
  ASSERT_EQ(QueryRows(source, "SELECT RDB$MESSAGE FROM RDB$EXCEPTIONS"),
            TLines{"\\xC3\\x89l\\xC3\\xA9ment trop grand: \\xE2\\x82\\xAC"});

  ExpectCleanRun(Clone(source, copy));
  for (const char* select : kMetadataTexts) {
    SCOPED_TRACE(select);
    const TLines texts = QueryRows(source, select);
    EXPECT_FALSE(texts.empty());
    EXPECT_EQ(texts, QueryRows(copy, select));
  }
  EXPECT_EQ(TableContents(source), TableContents(copy));
  EXPECT_EQ(ComparableSchema(source), ComparableSchema(copy));
  // What the server computes from the copied texts is the same too.
  const std::string computed =
      "SELECT LBL FROM T ORDER BY ID; SELECT * FROM V_T ORDER BY ID;"
      "SELECT * FROM P_T;";
  EXPECT_EQ(RunIsql(source, computed), RunIsql(copy, computed));
}

INSTANTIATE_TEST_SUITE_P(CloneJob, CloneNonAscii, ::testing::Values(csWIN1252, csUTF8, csNONE),
                         [](const auto& info) {
                           return std::string(CharacterSetNames[info.param]);
                         });

}  // namespace

// While a clone builds its destination, a pump into it is refused, naming
// the clone; once the clone is done, the same pump runs.
TEST(CloneLock, APumpIntoADestinationBeingBuiltIsRefused) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  MakeEveryKindDatabase(source);
  std::string refusal;
  TJobContext clone;
  TLines log;
  UseDatabases(clone, source, dest, log);
  const auto append = clone.AppendLogLine;
  clone.AppendLogLine = [&](const std::string& line) {
    append(line);
    if (!refusal.empty() || !line.starts_with("Filling Table: ")) return;
    TJobContext pump;
    TLines pumpLog;
    UseDatabases(pump, source, dest, pumpLog);
    try {
      RunPumpJob(pump);
      refusal = "the pump ran";
    } catch (const Exception& error) {
      refusal = error.Message();
    }
  };
  ASSERT_TRUE(RunCloneJob(clone));
  EXPECT_EQ(clone.ErrorCount, 0) << ::testing::PrintToString(log);
  EXPECT_TRUE(refusal.starts_with("DEST is being changed by another job (")) << refusal;
  // The clone's record is gone with it: nothing of it stays in the copy.
  EXPECT_EQ(
      QueryRows(dest,
                "SELECT CAST(COUNT(*) AS VARCHAR(9)) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME "
                "STARTING WITH 'TARVIK$'"),
      TLines{"0"});
  EXPECT_EQ(Pump(source, dest).Errors, 0);
}
