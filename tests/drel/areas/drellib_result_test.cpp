/*
 * Checks a result area from the byte layout of one row up to a full fetch. Most tests build an
 * area in memory, put values into its row buffer through the writers or FillBlob, and then look at
 * offsets, cached rows or the text and variants read back. Two pieces of state run through them:
 * the single row buffer that the descriptors point into, and the optional page pool to which
 * StoreRow copies that buffer. Descriptors and array bounds must be set before LayOutRowBuffer,
 * and values come after it. The last test runs the same order against a real database.
 */
#include "drellib_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drellib_params.h"
#include "drellib_sqlda_fixture.h"
#include "testdb.h"

namespace {

// Measures from the start of the row buffer, so the expected numbers hold wherever the buffer is
// allocated. It needs a laid-out area, because sqldata is set by the layout.
std::ptrdiff_t DataOffset(TSQLResult& area, int index) {
  return reinterpret_cast<uint8_t*>(area.Var(index).sqldata) - area.RowBuffer();
}

// Meaningful for nullable columns; a NOT NULL column has a null sqlind, which the tests compare
// directly instead.
std::ptrdiff_t IndicatorOffset(TSQLResult& area, int index) {
  return reinterpret_cast<uint8_t*>(area.Var(index).sqlind) - area.RowBuffer();
}

// Puts a blob's contents into the row buffer the way the fetch does.
void FillBlob(TSQLResult& area, int index, const std::string& contents) {
  // Empty contents keep a null buffer and size 0. Otherwise the block comes from
  // AllocateClientBlock and the area takes ownership: the tests that use this helper free nothing
  // themselves.
  TBlobData data{static_cast<int32_t>(contents.size()), nullptr};
  if (!contents.empty()) {
    data.BlobBuffer = static_cast<uint8_t*>(AllocateClientBlock(contents.size()));
    std::memcpy(data.BlobBuffer, contents.data(), contents.size());
  }
  // Copied bytewise because columns are packed without padding, so the record may sit at an
  // address that is not aligned for its pointer.
  std::memcpy(area.BlobRecord(index), &data, sizeof data);
  area.SetNull(index, false);
  area.TotalBlobSize += contents.size();
}

// Bounds are inclusive pairs, lower then upper. The client's descriptor has room for 16 of them
// and this helper does not check the count, so callers must stay within that.
TArrayInfo ArrayOf(uint8_t dtype, uint16_t length, std::vector<ISC_ARRAY_BOUND> bounds) {
  TArrayInfo info;
  info.Desc.array_desc_dtype = dtype;
  info.Desc.array_desc_length = length;
  info.Desc.array_desc_dimensions = static_cast<short>(bounds.size());
  for (size_t d = 0; d < bounds.size(); ++d) info.Desc.array_desc_bounds[d] = bounds[d];
  return info;
}

// Compares the whole message, not just the exception type. Anything that is not an Exception
// leaves the helper and fails the test by itself.
void ExpectMessage(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), message);
  }
}

// A caching result area with one INTEGER column, filled with rows 0..count-1.
std::unique_ptr<TSQLResult> CachedIntegers(int count, int32_t bufferChunks) {
  // StoreRow copies the row buffer into the cache, so one buffer serves for all rows. After the
  // loop the buffer still holds the last value, count - 1, and that row is the current one.
  auto area = MakeArea({{SQL_LONG}}, true, false, bufferChunks);
  for (int i = 0; i < count; ++i) {
    area->WriteInteger(0, i);
    area->StoreRow();
  }
  return area;
}

}  // namespace

// ---------------------------------------------------------------------------
// Row layout

