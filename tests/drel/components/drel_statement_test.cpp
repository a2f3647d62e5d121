/*
 * Runs the statement component against real databases created in a temporary directory, from
 * writing parameters to reading the results back. The Statements fixture supplies one database and
 * one transaction, and Rows adds a small filled table. Most tests follow the same path: set the
 * SQL text, write the parameters, Open, walk the rows with Next until Eof, then Close with a mode
 * that keeps or ends the transaction. They then check the statement's state, the transaction's
 * handle and its count of allocated statements, because statements on one transaction affect each
 * other through these. The later tests cover failing steps, lock conflicts, misuse and objects
 * destroyed in an unusual order.
 */
#include "drel_statement.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testdb.h"

namespace {

// Makes repeatable bytes that cover the whole range, zero included. The i * 31 term alone would
// repeat every 256 bytes; i / 997 adds one more after each 997 bytes, so a block lost, doubled or
// moved in a long value shows up in a comparison. With seed 5, byte 0 is 5, byte 1 is 36 and byte
// 997 is 193.
std::string Pattern(size_t size, int seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed + i / 997) & 0xFF);
  return data;
}

// A fresh database with one transaction component on it. Members are
// destroyed in reverse order: statements first, then the transaction, then
// the database.
class Statements : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("statements.fdb");
    database = CreateTestDatabase(path);
    transaction = std::make_unique<TDrelTransaction>();
    transaction->SetDataBase(database.get());
  }

  // Runs sql on the fixture's transaction and commits.
  void Committed(const std::string& sql) {
    // No Start is needed before this call, so it also works right after a commit or rollback. The
    // commit matters for DDL: Firebird lets later statements use a new table only once its
    // creation is committed.
    transaction->ExecuteImmediate(sql);
    transaction->Commit();
  }

  // The one integer that sql selects, read on the fixture's transaction.
  int64_t Scalar(const std::string& sql) {
    // Closing with etmStayIn leaves the transaction active, so the caller's uncommitted rows are
    // counted and not lost. If no transaction is active, Open starts one, which then stays open
    // after the return. A NULL result reads as an empty string and makes std::stoll throw.
    TDrelStatement statement(transaction.get());
    statement.SetSQLText(sql);
    statement.Open();
    const int64_t value = std::stoll(statement.Fields().ReadString(0));
    statement.Close(etmStayIn);
    return value;
  }

  // A blob holding data, created in the fixture's (started) transaction.
  TQuad MakeBlob(const std::string& data) {
    // The blob has to be created in the transaction that later stores its identifier in a row,
    // since until then it belongs to that transaction alone. Callers therefore insert the returned
    // identifier before they commit. Tests call this repeatedly within one transaction, so Start
    // also runs while it is already active.
    transaction->Start();
    TDrelLibrary& library = database->ClientLibrary();
    TQuad id{};
    isc_blob_handle blob = 0;
    library.CreateBlob(database->Handle, transaction->Handle, blob, "", id);
    library.WriteBlobData(blob, static_cast<uint32_t>(data.size()), data.data());
    library.CloseBlob(blob);
    return id;
  }

  // Declared first and so destroyed last, after the database whose file lies in it.
  TTempDir dir;
  std::string path;
  std::unique_ptr<TDrelDataBase> database;
  std::unique_ptr<TDrelTransaction> transaction;
};

// ---------------------------------------------------------------------------
// Values through parameters and back through the result readers

struct TTypeCase {
  // Column declaration, pasted as it stands into CREATE TABLE.
  const char* Type;
  // Writes the test value to the parameter with the given index.
  std::function<void(TSQLParams&, int)> Write;
  std::string Text;  // ReadString of the value read back
};

