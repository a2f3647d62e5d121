/*
 * Builds pairs of Firebird databases on disk and checks whether the pump refuses the destination
 * with an exact list of lines or fills it from the source. Tables of cases feed the parameterized
 * tests, covering the shape of a table, the type of one column and the ON DELETE rule of a foreign
 * key. A case with an expected refusal goes through RefusedPump, which compares the destination's
 * state before and after the job and returns the message split into lines. Other cases go through
 * Pump, then compare error counts and rows. Destinations start with rows unlike the source's, so a
 * pump that did nothing would be noticed.
 */
#include "pump_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "dest_tuning.h"
#include "isql.h"
#include "job_compare.h"
#include "pump.h"
#include "testdb.h"

namespace {

// The source of every case: ORDERS with text of two character sets and a
// row with a NULL, and LINES, which the destination has alike.
const char* const kSourceScript = R"(
CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8,
  QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252);
CREATE TABLE LINES (ID INTEGER NOT NULL PRIMARY KEY, AMOUNT NUMERIC(9,2));
CREATE GENERATOR G;
SET GENERATOR G TO 5;
INSERT INTO ORDERS VALUES (1, 'first', 3, 'a');
INSERT INTO ORDERS VALUES (2, 'second', NULL, 'b');
INSERT INTO LINES VALUES (1, 10.5);
COMMIT;
)";

// Repeats the ORDERS of kSourceScript as a destination script. The two must change together:
// SameColumns expects these tables to match, and the read-only test relies on the shape giving no
// reason for a refusal.
const char* const kSourceOrders =
    "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
    "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252);";

// What every destination has besides its ORDERS: rows, a generator, an
// active trigger and an index that the pump would switch off.
const char* const kDestCommon = R"(
CREATE TABLE LINES (ID INTEGER NOT NULL PRIMARY KEY, AMOUNT NUMERIC(9,2));
CREATE INDEX LINES_AMOUNT ON LINES (AMOUNT);
CREATE GENERATOR G;
SET GENERATOR G TO 42;
SET TERM ^ ;
CREATE TRIGGER LINES_BI FOR LINES ACTIVE BEFORE INSERT AS BEGIN END^
SET TERM ; ^
INSERT INTO LINES VALUES (7, 1.25);
INSERT INTO LINES VALUES (8, 2.5);
COMMIT;
)";

// ID 7 is no ID of the source's ORDERS (1 and 2), so a row that survives the emptying shows up in
// the comparison. Just ID is named, which suits an ORDERS whose other columns accept NULL or have
// a default; shapes with a further NOT NULL column bring their own insert.
const char* const kDestRows = "INSERT INTO ORDERS (ID) VALUES (7); COMMIT;";

// A destination whose ORDERS differs from the source's.
struct TShapeCase {
  const char* Name;
  // May be empty, as in MissingTable: then the destination gets no ORDERS at all.
  const char* DestOrders;  // the destination's ORDERS (and what else it has there)
  // Null and "" differ: null picks kDestRows, while "" inserts nothing. A case without an ORDERS
  // to insert into has to pass "", or the insert of row 7 would run against a missing table.
  const char* DestRows;    // its rows; none: kDestRows
  // Compared as a whole, so the number and order of lines count too. In WrongDatabase the four
  // missing columns come first, in the source's column order, and the unfillable ORDER_NO comes
  // last.
  TLines Refusal;          // the lines of the refusal; none: the pump goes on
};

