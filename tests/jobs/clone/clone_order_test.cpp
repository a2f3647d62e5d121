// The clone's order, owners and database settings, against real Firebird.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "clone.h"
#include "dest_tuning.h"
#include "isql.h"
#include "job_compare.h"
#include "testdb.h"

namespace {

// Clones small real Firebird databases and checks that the copy matches its source. Each test
// builds a source in a temporary directory, fills it from a script or leaves it empty, runs the
// clone, and sets the copy's answers against the source's or against known values. Clone gathers
// the job's log and error count into a TCloneRun, and ExpectCleanRun judges that before the
// databases are compared. A table of dependency shapes drives one parameterised test for creation
// order; the other tests look at owners with their privileges, and at database-wide settings.
struct TCloneRun {
  TLines Log;
  int Errors = 0;
};

// A false result from the job is recorded with EXPECT_TRUE, not ASSERT_TRUE, because the ASSERT
// macros return without a value and so can't be used in a function that returns one. The caller
// therefore still gets the log and the error count of a failed run.
TCloneRun Clone(const std::string& source, const std::string& dest) {
  TJobContext context;
  TCloneRun run;
  UseDatabases(context, source, dest, run.Log);
  EXPECT_TRUE(RunCloneJob(context));
  run.Errors = context.ErrorCount;
  return run;
}

// Returns void so that it can use ASSERT_FALSE. A fatal failure here leaves only this function:
// the calling test goes on to its own comparisons.
void ExpectCleanRun(const TCloneRun& run) {
  EXPECT_EQ(run.Errors, 0);
  EXPECT_EQ(CountLines(run.Log, "--- failed ---"), 0) << ::testing::PrintToString(run.Log);
  // Guards the next check, as back() on an empty log is undefined.
  ASSERT_FALSE(run.Log.empty());
  EXPECT_EQ(run.Log.back(), "done :)");
}

// One shape of dependencies: a source script, and a query whose rows the
// copy must give as the source does (through indices, views, checks).
struct TShape {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits only.
  const char* Name;
  // Runs as one isql session. SET TERM changes the terminator to ^ around routine bodies, whose
  // own semicolons would otherwise end the statement early, and a final COMMIT keeps the work for
  // the connections that follow.
  const char* Script;
  // Must give at least one row on the source. Numbers are cast or concatenated so that each row is
  // a single text.
  const char* Probe;
};

// In many shapes the dependent object's name sorts before what it needs (A_CODE calls Z_OK, A_TOP
// reads Z_BASE), so creating by name would fail. Some need data in order too: 'eur' passes C_CODE
// only once Z_RATE holds 'EUR', and 100 passes A_LIMITED only once Z_LIMIT is raised. The two
// routines that call each other fit no order at all, so one must first exist without its final
// body. There A_ODD(7) asks Z_EVEN(6), then A_ODD(5), down to Z_EVEN(0), which is TRUE, giving
// 'odd'.
const TShape kShapes[] = {
    {"IndexOverAFunction",
     "SET TERM ^; CREATE FUNCTION F_NORM(S VARCHAR(20)) RETURNS VARCHAR(20) DETERMINISTIC AS "
     "BEGIN RETURN UPPER(TRIM(S)); END^ SET TERM ;^ "
     "CREATE TABLE C (ID INTEGER, NAME VARCHAR(20)); INSERT INTO C VALUES (1, ' ann '); COMMIT; "
     "CREATE INDEX IX_C ON C COMPUTED BY (F_NORM(NAME)); COMMIT;",
     "SELECT CAST(ID AS VARCHAR(9)) FROM C WHERE F_NORM(NAME) = 'ANN'"},
    {"IndexOverAPackagedFunction",
     "SET TERM ^; CREATE PACKAGE PK AS BEGIN FUNCTION LO(S VARCHAR(9)) RETURNS VARCHAR(9) "
     "DETERMINISTIC; END^ CREATE PACKAGE BODY PK AS BEGIN FUNCTION LO(S VARCHAR(9)) RETURNS "
     "VARCHAR(9) DETERMINISTIC AS BEGIN RETURN LOWER(S); END END^ SET TERM ;^ "
     "CREATE TABLE I (ID INTEGER, CODE VARCHAR(9)); INSERT INTO I VALUES (2, 'Cd'); COMMIT; "
     "CREATE INDEX IX_I ON I COMPUTED BY (PK.LO(CODE)); COMMIT;",
     "SELECT CAST(ID AS VARCHAR(9)) FROM I WHERE PK.LO(CODE) = 'cd'"},
    {"DomainCheckCallingAFunction",
     "SET TERM ^; CREATE FUNCTION Z_OK(S VARCHAR(9)) RETURNS BOOLEAN AS BEGIN RETURN S SIMILAR "
     "TO '[A-Z]{3}'; END^ SET TERM ;^ CREATE DOMAIN A_CODE AS VARCHAR(9) CHECK (Z_OK(VALUE)); "
     "CREATE TABLE K (CODE A_CODE); INSERT INTO K VALUES ('FRA'); COMMIT;",
     "SELECT CODE FROM K"},
    {"DomainCheckCallingAFunctionThatReadsATable",
     "CREATE TABLE Z_RATE (CODE VARCHAR(3)); INSERT INTO Z_RATE VALUES ('EUR'); COMMIT; SET TERM "
     "^; CREATE FUNCTION B_KNOWN(S VARCHAR(3)) RETURNS BOOLEAN AS BEGIN RETURN EXISTS (SELECT * "
     "FROM Z_RATE WHERE CODE = UPPER(:S)); END^ SET TERM ;^ CREATE DOMAIN C_CODE AS VARCHAR(3) "
     "CHECK (B_KNOWN(VALUE)); CREATE TABLE A_PAY (CODE C_CODE); INSERT INTO A_PAY VALUES "
     "('eur'); COMMIT;",
     "SELECT CODE FROM A_PAY"},
    {"DomainCheckReadingASequence",
     "CREATE SEQUENCE Z_LIMIT; ALTER SEQUENCE Z_LIMIT RESTART WITH 100; "
     "CREATE DOMAIN A_LIMITED AS INTEGER CHECK (VALUE <= GEN_ID(Z_LIMIT, 0)); "
     "CREATE TABLE R (V A_LIMITED); INSERT INTO R VALUES (100); COMMIT;",
     "SELECT CAST(V AS VARCHAR(9)) FROM R"},
    {"ParametersTypedByAViewColumn",
     "CREATE TABLE ACC (ID INTEGER, LABEL VARCHAR(30)); INSERT INTO ACC VALUES (1, 'cash'); "
     "CREATE VIEW Z_ACC AS SELECT ID, LABEL FROM ACC; SET TERM ^; "
     "CREATE PROCEDURE A_LABEL (P TYPE OF COLUMN Z_ACC.ID) RETURNS (L TYPE OF COLUMN "
     "Z_ACC.LABEL) AS BEGIN SELECT LABEL FROM ACC WHERE ID = :P INTO :L; SUSPEND; END^ "
     "CREATE FUNCTION A_LEN (S TYPE OF COLUMN Z_ACC.LABEL) RETURNS INTEGER AS BEGIN RETURN "
     "CHAR_LENGTH(S); END^ SET TERM ;^ COMMIT;",
     "SELECT L || A_LEN(L) FROM A_LABEL(1)"},
    {"ComputedColumnsReadingLaterObjects",
     "CREATE TABLE A_ORD (ID INTEGER, CID INTEGER); CREATE TABLE Z_CUST (ID INTEGER, NAME "
     "VARCHAR(9)); CREATE VIEW Z_NAMES AS SELECT ID, NAME FROM Z_CUST; "
     "ALTER TABLE A_ORD ADD CN COMPUTED BY ((SELECT NAME FROM Z_CUST C WHERE C.ID = A_ORD.CID)); "
     "ALTER TABLE A_ORD ADD VN COMPUTED BY ((SELECT NAME FROM Z_NAMES N WHERE N.ID = "
     "A_ORD.CID)); INSERT INTO Z_CUST VALUES (1, 'Ann'); INSERT INTO A_ORD VALUES (5, 1); COMMIT;",
     "SELECT CN || VN FROM A_ORD"},
    {"ViewOverAViewOverASelectableProcedure",
     "CREATE TABLE S (ITEM VARCHAR(9), QTY INTEGER); INSERT INTO S VALUES ('nail', 4); SET TERM "
     "^; CREATE PROCEDURE Z_LOW RETURNS (ITEM VARCHAR(9)) AS BEGIN FOR SELECT ITEM FROM S WHERE "
     "QTY < 10 INTO :ITEM DO SUSPEND; END^ SET TERM ;^ CREATE VIEW B_LOW AS SELECT ITEM FROM "
     "Z_LOW; CREATE VIEW A_LOW AS SELECT ITEM FROM B_LOW; COMMIT;",
     "SELECT ITEM FROM A_LOW"},
    {"ViewOverAViewAlteredLater",
     "CREATE TABLE T (A INTEGER, B INTEGER); INSERT INTO T VALUES (1, 2); CREATE VIEW Z_BASE AS "
     "SELECT A FROM T; CREATE VIEW A_TOP AS SELECT A FROM Z_BASE; CREATE OR ALTER VIEW Z_BASE AS "
     "SELECT A, B FROM T; RECREATE VIEW A_TOP AS SELECT A FROM Z_BASE; COMMIT;",
     "SELECT CAST(A AS VARCHAR(9)) FROM A_TOP"},
    {"CheckCallingAFunctionThatReadsALaterTable",
     "CREATE TABLE A_ITEM (ID INTEGER, KIND INTEGER); CREATE TABLE Z_KIND (ID INTEGER); SET TERM "
     "^; CREATE FUNCTION M_KNOWN(K INTEGER) RETURNS BOOLEAN AS BEGIN RETURN EXISTS (SELECT * "
     "FROM Z_KIND WHERE ID = :K); END^ SET TERM ;^ ALTER TABLE A_ITEM ADD CONSTRAINT CK_KIND "
     "CHECK (M_KNOWN(KIND)); INSERT INTO Z_KIND VALUES (3); INSERT INTO A_ITEM VALUES (1, 3); "
     "COMMIT;",
     "SELECT CAST(ID AS VARCHAR(9)) FROM A_ITEM"},
    {"MutuallyRecursiveRoutines",
     "SET TERM ^; CREATE PROCEDURE Z_EVEN (N INTEGER) RETURNS (R BOOLEAN) AS BEGIN R = TRUE; "
     "SUSPEND; END^ CREATE FUNCTION A_ODD (N INTEGER) RETURNS BOOLEAN AS BEGIN IF (N = 0) THEN "
     "RETURN FALSE; RETURN (SELECT R FROM Z_EVEN(:N - 1)); END^ ALTER PROCEDURE Z_EVEN (N "
     "INTEGER) RETURNS (R BOOLEAN) AS BEGIN R = IIF(N = 0, TRUE, A_ODD(N - 1)); SUSPEND; END^ "
     "SET TERM ;^ COMMIT;",
     "SELECT IIF(A_ODD(7), 'odd', 'even') FROM RDB$DATABASE"},
    {"UserCollationsOutOfNameOrder",
     "CREATE COLLATION Z_FIRST FOR UTF8 FROM UNICODE CASE INSENSITIVE; CREATE COLLATION A_SECOND "
     "FOR UTF8 FROM UNICODE CASE INSENSITIVE ACCENT INSENSITIVE; COMMIT;",
     "SELECT TRIM(RDB$COLLATION_NAME) || ' ' || RDB$COLLATION_ID FROM RDB$COLLATIONS WHERE "
     "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"},
};

// Holds no state: each shape runs as a test of its own with its own directory, so one failing
// shape doesn't stop the others.
class CloneOrder : public ::testing::TestWithParam<TShape> {};

// The probe shows that the copied objects work, for example that F_NORM turns ' ann ' into 'ANN'
// and finds row 1. The schema and state comparisons then catch differences the probe doesn't
// touch.
TEST_P(CloneOrder, CreatesEachObjectOnceWhatItNeedsExists) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, GetParam().Script);
  const TLines expected = QueryRows(source, GetParam().Probe);
  // Without this, a probe that finds nothing in either database would count as a match.
  ASSERT_FALSE(expected.empty());
  ExpectCleanRun(Clone(source, copy));
  EXPECT_EQ(QueryRows(copy, GetParam().Probe), expected);
  EXPECT_EQ(ComparableSchema(copy), ComparableSchema(source));
  EXPECT_EQ(ObjectStates(copy), ObjectStates(source));
}

