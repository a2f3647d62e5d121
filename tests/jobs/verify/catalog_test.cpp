// Verify against gbak's copy of a database: what gbak keeps compares equal,
// and each change made to the copy afterwards is named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "isql.h"
#include "job_compare.h"
#include "pair_fixture.h"
#include "testdb.h"
#include "verify.h"

namespace {

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so it
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Runs a shell command (the input file, when given, as its standard input)
// and fails the test when it ends with an error.
void Run(const std::string& command, const std::string& inputFile = {}) {
  // Error output is merged into standard output, so a failure message shows what the tool
  // complained about.
  const std::string line = command + (inputFile.empty() ? "" : " < " + Quoted(inputFile)) + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  // A fatal assertion returns from this function only: the test is marked as failed, but the
  // caller goes on with its next statement.
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // The pipe is read to its end before pclose; closing it earlier could kill a command that is
  // still writing and make it look failed.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // The exit code means something only after a normal exit, so WIFEXITED is asked first; a command
  // ended by a signal fails here as well.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
}

// Copies a local database with gbak's backup and restore (embedded engine).
void GbakCopy(const std::string& source, const std::string& copy) {
  // The intermediate backup lies beside the copy and is removed afterwards. The copy itself must
  // not exist yet, because gbak -c only creates new databases.
  const std::string backup = copy + ".fbk";
  Run("gbak -b " + Quoted(source) + " " + Quoted(backup));
  Run("gbak -c " + Quoted(backup) + " " + Quoted(copy));
  std::filesystem::remove(backup);
}

struct TRun {
  TLines Differences;
  TVerifyResult Result;
};

// The order of the arguments matters: the expected lines call the first database SOURCE and the
// second DEST. Differences are collected through the callback in the order they are reported, and
// the tests compare that order too.
TRun Verify(const std::string& a, const std::string& b, TVerifyOptions options = {}) {
  auto first = MakeDatabase(a);
  auto second = MakeDatabase(b);
  TRun run;
  run.Result = VerifyDatabases(
      *first, *second, [&run](const std::string& line) { run.Differences.push_back(line); },
      options);
  return run;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty text, not
// an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Databases of many kinds of objects, each against its gbak copy.
struct TRealistic {
  // A std::string because some names are put together at run time from script file names.
  std::string Name;
  std::function<void(const std::string& path)> Make;
};

void PrintTo(const TRealistic& c, std::ostream* out) { *out << c.Name; }

class VerifyGbakCopy : public ::testing::TestWithParam<TRealistic> {};

TEST_P(VerifyGbakCopy, FindsNoDifference) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  GetParam().Make(source);
  GbakCopy(source, copy);
  const TRun run = Verify(source, copy);
  EXPECT_EQ(run.Differences, TLines{});
  // Without this, a comparison that looked at no objects would pass as equal.
  EXPECT_GT(run.Result.Objects, 0);
}

// Makes the source of a fidelity case as the fidelity comparison does: its
// first line may choose the source ("-- source: charset WIN1252 dialect 1
// sweep 0 no_reserve read_only"), @SOURCE@ stands for the database's file,
// and what follows "-- image:" is not run.
void MakeFidelitySource(const std::filesystem::path& script, const std::string& path) {
  std::string text = ReadFile(script);
  std::string charset = "UTF8", dialect = "3", sweep;
  bool noReserve = false, readOnly = false;
  // The marker is 10 characters long, so the words start at offset 10. In "-- source: charset
  // WIN1252 dialect 1" the line break is at 36 and 26 characters are taken. With no line break the
  // count becomes huge and substr stops at the end of the text.
  if (text.rfind("-- source:", 0) == 0) {
    std::istringstream words(text.substr(10, text.find('\n') - 10));
    // A keyword with a value reads the following word itself, so that value is never taken for a
    // keyword. Unknown words are skipped, and settings not named keep the defaults above.
    for (std::string word; words >> word;) {
      if (word == "charset") words >> charset;
      if (word == "dialect") words >> dialect;
      if (word == "sweep") words >> sweep;
      noReserve = noReserve || word == "no_reserve";
      readOnly = readOnly || word == "read_only";
    }
  }
  // The search includes the line break before the marker, and the +1 keeps that break, so the last
  // statement's line stays complete while everything from the marker on is dropped.
  if (const size_t image = text.find("\n-- image:"); image != std::string::npos)
    text.erase(image + 1);
  // The search restarts from the beginning after each replacement, so the path must not itself
  // contain @SOURCE@, or the loop would not end.
  for (size_t at; (at = text.find("@SOURCE@")) != std::string::npos;) text.replace(at, 8, path);
  // Two scripts are needed: one creates the database with the chosen character set and then pulls
  // in the other, the case. Both streams are temporaries, closed at the end of their statements,
  // so the files are complete before isql reads them.
  const std::string caseFile = path + ".case.sql", createFile = path + ".create.sql";
  std::ofstream(caseFile) << text;
  std::ofstream(createFile) << "create database '" << path
                            << "' page_size 8192 default character set " << charset << ";\ninput '"
                            << caseFile << "';\n";
  // With -b isql stops at the first error and returns a failing status, which Run turns into a
  // test failure. The connection uses UTF8 whatever the database's default character set is.
  Run("isql-fb -q -b -ch UTF8 -sql_dialect " + dialect + " -i " + Quoted(createFile));
  // An empty string means that no sweep was given, which keeps it apart from an explicit "sweep
  // 0". Read-only mode is set last, when the script and the other settings have already been
  // written.
  if (!sweep.empty()) Run("gfix -housekeeping " + sweep + " " + Quoted(path));
  if (noReserve) Run("gfix -use full " + Quoted(path));
  if (readOnly) Run("gfix -mode read_only " + Quoted(path));
  std::filesystem::remove(caseFile);
  std::filesystem::remove(createFile);
}

// Runs while the tests are being registered, so it only gathers recipes; each database is made
// later, inside its own test.
std::vector<TRealistic> RealisticDatabases() {
  std::vector<TRealistic> cases = {
      {"EveryKind", [](const std::string& path) { MakeEveryKindDatabase(path); }},
      {"Employee", [](const std::string& path) { MakeEmployeeDatabase(path); }},
      {"Dialect1",
       [](const std::string& path) {
         // In dialect 1, NUMERIC(18,2) and DECIMAL(15,4) are stored as double precision and DATE
         // includes a time, so this case covers column types the dialect 3 databases store
         // differently. The script chooses the dialect itself, before it creates the database.
         const std::string script = path + ".sql";
         std::ofstream(script) << "SET SQL DIALECT 1;\nCREATE DATABASE '" << path
                               << "' DEFAULT CHARACTER SET WIN1252;\n"
                                  "CREATE TABLE MONEY (ID INTEGER NOT NULL PRIMARY KEY, "
                                  "AMOUNT NUMERIC(18,2), RATE DECIMAL(15,4), WHEN_ DATE);\n"
                                  "INSERT INTO MONEY VALUES (1, 12.34, 1.5, '2024-01-02');\n"
                                  "COMMIT;\n";
         Run("isql-fb -q -b -i " + Quoted(script));
         std::filesystem::remove(script);
       }},
  };
  const std::filesystem::path folder =
      std::filesystem::path(TARVIK_SOURCE_DIR) / "tests/fidelity/cases";
  std::vector<std::filesystem::path> scripts;
  // Throws when the folder does not exist, so a wrong source path cannot quietly drop the fidelity
  // cases.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".sql") scripts.push_back(entry.path());
  // The directory is listed in no fixed order; sorting keeps the order of the tests the same
  // everywhere.
  std::sort(scripts.begin(), scripts.end());
  for (const auto& script : scripts) {
    // The path is captured by value because the recipe outlives the local list of scripts. File
    // names may hold only letters, digits and underscores, since GoogleTest accepts nothing else
    // in a parameter's name.
    cases.push_back({"Fidelity_" + script.stem().string(),
                     [script](const std::string& path) { MakeFidelitySource(script, path); }});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Databases, VerifyGbakCopy, ::testing::ValuesIn(RealisticDatabases()),
                         [](const auto& info) { return info.param.Name; });

// A small database of the objects whose attributes the cases change.
const char* const kFixtureScript = R"(
CREATE DOMAIN D_NAME VARCHAR(20) CHARACTER SET UTF8;
CREATE COLLATION C_UNI FOR UTF8 FROM EXTERNAL ('UNICODE') CASE INSENSITIVE;
CREATE TABLE ORDERS (ID INTEGER NOT NULL, NOTE VARCHAR(20) CHARACTER SET UTF8 COLLATE UNICODE_CI,
  QTY NUMERIC(9,2) DEFAULT 1, WHO D_NAME, TOTAL COMPUTED BY (QTY * 2),
  LABEL VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI, CONSTRAINT PK_ORDERS PRIMARY KEY (ID));
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, ORDER_ID INTEGER REFERENCES ORDERS,
  CHECK (ID > 0));
CREATE INDEX IX_NOTE ON ORDERS (NOTE);
SET TERM ^;
CREATE FUNCTION F_DOUBLE (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X * 2; END^
CREATE PROCEDURE P_ECHO (A INTEGER NOT NULL, B VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI)
  RETURNS (R INTEGER) AS BEGIN R = A; SUSPEND; END^
CREATE TRIGGER TR_ORDERS FOR ORDERS AFTER INSERT OR UPDATE AS BEGIN END^
CREATE PACKAGE PK_TOOLS AS BEGIN PROCEDURE PP (X INTEGER); END^
CREATE PACKAGE BODY PK_TOOLS AS BEGIN PROCEDURE PP (X INTEGER) AS BEGIN END END^
SET TERM ;^
CREATE INDEX IX_EXPR ON ORDERS COMPUTED BY (F_DOUBLE(ID));
CREATE VIEW V_ORDERS AS SELECT ID, NOTE FROM ORDERS;
CREATE ROLE R_READ;
GRANT SELECT ON ORDERS TO R_READ;
GRANT R_READ TO ALICE;
GRANT RDB$ADMIN TO BOB;
COMMENT ON TABLE ORDERS IS 'Größe';
CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE 0);
CREATE EXCEPTION E_BAD 'bad';
COMMIT;
)";

