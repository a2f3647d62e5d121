// Fields, domains and tables: type texts and declarations, reading rows,
// and whole schemas loaded from one database and recreated in another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drel.h"
#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"
#include "isql.h"
#include "testdb.h"

namespace {

// --- Texts of nodes built in memory

struct TColumnCase {
  // Printed with a failed expectation to tell which row went wrong; no node takes it over.
  const char* what;
  TColumnType type;
  // Counted in bytes, as the node holds it. The declaration divides it by bytesPerChar: 40 bytes
  // at 4 bytes per character are written as VARCHAR(10).
  int16_t length = 0;
  int16_t bytesPerChar = 1;
  int16_t precision = 0;
  int16_t scale = 0;
  // Its effect depends on the type: 2 turns a ctNumeric column from NUMERIC into DECIMAL, while on
  // a blob the number itself is written after SUB_TYPE.
  int16_t subType = 0;
  int16_t segmentLength = 0;
  // Empty leaves the CHARACTER SET clause out. The name NONE is a set like the others and is
  // written.
  std::string characterSet;
  // Describe does not copy these, so a test that wants an array has to set ArrayBounds itself.
  std::vector<TArrayBound> bounds;
  std::string expected;  // the column declaration
};

// Other tests pick rows by position: 2 is the VARCHAR in UTF8, 6 the blob in WIN1252 and 8 the
// char array. Add new rows at the end, or those tests will silently describe a different column.
const std::vector<TColumnCase>& ColumnCases() {
  // clang-format off
  static const std::vector<TColumnCase> cases = {
      {"numeric", ctNumeric, 4, 1, 9, 2, 0, 0, "", {}, "NUMERIC(9,2)"},
      {"decimal by sub-type 2", ctNumeric, 4, 1, 9, 2, 2, 0, "", {}, "DECIMAL(9,2)"},
      {"varchar in four bytes per character", ctVarchar, 40, 4, 0, 0, 0, 0, "UTF8", {},
       "VARCHAR(10) CHARACTER SET UTF8"},
      {"char in NONE", ctChar, 5, 1, 0, 0, 0, 0, "NONE", {}, "CHAR(5) CHARACTER SET NONE"},
      {"text without a character set", ctCstring, 8, 1, 0, 0, 0, 0, "", {}, "CSTRING(8)"},
      {"text blob", ctBlob, 8, 1, 0, 0, 1, 80, "", {}, "BLOB SUB_TYPE 1 SEGMENT SIZE 80"},
      {"text blob in a character set", ctBlob, 8, 1, 0, 0, 1, 80, "WIN1252", {},
       "BLOB SUB_TYPE 1 SEGMENT SIZE 80 CHARACTER SET WIN1252"},
      {"integer array", ctInteger, 4, 1, 0, 0, 0, 0, "", {{1, 10}, {0, 3}},
       "INTEGER [1:10,0:3]"},
      {"char array: bounds before the character set", ctChar, 5, 1, 0, 0, 0, 0, "X", {{1, 4}},
       "CHAR(5) [1:4] CHARACTER SET X"},
      {"double precision", ctDoublePrecision, 8, 1, 0, 0, 0, 0, "", {}, "DOUBLE PRECISION"},
      {"boolean", ctBoolean, 1, 1, 0, 0, 0, 0, "", {}, "BOOLEAN"},
      {"unknown type writes nothing", ctUnknown, 4, 1, 0, 0, 0, 0, "", {}, ""},
  };
  // clang-format on
  return cases;
}

// The column becomes a child in the table's OIDTableField list, the one that the CREATE TABLE text
// and FindFieldIndex work from. Its position in that list is the order of the calls, so the first
// column added has index 0.
TMetaTableField& AddColumn(TMetaTable& table, const std::string& name) {
  TMetaTableField* field = table.AddChild<TMetaTableField>(OIDTableField);
  field->Name = name;
  return *field;
}

// Fills in the type and nothing else. The name, default, null flag, check, computed source and
// array bounds keep what they had, which lets a test combine a row of ColumnCases with clauses of
// its own.
void Describe(TMetaBaseField& field, const TColumnCase& c) {
  field.FieldType = c.type;
  field.Length = c.length;
  field.BytesPerChar = c.bytesPerChar;
  field.Precision = c.precision;
  field.Scale = c.scale;
  field.SubType = c.subType;
  field.SegmentLength = c.segmentLength;
  field.CharacterSetName = c.characterSet;
}

// One table collects a column named C for each row. The equal names do no harm, because each text
// is asked of the column itself and no lookup by name takes place.
TEST(ColumnDeclaration, WritesEachTypeWithLengthScaleCharacterSetAndBounds) {
  TMetaDatabase database;
  TMetaTable& table = *database.AddChild<TMetaTable>(OIDTable);
  for (const TColumnCase& c : ColumnCases()) {
    TMetaTableField& column = AddColumn(table, "C");
    Describe(column, c);
    column.ArrayBounds = c.bounds;
    EXPECT_EQ(column.GetOwnDdlText(false), c.expected) << c.what;
    // The full text is the name, one blank and the declaration. For the unknown type the
    // declaration is empty, so the blank after C remains at the end.
    EXPECT_EQ(column.GetDdlText(false), "C " + c.expected) << c.what;
  }
}

TEST(ColumnDeclaration, ShortTypeTextLeavesOutCharacterSetAndBlobDetails) {
  TMetaDatabase database;
  TMetaTable& table = *database.AddChild<TMetaTable>(OIDTable);
  TMetaTableField& text = AddColumn(table, "T");
  Describe(text, ColumnCases()[8]);  // CHAR(5) [1:4] CHARACTER SET X
  // Describe skips the bounds of row 8, so they are repeated here.
  text.ArrayBounds = {{1, 4}};
  // The length and the bounds belong to the short text. GetOwnDdlText would add CHARACTER SET X
  // for the same column.
  EXPECT_EQ(text.GetTypeText(), "CHAR(5) [1:4]");
  TMetaTableField& blob = AddColumn(table, "B");
  Describe(blob, ColumnCases()[6]);
  // Sub-type, segment size and character set are all dropped, although Describe has set the three
  // of them.
  EXPECT_EQ(blob.GetTypeText(), "BLOB");
}

// The order is fixed: type, DEFAULT, NOT NULL, CHECK. The server's grammar wants the default ahead
// of the column's constraints, so the clauses cannot be swapped freely.
TEST(ColumnDeclaration, DefaultNotNullAndCheckFollowTheType) {
  TMetaDatabase database;
  TMetaTable& table = *database.AddChild<TMetaTable>(OIDTable);
  TMetaTableField& column = AddColumn(table, "QTY");
  column.FieldType = ctInteger;
  column.DefaultText = "0";
  column.NotNull = true;
  column.CheckText = "CHECK (VALUE > 0)";
  EXPECT_EQ(column.GetOwnDdlText(false), "INTEGER DEFAULT 0 NOT NULL CHECK (VALUE > 0)");
}

// A column based on a domain names the domain in place of a type. The domain's check and its
// default of 1 are not repeated in the column; only the column's own default of 5 and its NOT NULL
// follow the name.
TEST(ColumnDeclaration, DomainColumnWritesTheDomainAndOnlyItsOwnClauses) {
  TMetaDatabase database;
  TMetaDomain& domain = *database.AddChild<TMetaDomain>(OIDDomain);
  // Names are held in their SQL form, quotes included, so they go into a statement unchanged.
  domain.Name = "\"Money\"";
  domain.FieldType = ctNumeric;
  domain.Precision = 15;
  domain.Scale = 2;
  domain.DefaultText = "1";
  domain.CheckText = "CHECK (VALUE >= 0)";
  TMetaTable& table = *database.AddChild<TMetaTable>(OIDTable);
  TMetaTableField& column = AddColumn(table, "PRICE");
  // The column carries the type as well as the domain. The type must not show up in its text once
  // DomainIndex is set.
  column.FieldType = ctNumeric;
  column.Precision = 15;
  column.Scale = 2;
  // Position of the domain among the database's domains, here the only one. A column without a
  // user domain has -1.
  column.DomainIndex = 0;
  column.DefaultText = "5";
  column.NotNull = true;
  EXPECT_EQ(column.GetDdlText(false), "PRICE \"Money\" DEFAULT 5 NOT NULL");
  EXPECT_EQ(domain.GetDdlText(false),
            "CREATE DOMAIN \"Money\" AS NUMERIC(15,2) DEFAULT 1 CHECK (VALUE >= 0);");
}

TEST(ColumnDeclaration, ComputedColumnWritesItsDeclaredTypeBeforeItsSource) {
  TMetaDatabase database;
  TMetaTable& table = *database.AddChild<TMetaTable>(OIDTable);
  TMetaTableField& column = AddColumn(table, "TOTAL");
  column.FieldType = ctBigint;
  // The source brings its own parentheses; the text only puts COMPUTED BY in front of it.
  column.ComputedText = "(QTY * PRICE)";
  EXPECT_EQ(column.GetDdlText(false), "TOTAL BIGINT COMPUTED BY (QTY * PRICE)");
  // A collation other than the set's own came from the expression, which
  // then gives the whole type.
  TMetaTableField& text = AddColumn(table, "LABEL");
  Describe(text, ColumnCases()[2]);
  text.ComputedText = "(NAME || 'x')";
  EXPECT_EQ(text.GetDdlText(false),
            "LABEL VARCHAR(10) CHARACTER SET UTF8 COMPUTED BY (NAME || 'x')");
  // The same column is asked again with just the collation changed, so the missing type in the
  // next text is due to the collation alone.
  text.CollationName = "UNICODE_CI";
  EXPECT_EQ(text.GetDdlText(false), "LABEL COMPUTED BY (NAME || 'x')");
}

// A comma stands only between two columns, ahead of the line break, so adding NAME changes the end
// of the ID line from nothing to a comma. Line breaks are CR LF, and the closing bracket has a
// line to itself.
TEST(CreateTable, PutsEachColumnOnItsOwnIndentedLine) {
  TMetaDatabase database;
  TMetaTable& table = *database.AddChild<TMetaTable>(OIDTable);
  table.Name = "T";
  // Without columns the brackets are still written, with a single line break between them.
  EXPECT_EQ(table.GetOwnDdlText(false), "CREATE TABLE T (\r\n);");
  TMetaTableField& id = AddColumn(table, "ID");
  id.FieldType = ctInteger;
  id.NotNull = true;
  EXPECT_EQ(table.GetOwnDdlText(false), "CREATE TABLE T (\r\n   ID INTEGER NOT NULL\r\n);");
  TMetaTableField& name = AddColumn(table, "NAME");
  Describe(name, ColumnCases()[2]);
  EXPECT_EQ(table.GetOwnDdlText(false),
            "CREATE TABLE T (\r\n   ID INTEGER NOT NULL,\r\n"
            "   NAME VARCHAR(10) CHARACTER SET UTF8\r\n);");
}

TEST(CreateTable, AnExternalTableNamesItsFileBeforeItsColumns) {
  TMetaDatabase database;
  TMetaTable& table = *database.AddChild<TMetaTable>(OIDTable);
  table.Name = "T";
  // The quote in the path has to be doubled inside the SQL literal, giving it''s in the statement.
  // Written once, it would end the literal early.
  table.ExternalFile = "/data/it's.txt";
  AddColumn(table, "ID").FieldType = ctInteger;
  // Its rows are in the file, which the copy shares: no job copies them.
  EXPECT_TRUE(table.IsExternal());
  // IsTemporary answers yes for an external table too, so code that needs to know whether the
  // table is a GLOBAL TEMPORARY one has to ask IsGlobalTemporary.
  EXPECT_TRUE(table.IsTemporary());
  EXPECT_FALSE(table.IsGlobalTemporary());
  EXPECT_EQ(table.GetOwnDdlText(false),
            "CREATE TABLE T EXTERNAL FILE '/data/it''s.txt' (\r\n   ID INTEGER\r\n);");
}

// The source is cut into the word DEFAULT, the gap of blanks and comments after it, and the value.
// Nothing is lost or changed: the three parts put end to end give the source again, including the
// case of the word and an empty gap as in default-1.
TEST(DefaultSource, SplitsAsTheServerReadsIt) {
  struct Case {
    const char* source;
    const char* word;
    const char* gap;
    const char* value;
  };
  // The rows cover each way the word can end: a blank, a line break, a sign, a quote, a bracket or
  // a comment of either kind. In the last row the comment marks are inside a string, so they
  // belong to the value and the gap is one blank.
  const Case cases[] = {
      {"DEFAULT 0", "DEFAULT", " ", "0"},
      {"default-1", "default", "", "-1"},
      {"default'abc'", "default", "", "'abc'"},
      {"default/*c*/7", "default", "/*c*/", "7"},
      {"DEFAULT /* a */ /* b */ 'x'", "DEFAULT", " /* a */ /* b */ ", "'x'"},
      {"Default\r\n  42", "Default", "\r\n  ", "42"},
      {"DEFAULT -- why\n 5", "DEFAULT", " -- why\n ", "5"},
      {"DEFAULT(1)", "DEFAULT", "", "(1)"},
      {"DEFAULT 'a /* not a comment */'", "DEFAULT", " ", "'a /* not a comment */'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string word, gap, value;
    // A failed split would leave nothing sensible in the three strings, so the test stops here
    // instead of reporting three more mismatches.
    ASSERT_TRUE(SplitDefaultSource(c.source, word, gap, value));
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(gap, c.gap);
    EXPECT_EQ(value, c.value);
    // Written back, the column gives the server the same text.
    TMetaTableField field(nullptr);
    field.Name = std::string("C");
    field.FieldType = ctInteger;
    field.DefaultWord = word;
    field.DefaultGap = gap;
    field.DefaultText = value;
    EXPECT_EQ(field.GetDdlText(false), std::string("C INTEGER ") + c.source);
  }
  std::string word, gap, value;
  // An incomplete word and a text that does not begin with the word are both refused through the
  // return value, with no exception.
  EXPECT_FALSE(SplitDefaultSource("DEFAUL", word, gap, value));
  EXPECT_FALSE(SplitDefaultSource("NULL", word, gap, value));
}

// The lookup compares the stored SQL form character by character. The quoted name matches the
// second column, index 1, while a bare lower-case a matches neither A nor the quoted one, as
// nothing is folded to upper case or stripped of quotes.
TEST(FindFieldIndex, ComparesSqlNamesExactly) {
  TMetaDatabase database;
  TMetaTable& table = *database.AddChild<TMetaTable>(OIDTable);
  AddColumn(table, "A");
  AddColumn(table, "\"a\"");
  EXPECT_EQ(table.FindFieldIndex("\"a\""), 1);
  try {
    table.FindFieldIndex("a");
    // Reached only when the lookup returns. FAIL leaves the test without throwing an EDrelError,
    // so the handler below cannot mistake it for the expected error.
    FAIL() << "a lower-case name in raw form is not a column";
  } catch (const EDrelError& error) {
    EXPECT_EQ(error.Message(), "Le champ \"a\" n'existe pas.");
  }
}

// --- Rows read from a real database

// A fresh empty database with a transaction and a character-set query, for
// feeding made-up system-table rows to the row readers.
class RowReaderTest : public ::testing::Test {
 protected:
  // The transaction and the queries are built as members before there is a database, so the
  // transaction is given its database here, ahead of any query being opened. The two lookup
  // queries only get their texts; the row readers receive them as arguments.
  void SetUp() override {
    database_ = CreateTestDatabase(dir_.File("rows.fdb"));
    transaction_.SetDataBase(database_.get());
    charsets_.SetSQLText(
        "SELECT RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$BYTES_PER_CHARACTER "
        "FROM RDB$CHARACTER_SETS");
    // The parameter is the name of the field. Sorting by dimension matters, as the bounds are
    // written in the order they are read and [1:10,0:3] is a different type from [0:3,1:10].
    dimensions_.SetSQLText(
        "SELECT RDB$LOWER_BOUND, RDB$UPPER_BOUND FROM RDB$FIELD_DIMENSIONS DIM "
        "WHERE DIM.RDB$FIELD_NAME = ? ORDER BY DIM.RDB$DIMENSION");
  }

  // Opens `row` on one row of the eight field columns (type, scale, length,
  // precision, character set, sub-type, name, segment length) and, when
  // given, `more` (SQL expressions of the further columns).
  void OpenFieldRow(int type, int scale, int length, int precision, const char* charset,
                    int subType, const std::string& more = "") {
    // The casts give each value the SQL type a system column would have. The character set arrives
    // as text so that a caller can pass NULL as well as a number. RDB$DATABASE holds a single row,
    // so the query yields exactly one, and the name comes back padded with blanks to 31
    // characters.
    row_.SetSQLText("SELECT CAST(" + std::to_string(type) + " AS SMALLINT), CAST(" +
                    std::to_string(scale) + " AS SMALLINT), CAST(" + std::to_string(length) +
                    " AS SMALLINT), CAST(" + std::to_string(precision) + " AS SMALLINT), CAST(" +
                    charset + " AS SMALLINT), CAST(" + std::to_string(subType) +
                    " AS SMALLINT), CAST('COL' AS CHAR(31)), CAST(80 AS SMALLINT)" + more +
                    " FROM RDB$DATABASE");
    row_.Open();
  }

  // Members are destroyed in reverse order, so the tree and the queries go first, then the
  // transaction the queries point to, then the database, and last the directory with its file.
  // Keep that order when adding a member.
  TTempDir dir_;
  std::unique_ptr<TDrelDataBase> database_;
  TDrelTransaction transaction_;
  TDrelQuery charsets_{&transaction_};
  TDrelQuery dimensions_{&transaction_};
  TDrelQuery row_{&transaction_};
  TMetaDatabase tree_;
};

struct TRowCase {
  // The scale is the negative power of ten that the system tables store: -2 stands for two
  // decimals and is written as ,2.
  int type, scale, length, precision;
  // SQL text placed inside a cast: either a character set number or the word NULL.
  const char* charset;
  int subType;
  const char* expected;
};

// A scaled number without a stored precision gets its digits from the storage type: the rows
// expect 4 for type 7, 7 for type 8, and 15 for types 16 and 27. Without a scale the same type 27
// is a DOUBLE PRECISION. Character lengths are divided by the set's bytes per character, so 40
// bytes in set 4 give VARCHAR(10), and a blob names its set only in the row with sub-type 1.
TEST_F(RowReaderTest, StorageTypeScaleAndCharacterSetGiveTheTypeText) {
  const TRowCase cases[] = {
      {8, -2, 4, 9, "NULL", 1, "NUMERIC(9,2)"},
      {8, -2, 4, 9, "NULL", 2, "DECIMAL(9,2)"},
      {8, -2, 4, 0, "NULL", 0, "NUMERIC(7,2)"},  // older databases kept no precision
      {7, -1, 2, 0, "NULL", 0, "NUMERIC(4,1)"},
      {16, -3, 8, 0, "NULL", 0, "NUMERIC(15,3)"},
      {27, -2, 8, 0, "NULL", 0, "NUMERIC(15,2)"},
      {37, 0, 40, 0, "4", 0, "VARCHAR(10) CHARACTER SET UTF8"},
      {14, 0, 5, 0, "0", 0, "CHAR(5) CHARACTER SET NONE"},
      {14, 0, 16, 0, "1", 0, "CHAR(16) CHARACTER SET OCTETS"},
      {14, 0, 16, 0, "NULL", 0, "CHAR(16)"},
      {37, 0, 12, 0, "999", 0, "VARCHAR(12)"},  // an unknown set: no name, one byte
      {261, 0, 8, 0, "4", 1, "BLOB SUB_TYPE 1 SEGMENT SIZE 80 CHARACTER SET UTF8"},
      {261, 0, 8, 0, "4", 0, "BLOB SUB_TYPE 0 SEGMENT SIZE 80"},
      {23, 0, 1, 0, "NULL", 0, "BOOLEAN"},
      {12, 0, 4, 0, "NULL", 0, "DATE"},
      {13, 0, 4, 0, "NULL", 0, "TIME"},
      {35, 0, 8, 0, "NULL", 0, "TIMESTAMP"},
      {10, 0, 4, 0, "NULL", 0, "FLOAT"},
      {27, 0, 8, 0, "NULL", 0, "DOUBLE PRECISION"},
      {16, 0, 8, 0, "NULL", 0, "BIGINT"},
      {999, 0, 8, 0, "NULL", 0, ""},
  };
  for (const TRowCase& c : cases) {
    OpenFieldRow(c.type, c.scale, c.length, c.precision, c.charset, c.subType);
    // A new field for each row, so that no value of the previous case can carry over.
    TMetaField field(&tree_);
    field.LoadFromRow(row_, charsets_, dimensions_);
    EXPECT_EQ(field.GetOwnDdlText(false), c.expected) << "type " << c.type;
    // The name was selected as CHAR(31); the single blank after COL shows that the reader removes
    // the padding.
    EXPECT_EQ(field.GetDdlText(false), std::string("COL ") + c.expected) << "type " << c.type;
  }
}

// A scale asks for NUMERIC, and without a precision the digits must come from the storage type.
// Type 14 has none to offer, so the reader raises an error and does not produce a made-up
// declaration.
TEST_F(RowReaderTest, ScaledFieldWithoutPrecisionOnATextTypeIsUnexpected) {
  OpenFieldRow(14, -2, 4, 0, "NULL", 0);
  TMetaField field(&tree_);
  try {
    field.LoadFromRow(row_, charsets_, dimensions_);
    FAIL() << "no default precision for storage type 14";
  } catch (const EDrelError& error) {
    EXPECT_EQ(error.Message(), "Erreur inattendue.");
  }
}

TEST_F(RowReaderTest, DefaultSourceLosesTheWordDefault) {
  // Null flag, default source, validation source, dimensions.
  OpenFieldRow(8, 0, 4, 0, "NULL", 0,
               ", CAST(1 AS SMALLINT), CAST('DEFAULT 0  ' AS BLOB SUB_TYPE 1), "
               "CAST('CHECK (VALUE > 0)' AS BLOB SUB_TYPE 1), CAST(0 AS SMALLINT)");
  // The domain reader takes four columns beyond the eight of a plain field, in the order given
  // above, which is why the row is opened with the extra expressions.
  TMetaDomain& domain = *tree_.AddChild<TMetaDomain>(OIDDomain);
  domain.LoadFromRow(row_, charsets_, dimensions_);
  // The blanks after the value are removed along with the word and the gap, so DEFAULT 0 followed
  // by two blanks leaves just 0.
  EXPECT_EQ(domain.DefaultText, "0");
  EXPECT_EQ(domain.GetDdlText(false),
            "CREATE DOMAIN COL AS INTEGER DEFAULT 0 NOT NULL CHECK (VALUE > 0);");
}

// A table whose one column comes from `fieldRow` (the fourteen columns of
// the fields query), loaded with the columns only.
void LoadTableWithRow(TMetaDatabase& tree, TDrelTransaction& transaction, TDrelQuery& charsets,
                      TDrelQuery& dimensions, const std::string& fieldRow) {
  // Both queries are local, so they are released when the load ends, also when an exception leaves
  // this function.
  TDrelQuery objects(&transaction), fields(&transaction);
  objects.SetSQLText("SELECT CAST('T' AS CHAR(31)) FROM RDB$DATABASE");
  objects.Open();
  fields.SetSQLText("SELECT " + fieldRow + " FROM RDB$DATABASE");
  fields.Open();
  // The table joins the tree before it is loaded. If LoadFields throws, the half-filled table
  // still has an owner, which a later test checks by counting the tables.
  TMetaTable& table = *tree.AddChild<TMetaTable>(OIDTable);
  // Reads the name T from the current row of objects. The columns come from the second query
  // afterwards.
  table.LoadFromQuery(objects);
  table.LoadFields(fields, charsets, dimensions);
}

// The first twelve expressions follow the order of the domain row above, then comes the field
// source, the name of the domain behind the column. Length 4, column name C, no character set, no
// null flag and no dimensions are fixed, so a test varies only what decides its outcome.
std::string FieldRow(int type, int scale, int precision, const char* fieldSource) {
  return "CAST(" + std::to_string(type) + " AS SMALLINT), CAST(" + std::to_string(scale) +
         " AS SMALLINT), CAST(4 AS SMALLINT), CAST(" + std::to_string(precision) +
         " AS SMALLINT), CAST(NULL AS SMALLINT), CAST(0 AS SMALLINT), CAST('C' AS CHAR(31)), "
         "CAST(0 AS SMALLINT), CAST(NULL AS SMALLINT), CAST(NULL AS BLOB SUB_TYPE 1), "
         "CAST(NULL AS BLOB SUB_TYPE 1), CAST(0 AS SMALLINT), CAST('" +
         std::string(fieldSource) + "' AS CHAR(31)), CAST(NULL AS BLOB SUB_TYPE 1)";
}

// A field source without the RDB$ prefix names a user domain, and the column needs its index.
// Domains therefore have to be in the tree before the tables that use them; a missing one ends the
// load with an error naming it.
TEST_F(RowReaderTest, ColumnOfAnUnloadedDomainStopsTheTableLoad) {
  try {
    LoadTableWithRow(tree_, transaction_, charsets_, dimensions_, FieldRow(8, 0, 0, "MISSING"));
    FAIL() << "the domain is not loaded";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Domain MISSING not found.");
  }
  // The nodes made so far stay in the tree, which frees them.
  ASSERT_EQ(tree_.TableCount(), 1);
  // The column was added before its domain was looked up, so it is there although the load failed.
  EXPECT_EQ(tree_.Tables(0)->FieldCount(), 1);
}

TEST_F(RowReaderTest, UnexpectedScaledStorageStopsTheTableLoad) {
  try {
    // The source RDB$1 is an implicit domain and is not looked up, so the error can only come from
    // the scaled text type.
    LoadTableWithRow(tree_, transaction_, charsets_, dimensions_, FieldRow(37, -2, 0, "RDB$1"));
    FAIL() << "no default precision for storage type 37";
  } catch (const EDrelError& error) {
    EXPECT_EQ(error.Message(), "Erreur inattendue.");
  }
}

// The server makes an implicit domain, named RDB$ and a number, for a column declared with a plain
// type. It needs no loaded domain: the index stays -1 and the type is written out, where a
// reference to RDB$12 would mean nothing in another database.
TEST_F(RowReaderTest, ImplicitDomainIsNoUserDomain) {
  LoadTableWithRow(tree_, transaction_, charsets_, dimensions_, FieldRow(8, 0, 0, "RDB$12"));
  const TMetaTable& table = *tree_.Tables(0);
  EXPECT_EQ(table.Name, "T");
  EXPECT_EQ(table.Fields(0)->DomainIndex, -1);
  EXPECT_EQ(table.GetOwnDdlText(false), "CREATE TABLE T (\r\n   C INTEGER\r\n);");
}

// --- Whole schemas through the server

// Every kind of column, domain, key, index and check the loader reads.
const char* const kFullSchemaScript = R"(
CREATE DOMAIN D_ID AS INTEGER NOT NULL;
CREATE DOMAIN D_MONEY AS NUMERIC(15,2) DEFAULT 0 CHECK (VALUE >= 0);
CREATE DOMAIN D_CODE AS CHAR(3) CHARACTER SET WIN1252 DEFAULT 'ABC' NOT NULL CHECK (VALUE > 'A');
CREATE DOMAIN D_NOTE AS VARCHAR(50) CHARACTER SET UTF8;
CREATE DOMAIN D_FLAG AS BOOLEAN DEFAULT FALSE;
CREATE DOMAIN D_GRID AS SMALLINT [0:3, 1:2];
CREATE DOMAIN D_TEXT AS BLOB SUB_TYPE 1 SEGMENT SIZE 120 CHARACTER SET WIN1252;
CREATE DOMAIN "lower dom" AS DECIMAL(4,2) DEFAULT 1.5;
CREATE TABLE ALL_TYPES (
  ID D_ID,
  S SMALLINT, I INTEGER, B BIGINT, F FLOAT, D DOUBLE PRECISION,
  N1 NUMERIC(4,1), N2 NUMERIC(9,2), N3 NUMERIC(18,4),
  DC1 DECIMAL(4,2), DC2 DECIMAL(9,3), DC3 DECIMAL(18,2),
  DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN,
  C_NONE CHAR(10) CHARACTER SET NONE, C_OCT CHAR(16) CHARACTER SET OCTETS,
  V_WIN VARCHAR(20) CHARACTER SET WIN1252, V_UTF VARCHAR(30) CHARACTER SET UTF8,
  V_DEF VARCHAR(7),
  BL0 BLOB SUB_TYPE 0 SEGMENT SIZE 100, BL1 BLOB SUB_TYPE 1 SEGMENT SIZE 80 CHARACTER SET WIN1252,
  BLU BLOB SUB_TYPE 1 CHARACTER SET UTF8, BLN BLOB SUB_TYPE -5 SEGMENT SIZE 20,
  ARR INTEGER [1:10, 0:3], ARRC CHAR(5) [1:4] CHARACTER SET WIN1252, ARRN NUMERIC(9,2) [-2:2],
  TOTAL COMPUTED BY (I * 2),
  AMOUNT D_MONEY DEFAULT 5 NOT NULL,
  CODE D_CODE,
  NOTE D_NOTE DEFAULT 'none',
  FLAG D_FLAG NOT NULL,
  GRID D_GRID,
  MEMO D_TEXT,
  LOW "lower dom",
  "Mixed Case" INTEGER DEFAULT 0,
  "DATE" DATE DEFAULT CURRENT_DATE,
  Q INTEGER DEFAULT -1 NOT NULL,
  CONSTRAINT PK_ALL PRIMARY KEY (ID),
  CHECK (I > S)
);
CREATE TABLE PARENT (
  A INTEGER NOT NULL, B VARCHAR(10) NOT NULL, C INTEGER NOT NULL,
  CONSTRAINT PK_PARENT PRIMARY KEY (A, B),
  UNIQUE (C),
  CONSTRAINT UQ_PARENT_BC UNIQUE (B, C) USING DESC INDEX UQ_BC_DESC
);
CREATE TABLE CHILD (
  ID INTEGER NOT NULL PRIMARY KEY,
  PA INTEGER, PB VARCHAR(10), PC INTEGER, QTY INTEGER,
  CONSTRAINT FK_CASCADE FOREIGN KEY (PA, PB) REFERENCES PARENT (A, B)
    ON DELETE CASCADE ON UPDATE SET NULL,
  FOREIGN KEY (PC) REFERENCES PARENT (C) ON DELETE SET DEFAULT ON UPDATE NO ACTION,
  CONSTRAINT QTY_POSITIVE CHECK (QTY > 0),
  CHECK (PC <> 0)
);
CREATE TABLE "self ref" (
  ID INTEGER NOT NULL CONSTRAINT PK_SELF PRIMARY KEY USING INDEX IX_SELF_PK,
  PARENT_ID INTEGER REFERENCES "self ref" (ID) ON DELETE SET NULL ON UPDATE CASCADE
);
CREATE TABLE DESCKEY (
  K1 INTEGER NOT NULL, K2 CHAR(2) NOT NULL,
  CONSTRAINT PK_DESC PRIMARY KEY (K2, K1) USING DESCENDING INDEX PK_DESC_IDX
);
CREATE INDEX IX_CHILD_QTY ON CHILD (QTY);
CREATE UNIQUE DESCENDING INDEX IX_CHILD_DESC ON CHILD (PA, QTY);
CREATE INDEX IX_INACTIVE ON CHILD (PB, PC);
ALTER INDEX IX_INACTIVE INACTIVE;
CREATE DESCENDING INDEX "ix lower" ON "self ref" (PARENT_ID, ID);
COMMIT;
)";

// The columns of the user tables as the server describes them, implicit
// domain names left out.
const char* const kColumnsQuery = R"(
SET LIST ON;
SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, RF.RDB$FIELD_POSITION,
  IIF(RF.RDB$FIELD_SOURCE STARTING WITH 'RDB$', 'RDB$', RF.RDB$FIELD_SOURCE) AS SRC,
  F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_SCALE,
  F.RDB$FIELD_PRECISION, F.RDB$CHARACTER_SET_ID, F.RDB$CHARACTER_LENGTH,
  F.RDB$SEGMENT_LENGTH, F.RDB$DIMENSIONS, RF.RDB$NULL_FLAG AS COLUMN_NULL_FLAG,
  CAST(RF.RDB$DEFAULT_SOURCE AS VARCHAR(200)) AS COLUMN_DEFAULT,
  CAST(F.RDB$COMPUTED_SOURCE AS VARCHAR(300)) AS COMPUTED,
  (SELECT CAST(LIST(D.RDB$LOWER_BOUND || ':' || D.RDB$UPPER_BOUND) AS VARCHAR(200))
     FROM (SELECT D.RDB$LOWER_BOUND, D.RDB$UPPER_BOUND FROM RDB$FIELD_DIMENSIONS D
           WHERE D.RDB$FIELD_NAME = F.RDB$FIELD_NAME ORDER BY D.RDB$DIMENSION) D) AS BOUNDS
FROM RDB$RELATION_FIELDS RF
JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME
WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND R.RDB$VIEW_BLR IS NULL
ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION;
)";