TEST(RowLayout, ColumnsFollowEachOtherWithTheirIndicatorsAndNoPadding) {
  // INTEGER takes bytes 0-3 and its indicator 4-5. VARCHAR(10) takes 12 bytes from 6, counting its
  // length word, and its indicator is at 18. The blob identifier fills 20-27, its record 28-39 and
  // its indicator 40-41, which gives 42 bytes.
  auto area = MakeArea({{SQL_LONG}, {SQL_VARYING, 0, 10}, {SQL_BLOB}});
  EXPECT_EQ(DataOffset(*area, 0), 0);
  EXPECT_EQ(IndicatorOffset(*area, 0), 4);
  EXPECT_EQ(DataOffset(*area, 1), 6);
  EXPECT_EQ(IndicatorOffset(*area, 1), 18);
  EXPECT_EQ(DataOffset(*area, 2), 20);
  // The blob record (32-bit size and an 8-byte address) follows the identifier.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(area->BlobRecord(2)) - area->RowBuffer(), 28);
  EXPECT_EQ(IndicatorOffset(*area, 2), 40);
  EXPECT_EQ(area->RowSize(), 42u);
  EXPECT_EQ(area->BlobColumns(), std::vector<int16_t>{2});
  // The layout must clear the buffer, since nothing has been written to it yet; ASSERT stops at
  // the first nonzero byte instead of reporting each one.
  for (uint32_t i = 0; i < area->RowSize(); ++i) ASSERT_EQ(area->RowBuffer()[i], 0) << i;
}

TEST(RowLayout, NotNullColumnsHaveNoIndicator) {
  // Without indicators the columns close up: SMALLINT at 0, CHAR(3) at 2, BIGINT at 5. Only the
  // last is nullable, so its indicator at 13 brings the row to 15 bytes.
  auto area = MakeArea({{SQL_SHORT, 0, 0, false}, {SQL_TEXT, 0, 3, false}, {SQL_INT64}});
  EXPECT_EQ(area->Var(0).sqlind, nullptr);
  EXPECT_EQ(area->Var(1).sqlind, nullptr);
  EXPECT_EQ(DataOffset(*area, 1), 2);
  EXPECT_EQ(DataOffset(*area, 2), 5);
  EXPECT_EQ(IndicatorOffset(*area, 2), 13);
  EXPECT_EQ(area->RowSize(), 15u);
}

TEST(RowLayout, ArraySlicesFollowTheIdentifier) {
  // A slice is the product of the dimension extents times the element size. [1:3, 0:4] has 3 * 5
  // elements of 4 bytes, so 60. Two VARCHAR(10) elements take 2 * (10 + 2) = 24, and [-2:2] has 5
  // elements, so 20.
  const struct {
    const char* Label;
    TArrayInfo Info;
    int32_t SliceSize;
  } cases[] = {
      {"INTEGER[1:3, 0:4]", ArrayOf(8, 4, {{1, 3}, {0, 4}}), 60},
      {"VARCHAR(10)[1:2] adds a length word", ArrayOf(37, 10, {{1, 2}}), 24},
      {"varying2 elements too", ArrayOf(38, 10, {{1, 2}}), 24},
      {"negative bounds", ArrayOf(8, 4, {{-2, 2}}), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // Built by hand because MakeArea would add its own array bounds and lay the row out before the
    // case's bounds were in place.
    TSQLResult area(2, false, false, 10);
    area.Var(0).sqltype = SQL_ARRAY + 1;
    area.Var(0).sqllen = 8;
    area.Var(1).sqltype = SQL_SHORT;
    area.Var(1).sqllen = 2;
    area.ArrayInfos = {c.Info};
    area.LayOutRowBuffer();
    EXPECT_EQ(area.ArrayInfo(0)->SliceSize, c.SliceSize);
    EXPECT_EQ(IndicatorOffset(area, 0), 8 + c.SliceSize);
    EXPECT_EQ(DataOffset(area, 1), 8 + c.SliceSize + 2);
    EXPECT_EQ(area.ArrayData(0), area.RowBuffer() + 8);
  }
}

TEST(RowLayout, ArrayColumnWithoutItsBoundsIsRefused) {
  TSQLResult area(1, false, false, 10);
  area.Var(0).sqltype = SQL_ARRAY + 1;
  area.Var(0).sqllen = 8;
  ExpectMessage([&] { area.LayOutRowBuffer(); }, "Indice de liste hors limites (0)");
  area.ArrayInfos = {ArrayOf(8, 4, {{1, 2}})};
  // One more dimension than the 16 bounds a descriptor can hold, so the layout has to refuse it
  // before walking past the array.
  area.ArrayInfos[0].Desc.array_desc_dimensions = 17;
  EXPECT_THROW(area.LayOutRowBuffer(), Exception);
  // 32768 * 32768 elements of 32767 bytes are far more than the 32-bit SliceSize can express; the
  // layout must throw rather than wrap to a small size.
  area.ArrayInfos = {ArrayOf(8, 32767, {{0, 32767}, {0, 32767}})};
  EXPECT_THROW(area.LayOutRowBuffer(), Exception);
}

// ---------------------------------------------------------------------------
// Pool stream

TEST(PoolStream, ItemsFillEqualPagesAndNeverMove) {
  // Three items of 5 bytes make a 15-byte page, allocated as 16. Seven items therefore need three
  // pages, the last one holding a single item, while the stream size counts just the 35 bytes in
  // use.
  TPoolStream pool(3, 5);
  EXPECT_EQ(pool.PageSize(), 15u);
  EXPECT_EQ(pool.PageAllocSize(), 16u);
  std::vector<uint8_t*> items;
  for (int i = 0; i < 7; ++i) {
    uint8_t* item = pool.AddItem();
    std::memset(item, 'a' + i, 5);
    items.push_back(item);
  }
  EXPECT_EQ(pool.ItemCount(), 7u);
  EXPECT_EQ(pool.PageCount(), 3u);
  EXPECT_EQ(pool.StreamSize(), 35u);
  // The pointers returned by AddItem must stay valid while later pages are added, so both the
  // addresses and the last byte of each item are compared.
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(pool.ItemAt(i), items[i]);
    EXPECT_EQ(items[i][4], 'a' + i);
  }
  EXPECT_EQ(pool.ItemAt(1), pool.ItemAt(0) + 5);
  // Ten bytes are two whole items, which fit on the first page; the other two pages are released.
  pool.SetSize(10);
  EXPECT_EQ(pool.PageCount(), 1u);
  EXPECT_EQ(pool.ItemCount(), 2u);
  pool.ClearPages();
  EXPECT_EQ(pool.PageCount(), 0u);
  EXPECT_EQ(pool.ItemCount(), 0u);
}