// The closing COMMIT lets a case leave out its own. A case that commits earlier as well does so
// because a later statement builds on the earlier one.
void Sql(const std::string& path, const std::string& script) {
  RunIsql(path, script + "\nCOMMIT;");
}

void Gfix(const std::string& path, const std::string& arguments) {
  Run("gfix " + arguments + " " + Quoted(path));
}

// Stores `data` as the BODY of DOCS row `id`, in segments of `segment`
// bytes.
void StoreBody(const std::string& path, int id, const std::string& data, uint16_t segment) {
  auto database = MakeDatabase(path);
  database->Connect();
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  transaction.Start();
  TDrelLibrary& library = database->ClientLibrary();
  // Only the division changes, not the data: 50000 bytes make 50 segments of 1000, but 51 of 999,
  // the last holding 50 bytes. The BlobSegments case expects this alone to be reported as a
  // differing row.
  library.SetBlobSegmentSize(segment);
  TQuad blob{};
  isc_blob_handle handle = 0;
  // Creating the blob fills in its id, which the row stores below. The blob is closed first, so
  // that it is complete when the statement refers to it, and all of this happens in one
  // transaction.
  library.CreateBlob(database->Handle, transaction.Handle, handle, "", blob);
  library.WriteBlobData(handle, static_cast<uint32_t>(data.size()), data.data());
  library.CloseBlob(handle);
  TDrelStatement writer(&transaction);
  // Without a MATCHING clause rows are matched by primary key, so the first call for ID 1 inserts
  // the row and a later call in a copy replaces its BODY.
  writer.SetSQLText("UPDATE OR INSERT INTO DOCS (ID, BODY) VALUES (?, ?)");
  writer.Params().WriteInteger(0, id);
  writer.Params().WriteQuad(1, blob);
  writer.Open(false);
  writer.Close(etmCommit);
  database->Disconnect();
}