// The cases that expect a refusal come first, the accepted shapes after them. A refusal names both
// types as the pump prints them, so changing a column of the source's ORDERS also changes the
// expected texts here.
const TShapeCase kShapeCases[] = {
    {"ExtraNotNullColumn",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252, EXTRA INTEGER NOT NULL);",
     "INSERT INTO ORDERS (ID, EXTRA) VALUES (7, 1); COMMIT;",
     {"DEST: column ORDERS.EXTRA is NOT NULL without a default, and SOURCE has no column to fill "
      "it"}},
    {"MissingColumn",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "NAME VARCHAR(10) CHARACTER SET WIN1252);",
     nullptr,
     {"DEST: table ORDERS has no column QTY (SOURCE: SMALLINT)"}},
    {"RenamedColumn",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QUANTITY SMALLINT NOT NULL, NAME VARCHAR(10) CHARACTER SET WIN1252);",
     "INSERT INTO ORDERS (ID, QUANTITY) VALUES (7, 1); COMMIT;",
     {"DEST: table ORDERS has no column QTY (SOURCE: SMALLINT)",
      "DEST: column ORDERS.QUANTITY is NOT NULL without a default, and SOURCE has no column to "
      "fill it"}},
    {"ShorterVarchar",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(10) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252);",
     nullptr,
     {"DEST: column ORDERS.NOTE is VARCHAR(10) CHARACTER SET UTF8, which can't hold SOURCE's "
      "VARCHAR(20) CHARACTER SET UTF8"}},
    {"IntegerForVarchar",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE INTEGER, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252);",
     nullptr,
     {"DEST: column ORDERS.NOTE is INTEGER, which can't hold SOURCE's VARCHAR(20) CHARACTER SET "
      "UTF8"}},
    {"OtherCharset",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET ISO8859_2);",
     nullptr,
     {"DEST: column ORDERS.NAME is VARCHAR(10) CHARACTER SET ISO8859_2, which can't hold "
      "SOURCE's VARCHAR(10) CHARACTER SET WIN1252"}},
    {"NarrowerInteger",
     "CREATE TABLE ORDERS (ID SMALLINT NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252);",
     nullptr,
     {"DEST: column ORDERS.ID is SMALLINT, which can't hold SOURCE's INTEGER"}},
    {"NotNullWhereTheSourceHasNull",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY SMALLINT NOT NULL, NAME VARCHAR(10) CHARACTER SET WIN1252);",
     "INSERT INTO ORDERS (ID, QTY) VALUES (7, 1); COMMIT;",
     {"DEST: column ORDERS.QTY is NOT NULL (SOURCE: rows hold NULL in it)"}},
    {"ComputedWhereTheSourceHasAColumn",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY COMPUTED BY (ID * 2), NAME VARCHAR(10) CHARACTER SET WIN1252);",
     nullptr,
     {"DEST: column ORDERS.QTY is computed and can't be filled (SOURCE: SMALLINT)"}},
    {"AGlobalTemporaryTable",
     "CREATE GLOBAL TEMPORARY TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, "
     "NOTE VARCHAR(20) CHARACTER SET UTF8, QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252) "
     "ON COMMIT PRESERVE ROWS;",
     "",
     {"DEST: table ORDERS is a global temporary table (SOURCE: a persistent table)"}},
    {"MissingTable", "", "", {"DEST: there is no table ORDERS (SOURCE has it)"}},
    {"AViewOfTheName",
     "CREATE VIEW ORDERS (ID, NOTE, QTY, NAME) AS SELECT ID, CAST(NULL AS VARCHAR(20)), "
     "CAST(NULL AS SMALLINT), CAST(NULL AS VARCHAR(10)) FROM LINES;",
     "",
     {"DEST: ORDERS is a view, not a table (SOURCE: a table)"}},
    {"WrongDatabase",
     "CREATE TABLE ORDERS (ORDER_NO INTEGER NOT NULL PRIMARY KEY, CUSTOMER VARCHAR(40));",
     "INSERT INTO ORDERS VALUES (7, 'someone else'); COMMIT;",
     {"DEST: table ORDERS has no column ID (SOURCE: INTEGER)",
      "DEST: table ORDERS has no column NOTE (SOURCE: VARCHAR(20) CHARACTER SET UTF8)",
      "DEST: table ORDERS has no column QTY (SOURCE: SMALLINT)",
      "DEST: table ORDERS has no column NAME (SOURCE: VARCHAR(10) CHARACTER SET WIN1252)",
      "DEST: column ORDERS.ORDER_NO is NOT NULL without a default, and SOURCE has no column to "
      "fill it"}},
    // What a destination may have that the source lacks, or larger.
    {"SameColumns", kSourceOrders, nullptr, {}},
    {"LongerVarchar",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(80) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252);",
     nullptr,
     {}},
    {"ExtraNullableColumn",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252, EXTRA INTEGER);",
     nullptr,
     {}},
    {"ExtraNotNullColumnWithDefault",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252, EXTRA INTEGER DEFAULT 0 NOT NULL);",
     nullptr,
     {}},
    {"ExtraIdentityColumn",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252, "
     "SERIAL INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL);",
     nullptr,
     {}},
    {"ExtraComputedColumn",
     "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET WIN1252, TWICE COMPUTED BY (QTY * 2));",
     nullptr,
     {}},
    {"WiderInteger",
     "CREATE TABLE ORDERS (ID BIGINT NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET UTF8, "
     "QTY INTEGER, NAME VARCHAR(10) CHARACTER SET WIN1252);",
     nullptr,
     {}},
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the namespace of
// TShapeCase. With it a failing case is shown by name instead of as a dump of its bytes.
void PrintTo(const TShapeCase& c, std::ostream* out) { *out << c.Name; }