// The user domains.
const char* const kDomainsQuery = R"(
SET LIST ON;
SELECT F.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH,
  F.RDB$FIELD_SCALE, F.RDB$FIELD_PRECISION, F.RDB$CHARACTER_SET_ID, F.RDB$CHARACTER_LENGTH,
  F.RDB$SEGMENT_LENGTH, F.RDB$DIMENSIONS, F.RDB$NULL_FLAG,
  CAST(F.RDB$DEFAULT_SOURCE AS VARCHAR(200)) AS DEFAULT_SOURCE,
  CAST(F.RDB$VALIDATION_SOURCE AS VARCHAR(300)) AS VALIDATION_SOURCE,
  (SELECT CAST(LIST(D.RDB$LOWER_BOUND || ':' || D.RDB$UPPER_BOUND) AS VARCHAR(200))
     FROM (SELECT D.RDB$LOWER_BOUND, D.RDB$UPPER_BOUND FROM RDB$FIELD_DIMENSIONS D
           WHERE D.RDB$FIELD_NAME = F.RDB$FIELD_NAME ORDER BY D.RDB$DIMENSION) D) AS BOUNDS
FROM RDB$FIELDS F
WHERE NOT (F.RDB$FIELD_NAME STARTING WITH 'RDB$') AND COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0
ORDER BY F.RDB$FIELD_NAME;
)";

