#include "copier.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "blob_structure.h"
#include "clone.h"
#include "drellib_result.h"
#include "job_compare.h"
#include "pump.h"
#include "testdb.h"

// Allocations of at least this many bytes fail while it is above 0: how a
// test runs out of memory at a place of its choosing. The blocks come from
// malloc, and go back to free through the deletes beside it. (g++ sees a
// new-expression's block reach free once these are inlined, and warns.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
std::atomic<size_t> failAllocationsFrom{0};

void* operator new(size_t size) {
  const size_t limit = failAllocationsFrom.load(std::memory_order_relaxed);
  if (limit > 0 && size >= limit) throw std::bad_alloc();
  if (void* block = std::malloc(size > 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

using TLines = std::vector<std::string>;

// Runs each statement in a transaction of its own and commits it.
void Execute(TDrelDataBase& database, const TLines& statements) {
  database.Connect();
  TDrelLibrary& library = database.ClientLibrary();
  for (const std::string& sql : statements) {
    isc_tr_handle transaction = 0;
    library.BeginTransaction(transaction, &database.Handle, "");
    library.ExecuteImmediateSql(database.Handle, transaction, sql, 3);
    library.CommitTransaction(transaction);
  }
}

// Every row of a SELECT as one line of raw column images: the stored bytes
// of each column, the contents of blobs and the slices of arrays. Read in a
// transaction of its own, so it shows what the database holds.
TLines ReadRows(TDrelDataBase& database, const std::string& select) {
  TDrelTransaction transaction;
  transaction.SetDataBase(&database);
  TDrelQuery query(&transaction);
  query.CachedFetch = false;
  query.FetchBlobs = true;
  query.SetSQLText(select);
  TLines rows;
  for (query.Open(true); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    std::string image;
    for (int i = 0; i < row.ColumnCount(); ++i) {
      image += '|';
      if (row.IsNull(i)) {
        image += "NULL";
        continue;
      }
      const XSQLVAR& var = row.Var(i);
      switch (row.FieldKind(i)) {
        case fkBlob: {
          TBlobData contents;
          std::memcpy(&contents, row.BlobData(i), sizeof contents);
          image += "blob:";
          image.append(reinterpret_cast<const char*>(contents.BlobBuffer), contents.BlobSize);
          break;
        }
        case fkArray: {
          const auto info = std::find_if(row.ArrayInfos.begin(), row.ArrayInfos.end(),
                                         [i](const TArrayInfo& a) { return a.ColumnIndex == i; });
          image += "array:";
          image.append(reinterpret_cast<const char*>(row.ArrayData(i)), info->SliceSize);
          break;
        }
        case fkVarchar: {
          uint16_t length;
          std::memcpy(&length, var.sqldata, sizeof length);
          image.append(var.sqldata, 2 + length);
          break;
        }
        default:
          image.append(var.sqldata, static_cast<uint16_t>(var.sqllen));
      }
    }
    rows.push_back(std::move(image));
  }
  query.Close(etmStayIn);
  transaction.Commit();
  return rows;
}

TLines Sorted(TLines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Stores a new array in `column` of the row `id`. `bounds` narrows the
// dimensions to the elements `slice` holds; the others are never written.
void StoreArray(TDrelDataBase& database, const std::string& table, const std::string& column,
                int32_t id, const std::vector<std::pair<short, short>>& bounds, void* slice,
                int32_t length) {
  TDrelLibrary& library = database.ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database.Handle, "");
  ISC_ARRAY_DESC desc{};
  library.LookupArrayBounds(database.Handle, transaction, table, column, desc);
  for (size_t d = 0; d < bounds.size(); ++d) {
    desc.array_desc_bounds[d].array_bound_lower = bounds[d].first;
    desc.array_desc_bounds[d].array_bound_upper = bounds[d].second;
  }
  TQuad array{};
  library.WriteArraySlice(database.Handle, transaction, array, desc, slice, length);
  SetIdentifierAndCommit(database, transaction, table, column, id, SQL_ARRAY, array);
}

// Stores a new blob in `column` of the row `id`, of the given type and cut
// into segments of the given lengths, with bytes that differ per row and
// segment.
void StoreBlob(TDrelDataBase& database, const std::string& table, const std::string& column,
               int32_t id, bool stream, const std::vector<uint32_t>& segments) {
  TDrelLibrary& library = database.ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database.Handle, "");
  TQuad blob{};
  isc_blob_handle handle = 0;
  library.CreateBlob(database.Handle, transaction, handle, stream ? "type=1" : "", blob);
  std::vector<uint8_t> bytes;
  for (size_t k = 0; k < segments.size(); ++k) {
    bytes.resize(segments[k]);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(id * 31 + k * 7 + i);
    library.WriteBlobSegment(handle, static_cast<uint16_t>(bytes.size()), bytes.data());
  }
  library.CloseBlob(handle);
  SetIdentifierAndCommit(database, transaction, table, column, id, SQL_BLOB, blob);
}

// `count` segments of `length` bytes.
std::vector<uint32_t> Segments(size_t count, uint32_t length) {
  return std::vector<uint32_t>(count, length);
}

// A line "Name:   value kB" of /proc/self/status, in kB.
long StatusKb(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(name + ":"))
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return -1;
}

// A table node with its columns (SQL names; a computed column is given with
// its source after "="), and a primary key over the columns at `key`.
TMetaTable* AddTable(TMetaDatabase& schema, const std::string& name, const TLines& columns,
                     const std::vector<int32_t>& key = {}) {
  auto* table = schema.AddChild<TMetaTable>(OIDTable);
  table->Name = name;
  for (const std::string& column : columns) {
    auto* field = table->AddChild<TMetaTableField>(OIDTableField);
    const size_t equals = column.find('=');
    field->Name = column.substr(0, equals);
    if (equals != std::string::npos) field->ComputedText = column.substr(equals + 1);
  }
  if (!key.empty()) table->AddChild<TMetaPrimary>(OIDPrimary)->KeyFieldIndexes = key;
  return table;
}

// The log matches `expected` line by line; an expected line starting with
// "~" only has to appear inside the logged line, one starting with "^" is a
// regular expression for the whole line.
void ExpectLog(const TLines& log, const TLines& expected) {
  ASSERT_EQ(log.size(), expected.size()) << ::testing::PrintToString(log);
  for (size_t i = 0; i < log.size(); ++i) {
    if (expected[i].starts_with("~"))
      EXPECT_NE(log[i].find(expected[i].substr(1)), std::string::npos)
          << "line " << i << ": " << log[i];
    else if (expected[i].starts_with("^"))
      EXPECT_TRUE(std::regex_match(log[i], std::regex(expected[i])))
          << "line " << i << ": " << log[i];
    else
      EXPECT_EQ(log[i], expected[i]) << "line " << i;
  }
}

// Switches forced writes off, so that a commit per row doesn't wait for the
// disk each time. The parameter lines send no zero value, hence the direct
// attachment.
void WriteAsynchronously(TDrelDataBase& database) {
  database.Disconnect();
  TDrelLibrary& library = database.ClientLibrary();
  const char dpb[] = {isc_dpb_version1, isc_dpb_force_write, 1, 0};
  isc_db_handle handle = 0;
  {
    std::lock_guard lock(library.CallLock);
    library.CheckError(library.isc_attach_database(
        library.StatusVector, 0, database.DatabaseName.c_str(), &handle, sizeof dpb, dpb));
  }
  library.DetachDatabase(handle);
}

// A source and a destination database, a job context over them and the log
// it writes.
class CopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestUser(context.SrcDatabase, dir.File("src.fdb"));
    UseTestUser(context.DstDatabase, dir.File("dst.fdb"));
    context.SrcDatabase.CreateDatabase(8192);
    context.DstDatabase.CreateDatabase(8192);
    WriteAsynchronously(context.DstDatabase);
    context.AppendLogLine = [this](const std::string& line) { log.push_back(line); };
  }

  void Source(const TLines& statements) { Execute(context.SrcDatabase, statements); }
  void Destination(const TLines& statements) { Execute(context.DstDatabase, statements); }
  void Both(const TLines& statements) {
    Source(statements);
    Destination(statements);
  }

  void Copy(bool pumpMode = false, bool failsafe = false) {
    CopyTables(context, context.DstDatabase.Handle, schema, pumpMode, failsafe);
  }
  // What the caller does after the copier: commit what it left pending.
  void CopyAndCommit(bool pumpMode = false, bool failsafe = false) {
    Copy(pumpMode, failsafe);
    context.DstTransaction.Commit();
  }

  TTempDir dir;
  TJobContext context;
  TMetaDatabase schema;
  TLines log;
};