// The values run 0, 7, 14 up to 245, then 1, and repeat after 251 bytes, zero bytes included.
// Neighbouring bytes always differ, so the BlobContents case, which drops the first byte and
// appends an x, changes the contents but neither the length nor the number of segments.
std::string Body() {
  std::string data(50000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  return data;
}

// Runs `script` in the database as BOB, who holds RDB$ADMIN.
void SqlAsBob(const std::string& path, const std::string& script) {
  const std::string file = path + ".sql";
  std::ofstream(file) << script << "\nCOMMIT;\n";
  // The role stands in single quotes so that the shell does not expand $ADMIN as a variable. What
  // the script creates or grants is then recorded under BOB and not SYSDBA.
  Run("isql-fb -q -b -user BOB -role 'RDB$ADMIN' " + Quoted(path), file);
  std::filesystem::remove(file);
}

struct TChangeCase {
  const char* Name;
  std::function<void(const std::string& copy)> Change;
  // The complete list in order: a change with side effects must name those too, and an empty list
  // means that the two must compare equal.
  TLines Lines;  // what verify says
};

void PrintTo(const TChangeCase& c, std::ostream* out) { *out << c.Name; }

// The fixture and its gbak copy are made once; every case gets copies.
class VerifyChange : public TPairFixture<VerifyChange, ::testing::TestWithParam<TChangeCase>> {
 public:
  static void MakePair(const std::string& source, const std::string& copy) {
    // The blob needs the DOCS table from the script, and the copy is made last so that both
    // databases hold the same objects and the same row.
    CreateTestDatabase(source, 8192, csUTF8)->Disconnect();
    RunIsql(source, kFixtureScript);
    StoreBody(source, 1, Body(), 1000);
    GbakCopy(source, copy);
  }
};

TEST_P(VerifyChange, NamesIt) {
  // Only the copy is changed, so the SOURCE half of every expected line shows the fixture's own
  // value.
  GetParam().Change(copy_);
  const TRun run = Verify(source_, copy_);
  EXPECT_EQ(run.Differences, GetParam().Lines);
}

// Unchanged is the control: it shows that the pair starts out equal, so the lines in the other
// cases come from their changes.
const TChangeCase kChangeCases[] = {
    {"Unchanged", [](const std::string&) {}, {}},
    {"ColumnCollation",
     [](const std::string& copy) {
       // LABEL is the last column of ORDERS, so dropping it and adding it again keeps its
       // position, and the collation is the only difference.
       Sql(copy,
           "ALTER TABLE ORDERS DROP LABEL; ALTER TABLE ORDERS ADD LABEL VARCHAR(10) CHARACTER SET "
           "UTF8;");
     },
     {"Column ORDERS.LABEL: collation UNICODE_CI in SOURCE, UTF8 in DEST"}},
    {"FunctionStub",
     [](const std::string& copy) {
       Sql(copy,
           "SET TERM ^; ALTER FUNCTION F_DOUBLE (X INTEGER) RETURNS INTEGER AS BEGIN RETURN NULL; "
           "END^ SET TERM ;^");
     },
     {"Function F_DOUBLE: compiled form differs",
      "Function F_DOUBLE: source BEGIN RETURN X * 2; END in SOURCE, BEGIN RETURN NULL; END in "
      "DEST"}},
    {"TriggerType",
     [](const std::string& copy) {
       // The events are the same, but the type stores them in the order written. Adding one to the
       // type gives 19 and 13; past the lowest bit, each pair of bits holds an event, 1 for insert
       // and 2 for update. So 19 reads insert, update and 13 reads update, insert.
       Sql(copy,
           "SET TERM ^; CREATE OR ALTER TRIGGER TR_ORDERS FOR ORDERS AFTER UPDATE OR INSERT AS "
           "BEGIN END^ SET TERM ;^");
     },
     {"Trigger TR_ORDERS: type 18 in SOURCE, 12 in DEST"}},
    {"ColumnDefault",
     [](const std::string& copy) { Sql(copy, "ALTER TABLE ORDERS ALTER QTY SET DEFAULT 2;"); },
     {"Column ORDERS.QTY: default DEFAULT 1 in SOURCE, DEFAULT 2 in DEST",
      "Column ORDERS.QTY: default compiled form differs"}},
    {"RoleGrantDropped",
     [](const std::string& copy) { Sql(copy, "REVOKE R_READ FROM ALICE;"); },
     {"Missing in DEST: Grant MEMBERSHIP on role R_READ to user ALICE"}},
    {"AdminRoleDropped",
     [](const std::string& copy) { Sql(copy, "REVOKE RDB$ADMIN FROM BOB;"); },
     {"Missing in DEST: Grant MEMBERSHIP on role RDB$ADMIN to user BOB"}},
    {"Owner",
     [](const std::string& copy) {
       // The exception is made again with the same text by another user, which leaves the owner as
       // the only difference.
       Sql(copy, "DROP EXCEPTION E_BAD;");
       SqlAsBob(copy, "CREATE EXCEPTION E_BAD 'bad';");
     },
     {"Exception E_BAD: owner SYSDBA in SOURCE, BOB in DEST"}},
    {"Grantor",
     [](const std::string& copy) {
       // The first grant is revoked so that the privilege exists once, from BOB, and is reported
       // as a changed grantor instead of an additional grant.
       Sql(copy, "REVOKE SELECT ON ORDERS FROM R_READ;");
       SqlAsBob(copy, "GRANT SELECT ON ORDERS TO R_READ;");
     },
     {"Grant SELECT on table ORDERS to role R_READ: grantor SYSDBA in SOURCE, BOB in DEST"}},
    {"CheckNamed",
     [](const std::string& copy) {
       // The check was given no name, so its generated one is looked up in the system tables and
       // the drop is built as dynamic SQL; TRIM removes the padding of CHAR(63). The SELECT INTO
       // relies on ITEMS having a single CHECK. The expected line shows # in place of the
       // generated number.
       Sql(copy,
           "SET TERM ^; EXECUTE BLOCK AS DECLARE N CHAR(63); BEGIN SELECT RDB$CONSTRAINT_NAME FROM "
           "RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = 'ITEMS' AND RDB$CONSTRAINT_TYPE = "
           "'CHECK' INTO :N; EXECUTE STATEMENT 'ALTER TABLE ITEMS DROP CONSTRAINT ' || TRIM(N); "
           "END^ SET TERM ;^ COMMIT; ALTER TABLE ITEMS ADD CONSTRAINT CK_ITEMS CHECK (ID > 0);");
     },
     {"Check of ITEMS: CHECK (ID > 0): name INTEG_# in SOURCE, CK_ITEMS in DEST"}},
    {"PrimaryKeyNamed",
     [](const std::string& copy) {
       // Dropping the key drops its index too, and the new index takes the constraint's name,
       // hence two lines. No foreign key refers to ITEMS, so the drop is not refused.
       Sql(copy,
           "SET TERM ^; EXECUTE BLOCK AS DECLARE N CHAR(63); BEGIN SELECT RDB$CONSTRAINT_NAME FROM "
           "RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = 'ITEMS' AND RDB$CONSTRAINT_TYPE = "
           "'PRIMARY KEY' INTO :N; EXECUTE STATEMENT 'ALTER TABLE ITEMS DROP CONSTRAINT ' || "
           "TRIM(N); END^ SET TERM ;^ COMMIT; ALTER TABLE ITEMS ADD CONSTRAINT PK_ITEMS PRIMARY "
           "KEY "
           "(ID);");
     },
     {"Primary key of ITEMS: name INTEG_# in SOURCE, PK_ITEMS in DEST",
      "Index of Primary key of ITEMS: name RDB$PRIMARY# in SOURCE, PK_ITEMS in DEST"}},
    {"PackagedParameterComment",
     [](const std::string& copy) {
       Sql(copy, "COMMENT ON PROCEDURE PARAMETER PK_TOOLS.PP.X IS 'the x';");
     },
     {"Input of procedure PK_TOOLS.PP: X: description none in SOURCE, the x in DEST"}},
    {"IndexDescending",
     [](const std::string& copy) {
       // ALTER INDEX cannot change the direction, so the index is dropped and created again.
       Sql(copy, "DROP INDEX IX_NOTE; CREATE DESCENDING INDEX IX_NOTE ON ORDERS (NOTE);");
     },
     {"Index IX_NOTE: descending 0 in SOURCE, 1 in DEST"}},
    {"PackageBody",
     [](const std::string& copy) {
       // Only the body is made again, not the header, so the report names the body's text and the
       // compiled form of the procedure inside it.
       Sql(copy,
           "SET TERM ^; RECREATE PACKAGE BODY PK_TOOLS AS BEGIN PROCEDURE PP (X INTEGER) AS "
           "DECLARE Y INTEGER; BEGIN Y = X; END END^ SET TERM ;^");
     },
     {"Package PK_TOOLS: body differs: line 1: `BEGIN PROCEDURE PP (X INTEGER) AS BEGIN END END` "
      "in "
      "SOURCE, `BEGIN PROCEDURE PP (X INTEGER) AS DECLARE Y INTEGER; BEGIN Y = X; END END` in DEST",
      "Procedure PK_TOOLS.PP: compiled form differs"}},
    {"ParameterNotNull",
     [](const std::string& copy) {
       // The body's text stays the same and only the parameter list changes, so a compiled form
       // difference is expected but no source line, unlike in FunctionStub.
       Sql(copy,
           "SET TERM ^; ALTER PROCEDURE P_ECHO (A INTEGER, B VARCHAR(10) CHARACTER SET UTF8 "
           "COLLATE UNICODE_CI) RETURNS (R INTEGER) AS BEGIN R = A; SUSPEND; END^ SET TERM ;^");
     },
     {"Procedure P_ECHO: compiled form differs",
      "Input of procedure P_ECHO: A: not null 1 in SOURCE, 0 in DEST"}},
    {"ParameterCollation",
     [](const std::string& copy) {
       Sql(copy,
           "SET TERM ^; ALTER PROCEDURE P_ECHO (A INTEGER NOT NULL, B VARCHAR(10) CHARACTER SET "
           "UTF8) RETURNS (R INTEGER) AS BEGIN R = A; SUSPEND; END^ SET TERM ;^");
     },
     {"Procedure P_ECHO: compiled form differs",
      "Input of procedure P_ECHO: B: collation UNICODE_CI in SOURCE, UTF8 in DEST"}},
    {"CommentWithAccents",
     [](const std::string& copy) { Sql(copy, "COMMENT ON TABLE ORDERS IS 'Grösse';"); },
     {"Table ORDERS: description Größe in SOURCE, Grösse in DEST"}},
    {"ExternalCollation",
     [](const std::string& copy) {
       // No column uses C_UNI, so it can be dropped. Leaving out CASE INSENSITIVE is the only
       // change, which takes the attributes from 2 to 0.
       Sql(copy,
           "DROP COLLATION C_UNI; CREATE COLLATION C_UNI FOR UTF8 FROM EXTERNAL ('UNICODE');");
     },
     {"Collation C_UNI: attributes 2 in SOURCE, 0 in DEST"}},
    {"BlobSegments",
     [](const std::string& copy) { StoreBody(copy, 1, Body(), 999); },
     {"Rows of DOCS differ: 1 in SOURCE, 1 in DEST; the row ID=1 differs"}},
    {"BlobContents",
     [](const std::string& copy) { StoreBody(copy, 1, Body().substr(1) + "x", 1000); },
     {"Rows of DOCS differ: 1 in SOURCE, 1 in DEST; the row ID=1 differs"}},
    {"Linger",
     [](const std::string& copy) { Sql(copy, "ALTER DATABASE SET LINGER TO 30;"); },
     {"Database: linger 0 in SOURCE, 30 in DEST"}},
    {"SweepInterval",
     [](const std::string& copy) { Gfix(copy, "-housekeeping 1234"); },
     {"Database: sweep interval 20000 in SOURCE, 1234 in DEST"}},
    {"NoReserve",
     [](const std::string& copy) { Gfix(copy, "-use full"); },
     {"Database: reserve space 1 in SOURCE, 0 in DEST"}},
    {"ForcedWrites",
     [](const std::string& copy) { Gfix(copy, "-write async"); },
     {"Database: forced writes 1 in SOURCE, 0 in DEST"}},
    {"ReadOnly",
     [](const std::string& copy) { Gfix(copy, "-mode read_only"); },
     {"Database: read only 0 in SOURCE, 1 in DEST"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, VerifyChange, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
