#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drellib.h"
#include "drellib_params.h"
#include "drellib_result.h"
#include "testdb.h"

namespace {

// A fresh database with an open transaction on it, driven through the
// library object's wrappers directly.
class StatementWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    database = CreateTestDatabase(dir.File("wrappers.fdb"));
    // A holds 3 by 5 integers, 60 bytes in all, and V two strings of up to 10 characters. The
    // array tests below count on these bounds.
    RunCommitted(
        "CREATE TABLE T (ID INTEGER, B BLOB SUB_TYPE 0, C BLOB SUB_TYPE 1, "
        "A INTEGER[1:3, 0:4], V VARCHAR(10)[1:2])");
    RunCommitted("CREATE GENERATOR G");
    RunCommitted("CREATE PROCEDURE P (X INTEGER) RETURNS (Y INTEGER) AS BEGIN Y = X * 2; END");
    Library().BeginTransaction(transaction, &database->Handle, "");
  }

  // The statement goes before the transaction it ran in. The checks for zero cover tests that
  // prepared nothing and a SetUp that stopped early. The rollback discards whatever the test
  // wrote.
  void TearDown() override {
    if (statement) Library().FreeStatement(statement, DSQL_drop);
    if (transaction) Library().RollbackTransaction(transaction);
  }

  TDrelLibrary& Library() { return database->ClientLibrary(); }

  // Uses a transaction handle of its own, so it works before the shared one is begun. The commit
  // matters for DDL, since later statements can rely on a table or procedure only once it is
  // committed.
  void RunCommitted(const std::string& sql) {
    isc_tr_handle own = 0;
    Library().BeginTransaction(own, &database->Handle, "");
    Library().ExecuteImmediateSql(database->Handle, own, sql, 3);
    Library().CommitTransaction(own);
  }

  // Runs in the shared transaction, so later statements of the test see the change without a
  // commit.
  void Run(const std::string& sql) {
    Library().ExecuteImmediateSql(database->Handle, transaction, sql, 3);
  }

  // Prepares sql on a fresh statement handle.
  int Prepare(const std::string& sql, TSQLResult* result) {
    // DSQL_drop releases the handle itself and not just its cursor, so a select left open by an
    // earlier Prepare can't get in the way of the next statement.
    if (statement) Library().FreeStatement(statement, DSQL_drop);
    Library().AllocateStatement(database->Handle, statement);
    return Library().PrepareStatement(database->Handle, transaction, statement, sql, 3, result);
  }

  // A committed blob holding data, written in segments of BlobSegmentSize.
  TDrelLibrary::TQuadId MakeBlob(const std::string& data) {
    // CreateBlob fills in the identifier and CloseBlob completes the blob. The shared transaction
    // stays open, so the identifier is good for reads and inserts made under that same
    // transaction.
    TDrelLibrary::TQuadId id{};
    isc_blob_handle blob = 0;
    Library().CreateBlob(database->Handle, transaction, blob, "", id);
    Library().WriteBlobData(blob, static_cast<uint32_t>(data.size()), data.data());
    Library().CloseBlob(blob);
    return id;
  }

  // The lengths of the segments of a blob, read one call per segment.
  std::vector<int> SegmentLengths(const TDrelLibrary::TQuadId& id, std::string& content) {
    std::vector<int> lengths;
    isc_blob_handle blob = 0;
    Library().OpenBlob(database->Handle, transaction, blob, id, "");
    // 65535 is the most a uint16_t length can report, so a segment never needs a second call and
    // each entry of the result is one whole segment.
    std::vector<char> buffer(65535);
    uint16_t actual = 0;
    while (Library().ReadBlobSegment(blob, actual, 65535, buffer.data())) {
      lengths.push_back(actual);
      content.append(buffer.data(), actual);
    }
    Library().CloseBlob(blob);
    return lengths;
  }

  // Declared before database and therefore destroyed after it, so the directory object outlives
  // the attachment to the file inside it.
  TTempDir dir;
  std::unique_ptr<TDrelDataBase> database;
  isc_tr_handle transaction = 0;
  isc_stmt_handle statement = 0;
};

// Multiplying by 7 alone would repeat every 256 bytes. The term i / 251 breaks that period, so
// segments put back in the wrong order would not match. Byte 256, for example, is 1792 + 1 = 1793,
// which masks to 1, while byte 0 is 0.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