// Gives every case its own column in one table, then stores two rows: the first with the test
// values, the second with NULL in each of those columns. Case i becomes column Ci and sits at
// index i + 1, because ID takes index 0 both in the parameters and in the result.
TEST_F(Statements, EveryColumnTypeRoundTripsThroughParametersAndResultReaders) {
  // The three zero bytes at the end would be lost if the contents were treated as a
  // zero-terminated string or trimmed.
  const std::string binary = Pattern(3000, 5) + std::string(3, '\0');
  // The expected text isn't always what was written. CHAR values come back padded: "ab" in CHAR(5)
  // gains three spaces, and the five bytes written to the UTF8 CHAR(3) are filled up to 12, four
  // bytes for each character. The currency value is a count of ten-thousandths, so 123456789 reads
  // as 12345.6789. The double is shown with 15 significant digits.
  const std::vector<TTypeCase> cases = {
      {"SMALLINT", [](TSQLParams& p, int i) { p.WriteSmallint(i, -12345); }, "-12345"},
      {"INTEGER", [](TSQLParams& p, int i) { p.WriteInteger(i, -2000000000); }, "-2000000000"},
      {"BIGINT", [](TSQLParams& p, int i) { p.WriteInt64(i, -9000000000000000001); },
       "-9000000000000000001"},
      {"FLOAT", [](TSQLParams& p, int i) { p.WriteSingle(i, 1.5f); }, "1.5"},
      {"DOUBLE PRECISION", [](TSQLParams& p, int i) { p.WriteDouble(i, 2.718281828459045); },
       "2.71828182845905"},
      {"NUMERIC(4,1)", [](TSQLParams& p, int i) { p.WriteDouble(i, -123.4); }, "-123.4"},
      {"NUMERIC(9,2)", [](TSQLParams& p, int i) { p.WriteDouble(i, 1234567.89); }, "1234567.89"},
      {"NUMERIC(18,4)", [](TSQLParams& p, int i) { p.WriteCurrency(i, {123456789}); },
       "12345.6789"},
      {"DECIMAL(18,0)", [](TSQLParams& p, int i) { p.WriteInt64(i, 123456789012345678); },
       "123456789012345678"},
      {"DECIMAL(15,3)", [](TSQLParams& p, int i) { p.WriteString(i, "-0.001"); }, "-0.001"},
      {"DATE", [](TSQLParams& p, int i) { p.WriteDate(i, TextToDate("2024-02-29")); },
       "2024-02-29"},
      {"TIME", [](TSQLParams& p, int i) { p.WriteTime(i, TextToTime("13:45:07")); }, "13:45:07"},
      {"TIMESTAMP",
       [](TSQLParams& p, int i) {
         p.WriteDateTime(i, IscTimeStampToDateTime(TextToTimeStamp("2001-09-11 08:46:00")));
       },
       "2001-09-11 08:46:00"},
      {"CHAR(5) CHARACTER SET NONE", [](TSQLParams& p, int i) { p.WriteString(i, "ab"); }, "ab   "},
      {"VARCHAR(20) CHARACTER SET NONE",
       [](TSQLParams& p, int i) { p.WriteString(i, "x\x01y\xFF"); }, "x\x01y\xFF"},
      {"CHAR(3) CHARACTER SET WIN1252", [](TSQLParams& p, int i) { p.WriteString(i, "\xE9t\xE9"); },
       "\xE9t\xE9"},
      {"VARCHAR(10) CHARACTER SET WIN1252",
       [](TSQLParams& p, int i) { p.WriteString(i, "\x80uro \xFF"); }, "\x80uro \xFF"},
      {"CHAR(3) CHARACTER SET UTF8",
       [](TSQLParams& p, int i) { p.WriteString(i, "\xC3\xA9t\xC3\xA9"); },
       "\xC3\xA9t\xC3\xA9       "},
      {"VARCHAR(10) CHARACTER SET UTF8",
       [](TSQLParams& p, int i) { p.WriteString(i, "\xE2\x82\xAC=\xC3\xA9"); },
       "\xE2\x82\xAC=\xC3\xA9"},
      {"BOOLEAN", [](TSQLParams& p, int i) { p.WriteString(i, "TRUE"); }, "TRUE"},
      {"BLOB SUB_TYPE 1", [](TSQLParams& p, int i) { p.WriteString(i, "some text"); }, "some text"},
      {"BLOB SUB_TYPE 0", [&](TSQLParams& p, int i) { p.WriteQuad(i, MakeBlob(binary)); }, binary},
  };
  // The column list, insert, parameter names and select grow in the same loop, so that position i
  // + 1 means the same case in all four.
  std::string columns = "ID INTEGER";
  std::string insert = "INSERT INTO RT (ID";
  std::string values = ") VALUES (:ID";
  std::string select = "SELECT ID";
  for (size_t i = 0; i < cases.size(); ++i) {
    columns += ", C" + std::to_string(i) + " " + cases[i].Type;
    insert += ", C" + std::to_string(i);
    values += ", :C" + std::to_string(i);
    select += ", C" + std::to_string(i);
  }
  Committed("CREATE TABLE RT (" + columns + ")");

  TDrelStatement writer(transaction.get());
  writer.SetSQLText(insert + values + ")");
  TSQLParams& params = writer.Params();
  params.WriteInteger(0, 1);
  for (size_t i = 0; i < cases.size(); ++i) cases[i].Write(params, static_cast<int>(i) + 1);
  writer.Open(false);
  // Runs the prepared insert a second time with the same parameter set. SetNull must override the
  // values left over from the first row.
  params.WriteInteger(0, 2);
  for (size_t i = 1; i <= cases.size(); ++i) params.SetNull(static_cast<int>(i), true);
  writer.Open(false);
  writer.Close(etmCommit);

  TDrelStatement reader(transaction.get());
  // With the blobs prefetched, ReadString can compare the two blob columns like the others.
  reader.FetchBlobs = true;
  reader.SetSQLText(select + " FROM RT ORDER BY ID");
  reader.Open();
  // The reference is taken once and stays in use after Next, when it shows the new current row.
  TSQLResult& row = reader.Fields();
  ASSERT_EQ(row.ColumnCount(), static_cast<int>(cases.size()) + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const int column = static_cast<int>(i) + 1;
    EXPECT_FALSE(row.IsNull(column)) << cases[i].Type;
    EXPECT_EQ(row.ReadString(column), cases[i].Text) << cases[i].Type;
  }
  // ReadString rounds this column to 15 digits, so the exact value is checked through the variant.
  // The indexes 5, 3 and 20 are the DOUBLE PRECISION, BIGINT and BOOLEAN cases counted from 1;
  // inserting a case ahead of them shifts these numbers.
  EXPECT_EQ(std::get<double>(row.ReadVariant(5)), 2.718281828459045);
  EXPECT_EQ(std::get<int64_t>(row.ReadVariant(3)), -9000000000000000001);
  EXPECT_TRUE(row.ReadBoolean(20));
  reader.Next();
  ASSERT_FALSE(reader.Eof());
  for (size_t i = 0; i < cases.size(); ++i) {
    const int column = static_cast<int>(i) + 1;
    EXPECT_TRUE(row.IsNull(column)) << cases[i].Type;
    // A NULL reads as an empty string whatever the column type, so only IsNull tells it from an
    // empty text.
    EXPECT_EQ(row.ReadString(column), "") << cases[i].Type;
  }
  reader.Next();
  EXPECT_TRUE(reader.Eof());
  reader.Close(etmCommit);
  // Both statement objects still exist here. The count follows the server handles, which Close has
  // given back.
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
}

// ---------------------------------------------------------------------------
// Blobs of every size, with and without blob prefetch and cached rows

struct TBlobMode {
  // Whether blob contents are loaded together with the row, or only when ReadBlob asks for them.
  bool FetchBlobs;
  // Whether fetched rows are kept, which FetchPrior depends on.
  bool CachedFetch;
};

class BlobContents : public Statements, public ::testing::WithParamInterface<TBlobMode> {};

