// Rows on their way through the table data copier: copies of fetched row
// images gathered into batches, the descriptor areas that hand a batch to
// the destination, and the reader thread that fetches the next batch from
// the source while the current one is being written.
#pragma once

#include <ibase.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drellib.h"
#include "drellib_result.h"
#include "drellib_sqlda.h"

// Where the columns of a result area's row lie in its row image.
struct TRowLayout {
  explicit TRowLayout(TSQLResult& row);

  struct TColumn {
    uint32_t Data;      // offset of the data area
    int64_t Indicator;  // offset of the indicator; -1 for a NOT NULL column
    uint32_t Contents;  // what follows the data area: a blob's TBlobData, an array's slice
  };
  // The result area's descriptors (types, lengths, names), copied before
  // the reader starts fetching into the area.
  std::vector<XSQLVAR> Descriptors;
  uint32_t RowSize;
  std::vector<TColumn> Columns;
  std::vector<int16_t> BlobColumns;
  std::vector<TArrayInfo> Arrays;

  bool IsNull(const uint8_t* image, int column) const;
  // The blob contents of a row image.
  TBlobData BlobData(const uint8_t* image, int column) const;
};

// One blob of a row as the source stores it: its type, and its contents
// with the length of every segment, so that a copy can be cut the same way.
// A blob larger than the batch's hold limit is not read: it stays in the
// source (Held false) for the writer to copy piece by piece.
struct TCopiedBlob {
  TQuad SourceId{};
  bool Stream = false;
  bool Held = true;
  uint64_t Size = 0;
  std::vector<uint8_t> Bytes;
  std::vector<uint16_t> Segments;
};

// Where a batch reads the blobs of the rows it takes, when the source's
// result area does not read them with each fetch.
struct TBlobSource {
  TDrelLibrary& Library;
  isc_db_handle& Database;
  isc_tr_handle& Transaction;
  // Blobs taking more memory than this (contents and segment lengths) are
  // left in the source.
  uint64_t HoldLimit;
  // Names a row image ("row ID = 5 of table T") for a failure to read it.
  std::function<std::string(const uint8_t*)> DescribeRow;
};

// Up to Capacity rows in images of one layout, each owning the contents of
// its blobs (freed by Clear and the destructor). With a blob source, the
// batch reads the blobs itself: their contents go to Blob() and each
// image's blob record points at the bytes held (none for a blob left in the
// source); without one, the source's fetch has read them into its records.
class TRowBatch {
 public:
  TRowBatch(TSQLResult& source, const TRowLayout& layout, int capacity,
            const TBlobSource* blobs = nullptr);
  ~TRowBatch() { Clear(); }
  TRowBatch(const TRowBatch&) = delete;
  TRowBatch& operator=(const TRowBatch&) = delete;

  // Takes the source's current row, with its blob contents. A row whose
  // blobs find no memory is still taken, without them, and marked with
  // ReadFailure; its blob records then hold no bytes.
  void Add();
  void Clear() noexcept;

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  uint64_t BlobBytes() const { return blobBytes_; }
  uint8_t* Image(int index) { return bytes_.data() + static_cast<size_t>(index) * rowSize_; }
  // The k-th blob column's blob of row `index`; with a blob source only.
  TCopiedBlob& Blob(int index, size_t k) {
    return blobs_[static_cast<size_t>(index) * layout_.BlobColumns.size() + k];
  }
  // Why row `index` could not be read whole; empty when it was.
  const std::string& ReadFailure(int index) const { return failures_[index]; }
  // Whether any of `count` rows from `first` could not be read whole.
  bool AnyReadFailure(int first, int count) const;

 private:
  void ReadBlobs(uint8_t* image);

  TSQLResult& source_;
  const TRowLayout& layout_;
  int capacity_;
  uint32_t rowSize_;
  const TBlobSource* blobSource_;
  std::vector<uint8_t> bytes_;
  std::vector<TCopiedBlob> blobs_;
  std::vector<std::string> failures_;
  int count_ = 0;
  uint64_t blobBytes_ = 0;
};

// An input area of Groups × the layout's columns: the descriptors of group g
// are the layout's, pointed into the row image given to Point.
class TRowArea : public TSQLDA {
 public:
  TRowArea(const TRowLayout& layout, int groups);
  // Gives group the layout's descriptors again, pointed into image.
  void Point(int group, uint8_t* image);
  // Makes a blob column of group (after Point) carry its contents as text:
  // a VARCHAR of capacity bytes in character set NONE at `varying` (length
  // word, then the bytes), keeping the image's NULL indicator. The server
  // turns the text into a blob of the column's type, bytes unchanged.
  void PointText(int group, int column, uint8_t* varying, uint16_t capacity);

 private:
  const TRowLayout& layout_;
};

// Fetches rows from a source into batches on a thread of its own, a few
// batches ahead of the consumer. The row source's current row is taken
// first; `advance` fetches the next one and returns false at the end.
// A failure of the reader reaches the consumer after the batches read
// before it. Destroying the pipe stops the reader and waits for it.
class TBatchPipe {
 public:
  using TAdvance = std::function<bool()>;
  // batchRows: rows per batch; a batch also ends once its blob contents
  // reach blobBytes.
  // blobs: see TRowBatch.
  TBatchPipe(TSQLResult& source, const TRowLayout& layout, int batchRows, uint64_t blobBytes,
             TAdvance advance, const TBlobSource* blobs = nullptr);
  ~TBatchPipe();
  TBatchPipe(const TBatchPipe&) = delete;
  TBatchPipe& operator=(const TBatchPipe&) = delete;

  // The next filled batch, or null after the last one. Rethrows the
  // reader's failure in place of the batch that failed. Give every batch
  // back before asking for the next.
  TRowBatch* Next();
  void GiveBack(TRowBatch* batch);

 private:
  void Read();
  // Null once the pipe is stopping.
  TRowBatch* TakeEmpty();

  static constexpr int kBatches = 3;
  uint64_t blobBytes_;
  TAdvance advance_;
  std::vector<std::unique_ptr<TRowBatch>> batches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TRowBatch*> empty_;
  std::deque<TRowBatch*> full_;  // in reading order
  bool ended_ = false;
  // Also read without the mutex, so that a stopped reader leaves its batch.
  std::atomic<bool> stopping_{false};
  std::exception_ptr failure_;
  std::thread reader_;
};