// Fills `table` (ID, CODE) with rows 1..count, CODE being 'C' and the ID.
std::string FillStatement(const std::string& table, int count) {
  return "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(count) +
         ") DO BEGIN INSERT INTO " + table + " (ID, CODE) VALUES (:I, 'C' || :I); I = I + 1; " +
         "END END";
}

}  // namespace

TEST(CopySelectText, LeavesOutComputedColumnsAndOrdersByThePrimaryKey) {
  struct TCase {
    const char* name;
    TLines columns;
    std::vector<int32_t> key;
    const char* expected;
  };
  const TCase cases[] = {
      {"key in key order",
       {"A", "B", "C=(A + B)", "D"},
       {3, 0},
       "select A, B, D from T order by D, A"},
      {"no key", {"A", "\"Order\"", "C=(1)"}, {}, "select A, \"Order\" from T"},
      {"only computed", {"C=(1)"}, {}, "select  from T"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMetaDatabase schema;
    EXPECT_EQ(CopySelectText(*AddTable(schema, "T", c.columns, c.key)), c.expected);
  }
}

TEST_F(CopierTest, InsertNamesTheColumnsTheSourceReported) {
  Both(
      {"CREATE TABLE NAMES (ID INTEGER NOT NULL PRIMARY KEY, \"Order\" INTEGER, \"VALUE\" "
       "VARCHAR(5), \"select\" INTEGER)"});
  // Enough rows for the batched inserts.
  Source(
      {"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 60) DO BEGIN "
       "INSERT INTO NAMES VALUES (:I, :I * 2, 'x' || :I, 3); I = I + 1; END END"});
  TMetaTable& table =
      *AddTable(schema, "NAMES", {"ID", "\"Order\"", "\"VALUE\"", "\"select\""}, {0});
  context.SrcQuery.SetSQLText(CopySelectText(table));
  context.SrcQuery.Open(true);
  EXPECT_EQ(CopyInsertText(table, context.SrcQuery.Fields()),
            "INSERT INTO NAMES (ID, \"Order\", \"VALUE\", \"select\") VALUES (?,?,?,?);");
  EXPECT_EQ(
      CopyBatchText(table, context.SrcQuery.Fields(), 2),
      "EXECUTE BLOCK (P0 TYPE OF COLUMN NAMES.ID = ?, P1 TYPE OF COLUMN NAMES.\"Order\" = ?, "
      "P2 TYPE OF COLUMN NAMES.\"VALUE\" = ?, P3 TYPE OF COLUMN NAMES.\"select\" = ?, "
      "P4 TYPE OF COLUMN NAMES.ID = ?, P5 TYPE OF COLUMN NAMES.\"Order\" = ?, "
      "P6 TYPE OF COLUMN NAMES.\"VALUE\" = ?, P7 TYPE OF COLUMN NAMES.\"select\" = ?) AS BEGIN"
      "\r\n  INSERT INTO NAMES (ID, \"Order\", \"VALUE\", \"select\") VALUES (:P0, :P1, :P2, :P3);"
      "\r\n  INSERT INTO NAMES (ID, \"Order\", \"VALUE\", \"select\") VALUES (:P4, :P5, :P6, :P7);"
      "\r\nEND");
  context.SrcQuery.Close(etmStayIn);

  CopyAndCommit();
  EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  EXPECT_EQ(ReadRows(context.DstDatabase, "SELECT * FROM NAMES"),
            ReadRows(context.SrcDatabase, "SELECT * FROM NAMES"));
}

TEST_F(CopierTest, CopiesEveryColumnTypeByteForByte) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += fmt::format("{:02X}", b);
  Both(
      {"CREATE TABLE ALL_TYPES (ID INTEGER NOT NULL PRIMARY KEY, C_SMALLINT SMALLINT, "
       "C_INTEGER INTEGER, C_BIGINT BIGINT, C_FLOAT FLOAT, C_DOUBLE DOUBLE PRECISION, "
       "C_NUM4 NUMERIC(4,2), C_NUM9 NUMERIC(9,3), C_NUM18 NUMERIC(18,4), C_DEC DECIMAL(15,2), "
       "C_DATE DATE, C_TIME TIME, C_TIMESTAMP TIMESTAMP, C_CHAR CHAR(10), C_VARCHAR "
       "VARCHAR(40), C_UTF8 VARCHAR(20) CHARACTER SET UTF8, C_OCTETS CHAR(4) CHARACTER SET "
       "OCTETS, C_BOOLEAN BOOLEAN, C_BLOB BLOB SUB_TYPE 0, C_TEXT BLOB SUB_TYPE TEXT "
       "CHARACTER SET UTF8, C_INTS INTEGER[1:4], C_GRID DOUBLE PRECISION[0:1, 1:3], C_NAMES "
       "CHAR(6)[1:3])"});
  Source({
      "INSERT INTO ALL_TYPES VALUES (1, -32768, 2147483647, -9223372036854775808, 1.5, "
      "-2.25e300, -12.34, 123456.789, 12345678901234.5678, -0.01, '2024-02-29', "
      "'23:59:59.9999', '1858-11-17 00:00:00', 'abc', 'Grüße, 日本', 'Ünïcödé ✓', "
      "x'00FF10AB', TRUE, '', 'Text blob: Ünïcödé ✓ 日本語', NULL, NULL, NULL)",
      "INSERT INTO ALL_TYPES (ID) VALUES (2)",
      "INSERT INTO ALL_TYPES (ID, C_BOOLEAN, C_BLOB, C_TEXT, C_CHAR) VALUES (3, FALSE, x'" + bytes +
          "', '', '')",
      // 256 bytes doubled twelve times: a blob of 1 MB.
      "EXECUTE BLOCK AS DECLARE B BLOB SUB_TYPE 0; DECLARE I INTEGER = 0; BEGIN B = x'" + bytes +
          "'; WHILE (I < 12) DO BEGIN B = B || B; I = I + 1; END INSERT INTO ALL_TYPES (ID, "
          "C_BLOB) VALUES (4, :B); END",
  });
  int32_t ints[4] = {10, -20, 30, 2147483647};
  double grid[2][3] = {{1.5, -2.5, 3.25}, {1e300, -0.0, 6}};
  char names[3][6] = {{'a', 'b', 'c', ' ', ' ', ' '}, {'d', 'e', 'f', 'g', 'h', 'i'}, {}};
  int32_t middle[2] = {7, 8};  // elements 2 and 3 only
  StoreArray(context.SrcDatabase, "ALL_TYPES", "C_INTS", 1, {}, ints, sizeof ints);
  StoreArray(context.SrcDatabase, "ALL_TYPES", "C_GRID", 1, {}, grid, sizeof grid);
  StoreArray(context.SrcDatabase, "ALL_TYPES", "C_NAMES", 1, {}, names, sizeof names);
  StoreArray(context.SrcDatabase, "ALL_TYPES", "C_INTS", 3, {{2, 3}}, middle, sizeof middle);

  schema.LoadFromDatabase(context.SrcTransaction);
  ASSERT_EQ(schema.TableCount(), 1);
  CopyAndCommit();

  ExpectLog(log, {"Filling Table: ALL_TYPES"});
  EXPECT_EQ(context.ErrorCount, 0);
  const std::string select = "SELECT * FROM ALL_TYPES ORDER BY ID";
  const TLines source = ReadRows(context.SrcDatabase, select);
  ASSERT_EQ(source.size(), 4u);
  EXPECT_EQ(ReadRows(context.DstDatabase, select), source);
  // The comparison covers what the cases are meant to cover.
  TDrelDataBase& dst = context.DstDatabase;
  EXPECT_EQ(QueryInteger(dst, "SELECT OCTET_LENGTH(C_BLOB) FROM ALL_TYPES WHERE ID = 4"), 1 << 20);
  EXPECT_EQ(QueryInteger(dst, "SELECT OCTET_LENGTH(C_BLOB) FROM ALL_TYPES WHERE ID = 3"), 256);
  EXPECT_EQ(QueryInteger(dst, "SELECT OCTET_LENGTH(C_BLOB) FROM ALL_TYPES WHERE ID = 1"), 0);
  EXPECT_EQ(QueryInteger(dst,
                         "SELECT COUNT(*) FROM ALL_TYPES WHERE C_TEXT = "
                         "'Text blob: Ünïcödé ✓ 日本語'"),
            1);
  EXPECT_EQ(QueryInteger(dst, "SELECT COUNT(*) FROM ALL_TYPES WHERE C_INTS IS NOT NULL"), 2);
  EXPECT_EQ(QueryInteger(dst, "SELECT COUNT(*) FROM ALL_TYPES WHERE C_BLOB IS NULL"), 1);
}