// The lambda names each case after its shape, as in
// Shapes/CloneOrder.CreatesEachObjectOnceWhatItNeedsExists/IndexOverAFunction, where the default
// would be a bare index.
INSTANTIATE_TEST_SUITE_P(Shapes, CloneOrder, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.Name); });

// Each object's owner, and every privilege with its grantor.
const char* const kOwners =
    "SELECT TRIM(RDB$RELATION_NAME) || ' ' || TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 UNION ALL SELECT TRIM(RDB$PROCEDURE_NAME) || ' ' || "
    "TRIM(RDB$OWNER_NAME) FROM RDB$PROCEDURES UNION ALL SELECT TRIM(RDB$FUNCTION_NAME) || ' ' || "
    "TRIM(RDB$OWNER_NAME) FROM RDB$FUNCTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 UNION ALL "
    "SELECT TRIM(RDB$PACKAGE_NAME) || ' ' || TRIM(RDB$OWNER_NAME) FROM RDB$PACKAGES WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 UNION ALL SELECT TRIM(RDB$GENERATOR_NAME) || ' ' || "
    "TRIM(RDB$OWNER_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 UNION ALL "
    "SELECT TRIM(RDB$EXCEPTION_NAME) || ' ' || TRIM(RDB$OWNER_NAME) FROM RDB$EXCEPTIONS UNION ALL "
    "SELECT TRIM(RDB$FIELD_NAME) || ' ' || TRIM(RDB$OWNER_NAME) FROM RDB$FIELDS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$FIELD_NAME NOT STARTING WITH 'RDB$' UNION ALL "
    "SELECT TRIM(RDB$ROLE_NAME) || ' ' || TRIM(RDB$OWNER_NAME) FROM RDB$ROLES WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1";