// Stores four blobs under the IDs 0 to 3 and a NULL under 99, then reads them in that order. The
// same checks run in each of the four modes, so prefetching and caching must not change what
// ReadBlob returns.
TEST_P(BlobContents, ReadBackByteForByte) {
  // A Firebird blob segment holds at most 65535 bytes: 40000 fit into one, while the third blob
  // with its 3145733 bytes needs many. The 17-byte blob follows the large one, so leftovers of a
  // longer value would show in its size.
  const std::vector<std::string> contents = {"", Pattern(40000, 1), Pattern(3 * 1024 * 1024 + 5, 2),
                                             Pattern(17, 3)};
  Committed("CREATE TABLE BL (ID INTEGER, B BLOB SUB_TYPE 0)");
  {
    TDrelStatement writer(transaction.get());
    writer.SetSQLText("INSERT INTO BL (ID, B) VALUES (:ID, :B)");
    for (size_t i = 0; i < contents.size(); ++i) {
      writer.Params().WriteInteger(0, static_cast<int>(i));
      writer.Params().WriteQuad(1, MakeBlob(contents[i]));
      writer.Open(false);
    }
    // The ID 99 sorts the NULL blob behind the others, so it is the last row the reader meets.
    writer.Params().WriteInteger(0, 99);
    writer.Params().SetNull(1, true);
    writer.Open(false);
    writer.Close(etmCommit);
  }

  TDrelStatement reader(transaction.get());
  reader.FetchBlobs = GetParam().FetchBlobs;
  reader.CachedFetch = GetParam().CachedFetch;
  reader.SetSQLText("SELECT ID, B FROM BL ORDER BY ID");
  auto check = [&](size_t i) {
    // The old text has to be replaced even when the blob is empty; otherwise "stale" would survive
    // for row 0.
    std::string text = "stale";
    reader.ReadBlob(1, text);
    EXPECT_EQ(text.size(), contents[i].size()) << i;
    // Compared as a plain condition, because EXPECT_EQ would print both strings on failure, here
    // up to 3 MB each.
    EXPECT_TRUE(text == contents[i]) << i;
    if (GetParam().FetchBlobs) {
      const TBlobData* data = reader.Fields().BlobData(1);
      // A failing ASSERT leaves only this lambda; the loop that called it goes on with the next
      // row.
      ASSERT_NE(data, nullptr);
      int32_t size;
      // Copied as bytes, so the read doesn't depend on how the structure is aligned inside the
      // row's buffer.
      std::memcpy(&size, &data->BlobSize, sizeof size);
      EXPECT_EQ(size, static_cast<int32_t>(contents[i].size()));
    }
  };
  reader.Open();
  for (size_t i = 0; i < contents.size(); ++i) {
    ASSERT_FALSE(reader.Eof());
    EXPECT_EQ(reader.Fields().ReadInteger(0), static_cast<int>(i));
    check(i);
    reader.Next();
  }
  ASSERT_FALSE(reader.Eof());
  std::string text = "stale";
  reader.ReadBlob(1, text);
  EXPECT_EQ(text, "");
  reader.Next();
  EXPECT_TRUE(reader.Eof());
  if (GetParam().FetchBlobs) {
    // The total covers all rows fetched so far, not the current one alone: 40000 + 3145733 + 17 =
    // 3185750. The empty and the NULL blob add nothing, and the sum is the same with and without
    // cached rows.
    EXPECT_EQ(reader.Fields().TotalBlobSize, 40000u + 3 * 1024 * 1024 + 5 + 17);
  }

  // At the end the statement still stands on its last row, 99. Three steps back therefore pass 3
  // and 2 and arrive at ID 1; one more reaches 0, and two calls of Next lead to 2.
  if (GetParam().CachedFetch) {
    // The cached rows keep their own blob contents.
    for (int step = 0; step < 3; ++step) reader.FetchPrior();
    EXPECT_EQ(reader.Fields().ReadInteger(0), 1);
    check(1);
    reader.FetchPrior();
    check(0);
    reader.Next();
    reader.Next();
    EXPECT_EQ(reader.Fields().ReadInteger(0), 2);
    check(2);
  }
  reader.Close(etmCommit);
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
}

// Covers the four combinations of the two flags. The generated names, such as PrefetchedCached,
// must stay unique and free of punctuation, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Modes, BlobContents,
                         ::testing::Values(TBlobMode{true, true}, TBlobMode{true, false},
                                           TBlobMode{false, true}, TBlobMode{false, false}),
                         [](const auto& info) {
                           return std::string(info.param.FetchBlobs ? "Prefetched" : "OnDemand") +
                                  (info.param.CachedFetch ? "Cached" : "Streamed");
                         });

// ---------------------------------------------------------------------------
// Arrays, and a fetched row used unchanged as an insert's input

// Writes a new array slice and returns its identifier.
TQuad WriteSlice(TDrelDataBase& database, TDrelTransaction& transaction, const char* table,
                 const char* column, void* data, int32_t length) {
  transaction.Start();
  TDrelLibrary& library = database.ClientLibrary();
  // Element type and bounds come from the column's declaration, so the table must already be
  // committed, and data must hold the elements in that layout. The length is in bytes.
  ISC_ARRAY_DESC desc{};
  library.LookupArrayBounds(database.Handle, transaction.Handle, table, column, desc);
  TQuad id{};
  library.WriteArraySlice(database.Handle, transaction.Handle, id, desc, data, length);
  return id;
}

// The VARCHAR(10)[1:2] slice as the client moves it: each element in a cell
// of 12 bytes, its text followed by zero bytes.
std::vector<uint8_t> VaryingSlice(const std::vector<std::string>& texts) {
  // The zero fill supplies the bytes behind each text. {"abc", "0123456789"} gives 24 bytes, with
  // "abc" at offset 0 and the digits at offset 12. A text may not be longer than its 12-byte cell,
  // or the copy would run into the next one.
  std::vector<uint8_t> slice(texts.size() * 12, 0);
  for (size_t i = 0; i < texts.size(); ++i)
    std::memcpy(&slice[i * 12], texts[i].data(), texts[i].size());
  return slice;
}

// Array contents arrive with the row without any flag being set, unlike blobs. A has 3 * 5 = 15
// integers, 60 bytes, and V has two cells of 12 bytes; both are compared as raw memory with what
// was written.
TEST_F(Statements, ArraySlicesAreFetchedWithTheRow) {
  Committed("CREATE TABLE AR (ID INTEGER, A INTEGER[1:3, 0:4], V VARCHAR(10)[1:2])");
  std::vector<int32_t> numbers(15);
  for (int i = 0; i < 15; ++i) numbers[i] = 1000 - i * 37;
  std::vector<uint8_t> texts = VaryingSlice({"abc", "0123456789"});
  {
    TDrelStatement writer(transaction.get());
    writer.SetSQLText("INSERT INTO AR (ID, A, V) VALUES (?, ?, ?)");
    writer.Params().WriteInteger(0, 1);
    writer.Params().WriteQuad(
        1, WriteSlice(*database, *transaction, "AR", "A", numbers.data(), 15 * 4));
    writer.Params().WriteQuad(2, WriteSlice(*database, *transaction, "AR", "V", texts.data(), 24));
    writer.Open(false);
    writer.Params().WriteInteger(0, 2);
    writer.Params().SetNull(1, true);
    writer.Params().SetNull(2, true);
    writer.Open(false);
    writer.Close(etmCommit);
  }
  TDrelStatement reader(transaction.get());
  reader.SetSQLText("SELECT ID, A, V FROM AR ORDER BY ID");
  reader.Open();
  TSQLResult& row = reader.Fields();
  // Counts the array columns of the row, not their elements.
  ASSERT_EQ(row.ArrayCount(), 2);
  EXPECT_EQ(row.ReadString(1), "(Array)");
  ASSERT_NE(row.ArrayData(1), nullptr);
  EXPECT_EQ(std::memcmp(row.ArrayData(1), numbers.data(), 15 * 4), 0);
  ASSERT_NE(row.ArrayData(2), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(row.ArrayData(2), row.ArrayData(2) + 24), texts);
  reader.Next();
  // The second row holds NULL arrays. ArrayData must then return a null pointer and not the slice
  // of the row before.
  EXPECT_EQ(row.ArrayData(1), nullptr);
  EXPECT_EQ(row.ArrayData(2), nullptr);
  reader.Close(etmCommit);
}