// The rows go to the server in blocks of several rows: every type but
// arrays (which go one row at a time), NULL and not, travels unchanged.
TEST_F(CopierTest, BatchedRowsOfEveryTypeArriveByteForByte) {
  Both(
      {"CREATE TABLE \"Mixed \"\"types\"\"\" (ID INTEGER NOT NULL PRIMARY KEY, C_SMALLINT "
       "SMALLINT, C_BIGINT BIGINT, C_FLOAT FLOAT, C_DOUBLE DOUBLE PRECISION, C_NUM4 NUMERIC(4,2), "
       "C_NUM18 NUMERIC(18,4), C_DATE DATE, C_TIME TIME, C_TIMESTAMP TIMESTAMP, C_CHAR CHAR(10), "
       "\"c varchar\" VARCHAR(40), C_UTF8 VARCHAR(20) CHARACTER SET UTF8, C_OCTETS CHAR(4) "
       "CHARACTER SET OCTETS, C_BOOLEAN BOOLEAN, C_BLOB BLOB SUB_TYPE 0, C_TEXT BLOB SUB_TYPE "
       "TEXT CHARACTER SET UTF8, C_WIN BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, C_NONE BLOB "
       "SUB_TYPE TEXT CHARACTER SET NONE)"});
  // Row I: NULLs where MOD(I, 3) = 0, values that differ per row elsewhere.
  // Small blobs go inside a block's message; a block that holds one larger
  // than that (rows 1, 10, 101: 60000 bytes and 1025 bytes; row 26 and 76
  // have exactly the largest inline size) makes its blobs one by one.
  Source(
      {"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 130) DO BEGIN "
       "IF (MOD(I, 3) = 0) THEN INSERT INTO \"Mixed \"\"types\"\"\" (ID) VALUES (:I); ELSE "
       "INSERT INTO \"Mixed \"\"types\"\"\" VALUES (:I, -:I, :I * 100000000000, :I / 7.0, "
       ":I / 3.0e0, MOD(:I, 99) / 4.0, :I * 1234567.8901, DATEADD(:I DAY TO DATE '1900-01-01'), "
       "DATEADD(:I SECOND TO TIME '00:00:00.0001'), DATEADD(:I MINUTE TO TIMESTAMP "
       "'1858-11-17 00:00:00'), 'c' || :I, 'Grüße ' || :I, 'Ü ✓ 日本 ' || :I, "
       "x'00FF10AB', MOD(:I, 2) = 0, "
       "IIF(MOD(:I, 50) = 1, RPAD('', 30000, :I) || RPAD('', 30000, :I), "
       "IIF(MOD(:I, 7) = 0, '', x'00FF' || :I)), "
       "IIF(MOD(:I, 7) = 0, '', 'Text ✓ ' || :I), 'Grüße ' || :I, "
       "IIF(MOD(:I, 50) = 26, RPAD('', 1024, 'x'), IIF(MOD(:I, 50) = 10, RPAD('', 1025, 'y'), "
       "x'C0FFEE' || :I))); I = I + 1; END END"});
  schema.LoadFromDatabase(context.SrcTransaction);
  ASSERT_EQ(schema.TableCount(), 1);
  CopyAndCommit();

  ExpectLog(log, {"Filling Table: \"Mixed \"\"types\"\"\""});
  EXPECT_EQ(context.ErrorCount, 0);
  const std::string select = "SELECT * FROM \"Mixed \"\"types\"\"\" ORDER BY ID";
  const TLines source = ReadRows(context.SrcDatabase, select);
  ASSERT_EQ(source.size(), 130u);
  EXPECT_EQ(ReadRows(context.DstDatabase, select), source);
  // Empty blobs stay empty, not NULL.
  EXPECT_EQ(QueryInteger(context.DstDatabase,
                         "SELECT COUNT(*) FROM \"Mixed \"\"types\"\"\" WHERE C_TEXT = ''"),
            QueryInteger(context.SrcDatabase,
                         "SELECT COUNT(*) FROM \"Mixed \"\"types\"\"\" WHERE C_TEXT = ''"));
}