// The expected types are one below the client API's isc_info_sql_stmt_ constants: a select is 1
// there and 0 here. Columns counts output only, so the insert has none, while the procedure call
// has one, its return value Y.
TEST_F(StatementWrappers, PrepareReportsTheStatementTypeAndDescribesOnlyOutputColumns) {
  struct TCase {
    const char* Sql;
    int Type;
    int Columns;
  };
  const TCase cases[] = {
      {"SELECT ID, B FROM T", 0, 2},
      {"INSERT INTO T (ID) VALUES (1)", 1, 0},
      {"UPDATE T SET ID = 2", 2, 0},
      {"DELETE FROM T", 3, 0},
      {"CREATE TABLE U (X INTEGER)", 4, 0},
      {"EXECUTE PROCEDURE P(1)", 7, 1},
      {"SELECT ID FROM T FOR UPDATE", 11, 1},
      {"SET GENERATOR G TO 5", 12, 0},
      {"SAVEPOINT S1", 13, 0},
  };
  for (const TCase& c : cases) {
    // A new result for each statement keeps the columns of the previous case from being mistaken
    // for this one's.
    TSQLResult result(0, false, false, 10);
    EXPECT_EQ(Prepare(c.Sql, &result), c.Type) << c.Sql;
    EXPECT_EQ(result.ColumnCount(), c.Columns) << c.Sql;
    EXPECT_EQ(result.RowBuffer() != nullptr, c.Columns > 0) << c.Sql;
  }
}

TEST_F(StatementWrappers, DescribeLooksUpArrayBoundsInColumnOrder) {
  TSQLResult result(0, false, false, 10);
  Prepare("SELECT V, ID, A FROM T", &result);
  ASSERT_EQ(result.ArrayCount(), 2);
  // ArrayInfo counts array columns only, in select order. V at column 0 is entry 0, ID is passed
  // over, and A at column 2 is entry 1.
  EXPECT_EQ(result.ArrayInfo(0)->ColumnIndex, 0);
  EXPECT_EQ(result.ArrayInfo(1)->ColumnIndex, 2);
  const ISC_ARRAY_DESC& a = result.ArrayInfo(1)->Desc;
  ASSERT_EQ(a.array_desc_dimensions, 2);
  EXPECT_EQ(a.array_desc_bounds[0].array_bound_lower, 1);
  EXPECT_EQ(a.array_desc_bounds[0].array_bound_upper, 3);
  EXPECT_EQ(a.array_desc_bounds[1].array_bound_lower, 0);
  EXPECT_EQ(a.array_desc_bounds[1].array_bound_upper, 4);
  // Bounds are inclusive, so the dimensions have 3 - 1 + 1 = 3 and 4 - 0 + 1 = 5 elements, 15
  // integers of 4 bytes.
  EXPECT_EQ(result.ArrayInfo(1)->SliceSize, 15 * 4);
  // Each VARCHAR(10) element takes two bytes more than its text, so two elements make 24 bytes.
  EXPECT_EQ(result.ArrayInfo(0)->SliceSize, 2 * (10 + 2));
}

TEST_F(StatementWrappers, FetchAfterTheLastRowReturnsFalseAndSetsBothEndFlags) {
  Run("INSERT INTO T (ID) VALUES (1)");
  Run("INSERT INTO T (ID) VALUES (2)");
  TSQLResult result(0, true, false, 10);
  Prepare("SELECT ID FROM T ORDER BY ID", &result);
  Library().ExecuteStatement(transaction, statement, 3, nullptr);
  EXPECT_TRUE(Library().FetchRow(database->Handle, transaction, statement, 3, &result));
  EXPECT_EQ(result.ReadInteger(0), 1);
  EXPECT_TRUE(Library().FetchRow(database->Handle, transaction, statement, 3, &result));
  EXPECT_EQ(result.ReadInteger(0), 2);
  // Reading the last row doesn't reveal the end. Only the next fetch meets it, and that fetch must
  // not add to the row count.
  EXPECT_FALSE(result.ServerEof);
  EXPECT_FALSE(Library().FetchRow(database->Handle, transaction, statement, 3, &result));
  EXPECT_TRUE(result.ServerEof);
  EXPECT_TRUE(result.ScrollEof);
  EXPECT_EQ(result.RowCount(), 2);
}

TEST_F(StatementWrappers, ExecuteWithOutputFillsTheResultArea) {
  TSQLResult result(0, false, false, 10);
  TSQLParams params;
  // ParseSql has to run before the value is written, because it is what makes the parameter at
  // index 0 known to params. The single output row comes back with the execution, so no fetch
  // follows, and P doubles 21 to 42.
  Prepare(params.ParseSql("EXECUTE PROCEDURE P(:X)"), &result);
  params.WriteInteger(0, 21);
  Library().ExecuteStatementWithOutput(transaction, statement, 3, &params, &result);
  EXPECT_EQ(result.ReadInteger(0), 42);
}