TEST(PoolStream, ReadWriteAndSeekCrossPages) {
  TPoolStream pool(2, 3);  // pages of 6 bytes
  const std::string text = "abcdefghijklmnopq";
  // 17 bytes fill two pages of 6 and 5 bytes of a third. Reading 10 bytes from position 4 then
  // touches all three pages and ends at 14.
  EXPECT_EQ(pool.Write(text.data(), static_cast<int64_t>(text.size())), 17);
  EXPECT_EQ(pool.PageCount(), 3u);
  EXPECT_EQ(pool.StreamPos(), 17);
  EXPECT_EQ(pool.Seek(4, 0), 4);
  std::string read(10, '\0');
  EXPECT_EQ(pool.Read(read.data(), 10), 10);
  EXPECT_EQ(read, "efghijklmn");
  EXPECT_EQ(pool.Seek(-2, 1), 12);
  EXPECT_EQ(pool.Read(read.data(), 10), 5);  // cut at the end of the stream
  EXPECT_EQ(read.substr(0, 5), "mnopq");
  EXPECT_EQ(pool.Seek(3, 2), 20);  // not clamped
  EXPECT_EQ(pool.Read(read.data(), 1), 0);
  // From 20, moving back 30 gives -10. A position outside the stream is kept as it is, and reads
  // and writes there transfer nothing instead of failing.
  EXPECT_EQ(pool.Seek(-30, 1), -10);
  EXPECT_EQ(pool.Read(read.data(), 5), 0);
  EXPECT_EQ(pool.Write(text.data(), 5), 0);
  pool.Seek(15, 0);
  // Shrinking below the current position pulls it back to the new end, 9, which needs two pages of
  // 6 bytes.
  pool.SetSize(9);
  EXPECT_EQ(pool.StreamPos(), 9);
  EXPECT_EQ(pool.PageCount(), 2u);
}

// ---------------------------------------------------------------------------
// Cached rows