// The indices of the user tables with their segments in order.
const char* const kIndicesQuery = R"(
SET LIST ON;
SELECT I.RDB$RELATION_NAME, I.RDB$INDEX_NAME, COALESCE(I.RDB$UNIQUE_FLAG, 0) AS UNIQUE_FLAG,
  COALESCE(I.RDB$INDEX_INACTIVE, 0) AS INACTIVE,
  COALESCE(I.RDB$INDEX_TYPE, 0) AS INDEX_TYPE, I.RDB$SEGMENT_COUNT, I.RDB$FOREIGN_KEY,
  (SELECT CAST(LIST(TRIM(S.RDB$FIELD_NAME)) AS VARCHAR(300))
     FROM (SELECT S.RDB$FIELD_NAME FROM RDB$INDEX_SEGMENTS S
           WHERE S.RDB$INDEX_NAME = I.RDB$INDEX_NAME ORDER BY S.RDB$FIELD_POSITION) S) AS SEGMENTS
FROM RDB$INDICES I
WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0
ORDER BY 1, 8, 3, 5, 2;
)";

// Keys, foreign keys with their rules and checks with their sources. NOT
// NULL is compared through the columns' null flags: a column whose domain
// is NOT NULL gets its flag, without a constraint row, when a key is laid
// on it, while its copy declares NOT NULL itself.
const char* const kConstraintsQuery = R"(
SET LIST ON;
SELECT RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_TYPE, RC.RDB$CONSTRAINT_NAME,
  RC.RDB$INDEX_NAME,
  (SELECT CAST(LIST(TRIM(S.RDB$FIELD_NAME)) AS VARCHAR(300))
     FROM (SELECT S.RDB$FIELD_NAME FROM RDB$INDEX_SEGMENTS S
           WHERE S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME ORDER BY S.RDB$FIELD_POSITION) S) AS SEGMENTS,
  REF.RDB$CONST_NAME_UQ, REF.RDB$UPDATE_RULE, REF.RDB$DELETE_RULE,
  (SELECT CAST(T.RDB$TRIGGER_SOURCE AS VARCHAR(500)) FROM RDB$TRIGGERS T
    WHERE T.RDB$TRIGGER_NAME = CC.RDB$TRIGGER_NAME AND T.RDB$TRIGGER_TYPE = 1) AS CHECK_SOURCE