// An empty text gives no lines, and a line break at the very end adds no empty last line:
// "a\r\nb\n" becomes {"a", "b"}. Empty lines in the middle are kept.
TLines SplitLines(const std::string& text) {
  TLines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline cuts at '\n' alone, so the '\r' of a Windows line end would otherwise stay on the
    // line and break the comparison with the expected text.
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Everything of a destination that a refused pump must leave as it was.
struct TDestState {
  std::map<std::string, TLines> Rows;
  // The destination's G starts at 42 and the source's at 5, so in the databases of PumpCheck a
  // generator synchronized too early changes this map.
  std::map<std::string, int64_t> Generators;
  TLines Objects;
  TLines Schema;
  bool ForcedWrites = false;

  // Being defaulted, the comparison takes in a newly added field by itself, but StateOf has to
  // fill that field, or both sides would hold the same default.
  bool operator==(const TDestState&) const = default;
};

TDestState StateOf(const std::string& path) {
  // The values follow the order in which the fields are declared. Objects and Schema have the same
  // type, so swapping them would still compile.
  TDestState state{TableContents(path), GeneratorValues(path), ObjectStates(path),
                   ComparableSchema(path)};
  // The forced writes are read through an open connection, not by path like the other parts, so
  // this function opens one of its own and closes it before the pump runs.
  auto database = MakeDatabase(path);
  database->Connect();
  state.ForcedWrites = ForcedWrites(*database);
  database->Disconnect();
  return state;
}

// Prints the rows and object states alone. When a comparison fails and both printed sides look
// equal, the difference lies in the generators, the schema or the forced writes.
void PrintTo(const TDestState& state, std::ostream* out) {
  *out << ::testing::PrintToString(state.Rows) << ::testing::PrintToString(state.Objects);
}

// Runs a pump that must be refused before it starts; returns the lines of
// its message and checks that the destination is exactly as it was.
TLines RefusedPump(const std::string& source, const std::string& dest,
                   const std::function<void(TJobContext&)>& options = {}) {
  // Has to be taken before the job runs, as it is the reference for the comparison afterwards.
  const TDestState before = StateOf(dest);
  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  // The default argument is an empty std::function, and calling that would throw
  // std::bad_function_call. The options run after UseDatabases, so they change a context that
  // already has its databases and log.
  if (options) options(context);
  const std::string message = MessageOf([&] { RunPumpJob(context); });
  EXPECT_EQ(StateOf(dest), before);
  // A pump that fails midway switches the triggers back on, so an unchanged destination doesn't
  // prove that the job stopped early. The log does: none of the lines that announce a change may
  // be in it.
  for (const std::string& line : log)
    EXPECT_FALSE(line.starts_with("Emptying Table") || line.starts_with("Synchronizing") ||
                 line.starts_with("Inactivating"))
        << line;
  // The text is returned, not judged here, so that the caller compares it with the full list of
  // lines it expects.
  return SplitLines(message);
}

// A source and a destination in a folder of their own.
class TwoDatabases : public ::testing::Test {
 protected:
  // Must stay declared before the two paths: members are initialized in order of declaration, and
  // both paths are built from this folder.
  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string dest_ = dir_.File("dest.fdb");
};

// The source of kSourceScript, and a destination of kDestCommon with an
// ORDERS of its own.
class PumpCheck : public TwoDatabases {
 protected:
  // Builds the source first, then the destination in three steps. kDestCommon has to run before
  // destOrders, because the view in AViewOfTheName selects from LINES. Passing no destRows means
  // the row of kDestRows, so a caller whose destination has no ORDERS passes "".
  void MakeDatabases(const std::string& destOrders, const char* destRows = nullptr) {
    // The connection that created the file is closed before isql opens the same database on its
    // own.
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, kSourceScript);
    CreateTestDatabase(dest_)->Disconnect();
    RunIsql(dest_, kDestCommon);
    RunIsql(dest_, destOrders + "\nCOMMIT;\n" + (destRows ? destRows : kDestRows));
  }
};