TEST(CachedRows, OnePagePerBufferChunksRowsAndWalkingVisitsEveryRow) {
  auto area = CachedIntegers(2500, 1000);
  EXPECT_EQ(area->Rows()->PageCount(), 3u);
  EXPECT_EQ(area->RowCount(), 2500);
  EXPECT_EQ(area->CurrentRow(), 2499);
  // AtEnd needs the scroll flag as well as the server flag. Going to a row clears ScrollEof while
  // ServerEof stays set, so a fully fetched cursor can still be walked again.
  area->ServerEof = true;
  area->ScrollEof = true;
  EXPECT_TRUE(area->AtEnd());
  area->GoToRow(0);
  EXPECT_FALSE(area->AtEnd());
  EXPECT_EQ(area->ReadInteger(0), 0);
  for (int i = 1; i < 2500; ++i) {
    area->NextCachedRow();
    ASSERT_EQ(area->ReadInteger(0), i);
  }
  EXPECT_EQ(area->CurrentRow(), 2499);
  EXPECT_FALSE(area->ScrollEof);
  // Stepping past the last row sets ScrollEof but leaves the row buffer alone, so the last value
  // can still be read.
  area->NextCachedRow();
  EXPECT_TRUE(area->ScrollEof);
  EXPECT_TRUE(area->AtEnd());
  EXPECT_EQ(area->ReadInteger(0), 2499);
}

TEST(CachedRows, GoToRowOutsideTheCacheRaises) {
  auto area = CachedIntegers(3, 2);
  // Valid rows are 0 to 2. The failed calls leave the cache usable, as the later move to row 1
  // shows.
  ExpectMessage([&] { area->GoToRow(3); }, "Indice de liste hors limites (3)");
  EXPECT_THROW(area->GoToRow(-1), Exception);
  area->GoToRow(1);
  EXPECT_EQ(area->ReadInteger(0), 1);
}

TEST(CachedRows, WithoutCachingThereAreNoRowsAndTheEndIsImmediate) {
  auto area = MakeArea({{SQL_LONG}});
  EXPECT_EQ(area->RowCount(), 0);
  EXPECT_EQ(area->CurrentRow(), -1);
  EXPECT_FALSE(area->AtEnd());
  area->ServerEof = true;
  area->ScrollEof = true;
  EXPECT_TRUE(area->AtEnd());
  // With no cache to step through, the call neither throws nor clears the flag.
  area->NextCachedRow();
  EXPECT_TRUE(area->ScrollEof);
}

TEST(CachedRows, ClearRowsDropsTheCacheAndTheEndFlags) {
  auto area = CachedIntegers(5, 2);
  area->ServerEof = true;
  area->ScrollEof = true;
  area->TotalBlobSize = 10;
  area->ClearRows();
  EXPECT_EQ(area->RowCount(), 0);
  EXPECT_EQ(area->Rows(), nullptr);
  EXPECT_FALSE(area->ServerEof);
  EXPECT_FALSE(area->ScrollEof);
  EXPECT_EQ(area->TotalBlobSize, 0u);
  EXPECT_EQ(area->ReadInteger(0), 4);  // the row buffer keeps the last row
}

// ---------------------------------------------------------------------------
// Blobs and arrays

TEST(ResultBlobs, ReadersServeTheFetchedContents) {
  auto area = MakeArea({{SQL_BLOB}, {SQL_BLOB}, {SQL_LONG}}, false, true);
  // The explicit length keeps the embedded zero bytes. As wide text the same four bytes are two
  // little-endian UTF-16 units, which read as AB.
  FillBlob(*area, 0, std::string("A\0B\0", 4));
  area->SetNull(1, true);
  EXPECT_EQ(area->BlobAsText(0), std::string("A\0B\0", 4));
  EXPECT_EQ(area->ReadString(0), std::string("A\0B\0", 4));
  EXPECT_EQ(area->BlobAsWideText(0), u"AB");
  EXPECT_EQ(area->ReadWideString(0), u"AB");
  EXPECT_EQ(area->BlobAsVariant(0), TVariant(TBytes{'A', 0, 'B', 0}));
  EXPECT_EQ(area->ReadVariant(0), TVariant(TBytes{'A', 0, 'B', 0}));
  EXPECT_EQ(area->BlobData(0)->BlobSize, 4);
  EXPECT_EQ(area->ReadString(1), "");
  EXPECT_EQ(area->BlobAsText(1), "");
  EXPECT_EQ(area->ReadVariant(1), TVariant(TVarNull{}));
  EXPECT_EQ(area->BlobData(1), nullptr);
  // A column that is no blob gives a conversion error, whereas index 3 lies outside the three
  // columns and fails the index check.
  EXPECT_THROW(area->BlobAsText(2), EDrelConvertError);
  EXPECT_THROW(area->BlobData(2), EDrelConvertError);
  EXPECT_THROW(area->BlobAsText(3), Exception);
}