FROM RDB$RELATION_CONSTRAINTS RC
LEFT JOIN RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME
LEFT JOIN RDB$CHECK_CONSTRAINTS CC ON CC.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME
JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RC.RDB$RELATION_NAME
WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND RC.RDB$CONSTRAINT_TYPE <> 'NOT NULL'
ORDER BY 1, 2, 5, 9, 3;
)";

// Runs `query` with isql; generated names (INTEG_n, RDB$PRIMARYn, ...) lose
// their numbers, which differ between a database and its copy.
// Trailing blanks go too, as the names' padding changes with their length.
std::string ServerView(const std::string& path, const char* query) {
  // Numbers are taken out before the trimming below, since shorter names can leave different
  // padding behind them.
  const std::string text = NormaliseGeneratedNames(RunIsql(path, query));
  std::string result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a line break; it then ends with the text and is given one like the
    // others, so both views end alike.
    if (end == std::string::npos) end = text.size();
    // Moves back over blanks and carriage returns but never past the start of the line. A line of
    // blanks becomes an empty line and is kept, so the line count stays comparable.
    size_t last = end;
    while (last > start && (text[last - 1] == ' ' || text[last - 1] == '\r')) --last;
    result.append(text, start, last - start);
    result += '\n';
    start = end + 1;
  }
  return result;
}