class PumpDestinationShape : public PumpCheck, public ::testing::WithParamInterface<TShapeCase> {};

// An empty Refusal is what selects the second half, where the pump has to succeed without a failed
// row.
TEST_P(PumpDestinationShape, IsRefusedWithEveryDifferenceOrPumped) {
  const TShapeCase& c = GetParam();
  MakeDatabases(c.DestOrders, c.DestRows);
  if (!c.Refusal.empty()) {
    EXPECT_EQ(RefusedPump(source_, dest_), c.Refusal);
    return;
  }
  const TPumpRun run = Pump(source_, dest_);
  EXPECT_EQ(run.Errors, 0) << ::testing::PrintToString(run.Log);
  // The casts give equal text for columns of different width: in WiderInteger an ID of 1 is
  // INTEGER in the source and BIGINT in the destination, and both read as '1'. The lengths fit the
  // longest values, 20 characters for a BIGINT with its sign and 11 for an INTEGER. Naming the
  // four shared columns leaves out extras such as EXTRA, SERIAL and TWICE.
  const std::string rows =
      "SELECT CAST(ID AS VARCHAR(20)), NOTE, CAST(QTY AS VARCHAR(11)), NAME FROM ORDERS ORDER BY "
      "ID";
  EXPECT_EQ(QueryRows(dest_, rows), QueryRows(source_, rows));
  // LINES is alike in both databases, so its contents can be compared whole: the destination's
  // rows 7 and 8 must be gone and the source's row 1 must be there.
  EXPECT_EQ(TableContents(dest_)["LINES"], TableContents(source_)["LINES"]);
}

// The last argument makes the case's Name part of the test's name, so a Name has to be unique
// within its table and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PumpCheck, PumpDestinationShape, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Keeping the destination's rows changes no check of the columns.
TEST_F(PumpCheck, KeepingRowsRefusesAShorterVarcharToo) {
  // Looked up by name to reuse both the script and the expected lines. Renaming that entry of
  // kShapeCases needs the same change here.
  const TShapeCase& shorter =
      *std::find_if(std::begin(kShapeCases), std::end(kShapeCases),
                    [](const TShapeCase& c) { return std::string(c.Name) == "ShorterVarchar"; });
  MakeDatabases(shorter.DestOrders);
  EXPECT_EQ(
      RefusedPump(source_, dest_, [](TJobContext& context) { context.EmptyTablesOption = false; }),
      shorter.Refusal);
}

// Only the tables the pump fills are compared.
TEST_F(PumpCheck, LeavesOutTheTablesNotSelected) {
  // The destination has no ORDERS at all.
  MakeDatabases("", "");
  // Without the Include list this destination would be refused for its missing ORDERS, as the case
  // MissingTable shows.
  const TPumpRun run = Pump(
      source_, dest_, [](TJobContext& context) { context.TableSelection.Include = {"LINES"}; });
  EXPECT_EQ(run.Errors, 0) << ::testing::PrintToString(run.Log);
  EXPECT_EQ(TableContents(dest_)["LINES"], TableContents(source_)["LINES"]);
}