TEST(ResultBlobs, ReadingContentsNeedsFetchBlobs) {
  auto area = MakeArea({{SQL_BLOB}});
  area->SetNull(0, false);
  const std::string message =
      "La propriété FetchBlob doit être activée pour utiliser cette méthode.";
  ExpectMessage([&] { area->BlobAsText(0); }, message);
  ExpectMessage([&] { area->BlobAsVariant(0); }, message);
  ExpectMessage([&] { area->ReadString(0); }, message);
  // NULL is decided before the option is looked at, so a NULL blob reads as empty text even when
  // contents are not fetched.
  area->SetNull(0, true);
  EXPECT_EQ(area->ReadString(0), "");
}

// Under AddressSanitizer these also prove each buffer is freed exactly once.
TEST(ResultBlobs, RowBufferOwnsItsBlobsWithoutCaching) {
  auto area = MakeArea({{SQL_BLOB}, {SQL_LONG}, {SQL_BLOB}}, false, true);
  FillBlob(*area, 0, "first");
  FillBlob(*area, 2, "second");
  // The next fetch frees the previous row's buffers before reading new ones.
  area->FreeRowBlobs(area->RowBuffer());
  EXPECT_EQ(area->BlobAsText(0), "");
  FillBlob(*area, 0, "third");
  // A new layout drops them too; the destructor frees the rest.
  area->LayOutRowBuffer();
  EXPECT_EQ(area->BlobAsText(0), "");
  FillBlob(*area, 2, "fourth");
}

TEST(ResultBlobs, CachedRowsOwnTheirBlobsAndTheRowBufferOnlyBorrows) {
  // StoreRow hands the blob over to the cached row, which is why the next FillBlob may overwrite
  // the record without freeing it. Five texts of 5 characters give a total of 25.
  auto area = MakeArea({{SQL_BLOB}, {SQL_LONG}}, true, true, 2);
  for (int i = 0; i < 5; ++i) {
    FillBlob(*area, 0, "row " + std::to_string(i));
    area->WriteInteger(1, i);
    area->StoreRow();
  }
  EXPECT_EQ(area->TotalBlobSize, 25u);
  area->GoToRow(1);
  EXPECT_EQ(area->BlobAsText(0), "row 1");
  area->GoToRow(4);
  EXPECT_EQ(area->BlobAsText(0), "row 4");
  area->ClearRows();
  // The borrowed record no longer points at the freed buffer.
  EXPECT_EQ(area->BlobAsText(0), "");
  EXPECT_EQ(area->ReadInteger(1), 4);
  FillBlob(*area, 0, "kept until destruction");
  // Storing after ClearRows starts a new cache, and this last blob then goes with the area's
  // destructor.
  area->StoreRow();
}

TEST(ResultArrays, ArrayColumnsReadAsAMarkerText) {
  auto area = MakeArea({{SQL_ARRAY}, {SQL_ARRAY}, {SQL_LONG}});
  area->SetNull(0, false);
  area->SetNull(1, true);
  EXPECT_EQ(area->ArrayCount(), 2);
  EXPECT_EQ(area->ReadString(0), "(Array)");
  EXPECT_EQ(area->ReadWideString(0), u"(Array)");
  EXPECT_EQ(area->ReadVariant(0), TVariant(std::string("(Array)")));
  EXPECT_EQ(area->ReadString(1), "");
  EXPECT_EQ(area->ArrayData(1), nullptr);
  // The slice starts after the 8-byte array identifier. A NULL array gives a null pointer, so
  // callers have to test for it.
  EXPECT_EQ(area->ArrayData(0), reinterpret_cast<uint8_t*>(area->Var(0).sqldata) + 8);
  EXPECT_THROW(area->ArrayData(2), EDrelConvertError);
}