// Copies a table between two databases by passing each fetched row directly to an insert as its
// input. Numbers, texts and NULL flags can go across as they are. A blob or array identifier means
// something only in its own database, so each one is created anew in the destination and written
// over the old identifier in the row.
TEST_F(Statements, FetchedRowServesUnchangedAsAnInsertsInputInAnotherDatabase) {
  const char* table =
      "CREATE TABLE CP (ID INTEGER, NAME VARCHAR(20), B BLOB SUB_TYPE 0, A INTEGER[1:3, 0:4])";
  Committed(table);
  std::vector<int32_t> numbers(15);
  for (int i = 0; i < 15; ++i) numbers[i] = i * 11;
  const std::string content = Pattern(70000, 9);
  {
    TDrelStatement writer(transaction.get());
    writer.SetSQLText("INSERT INTO CP (ID, NAME, B, A) VALUES (?, ?, ?, ?)");
    writer.Params().WriteInteger(0, 1);
    writer.Params().WriteString(1, "first");
    writer.Params().WriteQuad(2, MakeBlob(content));
    writer.Params().WriteQuad(
        3, WriteSlice(*database, *transaction, "CP", "A", numbers.data(), 15 * 4));
    writer.Open(false);
    writer.Params().WriteInteger(0, 2);
    writer.Params().SetNull(1, true);
    writer.Params().SetNull(2, true);
    writer.Params().SetNull(3, true);
    writer.Open(false);
    writer.Close(etmCommit);
  }

  auto destination = CreateTestDatabase(dir.File("destination.fdb"));
  // Declared after destination, so it is destroyed before the database it refers to.
  TDrelTransaction dstTransaction;
  dstTransaction.SetDataBase(destination.get());
  dstTransaction.ExecuteImmediate(table);
  dstTransaction.Commit();
  // The raw library calls below use the transaction's handle directly, so here it must be started
  // by hand; no component does it for them.
  dstTransaction.Start();
  TDrelLibrary& dst = destination->ClientLibrary();

  TDrelQuery source(transaction.get());
  source.CachedFetch = false;
  // Needed because the loop takes each blob's bytes from BlobData.
  source.FetchBlobs = true;
  source.SetSQLText("SELECT ID, NAME, B, A FROM CP ORDER BY ID");
  source.Open();
  // This handle belongs to no component and isn't in any transaction's count, so it has to be
  // dropped explicitly after the loop.
  isc_stmt_handle insert = 0;
  dst.AllocateStatement(destination->Handle, insert);
  dst.PrepareStatement(destination->Handle, dstTransaction.Handle, insert,
                       "INSERT INTO CP (ID, NAME, B, A) VALUES (?,?,?,?)", 3, nullptr);
  int rows = 0;
  for (; !source.Eof(); source.Next(), ++rows) {
    TSQLResult& row = source.Fields();
    for (int i = 0; i < row.ColumnCount(); ++i) {
      // A NULL blob needs no counterpart in the destination; its NULL flag goes along with the
      // row.
      if (row.FieldKind(i) != fkBlob || row.IsNull(i)) continue;
      isc_blob_handle blob = 0;
      TQuad id{};
      dst.CreateBlob(destination->Handle, dstTransaction.Handle, blob, "", id);
      // Replaces only the identifier. The prefetched contents of the source blob stay in place and
      // are read through BlobData right after this.
      row.WriteQuad(i, id);
      TBlobData data;
      // Copies the descriptor, not the contents: BlobBuffer still points to memory that the row
      // owns.
      std::memcpy(&data, row.BlobData(i), sizeof data);
      dst.WriteBlobData(blob, static_cast<uint32_t>(data.BlobSize), data.BlobBuffer);
      dst.CloseBlob(blob);
    }
    // k counts array columns, while the row's methods expect a column index, which ArrayInfo
    // supplies. Here the only array has k = 0 and column index 3.
    for (int k = 0; k < row.ArrayCount(); ++k) {
      const TArrayInfo& info = *row.ArrayInfo(k);
      if (row.IsNull(info.ColumnIndex)) continue;
      TQuad id{};
      int32_t length = info.SliceSize;
      // The descriptor comes from the source column. It fits the destination because both tables
      // were created from the same text.
      dst.WriteArraySlice(destination->Handle, dstTransaction.Handle, id, info.Desc,
                          row.ArrayData(info.ColumnIndex), length);
      row.WriteQuad(info.ColumnIndex, id);
    }
    // By now the row holds only identifiers valid in the destination. Its four columns match the
    // four markers in number and order.
    dst.ExecuteStatement(dstTransaction.Handle, insert, 3, &row);
  }
  dst.FreeStatement(insert, DSQL_drop);
  source.Close(etmStayIn);
  dstTransaction.Commit();
  EXPECT_EQ(rows, 2);

  TDrelQuery check(&dstTransaction);
  check.FetchBlobs = true;
  check.SetSQLText("SELECT ID, NAME, B, A FROM CP ORDER BY ID");
  check.Open();
  TSQLResult& row = check.Fields();
  EXPECT_EQ(row.ReadString(1), "first");
  EXPECT_TRUE(row.BlobAsText(2) == content);
  ASSERT_NE(row.ArrayData(3), nullptr);
  EXPECT_EQ(std::memcmp(row.ArrayData(3), numbers.data(), 15 * 4), 0);
  check.Next();
  EXPECT_EQ(row.ReadInteger(0), 2);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(row.IsNull(i)) << i;
  check.Close(etmCommit);
}

// ---------------------------------------------------------------------------
// Parameters, procedures, DDL and scripts

class Rows : public Statements {
 protected:
  // Leaves PT with the IDs 1 to 5 and the names n1 to n5, committed. Many tests rely on these
  // exact rows and on the primary key on ID.
  void SetUp() override {
    Statements::SetUp();
    Committed("CREATE TABLE PT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))");
    TDrelStatement writer(transaction.get());
    writer.SetSQLText("INSERT INTO PT (ID, NAME) VALUES (?, ?)");
    for (int id = 1; id <= 5; ++id) {
      writer.Params().WriteInteger(0, id);
      writer.Params().WriteString(1, fmt::format("n{}", id));
      writer.Open(false);
    }
    writer.Close(etmCommit);
  }