// Runs `script` on a new database at `path` with the given default set.
void MakeSchema(const std::string& path, TCharacterSet charset, const std::string& script) {
  // The connection is closed at once, because isql opens the file through a connection of its own.
  CreateTestDatabase(path, 8192, charset)->Disconnect();
  RunIsql(path, script);
}

struct TSchemaCopy {
  int DomainCount = 0;
  int TableCount = 0;
  // Counted before the statement runs, so refused objects are included. An inactive index counts
  // once although it takes two statements.
  int ConstraintCount = 0;  // keys, unique constraints, foreign keys, indices and checks
  // Empty when the server accepted everything. Tests compare it with an empty string so that a
  // failure prints the statements and messages themselves.
  std::string Failures;     // each refused statement and the server's message
};

// Loads the schema at `source` and runs the texts of its domains, its
// tables and then their keys, indices, foreign keys and checks, one
// statement at a time, on a new empty database at `copy`.
TSchemaCopy CopySchema(const std::string& source, const std::string& copy) {
  auto tree = LoadSchema(source);
  // A column or domain declared without a character set takes the default of its database, so the
  // copy has to be created with the default of the source.
  auto target = CreateTestDatabase(copy, 8192, tree->DefaultCharset);
  TSchemaCopy result;
  {
    // The inner block ends the transaction's life before the target is disconnected below.
    TDrelTransaction transaction;
    transaction.SetDataBase(target.get());
    // Each statement is committed by itself, so the next one can build on its object. A refused
    // statement is noted and rolled back, and the run goes on, which collects all failures in one
    // pass.
    auto run = [&](const std::string& sql) {
      try {
        transaction.ExecuteImmediate(sql);
        // Inside the try on purpose: the server puts off part of the work of a DDL statement until
        // the commit, so an error can appear here after the statement itself was accepted.
        transaction.Commit();
      } catch (const Exception& error) {
        result.Failures += sql + "\n  " + error.Message() + "\n";
        transaction.Rollback();
      }
    };
    // Domains come first, as a table that names a domain is refused until that domain exists.
    for (int i = 0; i < tree->DomainCount(); ++i) run(tree->Domains(i)->GetDdlText(false));
    // GetOwnDdlText holds the CREATE TABLE statement alone; keys, indices and checks are run from
    // their own nodes further down.
    for (int i = 0; i < tree->TableCount(); ++i) run(tree->Tables(i)->GetOwnDdlText(false));
    // The keys that mark columns not null as in the source go at once.
    for (const TSchemaStatement& statement : tree->Statements)
      if (statement.Caption == "Drop Key") run(statement.Text);
    // Runs once all tables exist, so an expression in these texts may refer to any of them.
    for (int i = 0; i < tree->TableCount(); ++i)
      for (const std::string& text : tree->Tables(i)->ComputedColumnTexts(false)) run(text);
    // Foreign keys need the keys of every table they reference.
    for (int list : {OIDPrimary, OIDUnique, OIDIndex, OIDForeign, OIDCheck}) {
      // The list is the outer loop so that the primary and unique keys of all tables are in place
      // before the first foreign key. With the loops swapped, a table listed ahead of the one it
      // references would have its foreign key refused.
      for (int i = 0; i < tree->TableCount(); ++i) {
        const TMetaTable& table = *tree->Tables(i);
        for (int k = 0; k < table.GetChildCount(list); ++k) {
          const std::string ddl = table.GetChild(list, k)->GetDdlText(false);
          ++result.ConstraintCount;
          // An inactive index is two statements, one per line.
          const size_t split = list == OIDIndex ? ddl.find("\r\n") : std::string::npos;
          // Without a split the position is npos and substr returns the whole text. Only index
          // texts are searched for a line break, because the source of a check may contain some of
          // its own and must stay one statement.
          run(ddl.substr(0, split));
          // Skips the two characters of the line break. This second statement needs the index from
          // the first one, which run has committed by now.
          if (split != std::string::npos) run(ddl.substr(split + 2));
        }
      }
    }
  }
  result.DomainCount = tree->DomainCount();
  result.TableCount = tree->TableCount();
  // Done before returning, as the callers go on to read the copy with isql.
  target->Disconnect();
  return result;
}