const char* const kPrivileges =
    "SELECT TRIM(RDB$USER) || ' ' || COALESCE(TRIM(RDB$GRANTOR), '-') || ' ' || "
    "TRIM(RDB$PRIVILEGE) || ' ' || TRIM(RDB$RELATION_NAME) || ' ' || RDB$OBJECT_TYPE || ' ' || "
    "COALESCE(RDB$GRANT_OPTION, 0) || ' ' || COALESCE(TRIM(RDB$FIELD_NAME), '-') "
    "FROM RDB$USER_PRIVILEGES ORDER BY 1";

// The privileges of a database, the names the server generates normalised.
TLines Privileges(const std::string& path) {
  // The rows arrive sorted by the names as stored, generated ones included.
  TLines lines = QueryRows(path, kPrivileges);
  for (std::string& line : lines) line = NormaliseGeneratedNames(line);
  // Sorted again because normalising changes the text: rows that the server ordered by their
  // generated names may stand in a different order in source and copy though they now read the
  // same.
  std::ranges::sort(lines);
  return lines;
}

// What ALICE makes on her own attachment, with the rights she was given.
constexpr const char* kAliceObjects =
    "GRANT CREATE TABLE TO ALICE; GRANT CREATE VIEW TO ALICE; GRANT CREATE PROCEDURE TO ALICE; "
    "GRANT CREATE FUNCTION TO ALICE; GRANT CREATE PACKAGE TO ALICE; GRANT CREATE SEQUENCE TO "
    "ALICE; GRANT CREATE EXCEPTION TO ALICE; GRANT CREATE DOMAIN TO ALICE; GRANT CREATE ROLE TO "
    "ALICE; COMMIT; CONNECT '{}' USER ALICE; "
    "CREATE DOMAIN D_AMOUNT AS NUMERIC(12, 2); CREATE SEQUENCE S_ORDER; CREATE EXCEPTION "
    "E_REFUSED 'refused'; CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, AMOUNT "
    "D_AMOUNT); INSERT INTO ORDERS VALUES (1, 2.5); CREATE VIEW V_ORDERS AS SELECT ID FROM "
    "ORDERS; SET TERM ^; CREATE PROCEDURE P_TOTAL RETURNS (T NUMERIC(18, 2)) AS BEGIN SELECT "
    "SUM(AMOUNT) FROM ORDERS INTO T; SUSPEND; END^ CREATE FUNCTION F_TWICE(X INTEGER) RETURNS "
    "INTEGER AS BEGIN RETURN 2 * X; END^ CREATE PACKAGE PK_UTIL AS BEGIN FUNCTION ONE RETURNS "
    "INTEGER; END^ CREATE PACKAGE BODY PK_UTIL AS BEGIN FUNCTION ONE RETURNS INTEGER AS BEGIN "
    "RETURN 1; END END^ SET TERM ;^ CREATE ROLE R_CLERK; COMMIT;";