  // The IDs that statement gives from its current row to the end.
  static std::vector<int> Ids(TDrelStatement& statement) {
    // Starts at the current row and doesn't rewind, so rows already passed are left out. The
    // statement must be open, and it is at its end afterwards.
    std::vector<int> ids;
    for (; !statement.Eof(); statement.Next()) ids.push_back(statement.Fields().ReadInteger(0));
    return ids;
  }
};

// The text has three markers but two names, since :A and :a count as the same one. With a = 2 and
// b = 4 the rows 2 and 4 come back. After A is changed to 5, b keeps its 4 and the result is 4 and
// 5; had the third marker kept the old 2, row 2 would appear as well.
TEST_F(Rows, NamedParametersShareOneValuePerNameAndPositionalOnesGoInOrder) {
  TDrelStatement named(transaction.get());
  named.SetSQLText("SELECT ID FROM PT WHERE ID = :A OR ID = :b OR ID + 0 = :a ORDER BY ID");
  EXPECT_EQ(named.ParsedSQL(),
            "SELECT ID FROM PT WHERE ID = ? OR ID = ? OR ID + 0 = ? ORDER BY ID");
  EXPECT_EQ(named.Params().ColumnCount(), 3);
  EXPECT_EQ(named.Params().ParamNameCount(), 2);
  named.Params().WriteInteger(named.Params().ColumnIndexByName("a"), 2);
  named.Params().WriteInteger(named.Params().ColumnIndexByName("B"), 4);
  named.Open();
  EXPECT_EQ(Ids(named), (std::vector<int>{2, 4}));
  // New values, same prepared statement.
  named.Params().WriteInteger(named.Params().ColumnIndexByName("A"), 5);
  named.Open();
  EXPECT_EQ(Ids(named), (std::vector<int>{4, 5}));

  TDrelStatement positional(transaction.get());
  positional.SetSQLText("SELECT ID FROM PT WHERE ID BETWEEN ? AND ? ORDER BY ID");
  positional.Params().WriteInteger(0, 2);
  positional.Params().WriteInteger(1, 3);
  positional.Open();
  EXPECT_EQ(Ids(positional), (std::vector<int>{2, 3}));
  EXPECT_EQ(MessageOf([&] { positional.Params().ColumnIndexByName("NOPE"); }),
            "Le Parametre \"NOPE\" n'existe pas.");
  // This ends the transaction that both statements share, so named loses its handle too and the
  // count drops to zero.
  positional.Close(etmCommit);
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
}

// The outputs come from the execution itself, yet they have to look like a result of one row:
// readable after Open, at the end after one Next. With X = 21 that row is 42 and "x21". A second
// Open with X = 5 must replace it with 10. Both fetch modes are tried.
TEST_F(Rows, ExecuteProcedureDeliversItsOutputsAsOneRow) {
  Committed(
      "CREATE PROCEDURE TWICE (X INTEGER) RETURNS (Y INTEGER, S VARCHAR(10)) AS "
      "BEGIN Y = X * 2; S = 'x' || X; END");
  for (const bool cached : {true, false}) {
    TDrelStatement procedure(transaction.get());
    procedure.CachedFetch = cached;
    procedure.SetSQLText("EXECUTE PROCEDURE TWICE(:X)");
    procedure.Params().WriteInteger(0, 21);
    procedure.Open();
    // An EXECUTE PROCEDURE gives 7 here, whereas the SELECT from a procedure below gives 0 and the
    // DDL statement 4.
    EXPECT_EQ(procedure.StatementType(), 7);
    EXPECT_EQ(procedure.State(), stExecuted);
    ASSERT_FALSE(procedure.Eof());
    EXPECT_EQ(procedure.Fields().ReadInteger(0), 42);
    EXPECT_EQ(procedure.Fields().ReadString(1), "x21");
    procedure.Next();
    EXPECT_TRUE(procedure.Eof());
    procedure.Params().WriteInteger(0, 5);
    procedure.Open();
    EXPECT_EQ(Ids(procedure), (std::vector<int>{10}));
    procedure.Close(etmCommit);
  }
}

// Each SUSPEND hands out one row, so N = 3 gives 1, 2 and 3 through an ordinary select.
TEST_F(Rows, SelectableProcedureGivesItsRows) {
  Committed(
      "CREATE PROCEDURE COUNTING (N INTEGER) RETURNS (I INTEGER) AS "
      "BEGIN I = 1; WHILE (I <= N) DO BEGIN SUSPEND; I = I + 1; END END");
  TDrelStatement procedure(transaction.get());
  procedure.SetSQLText("SELECT I FROM COUNTING(:N)");
  procedure.Params().WriteInteger(0, 3);
  procedure.Open();
  EXPECT_EQ(procedure.StatementType(), 0);
  EXPECT_EQ(Ids(procedure), (std::vector<int>{1, 2, 3}));
  procedure.Close(etmCommit);
}

// Open with its default argument must not run the insert again while looking for rows. The final
// count shows it: five rows from the fixture plus one from each of the two inserts make 7.
TEST_F(Rows, StatementWithoutOutputIsExecutedOnceAndIsAtItsEnd) {
  TDrelStatement insert(transaction.get());
  insert.SetSQLText("INSERT INTO PT (ID) VALUES (6)");
  insert.Open(false);
  EXPECT_EQ(insert.State(), stExecuted);
  EXPECT_EQ(insert.Fields().ColumnCount(), 0);
  insert.SetSQLText("INSERT INTO PT (ID) VALUES (7)");
  insert.Open();
  EXPECT_EQ(insert.State(), stExecuted);
  EXPECT_EQ(insert.Fields().RowCount(), 0);
  EXPECT_TRUE(insert.Eof());
  insert.FetchAll();
  insert.Close(etmStayIn);
  // Counted in the same transaction, which the close before it left active, so the uncommitted
  // inserts are visible.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PT"), 7);
}