// Text blobs are read in the connection's character set and written back
// from it, so they arrive unchanged whatever that set is, also when they
// travel inside a block as text.
TEST_F(CopierTest, TextBlobsArriveUnchangedWhateverTheConnectionCharacterSet) {
  Both(
      {"CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, U BLOB SUB_TYPE TEXT CHARACTER "
       "SET UTF8, W BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, N BLOB SUB_TYPE TEXT CHARACTER "
       "SET NONE)"});
  Source(
      {"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 60) DO BEGIN "
       "INSERT INTO NOTES VALUES (:I, 'Üü ' || :I, x'C4D6DCE4F6FC' || :I, x'FF00C3' || :I); "
       "I = I + 1; END END"});
  AddTable(schema, "NOTES", {"ID", "U", "W", "N"}, {0});
  const std::string select = "SELECT * FROM NOTES ORDER BY ID";
  const TLines source = ReadRows(context.SrcDatabase, select);
  ASSERT_EQ(source.size(), 60u);
  for (const char* charset : {"NONE", "UTF8", "WIN1252"}) {
    SCOPED_TRACE(charset);
    Destination({"DELETE FROM NOTES"});
    for (TDrelDataBase* database : {&context.SrcDatabase, &context.DstDatabase}) {
      database->Disconnect();
      database->SetParamValue("lc_ctype", charset);
    }
    context.DstDatabase.Connect();
    CopyAndCommit();
    EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
    for (TDrelDataBase* database : {&context.SrcDatabase, &context.DstDatabase}) {
      database->Disconnect();
      database->SetParamValue("lc_ctype", "NONE");
    }
    EXPECT_EQ(ReadRows(context.DstDatabase, select), source);
  }
}

// A table with so many long-named columns that a block of a few rows would
// exceed the statement size still arrives whole.
TEST_F(CopierTest, AWideTableIsCopiedWhole) {
  std::string columns = "ID INTEGER NOT NULL PRIMARY KEY";
  std::string values = ":I";
  for (int i = 0; i < 400; ++i) {
    columns += fmt::format(", A_RATHER_LONG_COLUMN_NAME_{:03} INTEGER", i);
    values += fmt::format(", :I + {}", i);
  }
  Both({"CREATE TABLE WIDE (" + columns + ")"});
  Source(
      {"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 60) DO BEGIN "
       "INSERT INTO WIDE VALUES (" +
       values + "); I = I + 1; END END"});
  schema.LoadFromDatabase(context.SrcTransaction);
  CopyAndCommit();
  EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  EXPECT_EQ(ReadRows(context.DstDatabase, "SELECT * FROM WIDE ORDER BY ID"),
            ReadRows(context.SrcDatabase, "SELECT * FROM WIDE ORDER BY ID"));
}

// A 1200-row table; the destination's CODE is unique and, in the failing
// cases, already holds row 750's code.
struct TCadenceCase {
  const char* name;
  bool failsafe;
  bool row750Fails;
  int64_t committedByCopier;  // rows a second connection sees before the caller commits
};

void PrintTo(const TCadenceCase& c, std::ostream* out) { *out << c.name; }

class CopierCadenceTest : public CopierTest, public ::testing::WithParamInterface<TCadenceCase> {};