TEST(TableSchema, DomainsTablesAndConstraintsRecreateTheSameObjects) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  const std::string copy = dir.File("copy.fdb");
  MakeSchema(source, csWIN1252, kFullSchemaScript);

  const TSchemaCopy result = CopySchema(source, copy);
  // Checked first, since a refused statement explains the differences that the comparisons below
  // would then show.
  EXPECT_EQ(result.Failures, "");
  // The eight named domains of the script. The implicit ones behind plainly typed columns are not
  // counted.
  EXPECT_EQ(result.DomainCount, 8);
  EXPECT_EQ(result.TableCount, 5);
  // The expected side is the server's own description of the source, not a stored text. Loader and
  // writer are thus tested together: a property lost by either makes the two views differ in one
  // of the four queries.
  for (const char* query : {kColumnsQuery, kDomainsQuery, kIndicesQuery, kConstraintsQuery}) {
    EXPECT_EQ(ServerView(copy, query), ServerView(source, query)) << query;
  }
}

TEST(TableSchema, LoadedColumnsKeepTheirDomainsBoundsAndCharacterSets) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  MakeSchema(source, csWIN1252, kFullSchemaScript);
  auto tree = LoadSchema(source);

  const TMetaTable& table = *tree->Tables(tree->FindTableIndex("ALL_TYPES"));
  // Names are given in SQL form, quotes included where needed. An unknown name throws in
  // FindFieldIndex, so the lambda does not return a null column for it.
  auto column = [&table](const char* name) { return table.Fields(table.FindFieldIndex(name)); };
  // An assertion, because the next line follows the pointer.
  ASSERT_NE(column("AMOUNT")->GetDomain(), nullptr);
  EXPECT_EQ(column("AMOUNT")->GetDomain()->Name, "D_MONEY");
  EXPECT_EQ(column("AMOUNT")->GetOwnDdlText(false), "D_MONEY DEFAULT 5 NOT NULL");
  // The domain's default, NOT NULL and check stay with the domain; none of them is repeated for a
  // column that declares nothing itself.
  EXPECT_EQ(column("CODE")->GetOwnDdlText(false), "D_CODE");
  EXPECT_EQ(column("LOW")->GetOwnDdlText(false), "\"lower dom\"");
  EXPECT_EQ(column("ARR")->ArrayBounds, (std::vector<TArrayBound>{{1, 10}, {0, 3}}));
  EXPECT_EQ(column("ARRC")->GetOwnDdlText(false), "CHAR(5) [1:4] CHARACTER SET WIN1252");
  // The bounds come from the domain. The column keeps them for those who read its values, although
  // its text names just D_GRID.
  EXPECT_EQ(column("GRID")->ArrayBounds, (std::vector<TArrayBound>{{0, 3}, {1, 2}}));
  // The script gives TOTAL no type. BIGINT is what the server worked out for I * 2, and the loader
  // reads it like a declared type.
  EXPECT_EQ(column("TOTAL")->GetOwnDdlText(false), "BIGINT COMPUTED BY (I * 2)");
  EXPECT_EQ(column("\"Mixed Case\"")->GetDdlText(false), "\"Mixed Case\" INTEGER DEFAULT 0");
  EXPECT_EQ(column("\"DATE\"")->GetDdlText(false), "\"DATE\" DATE DEFAULT CURRENT_DATE");
  // The server stores 120 bytes for this column; divided by 4 they give the 30 characters of the
  // next text.
  EXPECT_EQ(column("V_UTF")->BytesPerChar, 4);
  EXPECT_EQ(column("V_UTF")->GetOwnDdlText(false), "VARCHAR(30) CHARACTER SET UTF8");
  EXPECT_EQ(column("BO")->GetOwnDdlText(false), "BOOLEAN");
  EXPECT_EQ(column("BLN")->GetOwnDdlText(false), "BLOB SUB_TYPE -5 SEGMENT SIZE 20");
  // Bounds are joined by a comma without a blank, whatever spacing the script used.
  EXPECT_EQ(tree->Domains(tree->FindDomainIndex("D_GRID"))->GetDdlText(false),
            "CREATE DOMAIN D_GRID AS SMALLINT [0:3,1:2];");
  EXPECT_EQ(tree->Domains(tree->FindDomainIndex("D_CODE"))->GetDdlText(false),
            "CREATE DOMAIN D_CODE AS CHAR(3) CHARACTER SET WIN1252 DEFAULT 'ABC' NOT NULL "
            "CHECK (VALUE > 'A');");
}

// Repeats the round trip on a schema that was not written for this test, so names, clauses and
// dependencies come in combinations the script above does not list.
TEST(TableSchema, EmployeeSampleLoadsAndIsAcceptedByAnEmptyDatabase) {
  TTempDir dir;
  const std::string source = dir.File("employee.fdb");
  const std::string copy = dir.File("copy.fdb");
  MakeEmployeeDatabase(source);

  const TSchemaCopy result = CopySchema(source, copy);
  EXPECT_EQ(result.Failures, "");
  EXPECT_EQ(result.DomainCount, 15);
  EXPECT_EQ(result.TableCount, 10);
  // Only a lower limit, to show that the constraint lists were not empty. Which objects they hold
  // is compared exactly by the queries below.
  EXPECT_GT(result.ConstraintCount, 30);
  for (const char* query : {kColumnsQuery, kDomainsQuery, kIndicesQuery, kConstraintsQuery}) {
    EXPECT_EQ(ServerView(copy, query), ServerView(source, query)) << query;
  }
}

}  // namespace