// A WIN1252 text goes into a UTF8 column of the same length, each
// character as it was.
TEST_F(PumpCheck, Utf8HoldsAnotherCharacterSet) {
  // The length of a VARCHAR counts characters, not bytes, so ten characters of WIN1252 fit into
  // VARCHAR(10) of UTF8 even where one of them takes two bytes.
  MakeDatabases(
      "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20) CHARACTER SET "
      "UTF8, QTY SMALLINT, NAME VARCHAR(10) CHARACTER SET UTF8);");
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows, and "e" is one. The two bytes are the UTF-8 form of a letter that WIN1252 stores in a
  // single byte.
  RunIsql(source_,
          "UPDATE ORDERS SET NAME = 'Stra\xC3\x9F"
          "e' WHERE ID = 1; COMMIT;");
  const TPumpRun run = Pump(source_, dest_);
  EXPECT_EQ(run.Errors, 0) << ::testing::PrintToString(run.Log);
  // The backslashes are doubled because QueryRows gives these bytes written out as escapes. Both
  // bytes arriving shows that the letter was converted, not cut or replaced.
  EXPECT_EQ(QueryRows(dest_, "SELECT NAME FROM ORDERS ORDER BY ID"),
            (TLines{"Stra\\xC3\\x9Fe", "b"}));
}

TEST_F(PumpCheck, ReadOnlyDestinationIsRefusedBeforeAnythingElse) {
  // The shape equals the source's, so the read-only mode is the sole ground for a refusal. The
  // databases have to be filled first, since the next step ends all writing to the destination.
  MakeDatabases(kSourceOrders);
  // Needs gfix on the search path. A fatal assertion, because with the mode unchanged the pump
  // would simply run and the expectation below would mean nothing.
  ASSERT_EQ(std::system(("gfix -mode read_only " + dest_).c_str()), 0);
  EXPECT_EQ(RefusedPump(source_, dest_),
            TLines{"DEST: the database is read-only; the pump can't write to it"});
}

// One column C of table T in each database, and one source row.
struct TTypeCase {
  const char* Name;
  const char* Source;  // C's type in the source
  // Also goes into the expected message, so a refused case has to spell its type the way the pump
  // prints it. That is why CharIntoVarchar writes out CHARACTER SET NONE.
  const char* Dest;    // C's type in the destination
  // Pasted into the INSERT as SQL, so a text carries its own quotes and a missing value is the
  // word NULL.
  const char* Value;   // C's value in the source row
  bool Refused;        // "DEST: column T.C is <Dest>, which can't hold SOURCE's <Source>"
  // An SQL expression evaluated in both databases; the results must be equal. The default turns
  // the value into text and applies to the entries that leave this field out.
  const char* Image = "CAST(C AS VARCHAR(60))";  // what must arrive unchanged
};

// Some cases need an Image of their own. A FLOAT 0.1 and the DOUBLE PRECISION made from it print
// with different digits, so FloatIntoDouble casts both to DOUBLE PRECISION first. LongerChar trims
// the padding, which is 2 spaces in CHAR(5) and 7 in CHAR(10), and adds a '.' to mark where the
// text ends. The blob and array cases select C as it is.
const TTypeCase kTypeCases[] = {
    {"NumericOfLargerPrecision", "NUMERIC(9,2)", "NUMERIC(18,2)", "1234567.89", false},
    {"NumericOfOtherScale", "NUMERIC(9,2)", "NUMERIC(9,3)", "1.5", true},
    {"NumericStoredNarrower", "NUMERIC(18,2)", "NUMERIC(9,2)", "1.5", true},
    {"SmallintIntoNumericOfItsStorage", "SMALLINT", "NUMERIC(4,0)", "32767", false},
    {"FloatIntoDouble", "FLOAT", "DOUBLE PRECISION", "0.1", false,
     "CAST(CAST(C AS DOUBLE PRECISION) AS VARCHAR(60))"},
    {"DoubleIntoFloat", "DOUBLE PRECISION", "FLOAT", "0.5", true},
    // Equal in SQL: a CHAR's padding is no part of its value.
    {"LongerChar", "CHAR(5)", "CHAR(10)", "'abc'", false, "TRIM(TRAILING FROM C) || '.'"},
    {"CharIntoVarchar", "CHAR(5) CHARACTER SET NONE", "VARCHAR(5) CHARACTER SET NONE", "'abc'",
     true},
    {"DateIntoTimestamp", "DATE", "TIMESTAMP", "DATE '2020-01-02'", true},
    {"NoneIntoUtf8", "VARCHAR(5) CHARACTER SET NONE", "VARCHAR(5) CHARACTER SET UTF8", "'abc'",
     true},
    {"OctetsIntoOctets", "VARCHAR(5) CHARACTER SET OCTETS", "VARCHAR(8) CHARACTER SET OCTETS",
     "'abc'", false},
    {"TextBlobOfTheSameSet", "BLOB SUB_TYPE TEXT CHARACTER SET WIN1252",
     "BLOB SUB_TYPE TEXT CHARACTER SET WIN1252", "'abc'", false, "C"},
    {"TextBlobOfAnotherSet", "BLOB SUB_TYPE TEXT CHARACTER SET WIN1252",
     "BLOB SUB_TYPE TEXT CHARACTER SET UTF8", "'abc'", true, "C"},
    {"BinaryBlobIntoText", "BLOB SUB_TYPE BINARY", "BLOB SUB_TYPE TEXT CHARACTER SET UTF8", "'abc'",
     true, "C"},
    {"ArrayOfTheSameBounds", "INTEGER [1:3]", "INTEGER [1:3]", "NULL", false, "C"},
    {"ArrayOfOtherBounds", "INTEGER [1:3]", "INTEGER [1:4]", "NULL", true, "C"},
};

