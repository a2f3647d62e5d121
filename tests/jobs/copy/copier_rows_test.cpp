#include "copier_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A result area of (ID INTEGER NOT NULL, NOTE BLOB) whose rows a test makes
// up: row n has ID n and, when the test wants it, a blob of `blobSize`
// bytes, as a fetch with blobs would leave them.
class TMadeUpRows {
 public:
  TMadeUpRows() : row(2, false, true, 1) {
    row.Var(0).sqltype = SQL_LONG;
    row.Var(0).sqllen = 4;
    row.Var(1).sqltype = SQL_BLOB + 1;
    row.Var(1).sqllen = 8;
    row.LayOutRowBuffer();
  }
  ~TMadeUpRows() { row.FreeRowBlobs(row.RowBuffer()); }

  // Makes row n the current one.
  void Make(int32_t n, uint32_t blobSize) {
    std::memcpy(row.Var(0).sqldata, &n, sizeof n);
    row.FreeRowBlobs(row.RowBuffer());
    *row.Var(1).sqlind = blobSize > 0 ? 0 : -1;
    if (blobSize == 0) return;
    auto* buffer = static_cast<uint8_t*>(AllocateClientBlock(blobSize));
    std::memset(buffer, 'a' + n % 26, blobSize);
    const TBlobData data{static_cast<int32_t>(blobSize), buffer};
    std::memcpy(row.BlobRecord(1), &data, sizeof data);
  }

  TSQLResult row;
};

int32_t IdOf(TRowBatch& batch, const TRowLayout& layout, int index) {
  int32_t id;
  std::memcpy(&id, batch.Image(index) + layout.Columns[0].Data, sizeof id);
  return id;
}

struct TPipeCase {
  const char* name;
  int rows;
  int batchRows;
  uint32_t blobSize;         // on every row
  uint64_t blobBytes;        // a batch ends once its blobs reach this
  int failAfter;             // rows before the reader fails; 0 for none
  std::vector<int> batches;  // the sizes of the batches that arrive
};

}  // namespace

// Rows arrive whole and in their order, in batches ended by the row count or
// the blob contents, and a failure of the reader arrives after the rows read
// before it.
TEST(BatchPipe, DeliversEveryRowInOrderThenTheEndOrTheFailure) {
  const TPipeCase cases[] = {
      {"one row", 1, 25, 0, 1 << 20, 0, {1}},
      {"full and partial batches", 60, 25, 0, 1 << 20, 0, {25, 25, 10}},
      {"blob contents end batches early", 10, 25, 400, 1000, 0, {3, 3, 3, 1}},
      {"failure after a partial batch", 30, 25, 0, 1 << 20, 30, {25, 5}},
      {"failure at the start of a batch", 50, 25, 16, 1 << 20, 25, {25}},
  };
  for (const TPipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMadeUpRows source;
    source.Make(1, c.blobSize);
    const TRowLayout layout(source.row);
    int current = 1;
    TBatchPipe pipe(source.row, layout, c.batchRows, c.blobBytes, [&] {
      if (c.failAfter > 0 && current == c.failAfter) throw Exception("unreadable row");
      if (current == c.rows) return false;
      source.Make(++current, c.blobSize);
      return true;
    });
    std::vector<int> sizes;
    int expected = 1;
    bool failed = false;
    try {
      while (TRowBatch* batch = pipe.Next()) {
        sizes.push_back(batch->Count());
        for (int i = 0; i < batch->Count(); ++i, ++expected) {
          ASSERT_EQ(IdOf(*batch, layout, i), expected);
          const bool hasBlob = c.blobSize > 0;
          ASSERT_EQ(layout.IsNull(batch->Image(i), 1), !hasBlob);
          if (!hasBlob) continue;
          const TBlobData blob = layout.BlobData(batch->Image(i), 1);
          ASSERT_EQ(blob.BlobSize, static_cast<int32_t>(c.blobSize));
          ASSERT_EQ(blob.BlobBuffer[0], 'a' + expected % 26);
        }
        pipe.GiveBack(batch);
      }
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), "unreadable row");
      failed = true;
    }
    EXPECT_EQ(failed, c.failAfter > 0);
    EXPECT_EQ(sizes, c.batches);
  }
}

// A consumer that stops early (its table failed) stops the reader, which may
// be waiting for a free batch, and every blob it read is freed.
TEST(BatchPipe, StopsItsReaderWhenTheConsumerGivesUp) {
  TMadeUpRows source;
  source.Make(1, 100);
  const TRowLayout layout(source.row);
  int current = 1;
  int fetched = 0;
  {
    TBatchPipe pipe(source.row, layout, 5, 1 << 20, [&] {
      ++fetched;
      source.Make(++current, 100);
      return true;  // endless
    });
    TRowBatch* first = pipe.Next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Count(), 5);
  }
  // The reader filled at most the other batches before it was stopped.
  EXPECT_LE(fetched, 15);
}