TEST_F(StatementWrappers, BlobDataGoesOutInSegmentsOfTheSegmentSize) {
  struct TCase {
    uint16_t SegmentSize;
    size_t Length;
    std::vector<int> Segments;
  };
  // 40000 bytes split into two full segments and a rest of 7232. A length that is an exact
  // multiple gets no empty segment at the end, and an empty blob has no segments at all.
  const TCase cases[] = {
      {16384, 40000, {16384, 16384, 7232}},
      {1000, 2500, {1000, 1000, 500}},
      {16384, 16384, {16384}},
      {16384, 0, {}},
  };
  for (const TCase& c : cases) {
    // The size is a setting of the library object and takes effect when the blob is written, so it
    // must be set before MakeBlob runs.
    Library().SetBlobSegmentSize(c.SegmentSize);
    const std::string data = Pattern(c.Length);
    std::string content;
    EXPECT_EQ(SegmentLengths(MakeBlob(data), content), c.Segments) << c.Length;
    EXPECT_EQ(content, data);
  }
}

// A blob written one segment at a time keeps each segment's length, and
// its information tells its type, length, segment count and longest segment.
TEST_F(StatementWrappers, SegmentsWrittenOneByOneAreDescribedAndReadBackAsWritten) {
  struct TCase {
    bool Stream;
    std::vector<int> Written;
    std::vector<int> Read;  // a stream blob's reads cut it anywhere
  };
  const TCase cases[] = {
      {false, {3, 0, 7, 1}, {3, 0, 7, 1}},
      {false, {65535, 2}, {65535, 2}},
      {false, {0}, {0}},
      {false, {}, {}},
      {true, {3, 0, 7}, {10}},
      {true, {65535, 65535, 9}, {65535, 65535, 9}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Written));
    TDrelLibrary::TQuadId id{};
    isc_blob_handle blob = 0;
    Library().CreateBlob(database->Handle, transaction, blob, c.Stream ? "type=1" : "", id);
    std::string data;
    for (const int length : c.Written) {
      const std::string segment = Pattern(static_cast<size_t>(length));
      Library().WriteBlobSegment(blob, static_cast<uint16_t>(length), segment.data());
      data += segment;
    }
    Library().CloseBlob(blob);

    Library().OpenBlob(database->Handle, transaction, blob, id, "");
    const TBlobInfo info = Library().ReadBlobInfo(blob);
    Library().CloseBlob(blob);
    EXPECT_EQ(info.Stream, c.Stream);
    EXPECT_EQ(info.TotalLength, data.size());
    if (!c.Stream) {
      EXPECT_EQ(info.Segments, c.Written.size());
      EXPECT_EQ(info.MaxSegment, c.Written.empty() ? 0u
                                                   : static_cast<uint32_t>(*std::max_element(
                                                         c.Written.begin(), c.Written.end())));
    }
    std::string content;
    EXPECT_EQ(SegmentLengths(id, content), c.Read);
    EXPECT_EQ(content, data);
  }
}

TEST_F(StatementWrappers, SegmentReadWithASmallBufferReportsMoreUntilTheSegmentEnds) {
  const std::string data = Pattern(100);
  isc_blob_handle blob = 0;
  Library().OpenBlob(database->Handle, transaction, blob, MakeBlob(data), "");
  char buffer[40];
  uint16_t actual = 0;
  std::vector<int> lengths;
  std::string content;
  // The client reports a partly read segment with a status of its own, which the wrapper has to
  // count as success. Otherwise the loop would end after the first 40 of the 100 bytes.
  while (Library().ReadBlobSegment(blob, actual, sizeof buffer, buffer)) {
    lengths.push_back(actual);
    content.append(buffer, actual);
  }
  Library().CloseBlob(blob);
  EXPECT_EQ(lengths, (std::vector<int>{40, 40, 20}));
  EXPECT_EQ(content, data);
  // CloseBlob resets the handle to zero, so the variable can be used for another open.
  EXPECT_EQ(blob, 0u);
}