// Puts the path in place of the {} in the script's CONNECT, so that everything after it runs as
// ALICE and belongs to her. The script must contain {}: if find came back with npos, replace would
// throw std::out_of_range.
std::string AliceScript(const std::string& path) {
  std::string script = kAliceObjects;
  script.replace(script.find("{}"), 2, path);
  return script;
}

// The grants are committed before ALICE connects, since her attachment sees only committed rights.
TEST(CloneOwners, ObjectsOfAnotherUserKeepTheirOwnerAndPrivileges) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, AliceScript(source));
  // Makes sure the source really has a table owned by ALICE; otherwise the owner comparison could
  // pass with everything owned by one user.
  ASSERT_NE(FindLine(QueryRows(source, kOwners), "ORDERS ALICE"), -1);
  const TCloneRun run = Clone(source, copy);
  ExpectCleanRun(run);
  EXPECT_EQ(QueryRows(copy, kOwners), QueryRows(source, kOwners));
  // The rights the clone gave ALICE to create her objects are gone again.
  EXPECT_EQ(Privileges(copy), Privileges(source));
  // The one order of 2.5, summed as NUMERIC(18, 2), reads "2.50". That takes the procedure's body,
  // the table and its row together.
  EXPECT_EQ(QueryRows(copy, "SELECT CAST(T AS VARCHAR(20)) FROM P_TOTAL"), TLines{"2.50"});
}