TEST_P(CopierCadenceTest, CommitsInBatchesAndAFailedRowCostsOnlyThatRow) {
  const TCadenceCase& c = GetParam();
  // Blobs on every third row: the rows of a block that failed are inserted
  // again with their blobs.
  Source(
      {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10) NOT NULL, "
       "NOTE BLOB SUB_TYPE TEXT)",
       FillStatement("T", 1200), "UPDATE T SET NOTE = 'note ' || ID WHERE MOD(ID, 3) = 0"});
  Destination(
      {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10) NOT NULL "
       "UNIQUE, NOTE BLOB SUB_TYPE TEXT)"});
  if (c.row750Fails) Destination({"INSERT INTO T (ID, CODE) VALUES (0, 'C750')"});
  AddTable(schema, "T", {"ID", "CODE", "NOTE"}, {0});

  Copy(false, c.failsafe);
  auto observer = MakeDatabase(context.DstDatabase.DatabaseName);
  EXPECT_EQ(QueryInteger(*observer, "SELECT COUNT(*) FROM T"), c.committedByCopier);
  context.DstTransaction.Commit();

  const int64_t copied = c.row750Fails ? 1199 : 1200;
  EXPECT_EQ(QueryInteger(*observer, "SELECT COUNT(*) FROM T WHERE ID > 0"), copied);
  // The rows of the failed row's batch, before and after it, are all there.
  EXPECT_EQ(QueryInteger(*observer, "SELECT COUNT(*) FROM T WHERE ID BETWEEN 501 AND 1000"),
            c.row750Fails ? 499 : 500);
  EXPECT_EQ(
      ReadRows(context.DstDatabase, "SELECT * FROM T WHERE ID > 0 ORDER BY ID"),
      ReadRows(context.SrcDatabase, c.row750Fails ? "SELECT * FROM T WHERE ID <> 750 ORDER BY ID"
                                                  : "SELECT * FROM T ORDER BY ID"));
  if (c.row750Fails) {
    EXPECT_EQ(QueryInteger(*observer, "SELECT COUNT(*) FROM T WHERE ID = 0 AND CODE = 'C750'"), 1);
    EXPECT_EQ(context.ErrorCount, 1);
    ExpectLog(log, {"Filling Table: T", "--- failed ---", "^ErrorCode = [0-9]+\r\nSQLCode = -803",
                    "~violation of PRIMARY or UNIQUE KEY constraint",
                    "--- source fields values ---", "ID = 750", "CODE = C750", "NOTE = [BLOB]",
                    "--- rolling back record and continue ---"});
  } else {
    EXPECT_EQ(context.ErrorCount, 0);
    ExpectLog(log, {"Filling Table: T"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CopierCadenceTest,
    ::testing::Values(TCadenceCase{"Normal", false, false, 1000},
                      TCadenceCase{"Failsafe", true, false, 1200},
                      // Rows 1 to 1001 less row 750 make the second batch; plus row 0.
                      TCadenceCase{"NormalWithRow750Failing", false, true, 1001},
                      TCadenceCase{"FailsafeWithRow750Failing", true, true, 1200}),
    [](const auto& info) { return std::string(info.param.name); });

// Tables shorter than a block, of one block, and just past one or a read
// batch: the block is prepared only once a whole block of rows is there,
// every row arrives, and a failing row costs only itself.
struct TBlockEdgeCase {
  const char* name;
  int rows;
  int failing;  // the ID of the row the destination refuses; 0: none
};

void PrintTo(const TBlockEdgeCase& c, std::ostream* out) { *out << c.name; }

class CopierBlockEdgeTest : public CopierTest,
                            public ::testing::WithParamInterface<TBlockEdgeCase> {};

TEST_P(CopierBlockEdgeTest, EveryRowArrivesAndAFailingRowFailsAlone) {
  const TBlockEdgeCase& c = GetParam();
  Source({"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10) NOT NULL)",
          FillStatement("T", c.rows)});
  Destination(
      {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10) NOT NULL UNIQUE)"});
  if (c.failing > 0)
    Destination({"INSERT INTO T (ID, CODE) VALUES (0, 'C" + std::to_string(c.failing) + "')"});
  AddTable(schema, "T", {"ID", "CODE"}, {0});

  CopyAndCommit();
  const std::string kept = c.failing > 0 ? " WHERE ID <> " + std::to_string(c.failing) : "";
  EXPECT_EQ(ReadRows(context.DstDatabase, "SELECT * FROM T WHERE ID > 0 ORDER BY ID"),
            ReadRows(context.SrcDatabase, "SELECT * FROM T" + kept + " ORDER BY ID"));
  EXPECT_EQ(context.ErrorCount, c.failing > 0 ? 1 : 0);
  ASSERT_EQ(context.Record.Tables.size(), 1u);
  EXPECT_EQ(context.Record.Tables[0].RowsCopied, c.rows - (c.failing > 0 ? 1 : 0));
  EXPECT_EQ(context.Record.Tables[0].RowsFailed, c.failing > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopierBlockEdgeTest,
                         ::testing::Values(TBlockEdgeCase{"OneRow", 1, 0},
                                           TBlockEdgeCase{"OneRowFailing", 1, 1},
                                           TBlockEdgeCase{"LastOfShortTableFails", 24, 24},
                                           TBlockEdgeCase{"OneBlock", 25, 0},
                                           TBlockEdgeCase{"RowInFirstBlockFails", 26, 3},
                                           TBlockEdgeCase{"PastOneReadBatch", 251, 251}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopierTest, ReportsProgressEveryTenThousandRows) {
  Both({"CREATE TABLE BIG (ID INTEGER NOT NULL, CODE VARCHAR(10))"});
  Source({FillStatement("BIG", 20001)});
  AddTable(schema, "BIG", {"ID", "CODE"});
  CopyAndCommit();
  ExpectLog(log, {"Filling Table: BIG", "Pumped 10000 records", "Pumped 20000 records"});
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM BIG"), 20001);
}

// The reader fails after 60 rows: the rows before the failure arrive, the
// table is reported once, and the next table follows. A selectable procedure
// stands in for a source table that can't be read to the end.
TEST_F(CopierTest, ASourceThatFailsHalfWayKeepsTheRowsReadBeforeIt) {
  Source({"CREATE EXCEPTION UNREADABLE 'page 61 is unreadable'",
          "CREATE PROCEDURE HALF RETURNS (ID INTEGER, CODE VARCHAR(10)) AS BEGIN ID = 1; "
          "WHILE (ID <= 60) DO BEGIN CODE = 'C' || ID; SUSPEND; ID = ID + 1; END "
          "EXCEPTION UNREADABLE; END",
          "CREATE TABLE NEXT_ONE (ID INTEGER NOT NULL PRIMARY KEY)",
          "INSERT INTO NEXT_ONE VALUES (7)"});
  Destination({"CREATE TABLE HALF (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10))",
               "CREATE TABLE NEXT_ONE (ID INTEGER NOT NULL PRIMARY KEY)"});
  AddTable(schema, "HALF", {"ID", "CODE"});
  AddTable(schema, "NEXT_ONE", {"ID"}, {0});

  CopyAndCommit();

  ExpectLog(log, {"Filling Table: HALF", "--- failed ---", "~page 61 is unreadable",
                  "--------------", "Filling Table: NEXT_ONE"});
  EXPECT_EQ(context.ErrorCount, 1);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM HALF"), 60);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT SUM(ID) FROM HALF"), 60 * 61 / 2);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT ID FROM NEXT_ONE"), 7);
}

// A stop asked for while a table is being copied ends the copier at its next
// row, with the reader stopped, and leaves no table reported as failed.
TEST_F(CopierTest, AStopHalfWayThroughATableLeavesTheCopier) {
  Both({"CREATE TABLE BIG (ID INTEGER NOT NULL, CODE VARCHAR(10))"});
  Source({FillStatement("BIG", 50000)});
  AddTable(schema, "BIG", {"ID", "CODE"});
  context.AppendLogLine = [this](const std::string& line) {
    log.push_back(line);
    if (line == "Pumped 10000 records") context.CancelRequested = true;
  };
  EXPECT_THROW(Copy(), EJobCancelled);
  ExpectLog(log, {"Filling Table: BIG", "Pumped 10000 records"});
  EXPECT_EQ(context.ErrorCount, 0);
  // The source query is closed and can read again.
  context.CancelRequested = false;
  context.AppendLogLine = nullptr;
  context.DstTransaction.Rollback();
  log.clear();
  CopyAndCommit();
  // The first 10000 rows had been committed before the stop.
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM BIG"), 60000);
}

TEST_F(CopierTest, EmptyComputedOnlyAndKeylessTablesEachTakeTheirOwnPath) {
  Both({"CREATE TABLE EMPTY (ID INTEGER NOT NULL PRIMARY KEY)",
        "CREATE TABLE NO_KEY (A INTEGER, B VARCHAR(10))",
        "CREATE TABLE WITH_COMPUTED (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, "
        "TWICE COMPUTED BY (V * 2))"});
  Source({"INSERT INTO NO_KEY VALUES (3, 'c')", "INSERT INTO NO_KEY VALUES (1, NULL)",
          "INSERT INTO NO_KEY VALUES (2, 'b')",
          "INSERT INTO WITH_COMPUTED (ID, V) VALUES (1, 21)"});
  AddTable(schema, "EMPTY", {"ID"}, {0});
  AddTable(schema, "ONLY_COMPUTED", {"C=(1)"});
  AddTable(schema, "NO_KEY", {"A", "B"});
  AddTable(schema, "WITH_COMPUTED", {"ID", "V", "TWICE=(V * 2)"}, {0});
  context.SrcTransaction.Start();
  const isc_tr_handle snapshot = context.SrcTransaction.Handle;

  CopyAndCommit();

  ExpectLog(log, {"Filling Table: EMPTY", "Filling Table: ONLY_COMPUTED", "--- failed ---",
                  "~Token unknown", "--------------", "Filling Table: NO_KEY",
                  "Filling Table: WITH_COMPUTED"});
  EXPECT_EQ(context.ErrorCount, 1);
  // The failed table left the source snapshot alone.
  EXPECT_EQ(context.SrcTransaction.Handle, snapshot);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM EMPTY"), 0);
  EXPECT_EQ(Sorted(ReadRows(context.DstDatabase, "SELECT * FROM NO_KEY")),
            Sorted(ReadRows(context.SrcDatabase, "SELECT * FROM NO_KEY")));
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT TWICE FROM WITH_COMPUTED WHERE ID = 1"), 42);
}

TEST_F(CopierTest, BadRowsAndTablesAreLoggedAndCountedAndTheCopyGoesOn) {
  Source({"CREATE TABLE FEWER (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER)",
          "CREATE TABLE OTHER (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))",
          "CREATE TABLE TOO_LONG (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20), E VARCHAR(5), "
          "N VARCHAR(5), B BLOB SUB_TYPE TEXT)",
          "CREATE TABLE TRANSLIT (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10) CHARACTER SET "
          "UTF8)",
          "INSERT INTO FEWER VALUES (1, 2, 3)", "INSERT INTO OTHER VALUES (1, '12')",
          "INSERT INTO OTHER VALUES (2, 'abc')", "INSERT INTO OTHER VALUES (3, '7')",
          "INSERT INTO TOO_LONG VALUES (1, 'short', '', NULL, NULL)",
          "INSERT INTO TOO_LONG VALUES (2, 'far too long', '', NULL, NULL)",
          "INSERT INTO TRANSLIT VALUES (1, 'abc')", "INSERT INTO TRANSLIT VALUES (2, '日本')",
          "INSERT INTO TRANSLIT VALUES (3, 'déjà')"});
  Destination({"CREATE TABLE FEWER (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)",
               "CREATE TABLE OTHER (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
               "CREATE TABLE TOO_LONG (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(5), E "
               "VARCHAR(5), N VARCHAR(5), B BLOB SUB_TYPE TEXT)",
               "CREATE TABLE TRANSLIT (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10) "
               "CHARACTER SET ISO8859_1)"});
  AddTable(schema, "FEWER", {"ID", "A", "B"}, {0});
  AddTable(schema, "OTHER", {"ID", "V"}, {0});
  AddTable(schema, "TOO_LONG", {"ID", "V", "E", "N", "B"}, {0});
  AddTable(schema, "TRANSLIT", {"ID", "V"}, {0});

  CopyAndCommit();

  auto rowFailure = [](const std::string& message, const TLines& values) {
    TLines lines{"--- failed ---", "~SQLCode = ", "~" + message, "--- source fields values ---"};
    lines.insert(lines.end(), values.begin(), values.end());
    lines.push_back("--- rolling back record and continue ---");
    return lines;
  };
  TLines expected{"Filling Table: FEWER", "--- failed ---", "~Column unknown", "--------------",
                  "Filling Table: OTHER"};
  for (const TLines& part :
       {rowFailure("conversion error from string \"abc\"", {"ID = 2", "V = abc"}),
        TLines{"Filling Table: TOO_LONG"},
        // NULL is told from an empty text.
        rowFailure("string right truncation",
                   {"ID = 2", "V = far too long", "E = ", "N = <null>", "B = <null>"}),
        TLines{"Filling Table: TRANSLIT"},
        rowFailure("Cannot transliterate character between character sets",
                   {"ID = 2", "V = 日本"})})
    expected.insert(expected.end(), part.begin(), part.end());
  ExpectLog(log, expected);
  EXPECT_EQ(context.ErrorCount, 4);

  TDrelDataBase& dst = context.DstDatabase;
  EXPECT_EQ(QueryInteger(dst, "SELECT COUNT(*) FROM FEWER"), 0);
  EXPECT_EQ(QueryInteger(dst, "SELECT SUM(V) FROM OTHER"), 19);
  EXPECT_EQ(QueryInteger(dst, "SELECT COUNT(*) FROM TOO_LONG WHERE V = 'short'"), 1);
  EXPECT_EQ(QueryInteger(dst, "SELECT SUM(ID) FROM TRANSLIT"), 4);
  EXPECT_EQ(QueryInteger(dst, "SELECT COUNT(*) FROM TOO_LONG"), 1);
}

// Through the schema loader: tables loaded child first, the child's foreign
// key made after both tables exist.
class CopierOrderTest : public CopierTest {
 protected:
  void MakeParentAndChild() {
    Both({"CREATE TABLE CHILD (ID INTEGER NOT NULL PRIMARY KEY, PARENT_ID INTEGER)",
          "CREATE TABLE PARENT (ID INTEGER NOT NULL PRIMARY KEY)",
          "ALTER TABLE CHILD ADD FOREIGN KEY (PARENT_ID) REFERENCES PARENT (ID)"});
    Source({"INSERT INTO PARENT VALUES (1)", "INSERT INTO CHILD VALUES (10, 1)"});
    schema.LoadFromDatabase(context.SrcTransaction);
    ASSERT_EQ(schema.TableCount(), 2);
    ASSERT_EQ(schema.Tables(0)->Name, "CHILD");
  }
};

TEST_F(CopierOrderTest, PumpCopiesInForeignKeyOrder) {
  MakeParentAndChild();
  CopyAndCommit(true);
  ExpectLog(log, {"Filling Table: PARENT", "Filling Table: CHILD"});
  EXPECT_EQ(context.ErrorCount, 0);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM CHILD"), 1);
}

TEST_F(CopierOrderTest, CloneCopiesInLoadOrder) {
  MakeParentAndChild();
  // The clone creates the foreign keys after the rows; here the destination
  // has it already, so the child's row is refused.
  CopyAndCommit(false);
  ExpectLog(log,
            {"Filling Table: CHILD", "--- failed ---", "~SQLCode = -530",
             "~violation of FOREIGN KEY constraint", "--- source fields values ---", "ID = 10",
             "PARENT_ID = 1", "--- rolling back record and continue ---", "Filling Table: PARENT"});
  EXPECT_EQ(context.ErrorCount, 1);
}

// The keys on the cycle are the pump's to drop; the copier only needs an
// order, and the table referencing the cycle from outside comes after it.
TEST_F(CopierTest, PumpWithAForeignKeyCycleCopiesEveryTable) {
  Both({"CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, A_ID INTEGER)",
        "CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, B_ID INTEGER)",
        "CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, A_ID INTEGER)",
        "ALTER TABLE A ADD FOREIGN KEY (B_ID) REFERENCES B (ID)",
        "ALTER TABLE B ADD FOREIGN KEY (A_ID) REFERENCES A (ID)",
        "ALTER TABLE C ADD FOREIGN KEY (A_ID) REFERENCES A (ID)"});
  Source({"INSERT INTO A VALUES (1, NULL)", "INSERT INTO B VALUES (2, NULL)",
          "INSERT INTO C VALUES (3, 1)"});
  schema.LoadFromDatabase(context.SrcTransaction);
  CopyAndCommit(true);
  ExpectLog(log, {"Filling Table: A", "Filling Table: B", "Filling Table: C"});
  EXPECT_EQ(context.ErrorCount, 0);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM C"), 1);
}

// An array written through a slice of some of its elements holds zeros in
// the others, and so does its copy: not the elements of the row read before
// it. Each element is read on its own, as the server gives it.
TEST(PartialArrays, CloneAndPumpCopyTheZerosOutsideTheSlice) {
  TTempDir dir;
  const std::string source = dir.File("src.fdb");
  {
    auto database = CreateTestDatabase(source);
    Execute(*database, {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER[1:10])",
                        "INSERT INTO T (ID) VALUES (1)", "INSERT INTO T (ID) VALUES (2)",
                        "INSERT INTO T (ID) VALUES (3)", "INSERT INTO T (ID) VALUES (4)"});
    int32_t full[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int32_t middle[2] = {33, 44};
    int32_t last[2] = {99, 100};
    StoreArray(*database, "T", "A", 1, {}, full, sizeof full);
    StoreArray(*database, "T", "A", 2, {{3, 4}}, middle, sizeof middle);
    for (int32_t& element : full) element = -element;
    StoreArray(*database, "T", "A", 3, {}, full, sizeof full);
    StoreArray(*database, "T", "A", 4, {{9, 10}}, last, sizeof last);
    database->Disconnect();
  }
  // Every element of every row, row by row.
  const auto elements = [](const std::string& path) {
    auto database = MakeDatabase(path);
    std::vector<std::vector<int64_t>> rows;
    for (int id = 1; id <= 4; ++id) {
      std::vector<int64_t>& row = rows.emplace_back();
      for (int i = 1; i <= 10; ++i)
        row.push_back(QueryInteger(
            *database, fmt::format("SELECT COALESCE(A[{}], -1000) FROM T WHERE ID = {}", i, id)));
    }
    database->Disconnect();
    return rows;
  };
  const auto expected = elements(source);
  ASSERT_EQ(expected[1], (std::vector<int64_t>{0, 0, 33, 44, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(expected[3], (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 99, 100}));

  const std::string clone = dir.File("clone.fdb"), pumped = dir.File("pumped.fdb");
  const auto run = [&](const std::string& dest, const std::function<void(TJobContext&)>& job) {
    TJobContext context;
    TLines log;
    UseTestUser(context.SrcDatabase, source);
    UseTestUser(context.DstDatabase, dest);
    context.AppendLogLine = [&log](const std::string& line) { log.push_back(line); };
    job(context);
    EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  };
  run(clone, [](TJobContext& c) { EXPECT_TRUE(RunCloneJob(c)); });
  EXPECT_EQ(elements(clone), expected);
  run(pumped, [](TJobContext& c) {
    c.MetadataOnly = true;
    EXPECT_TRUE(RunCloneJob(c));
  });
  run(pumped, [](TJobContext& c) { EXPECT_TRUE(RunPumpJob(c)); });
  EXPECT_EQ(elements(pumped), expected);
}

// A copy's blobs have the type and the segments of the source's, whichever
// way they travel: inside a block as text (one segment of up to 1 KB), made
// through the client from the contents read with the row, or streamed from
// the source blob when they are too large to be held (over 1 MB).
class CopierBlobStructureTest : public CopierTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CopierBlobStructureTest, BlobsKeepTheirTypeAndSegments) {
  const bool failsafe = GetParam();
  Both(
      // The bytes StoreBlob writes are text only in character set NONE.
      {"CREATE TABLE SHAPES (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE 0, "
       "T BLOB SUB_TYPE TEXT CHARACTER SET NONE)",
       "CREATE TABLE SMALL (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE 0, "
       "T BLOB SUB_TYPE TEXT CHARACTER SET UTF8)"});
  struct TCase {
    const char* name;
    bool stream;
    std::vector<uint32_t> segments;
  };
  const TCase cases[] = {
      {"one small segment", false, {10}},
      {"no segment", false, {}},
      {"one empty segment", false, {0}},
      {"several, one empty", false, {3, 0, 7, 1}},
      {"the longest segments", false, {65535, 65535, 2}},
      {"many one-byte segments", false, Segments(3000, 1)},
      {"one segment over 1 KB", false, {1025}},
      {"small stream", true, {100}},
      {"stream in pieces", true, {65535, 65535, 1000}},
      {"empty stream", true, {}},
      {"segmented over 1 MB", false, Segments(20, 60000)},
      {"stream over 1 MB", true, Segments(25, 65535)},
  };
  const int count = static_cast<int>(std::size(cases));
  Source({"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(count) +
          ") DO BEGIN INSERT INTO SHAPES (ID) VALUES (:I); I = I + 1; END END"});
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].name);
    StoreBlob(context.SrcDatabase, "SHAPES", "B", i + 1, cases[i].stream, cases[i].segments);
    StoreBlob(context.SrcDatabase, "SHAPES", "T", i + 1, cases[i].stream, {5, 5});
  }
  // Blocks of small rows whose blobs could all go inline were it not for
  // their segments: every third row has two.
  Source(
      {"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 60) DO BEGIN "
       "INSERT INTO SMALL VALUES (:I, IIF(MOD(:I, 3) = 0, CAST('ab' AS BLOB) || 'cde', "
       "'b' || :I), IIF(MOD(:I, 4) = 0, NULL, IIF(MOD(:I, 3) = 1, CAST('Ü' AS BLOB SUB_TYPE "
       "TEXT CHARACTER SET UTF8) || ' ✓' || :I, 't' || :I))); I = I + 1; END END"});
  AddTable(schema, "SHAPES", {"ID", "B", "T"}, {0});
  AddTable(schema, "SMALL", {"ID", "B", "T"}, {0});
  const TLines source = BlobStructureLines(context.SrcDatabase);
  // What the source holds is what the cases describe (a stream blob's
  // reads don't keep the pieces it was written in).
  ASSERT_EQ(source.size(), static_cast<size_t>(2 * count + 60 + 45));
  for (int i = 0; i < count; ++i) {
    const std::string head = fmt::format("SHAPES.B [ID={}] ", i + 1);
    const auto line = std::find_if(source.begin(), source.end(),
                                   [&head](const std::string& l) { return l.starts_with(head); });
    ASSERT_NE(line, source.end()) << head;
    const std::string shape =
        cases[i].stream ? "stream " : BlobStructureText({.Segments = cases[i].segments}) + " ";
    EXPECT_TRUE(line->starts_with(head + shape)) << *line;
  }

  CopyAndCommit(false, failsafe);

  EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  EXPECT_EQ(BlobStructureLines(context.DstDatabase), source);
  EXPECT_EQ(ReadRows(context.DstDatabase, "SELECT * FROM SMALL ORDER BY ID"),
            ReadRows(context.SrcDatabase, "SELECT * FROM SMALL ORDER BY ID"));
}