// The type text of the refusal: the declaration with a blob's sub-type as a
// number, as the system tables hold it.
std::string StoredTypeText(std::string type) {
  // "BLOB SUB_TYPE TEXT CHARACTER SET UTF8" becomes "BLOB SUB_TYPE 1 CHARACTER SET UTF8"; a type
  // without either name comes back unchanged. The first element is spelled out as a std::pair so
  // that the type of the list can be deduced.
  for (const auto& [name, number] :
       {std::pair{"SUB_TYPE TEXT", "SUB_TYPE 1"}, {"SUB_TYPE BINARY", "SUB_TYPE 0"}})
    if (const size_t at = type.find(name); at != std::string::npos)
      type.replace(at, std::string(name).size(), number);
  return type;
}

void PrintTo(const TTypeCase& c, std::ostream* out) { *out << c.Name; }

class PumpColumnType : public TwoDatabases, public ::testing::WithParamInterface<TTypeCase> {};

TEST_P(PumpColumnType, IsRefusedUnlessItHoldsEverySourceValue) {
  const TTypeCase& c = GetParam();
  // Both databases get the same table apart from the type of C, so nothing else can be the reason
  // for a refusal.
  const auto table = [](const char* type) {
    return std::string("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, C ") + type + "); COMMIT;";
  };
  CreateTestDatabase(source_)->Disconnect();
  RunIsql(source_, table(c.Source) + "INSERT INTO T VALUES (1, " + c.Value + "); COMMIT;");
  CreateTestDatabase(dest_)->Disconnect();
  // Leaves C NULL, which any of the tested types accepts. ID 7 is not in the source, so this row
  // must be gone after a pump.
  RunIsql(dest_, table(c.Dest) + "INSERT INTO T (ID) VALUES (7); COMMIT;");
  if (c.Refused) {
    EXPECT_EQ(RefusedPump(source_, dest_),
              TLines{"DEST: column T.C is " + StoredTypeText(c.Dest) + ", which can't hold " +
                     "SOURCE's " + StoredTypeText(c.Source)});
    return;
  }
  const TPumpRun run = Pump(source_, dest_);
  EXPECT_EQ(run.Errors, 0) << ::testing::PrintToString(run.Log);
  // Needs no ORDER BY: the source has one row, and a correct pump leaves exactly that one in the
  // destination.
  const std::string rows = std::string("SELECT ID, ") + c.Image + " FROM T";
  EXPECT_EQ(QueryRows(dest_, rows), QueryRows(source_, rows));
}

INSTANTIATE_TEST_SUITE_P(PumpCheck, PumpColumnType, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A table of the destination with a foreign key to a table the pump empties.
const char* const kParent = R"(
CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10));
INSERT INTO P VALUES (1, 'one');
INSERT INTO P VALUES (2, 'two');
COMMIT;
)";

// What the source has of K, and whether the pump fills it.
enum class TSourceK { None, LeftOut, FilledWithoutKey, FilledWithKey };