TEST(ResultArrays, ArrayInfoOutsideTheListRaises) {
  auto area = MakeArea({{SQL_LONG}});
  EXPECT_EQ(area->ArrayCount(), 0);
  ExpectMessage([&] { area->ArrayInfo(0); }, "Indice de liste hors limites (0)");
  // The index is reported as an unsigned 16-bit number, so -1 appears as 65535.
  ExpectMessage([&] { area->ArrayInfo(-1); }, "Indice de liste hors limites (65535)");
}

// ---------------------------------------------------------------------------
// The areas with the real client

// Prepares, executes and fetches through the client entry points with a
// parameter area and a result area, as the statement wrappers will.
TEST(ClientAreas, ParameterAndResultBlocksGoUnchangedToTheClient) {
  TTempDir dir;
  auto database = CreateTestDatabase(dir.File("areas.fdb"));
  TDrelLibrary& library = database->ClientLibrary();
  ISC_STATUS* status = library.StatusVector;
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database->Handle, std::string());
  isc_stmt_handle statement = 0;
  library.CheckError(library.isc_dsql_allocate_statement(status, &database->Handle, &statement));

  // The names match without regard to case, so writing 41 to n also supplies :N. That gives 41 + 1
  // = 42 and 41.00 / 4 = 10.25 below. The colon inside the trailing SQL comment is not a
  // parameter.
  TSQLParams params;
  const std::string sql = params.ParseSql(
      "select cast(:n as integer) + 1, cast(:t as varchar(10)) || 'x', cast(null as integer),"
      " cast(:N as numeric(9,2)) / 4, true, cast('2000-01-01 06:00' as timestamp)"
      " from rdb$database -- :ignored");
  params.WriteInteger(params.ColumnIndexByName("n"), 41);
  params.WriteString(params.ColumnIndexByName("t"), "ab");

  // The area starts too small on purpose: prepare reports the real column count in sqld, the area
  // grows to it, and a second describe fills all the descriptors. The layout has to follow that
  // describe, as it needs the types and lengths, and precede the fetch, which writes through the
  // pointers it sets.
  TSQLResult result(0, false, false, 1000);
  library.CheckError(library.isc_dsql_prepare(status, &transaction, &statement, 0, sql.c_str(),
                                              SQL_DIALECT_V6, result.Area()));
  ASSERT_EQ(result.Area()->sqld, 6);
  result.ResizeArea(result.Area()->sqld);
  library.CheckError(library.isc_dsql_describe(status, &statement, SQL_DIALECT_V6, result.Area()));
  result.LayOutRowBuffer();
  library.CheckError(
      library.isc_dsql_execute(status, &transaction, &statement, SQL_DIALECT_V6, params.Area()));
  ASSERT_EQ(library.isc_dsql_fetch(status, &statement, SQL_DIALECT_V6, result.Area()), 0);

  EXPECT_EQ(result.ReadInteger(0), 42);
  EXPECT_EQ(result.ReadString(1), "abx");
  EXPECT_TRUE(result.IsNull(2));
  EXPECT_EQ(result.FieldKind(3), fkNumeric);
  EXPECT_EQ(result.ReadString(3), "10.25");
  EXPECT_EQ(result.FieldKind(4), fkBoolean);
  EXPECT_EQ(result.ReadString(4), "TRUE");
  EXPECT_EQ(result.ReadVariant(4), TVariant(true));
  EXPECT_EQ(result.ReadString(5), "2000-01-01 06:00:00");
  // The query yields one row; 100 is the client's code for the end of the cursor, not an error.
  EXPECT_EQ(library.isc_dsql_fetch(status, &statement, SQL_DIALECT_V6, result.Area()), 100);

  library.CheckError(library.isc_dsql_free_statement(status, &statement, DSQL_drop));
  library.CommitTransaction(transaction);
}