INSTANTIATE_TEST_SUITE_P(Modes, CopierBlobStructureTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Failsafe" : "Batched"; });

// gbak's backup and restore keeps the same structure: the reference the
// copier's structure is held to.
TEST_F(CopierTest, GbakKeepsTheBlobStructureTheCopierKeeps) {
  Both({"CREATE TABLE SHAPES (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE 0)"});
  Source({"INSERT INTO SHAPES (ID) VALUES (1)", "INSERT INTO SHAPES (ID) VALUES (2)",
          "INSERT INTO SHAPES (ID) VALUES (3)"});
  StoreBlob(context.SrcDatabase, "SHAPES", "B", 1, false, {3, 0, 7, 1});
  StoreBlob(context.SrcDatabase, "SHAPES", "B", 2, true, {65535, 100});
  StoreBlob(context.SrcDatabase, "SHAPES", "B", 3, false, Segments(30, 40000));
  AddTable(schema, "SHAPES", {"ID", "B"}, {0});
  context.SrcDatabase.Disconnect();
  const std::string restored = dir.File("gbak.fdb");
  const std::string pipe = "gbak -b '" + dir.File("src.fdb") + "' stdout | gbak -c stdin '" +
                           restored + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(pipe.c_str()), 0);
  const std::unique_ptr<TDrelDataBase> gbak = MakeDatabase(restored);

  CopyAndCommit();

  const TLines source = BlobStructureLines(context.SrcDatabase);
  EXPECT_EQ(BlobStructureLines(*gbak), source);
  EXPECT_EQ(BlobStructureLines(context.DstDatabase), source);
}