struct TCascadeCase {
  const char* Name;
  // Goes into the definition of K's key as well as into the expected messages, so it is written as
  // SQL spells it.
  const char* Rule;  // ON DELETE of K's key to P
  TSourceK SourceK;
  // The values for ID and P_ID. "10, 1" references the first row of P, while "10, NULL" references
  // none and so can't hold up the emptying of P.
  const char* KRow;    // K's row in the destination
  bool Allow;          // AllowCascades
  bool KeepRows;       // the destination's rows are kept
  TLines Refusal;      // none: the pump goes on
  // One row with its columns joined by '|' and a NULL written as the word, as in "10|NULL"; ""
  // stands for no rows. Not looked at when a refusal is expected.
  const char* KAfter;  // K's rows after the pump went on
  bool RebuildKeys = false;
};

const char* const kCascadeLine =
    "DEST: emptying table P would %s rows of table K, which the pump does not fill, through "
    "foreign key K.FK_K_P (ON DELETE %s); --allow-cascades accepts it";

// Each replace takes the first "%s" still in the text, so the effect has to be filled in before
// the rule. CascadeLine("delete", "CASCADE") gives "would delete rows of table K" and, further on,
// "(ON DELETE CASCADE)".
std::string CascadeLine(const char* effect, const char* rule) {
  std::string text = kCascadeLine;
  text.replace(text.find("%s"), 2, effect);
  text.replace(text.find("%s"), 2, rule);
  return text;
}

// A rule that changes K's rows is refused unless it is allowed, the rows are kept or the pump
// fills K itself. NO ACTION depends on the data instead: allowing cascades doesn't lift the
// refusal for "10, 1", yet "10, NULL" passes. When K is filled too, the order of emptying decides,
// and that follows from whether the source has the key.
const TCascadeCase kCascadeCases[] = {
    {"Cascade",
     "CASCADE",
     TSourceK::None,
     "10, 1",
     false,
     false,
     {CascadeLine("delete", "CASCADE")},
     ""},
    {"SetNull",
     "SET NULL",
     TSourceK::None,
     "10, 1",
     false,
     false,
     {CascadeLine("set to NULL", "SET NULL")},
     ""},
    {"SetDefault",
     "SET DEFAULT",
     TSourceK::None,
     "10, 1",
     false,
     false,
     {CascadeLine("set to their default", "SET DEFAULT")},
     ""},
    {"CascadeFromATableLeftOut",
     "CASCADE",
     TSourceK::LeftOut,
     "10, 1",
     false,
     false,
     {CascadeLine("delete", "CASCADE")},
     ""},
    {"CascadeAllowed", "CASCADE", TSourceK::None, "10, 1", true, false, {}, ""},
    {"SetNullAllowed", "SET NULL", TSourceK::None, "10, 1", true, false, {}, "10|NULL"},
    {"CascadeAllowedFromATableLeftOut", "CASCADE", TSourceK::LeftOut, "10, 1", true, false, {}, ""},
    {"CascadeWithRowsKept", "CASCADE", TSourceK::None, "10, 1", false, true, {}, "10|1"},
    {"NoActionWithReferencingRows",
     "NO ACTION",
     TSourceK::None,
     "10, 1",
     true,
     false,
     {"DEST: table K, which the pump does not fill, holds rows that reference table P through "
      "foreign key K.FK_K_P (ON DELETE NO ACTION): emptying P would fail"},
     ""},
    {"NoActionWithoutReferencingRows",
     "NO ACTION",
     TSourceK::None,
     "10, NULL",
     false,
     false,
     {},
     "10|NULL"},
    // K filled too, emptied after P (the source has no key that orders them)
    // or before it.
    {"NoActionFromAFilledTableEmptiedLater",
     "NO ACTION",
     TSourceK::FilledWithoutKey,
     "10, 1",
     false,
     false,
     {"DEST: table K holds rows that reference table P through foreign key K.FK_K_P (ON DELETE NO "
      "ACTION), and the pump empties P first: its deletion would fail"},
     ""},
    {"NoActionFromAFilledTableEmptiedFirst",
     "NO ACTION",
     TSourceK::FilledWithKey,
     "10, 1",
     false,
     false,
     {},
     ""},
    {"CascadeFromAFilledTable",
     "CASCADE",
     TSourceK::FilledWithoutKey,
     "10, 1",
     false,
     false,
     {},
     ""},
    // With the keys rebuilt, a cascade from a table left unfilled can't run.
    {"CascadeAllowedWithKeysRebuilt",
     "CASCADE",
     TSourceK::None,
     "10, 1",
     true,
     false,
     {"DEST: foreign key K.FK_K_P of table K, which the pump does not fill, references table P "
      "(ON DELETE CASCADE): with --rebuild-keys it is dropped for the load and its rule does not "
      "run; pump without --rebuild-keys"},
     "",
     true},
};