// ALICE holds RDB$ADMIN in the source by an explicit grant. Equal privileges mean that the copy
// has that grant as well, so a clone that withdrew all her rights at the end would fail here.
TEST(CloneOwners, AnAdministratorOfTheSourceStaysOne) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, "GRANT RDB$ADMIN TO ALICE; COMMIT; CONNECT '" + source +
                      "' USER ALICE ROLE RDB$ADMIN; CREATE TABLE MINE (A INTEGER); COMMIT;");
  ExpectCleanRun(Clone(source, copy));
  EXPECT_EQ(QueryRows(copy, kOwners), QueryRows(source, kOwners));
  EXPECT_EQ(Privileges(copy), Privileges(source));
}

// Attaches `path` once with one more item in its parameter block, as gfix
// does to change a database's settings.
void AttachWith(const std::string& path, uint8_t tag, uint32_t value) {
  // Serves only to supply the client library and its name; the attachment itself is made by the
  // direct call below.
  auto database = MakeDatabase(path);
  TParamBlock dpb(isc_dpb_version1);
  // The user name is added only when ISC_USER is set, as getenv gives null otherwise.
  if (const char* user = std::getenv("ISC_USER")) dpb.Add(isc_dpb_user_name, user);
  dpb.Add(tag, value);
  TDrelLibrary& library = database->ClientLibrary();
  library.Load(database->LibraryName());
  // The Firebird API requires a zero handle on the way into an attach.
  isc_db_handle handle = 0;
  library.AttachDatabaseWith(path, handle, dpb.Bytes());
  // The server applies the setting during the attach, so there is nothing more to do on this
  // connection.
  library.DetachDatabase(handle);
}

// Both tables have a single row, so the cross join gives one line. Linger is NULL until it is set,
// and COALESCE shows that as 0.
const char* const kSettings =
    "SELECT COALESCE(RDB$LINGER, 0) || ' ' || MON$SWEEP_INTERVAL || ' ' || MON$RESERVE_SPACE || "
    "' ' || MON$READ_ONLY FROM RDB$DATABASE CROSS JOIN MON$DATABASE";

// The source's row must be in the copy too, which means the copy can become read-only only after
// it has been filled.
TEST(CloneSettings, LingerSweepReserveAndReadOnlyFollowTheSource) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source,
          "ALTER DATABASE SET LINGER TO 30; CREATE TABLE T (A INTEGER); INSERT INTO T VALUES "
          "(1); COMMIT;");
  AttachWith(source, isc_dpb_sweep_interval, 0);
  AttachWith(source, isc_dpb_no_reserve, 1);
  // Comes last because a read-only database takes no further changes to its settings.
  AttachWith(source, isc_dpb_set_db_readonly, 1);
  // Linger 30, sweep interval 0, reserve space 0 (no_reserve set to 1 turns it off) and read-only
  // 1. Checked first, so that a setting that never reached the source isn't blamed on the clone.
  ASSERT_EQ(QueryRows(source, kSettings), TLines{"30 0 0 1"});
  ExpectCleanRun(Clone(source, copy));
  EXPECT_EQ(QueryRows(copy, kSettings), TLines{"30 0 0 1"});
  EXPECT_EQ(QueryRows(copy, "SELECT CAST(A AS VARCHAR(9)) FROM T"), TLines{"1"});
}

// The expected line is read from the source and not written out, since the defaults are the
// server's. The source has no user objects, so this also covers cloning an empty database.
TEST(CloneSettings, ADefaultSourceGivesADefaultCopy) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  CreateTestDatabase(source)->Disconnect();
  ExpectCleanRun(Clone(source, copy));
  EXPECT_EQ(QueryRows(copy, kSettings), QueryRows(source, kSettings));
}

}  // namespace