TEST_F(StatementWrappers, WholeBlobReadsGiveExactlyTheBlobsBytes) {
  struct TCase {
    size_t Length;
    bool Reuse;
    int32_t GivenSize;  // of a block handed in; -1 for none
  };
  // The third length, 196616 bytes, is more than three reads of the largest size can bring. The
  // reuse cases hand in a block that fits exactly, one that is too small, one for an empty blob,
  // and none at all.
  const TCase cases[] = {
      {0, false, -1},   {40000, false, -1}, {3 * 65535 + 11, false, -1},
      {300, true, 300}, {300, true, 5},     {0, true, 8},
      {10, true, -1},
  };
  for (const TCase& c : cases) {
    const std::string data = Pattern(c.Length);
    const TDrelLibrary::TQuadId id = MakeBlob(data);
    isc_blob_handle blob = 0;
    Library().OpenBlob(database->Handle, transaction, blob, id, "");
    // Goes in as the size of the block handed over and comes back as the blob's length. The case
    // {300, true, 5} enters with 5 and must return 300.
    int32_t size = c.GivenSize < 0 ? 0 : c.GivenSize;
    uint8_t* buffer =
        c.GivenSize < 0 ? nullptr : static_cast<uint8_t*>(AllocateClientBlock(c.GivenSize));
    Library().ReadBlobIntoBuffer(blob, size, buffer, c.Reuse);
    Library().CloseBlob(blob);
    // Ownership is taken only after the call, because the wrapper may change the pointer it was
    // given.
    std::unique_ptr<uint8_t, TClientBlockDeleter> owned(buffer);
    EXPECT_EQ(size, static_cast<int32_t>(c.Length)) << c.Length;
    if (c.Length == 0 && c.GivenSize < 0) {
      EXPECT_EQ(buffer, nullptr);
    }
    if (size > 0) {
      EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0) << c.Length;
    }

    // The old text must be replaced and not appended to, also when the blob is empty.
    std::string text = "previous";
    Library().OpenBlob(database->Handle, transaction, blob, id, "");
    Library().ReadBlobAsString(blob, text);
    Library().CloseBlob(blob);
    EXPECT_EQ(text, data) << c.Length;
  }
}

TEST_F(StatementWrappers, BlobOpenedWithATextFilterConvertsSubTypes) {
  // A text blob read through the server's text filter from sub-type 0 comes
  // back unchanged; an unknown filter pair is refused by the server.
  TDrelLibrary::TQuadId id{};
  isc_blob_handle blob = 0;
  Library().CreateBlob(database->Handle, transaction, blob, "type=0;target_type=1;source_type=1",
                       id);
  Library().WriteBlobData(blob, 5, "hello");
  Library().CloseBlob(blob);
  std::string text;
  Library().OpenBlob(database->Handle, transaction, blob, id, "");
  Library().ReadBlobAsString(blob, text);
  Library().CloseBlob(blob);
  EXPECT_EQ(text, "hello");
  EXPECT_THROW(Library().OpenBlob(database->Handle, transaction, blob, id,
                                  "source_type=101;target_type=102"),
               EDrelError);
}

TEST_F(StatementWrappers, ArraySliceWrittenReadsBackEqual) {
  ISC_ARRAY_DESC desc{};
  Library().LookupArrayBounds(database->Handle, transaction, "T", "A", desc);
  ASSERT_EQ(desc.array_desc_dimensions, 2);
  std::vector<int32_t> values(15);
  // The values run from -7 to 189 without a repeat, so a misplaced element or a lost sign shows
  // up.
  for (int i = 0; i < 15; ++i) values[i] = i * i - 7;
  TDrelLibrary::TQuadId id{};
  int32_t length = 15 * 4;
  Library().WriteArraySlice(database->Handle, transaction, id, desc, values.data(), length);
  // The write stores the array and hands back its identifier, which was zero before. The row holds
  // only that identifier, so the slice has to be written before the insert.
  EXPECT_NE(id, TDrelLibrary::TQuadId{});
  TSQLParams params;
  Prepare(params.ParseSql("INSERT INTO T (ID, A) VALUES (1, ?)"), nullptr);
  params.WriteQuad(0, id);
  Library().ExecuteStatement(transaction, statement, 3, &params);

  // Fetched with the row, and read again by the stored identifier.
  TSQLResult result(0, false, false, 10);
  Prepare("SELECT A FROM T", &result);
  Library().ExecuteStatement(transaction, statement, 3, nullptr);
  ASSERT_TRUE(Library().FetchRow(database->Handle, transaction, statement, 3, &result));
  ASSERT_NE(result.ArrayData(0), nullptr);
  EXPECT_EQ(std::memcmp(result.ArrayData(0), values.data(), 15 * 4), 0);
  std::vector<int32_t> back(15, 0);
  // The length is passed as a variable that the read may change, so it is set again to the full 60
  // bytes before the call.
  length = 15 * 4;
  Library().ReadArraySlice(database->Handle, transaction, result.ReadQuad(0), desc, back.data(),
                           length);
  EXPECT_EQ(length, 15 * 4);
  EXPECT_EQ(back, values);
}