// Takes both ways to run DDL: prepared through Open(false), and EnterImmediate, which ends in its
// own state, stImmediateDone. Close with etmCommit leads back to stIdle from either. The inserts
// afterwards succeed only if both tables were really committed.
TEST_F(Rows, DdlStatementRunsPreparedOrImmediate) {
  TDrelStatement ddl(transaction.get());
  ddl.SetSQLText("CREATE TABLE NEWT (X INTEGER)");
  ddl.Open(false);
  EXPECT_EQ(ddl.StatementType(), 4);
  ddl.Close(etmCommit);
  EXPECT_EQ(ddl.State(), stIdle);
  ddl.SetSQLText("CREATE TABLE NEWER (Y INTEGER)");
  ddl.EnterImmediate();
  EXPECT_EQ(ddl.State(), stImmediateDone);
  ddl.Close(etmCommit);
  EXPECT_EQ(ddl.State(), stIdle);
  Committed("INSERT INTO NEWT (X) VALUES (1)");
  Committed("INSERT INTO NEWER (Y) VALUES (1)");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NEWT"), 1);
}

TEST_F(Rows, QuickScriptRunsEachLineAndStopsAtTheFirstFailure) {
  TDrelQuery script(transaction.get());
  script.QuickScript = true;
  // Each entry is one statement. The empty one and the one of blanks are passed over; sent to the
  // server, they would be syntax errors.
  script.SetSQL({"INSERT INTO PT (ID) VALUES (10)", "", " \t", "INSERT INTO PT (ID) VALUES (11)"});
  script.EnterImmediate();
  EXPECT_EQ(script.State(), stImmediateDone);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PT WHERE ID >= 10"), 2);

  // The first line fails, so the insert of 13 is never reached. With etmStayIn the rows 10 and 11,
  // still uncommitted, survive and the count stays 2.
  script.OnError = etmStayIn;
  script.SetSQL({"INSERT INTO NOPE (ID) VALUES (12)", "INSERT INTO PT (ID) VALUES (13)"});
  EXPECT_THROW(script.EnterImmediate(), EDrelError);
  EXPECT_EQ(script.State(), stInTransaction);
  EXPECT_NE(transaction->Handle, 0u);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PT WHERE ID >= 10"), 2);

  // The same script fails again, but now the whole transaction is rolled back. That takes the rows
  // 10 and 11 of the first script with it, hence the count of 0.
  script.OnError = etmRollback;
  EXPECT_THROW(script.EnterImmediate(), EDrelError);
  EXPECT_EQ(script.State(), stIdle);
  EXPECT_EQ(transaction->Handle, 0u);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PT WHERE ID >= 10"), 0);
}

// ---------------------------------------------------------------------------
// The ladder, closing modes and failures

TEST_F(Rows, OpenTwiceReExecutesAndChangingTheTextThrowsThePreparationAway) {
  // Collects the OnClose calls, which tell a mere re-execution from a real close. It is declared
  // before query, so it still exists if the destructor of query calls the handler.
  std::vector<std::string> closes;
  TDrelStatement query(transaction.get());
  query.OnClose = [&](TDrelStatement&) { closes.push_back("closed"); };
  query.SetSQLText("SELECT ID FROM PT ORDER BY ID");
  query.Open();
  const isc_stmt_handle handle = query.Handle();
  EXPECT_EQ(query.CursorName(), "C" + std::to_string(handle));
  query.Next();
  EXPECT_EQ(query.Fields().ReadInteger(0), 2);
  // Opening again keeps the handle and the preparation, returns to the first row and doesn't call
  // OnClose.
  query.Open();
  EXPECT_EQ(query.Handle(), handle);
  EXPECT_EQ(query.Fields().ReadInteger(0), 1);
  EXPECT_EQ(transaction->AllocatedStatementCount, 1);
  EXPECT_TRUE(closes.empty());

  // A new text drops the handle and the result and calls OnClose once, but the transaction goes
  // on.
  query.SetSQLText("SELECT NAME FROM PT ORDER BY ID DESC");
  EXPECT_EQ(query.State(), stInTransaction);
  EXPECT_FALSE(query.HasResult());
  EXPECT_EQ(closes.size(), 1u);
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
  query.Open();
  EXPECT_EQ(query.Fields().ReadString(0), "n5");

  // Only the cursor goes; the statement stays prepared. Next is refused until Open has executed it
  // again.
  query.CloseCursor();
  EXPECT_EQ(query.State(), stPrepared);
  EXPECT_EQ(MessageOf([&] { query.Next(); }), "La requète doit d'abord être ouverte.");
  query.Open();
  EXPECT_EQ(query.Fields().ReadString(0), "n5");
}

TEST_F(Rows, CloseModesLeaveOrEndTheTransaction) {
  TDrelStatement query(transaction.get());
  query.SetSQLText("SELECT ID FROM PT");
  query.Open();
  // Ends the statement but not its transaction. The SQL text is kept, so the next Open can do
  // without setting it again.
  query.Close(etmStayIn);
  EXPECT_EQ(query.State(), stInTransaction);
  EXPECT_NE(transaction->Handle, 0u);
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
  query.Open();
  query.Close(etmCommit);
  EXPECT_EQ(query.State(), stIdle);
  EXPECT_EQ(transaction->Handle, 0u);
}

TEST_F(Rows, FetchPriorWalksBackThroughCachedRowsAndNextWalksForwardAgain) {
  TDrelStatement query(transaction.get());
  query.SetSQLText("SELECT ID FROM PT WHERE ID <= 3 ORDER BY ID");
  query.Open();
  // On the first row there is nothing before it, so the statement stays where it is without an
  // error.
  query.FetchPrior();
  EXPECT_EQ(query.Fields().ReadInteger(0), 1);
  query.Next();
  query.Next();
  query.FetchPrior();
  EXPECT_EQ(query.Fields().ReadInteger(0), 2);
  EXPECT_EQ(Ids(query), (std::vector<int>{2, 3}));
  // Ids ran to the end, which leaves the position on the last row, 3. One step back gives 2, not
  // 3, and clears Eof.
  query.FetchPrior();
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(query.Fields().ReadInteger(0), 2);

  TDrelStatement streamed(transaction.get());
  streamed.CachedFetch = false;
  streamed.SetSQLText("SELECT ID FROM PT");
  streamed.Open();
  EXPECT_EQ(MessageOf([&] { streamed.FetchPrior(); }), "CachedFetch property not set to True.");
}

struct TFailureCase {
  const char* Name;
  // The mode assigned to the failing statement's OnError.
  TEndTransMode OnError;
  // True if the error comes from Next, false if it comes from executing.
  bool FailInFetch;
  TStatementState StateAfter;
  bool TransactionActive;
  int64_t PendingRowsKept;  // the row inserted before the failure
};