void PrintTo(const TCascadeCase& c, std::ostream* out) { *out << c.Name; }

class PumpCascade : public TwoDatabases, public ::testing::WithParamInterface<TCascadeCase> {};

TEST_P(PumpCascade, IsRefusedUnlessAllowed) {
  const TCascadeCase& c = GetParam();
  const std::string &source = source_, &dest = dest_;
  // The key is named because the expected messages quote FK_K_P. P_ID's default is NULL, a value
  // that needs no parent row, so the same definition serves for SET DEFAULT.
  const std::string k = std::string("CREATE TABLE K (ID INTEGER NOT NULL PRIMARY KEY, ") +
                        "P_ID INTEGER DEFAULT NULL, CONSTRAINT FK_K_P FOREIGN KEY (P_ID) " +
                        "REFERENCES P (ID) ON DELETE " + c.Rule + "); COMMIT;";
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, kParent);
  // LeftOut and FilledWithKey get the same source; they differ later, when the options restrict
  // the pump to P. With TSourceK::None neither condition holds and the source has no K.
  if (c.SourceK == TSourceK::LeftOut || c.SourceK == TSourceK::FilledWithKey) RunIsql(source, k);
  if (c.SourceK == TSourceK::FilledWithoutKey)
    RunIsql(source, "CREATE TABLE K (ID INTEGER NOT NULL PRIMARY KEY, P_ID INTEGER); COMMIT;");
  CreateTestDatabase(dest)->Disconnect();
  // P and its rows come first, since K's key and the row "10, 1" need them. Renaming both rows to
  // 'old' makes P differ from the source, so equal contents afterwards prove that the rows were
  // copied.
  RunIsql(dest, std::string(kParent) + "UPDATE P SET NAME = 'old';COMMIT;" + k +
                    "INSERT INTO K VALUES (" + c.KRow + "); COMMIT;");
  // Shared by both outcomes, so a refused case runs with exactly the settings that its entry
  // gives.
  const auto options = [&](TJobContext& context) {
    context.AllowCascades = c.Allow;
    context.RebuildKeys = c.RebuildKeys;
    context.EmptyTablesOption = !c.KeepRows;
    if (c.SourceK == TSourceK::LeftOut) context.TableSelection.Include = {"P"};
  };
  if (!c.Refusal.empty()) {
    EXPECT_EQ(RefusedPump(source, dest, options), c.Refusal);
    return;
  }
  const TPumpRun run = Pump(source, dest, options);
  // With the rows kept, rows 1 and 2 of P meet the same primary keys in the destination, and each
  // fails: two errors. P then still holds the names 'old', which is why its contents are compared
  // just when it was emptied.
  EXPECT_EQ(run.Errors, c.KeepRows ? 2 : 0) << ::testing::PrintToString(run.Log);
  if (!c.KeepRows) {
    EXPECT_EQ(TableContents(dest)["P"], TableContents(source)["P"]);
  }
  // An empty KAfter has to become an empty list; TLines{""} would be one empty line and wouldn't
  // equal the result of a query without rows.
  const TLines kAfter = *c.KAfter ? TLines{c.KAfter} : TLines{};
  EXPECT_EQ(QueryRows(dest, "SELECT CAST(ID AS VARCHAR(11)), CAST(P_ID AS VARCHAR(11)) FROM K"),
            kAfter);
}

INSTANTIATE_TEST_SUITE_P(PumpCheck, PumpCascade, ::testing::ValuesIn(kCascadeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