TEST_F(StatementWrappers, FailedStatementCallsRaiseTheServersError) {
  TSQLResult result(0, false, false, 10);
  try {
    Prepare("SELECT NOPE FROM T", &result);
    FAIL() << "prepare succeeded";
  } catch (const EDrelError& error) {
    EXPECT_NE(error.Message().find("NOPE"), std::string::npos) << error.Message();
    // -206 is the SQL code for an unknown column.
    EXPECT_EQ(error.SQLCode, -206);
  }
  // The failed prepare described nothing, so the same result area can serve the next statement.
  EXPECT_EQ(result.ColumnCount(), 0);
  // The handle stays allocated and takes the next text.
  EXPECT_EQ(Library().PrepareStatement(database->Handle, transaction, statement, "SELECT ID FROM T",
                                       3, &result),
            0);
}

// ---------------------------------------------------------------------------
// A blob read that fails in the middle of a row, with rows cached.

decltype(&isc_open_blob2) realOpenBlob = nullptr;
// Counts the opens that still go through. The test sets it to 1, so the blob of column B opens and
// that of column C fails.
int opensBeforeFailure = 0;

// Takes the place of the client's function in the library's table. That entry is a plain C
// function pointer, which can't carry captured state, so the counter and the real function are
// globals.
ISC_STATUS FailingOpenBlob(ISC_STATUS* status, isc_db_handle* database, isc_tr_handle* transaction,
                           isc_blob_handle* blob, ISC_QUAD* id, ISC_USHORT length,
                           const ISC_UCHAR* bpb) {
  // The decrement happens on each call. Starting from 1, the first call sees 1 and passes, and the
  // second sees 0 and fails.
  if (opensBeforeFailure-- > 0)
    return realOpenBlob(status, database, transaction, blob, id, length, bpb);
  // An invalid identifier makes the server refuse the open.
  ISC_QUAD bad{0x7FFFFFF, 0x7FFFFFF};
  // Failing through the real function leaves a genuine server error in the status vector for the
  // wrapper to raise.
  return realOpenBlob(status, database, transaction, blob, &bad, length, bpb);
}

TEST_F(StatementWrappers, BlobReadFailingMidRowLeavesNoBufferAndStoresNoRow) {
  const TDrelLibrary::TQuadId b = MakeBlob(Pattern(5000));
  const TDrelLibrary::TQuadId c = MakeBlob("text");
  TSQLParams params;
  Prepare(params.ParseSql("INSERT INTO T (ID, B, C) VALUES (1, ?, ?)"), nullptr);
  params.WriteQuad(0, b);
  params.WriteQuad(1, c);
  Library().ExecuteStatement(transaction, statement, 3, &params);

  for (const bool cached : {true, false}) {
    TSQLResult result(0, cached, true, 10);
    Prepare("SELECT B, C FROM T", &result);
    Library().ExecuteStatement(transaction, statement, 3, nullptr);
    // The real entry is saved first, because the replacement calls through it. It is put back
    // after the fetch, so the next round prepares and reads with the real function again.
    realOpenBlob = Library().isc_open_blob2;
    opensBeforeFailure = 1;
    Library().isc_open_blob2 = &FailingOpenBlob;
    EXPECT_THROW(Library().FetchRowWithBlobs(database->Handle, transaction, statement, 3, &result),
                 EDrelError);
    Library().isc_open_blob2 = realOpenBlob;
    EXPECT_EQ(result.RowCount(), 0);
    // The 5000 bytes of B were counted before C failed, and the failure doesn't take them back.
    EXPECT_EQ(result.TotalBlobSize, 5000u);
    if (cached) {
      // The first blob's buffer is gone; the leak checker sees the rest.
      TBlobData data;
      // Copied out and not cast, so that nothing depends on how the record is aligned within the
      // row.
      std::memcpy(&data, result.BlobRecord(0), sizeof data);
      const int32_t size = data.BlobSize;
      const uint8_t* buffer = data.BlobBuffer;
      EXPECT_EQ(size, 0);
      EXPECT_EQ(buffer, nullptr);
    }
  }
}

}  // namespace