// Inserts row 6 without committing it, makes a second statement fail in the same transaction, then
// counts row 6. The count shows what became of the transaction: 0 after a rollback, 1 if it was
// committed or is still active. A failing statement that stays in keeps its handle and the state
// it had reached, stPrepared when executing fails and stExecuted when fetching fails.
TEST_F(Rows, FailingStepLeavesTheTransactionAsOnErrorSays) {
  const TFailureCase cases[] = {
      {"rollback on execute", etmRollback, false, stIdle, false, 0},
      {"stay in on execute", etmStayIn, false, stPrepared, true, 1},
      {"commit on execute", etmCommit, false, stIdle, false, 1},
      {"rollback on fetch", etmRollback, true, stIdle, false, 0},
      {"stay in on fetch", etmStayIn, true, stExecuted, true, 1},
  };
  Committed("CREATE TABLE DIV (ID INTEGER)");
  Committed("INSERT INTO DIV (ID) VALUES (2)");
  // The query divides 10 by ID - 1 in descending order of ID. ID 2 gives 10 / 1 = 10 during Open;
  // ID 1 divides by zero, so the error comes only with Next.
  Committed("INSERT INTO DIV (ID) VALUES (1)");
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The commit case leaves row 6 in the table for good. Without this delete the next insert of 6
    // would violate the primary key.
    Committed("DELETE FROM PT WHERE ID > 5");
    TDrelStatement pending(transaction.get());
    pending.SetSQLText("INSERT INTO PT (ID) VALUES (6)");
    pending.Open(false);
    pending.Close(etmStayIn);

    TDrelStatement failing(transaction.get());
    failing.OnError = c.OnError;
    if (c.FailInFetch) {
      failing.SetSQLText("SELECT 10 / (ID - 1) FROM DIV ORDER BY ID DESC");
      failing.Open();
      EXPECT_EQ(failing.Fields().ReadString(0), "10");
      EXPECT_THROW(failing.Next(), EDrelError);
    } else {
      // ID 1 already exists, so the statement prepares without trouble and fails on the primary
      // key when executed.
      failing.SetSQLText("INSERT INTO PT (ID) VALUES (1)");
      EXPECT_THROW(failing.Open(false), EDrelError);
    }
    EXPECT_EQ(failing.State(), c.StateAfter);
    EXPECT_EQ(transaction->Handle != 0, c.TransactionActive);
    // The comparison relies on TStatementState being ordered by progress: from stAllocated upwards
    // a statement holds a handle. The pending one was closed, so at most the failing one counts.
    EXPECT_EQ(transaction->AllocatedStatementCount, c.StateAfter >= stAllocated ? 1 : 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PT WHERE ID = 6"), c.PendingRowsKept);
    failing.Close(etmRollback);
    EXPECT_EQ(transaction->AllocatedStatementCount, 0);
  }
}

struct TTwoStatementsCase {
  bool AutoRetain;
  TStatementState FirstAfter;
  TStatementState SecondAfter;
  bool TransactionActive;
};

// Closes the first of two open statements with etmCommit. Without AutoRetain the transaction ends,
// and the second statement loses its handle and cursor along with it. With AutoRetain the
// transaction stays active and only the first statement is closed.
TEST_F(Rows, ClosingOneOfTwoOpenStatementsWithCommitHonoursAutoRetain) {
  const TTwoStatementsCase cases[] = {
      {false, stIdle, stInTransaction, false},
      {true, stInTransaction, stExecuted, true},
  };
  for (const TTwoStatementsCase& c : cases) {
    SCOPED_TRACE(c.AutoRetain ? "AutoRetain" : "no AutoRetain");
    transaction->SetAutoRetain(c.AutoRetain);
    TDrelStatement first(transaction.get());
    TDrelStatement second(transaction.get());
    first.SetSQLText("SELECT ID FROM PT ORDER BY ID");
    second.SetSQLText("SELECT ID FROM PT ORDER BY ID DESC");
    first.Open();
    second.Open();
    EXPECT_EQ(transaction->AllocatedStatementCount, 2);
    first.Close(etmCommit);
    EXPECT_EQ(first.State(), c.FirstAfter);
    EXPECT_EQ(second.State(), c.SecondAfter);
    EXPECT_EQ(transaction->Handle != 0, c.TransactionActive);
    if (c.SecondAfter == stExecuted) {
      // The second statement's cursor has survived the commit: it stood on 5 and moves on to 4.
      second.Next();
      EXPECT_EQ(second.Fields().ReadInteger(0), 4);
      EXPECT_EQ(transaction->AllocatedStatementCount, 1);
    } else {
      EXPECT_EQ(transaction->AllocatedStatementCount, 0);
      // The next Open starts a new transaction.
      second.Open();
      EXPECT_EQ(second.Fields().ReadInteger(0), 5);
    }
    second.Close(etmRollback);
    transaction->Rollback();
  }
}

// Two connections update the same row, the first without committing. Both run on this one thread,
// so a contender that waited for the lock would wait forever, because the holder commits only
// further down. tpNowait turns the conflict into an error at once.
TEST_F(Rows, LockConflictUnderNowaitFailsAtOnce) {
  TDrelStatement holder(transaction.get());
  holder.SetSQLText("UPDATE PT SET NAME = 'held' WHERE ID = 1");
  holder.Open(false);

  auto other = MakeDatabase(path);
  TDrelTransaction destination;
  destination.SetDataBase(other.get());
  destination.SetOptions({tpNowait, tpWrite, tpReadCommitted, tpNoRecVersion, tpNoAutoUndo});
  TDrelStatement contender(&destination);
  contender.SetSQLText("UPDATE PT SET NAME = 'mine' WHERE ID = 1");
  const auto start = std::chrono::steady_clock::now();
  try {
    contender.Open(false);
    FAIL() << "the update went through";
  } catch (const EDrelError& error) {
    // Firebird reports an update conflict under the deadlock code; the message text tells which of
    // the two it is.
    EXPECT_EQ(error.StatusCode, static_cast<uint32_t>(isc_deadlock));
    EXPECT_NE(error.Message().find("concurrent update"), std::string::npos) << error.Message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The failure has ended the contender's transaction, so its second Open further down starts a
  // new one. That one finds the row free, since the holder has committed by then.
  EXPECT_EQ(destination.Handle, 0u);
  EXPECT_EQ(destination.AllocatedStatementCount, 0);

  holder.Close(etmCommit);
  contender.Open(false);
  contender.Close(etmCommit);
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
}

// Uses one statement object for all cases. After each refused text it must hold neither handle nor
// result, and a valid query on the same object must open straight away, so that no error carries
// over into the next case.
TEST_F(Rows, BadSqlGivesTheServersMessageAndEverythingStaysUsable) {
  struct TCase {
    const char* Sql;
    const char* Fragment;
  };
  const TCase cases[] = {
      {"SELEC ID FROM PT", "Token unknown"},
      {"SELECT NOPE FROM PT", "NOPE"},
      {"SELECT ID FROM NOPE_TABLE", "NOPE_TABLE"},
      {"INSERT INTO PT (ID, NAME) VALUES (1)", "Count of read-write columns"},
  };
  TDrelStatement query(transaction.get());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    query.SetSQLText(c.Sql);
    try {
      query.Open();
      FAIL() << "opened";
    } catch (const EDrelError& error) {
      EXPECT_NE(error.Message().find(c.Fragment), std::string::npos) << error.Message();
    }
    // Any state up to stInTransaction will do: what counts is that nothing is allocated.
    EXPECT_LE(query.State(), stInTransaction);
    EXPECT_FALSE(query.HasResult());
    EXPECT_EQ(query.Handle(), 0u);
    EXPECT_EQ(transaction->AllocatedStatementCount, 0);
    query.SetSQLText("SELECT COUNT(*) FROM PT");
    query.Open();
    EXPECT_EQ(query.Fields().ReadString(0), "5");
  }
  query.Close(etmCommit);
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
}