// A blob of 200 MB is copied exactly, while the process's peak memory stays
// far below its size.
TEST_F(CopierTest, AHugeBlobIsCopiedExactlyInBoundedMemory) {
  WriteAsynchronously(context.SrcDatabase);
  Both({"CREATE TABLE HUGE (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE 0)"});
  Source({"INSERT INTO HUGE (ID) VALUES (1)", "INSERT INTO HUGE (ID) VALUES (2)"});
  StoreBlob(context.SrcDatabase, "HUGE", "B", 1, false, Segments(3200, 65535));
  StoreBlob(context.SrcDatabase, "HUGE", "B", 2, true, Segments(160, 65535));
  AddTable(schema, "HUGE", {"ID", "B"}, {0});
  // Clears the peak: it restarts from what the process holds now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS");
  ASSERT_GT(before, 0);

  CopyAndCommit();

  const long peak = StatusKb("VmHWM");
  EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  std::printf("peak memory above the start: %ld kB\n", peak - before);
  EXPECT_LT(peak - before, 64 * 1024) << "kB; the blob has 204,800 kB";
  EXPECT_EQ(BlobStructureLines(context.DstDatabase), BlobStructureLines(context.SrcDatabase));
}

// A read that ends before the table's rows are through, without an error,
// is a failure that names the rows left behind, counted as failed rows. A
// selectable procedure stands in for a damaged table: its first run (the
// copy's select) ends after 60 rows, every later one (the count) gives 100.
TEST_F(CopierTest, AReadThatEndsEarlyIsAFailureNamingTheRowsNotCopied) {
  Source({"CREATE SEQUENCE RUNS",
          "CREATE PROCEDURE SHORT RETURNS (ID INTEGER, CODE VARCHAR(10)) AS "
          "DECLARE LAST INTEGER; BEGIN LAST = IIF(GEN_ID(RUNS, 1) = 1, 60, 100); ID = 1; "
          "WHILE (ID <= LAST) DO BEGIN CODE = 'C' || ID; SUSPEND; ID = ID + 1; END END",
          "CREATE TABLE WHOLE (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10))",
          FillStatement("WHOLE", 30)});
  Destination({"CREATE TABLE SHORT (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10))",
               "CREATE TABLE WHOLE (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10))"});
  AddTable(schema, "SHORT", {"ID", "CODE"});
  AddTable(schema, "WHOLE", {"ID", "CODE"}, {0});

  CopyAndCommit();

  ExpectLog(log, {"Filling Table: SHORT", "--- failed ---",
                  "SOURCE: the read of table SHORT ended without an error after 60 of its 100 "
                  "rows; 40 rows were not copied",
                  "--------------", "Filling Table: WHOLE"});
  EXPECT_EQ(context.ErrorCount, 1);
  ASSERT_EQ(context.Record.Tables.size(), 2u);
  EXPECT_EQ(context.Record.Tables[0].RowsRead, 60);
  EXPECT_EQ(context.Record.Tables[0].RowsCopied, 60);
  EXPECT_EQ(context.Record.Tables[0].RowsFailed, 40);
  EXPECT_EQ(context.Record.Tables[1].RowsFailed, 0);
  ASSERT_EQ(context.Record.Failures.size(), 1u);
  EXPECT_EQ(context.Record.Failures[0].Object, "SHORT");
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM SHORT"), 60);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM WHOLE"), 30);
}