// Each case gets a fresh statement with a valid text, on the fixture's transaction, on none, or on
// one without a database. Messages are compared exactly, including the different accents in
// requète and requête.
TEST_F(Rows, MisuseGivesItsOwnMessage) {
  TDrelTransaction bare;
  struct TCase {
    const char* Name;
    std::function<void(TDrelStatement&)> Action;
    TDrelTransaction* Transaction;
    std::string Message;
  };
  const TCase cases[] = {
      {"next before open", [](TDrelStatement& s) { s.Next(); }, transaction.get(),
       "La requète doit d'abord être ouverte."},
      {"fields before open", [](TDrelStatement& s) { s.Fields(); }, transaction.get(),
       "La requête n'est pas encore ouverte."},
      {"prior before open", [](TDrelStatement& s) { s.FetchPrior(); }, transaction.get(),
       "La requête n'est pas encore ouverte."},
      {"blob before open",
       [](TDrelStatement& s) {
         std::string t;
         s.ReadBlob(0, t);
       },
       transaction.get(), "La requête n'est pas encore ouverte."},
      {"open without transaction", [](TDrelStatement& s) { s.Open(); }, nullptr,
       "La transaction n'est pas définie"},
      {"open without database", [](TDrelStatement& s) { s.Open(); }, &bare,
       "La base de données n'est pas définie."},
      {"database of nothing", [](TDrelStatement& s) { s.EffectiveDatabase(); }, nullptr,
       "La base de données n'est pas définie."},
      {"blob of an integer",
       [](TDrelStatement& s) {
         // Opened first, so that the error stems from the column's type and not from the statement
         // being closed.
         s.Open();
         std::string t;
         s.ReadBlob(0, t);
       },
       transaction.get(), "Transtypage incorrect."},
  };
  for (const TCase& c : cases) {
    TDrelStatement statement(c.Transaction);
    statement.SetSQLText("SELECT ID FROM PT");
    EXPECT_EQ(MessageOf([&] { c.Action(statement); }), c.Message) << c.Name;
  }
  TDrelStatement statement(transaction.get());
  // Unlike Next, FetchAll on a statement that was never opened does nothing: no error, no handle,
  // and Eof is true.
  statement.FetchAll();
  EXPECT_TRUE(statement.Eof());
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
}

TEST_F(Rows, ReadBlobOfANullBlobIsEmpty) {
  Committed("CREATE TABLE NB (B BLOB SUB_TYPE 1)");
  Committed("INSERT INTO NB (B) VALUES (NULL)");
  TDrelStatement query(transaction.get());
  query.SetSQLText("SELECT B FROM NB");
  query.Open();
  std::string text = "stale";
  query.ReadBlob(0, text);
  EXPECT_EQ(text, "");
  query.Close(etmCommit);
}

// ---------------------------------------------------------------------------
// Lifetimes: whoever goes first, no handle stays counted

TEST_F(Rows, StatementDestroyedWhileOpenGivesItsHandleBack) {
  {
    // The inner block destroys the statement without a Close. Its destructor has to return the
    // handle and remove it from the transaction's list, while the transaction itself stays active.
    TDrelStatement query(transaction.get());
    query.SetSQLText("SELECT ID FROM PT");
    query.Open();
    EXPECT_EQ(transaction->AllocatedStatementCount, 1);
  }
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
  EXPECT_TRUE(transaction->Statements().empty());
  EXPECT_NE(transaction->Handle, 0u);
}

TEST_F(Rows, TransactionDestroyedFirstReleasesItsStatements) {
  TDrelStatement query(transaction.get());
  query.SetSQLText("SELECT ID FROM PT");
  query.Open();
  // The statement outlives its transaction here. It must be released and detached at this point,
  // as its own destructor can no longer reach the transaction.
  transaction.reset();
  EXPECT_EQ(query.Transaction(), nullptr);
  EXPECT_EQ(query.State(), stIdle);
  EXPECT_FALSE(query.HasResult());
  EXPECT_EQ(query.Handle(), 0u);
}

TEST_F(Rows, DisconnectClosesTheStatementAndTheNextOpenReconnects) {
  TDrelStatement query(transaction.get());
  query.SetDataBase(database.get());
  query.SetSQLText("SELECT ID FROM PT ORDER BY ID");
  query.Open();
  // Takes the connection away under an open cursor. The statement has to give up its handle, and
  // the following Open connects and starts a transaction by itself.
  database->Disconnect();
  EXPECT_LE(query.State(), stInTransaction);
  EXPECT_EQ(transaction->AllocatedStatementCount, 0);
  query.Open();
  EXPECT_EQ(query.Fields().ReadInteger(0), 1);
  query.Close(etmCommit);
}

// A database set on the statement takes precedence over the transaction's. Once it is destroyed,
// the pointer is cleared and the transaction's database applies again, so the statement can still
// be opened.
TEST_F(Rows, OwnDatabaseDestroyedFirstIsForgotten) {
  auto other = MakeDatabase(path);
  TDrelStatement query(transaction.get());
  query.SetDataBase(other.get());
  EXPECT_EQ(&query.EffectiveDatabase(), other.get());
  other.reset();
  EXPECT_EQ(query.DataBase(), nullptr);
  EXPECT_EQ(&query.EffectiveDatabase(), database.get());
  query.SetSQLText("SELECT ID FROM PT");
  query.Open();
  query.Close(etmCommit);
}

}  // namespace