// A block that fails is inserted again row by row; a blob too large to be
// held is then copied again from the source, not from the copy the block
// made of it.
TEST_F(CopierTest, AFailedBlockCopiesItsLargeBlobsAgainFromTheSource) {
  Source(
      {"CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE 0, CODE "
       "VARCHAR(20))",
       FillStatement("DOCS", 50), "UPDATE DOCS SET CODE = 'far too long' WHERE ID = 10"});
  Destination(
      {"CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE 0, CODE VARCHAR(5))"});
  StoreBlob(context.SrcDatabase, "DOCS", "B", 3, false, Segments(20, 60000));
  StoreBlob(context.SrcDatabase, "DOCS", "B", 4, true, Segments(2, 100));
  AddTable(schema, "DOCS", {"ID", "B", "CODE"}, {0});

  CopyAndCommit();

  EXPECT_EQ(context.ErrorCount, 1) << ::testing::PrintToString(log);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM DOCS"), 49);
  TLines expected = BlobStructureLines(context.SrcDatabase);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(BlobStructureLines(context.DstDatabase), expected);
}

// A row whose blob finds no memory fails alone, named by its key; the rows
// around it arrive.
TEST_F(CopierTest, ARowWhoseBlobFindsNoMemoryFailsAlone) {
  Both(
      {"CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE 0, CODE "
       "VARCHAR(20))"});
  Source({FillStatement("DOCS", 40)});
  for (int32_t id : {3, 30})
    StoreBlob(context.SrcDatabase, "DOCS", "B", id, false, Segments(20, 50000));
  StoreBlob(context.SrcDatabase, "DOCS", "B", 4, false, {10, 20});
  AddTable(schema, "DOCS", {"ID", "B", "CODE"}, {0});

  failAllocationsFrom = 1000000;
  CopyAndCommit();
  failAllocationsFrom = 0;

  const TLines failure{"--- failed ---",
                       "~SQLCode = ",
                       "SOURCE: not enough memory to read the blobs of row ID = {} of table DOCS",
                       "--- source fields values ---",
                       "ID = {}",
                       "B = [BLOB]",
                       "CODE = C{}",
                       "--- rolling back record and continue ---"};
  TLines expected{"Filling Table: DOCS"};
  for (const int id : {3, 30})
    for (const std::string& line : failure) expected.push_back(fmt::format(fmt::runtime(line), id));
  ExpectLog(log, expected);
  EXPECT_EQ(context.ErrorCount, 2);
  ASSERT_EQ(context.Record.Tables.size(), 1u);
  EXPECT_EQ(context.Record.Tables[0].RowsFailed, 2);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM DOCS"), 38);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM DOCS WHERE ID IN (3, 30)"), 0);
  const TLines copied = BlobStructureLines(context.DstDatabase);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_TRUE(copied[0].starts_with("DOCS.B [ID=4] segmented 10 20 ")) << copied[0];
}
