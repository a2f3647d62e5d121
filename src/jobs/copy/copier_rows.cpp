/*
 * Copies fetched rows out of the source's one result area into batches, so that one thread can
 * fetch while another writes. TRowLayout turns the area's pointers into offsets that hold for a
 * copied image too, TRowBatch stores the images with their blobs, and TRowArea points input
 * descriptors at them. TBatchPipe circulates three batches between two queues: the reader fills an
 * empty one and queues it as full, the consumer gets it from Next and returns it through GiveBack.
 * One mutex guards both queues and the reader's end and failure marks.
 */
#include "copier_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "drellib_guards.h"

TRowLayout::TRowLayout(TSQLResult& row)
    : Descriptors(row.Area()->sqlvar, row.Area()->sqlvar + row.ColumnCount()),
      RowSize(row.RowSize()),
      BlobColumns(row.BlobColumns()),
      Arrays(row.ArrayInfos) {
  const auto* base = reinterpret_cast<const char*>(row.RowBuffer());
  const int count = row.ColumnCount();
  Columns.resize(count);
  for (int i = 0; i < count; ++i) {
    const XSQLVAR& var = Descriptors[i];
    TColumn& column = Columns[i];
    column.Data = static_cast<uint32_t>(var.sqldata - base);
    column.Indicator = var.sqlind ? reinterpret_cast<const char*>(var.sqlind) - base : -1;
    // Read as unsigned, since a length above 32767 is negative in the signed sqllen. A blob id of
    // 8 bytes at offset 16 puts the blob's record at 24.
    column.Contents = column.Data + static_cast<uint16_t>(var.sqllen);
  }
}

bool TRowLayout::IsNull(const uint8_t* image, int column) const {
  const int64_t offset = Columns[column].Indicator;
  if (offset < 0) return false;
  ISC_SHORT indicator;
  // Copied out because an offset within an image need not be aligned for the type.
  std::memcpy(&indicator, image + offset, sizeof indicator);
  return indicator == -1;
}

TBlobData TRowLayout::BlobData(const uint8_t* image, int column) const {
  TBlobData data;
  std::memcpy(&data, image + Columns[column].Contents, sizeof data);
  return data;
}

namespace {

// Opens the source blob `id` and reads it into `blob`, unless it is larger
// than holdLimit, in which case only its type and size are set.
void ReadSourceBlob(TDrelLibrary& library, isc_db_handle& database, isc_tr_handle& transaction,
                    const TQuad& id, uint64_t holdLimit, TCopiedBlob& blob) {
  TOpenBlob source(library);
  library.OpenBlob(database, transaction, source.Handle, id, "");
  const TBlobInfo info = library.ReadBlobInfo(source.Handle);
  blob.Stream = info.Stream;
  blob.Size = info.TotalLength;
  // The segment lengths count too, two bytes each: with a limit of 1,048,576, a blob of 1,000,000
  // bytes in 30,000 segments needs 1,060,000 and is left in the source.
  blob.Held = info.TotalLength + sizeof(uint16_t) * uint64_t{info.Segments} <= holdLimit;
  if (blob.Held) {
    blob.Bytes.resize(info.TotalLength);
    blob.Segments.reserve(info.Segments);
    uint64_t done = 0;
    // A valid address for reads that ask for 0 bytes: those of an empty blob, and the one after
    // the last byte that finds the end.
    uint8_t none = 0;
    uint16_t actual = 0;
    // Each read of a segmented blob returns one whole segment: none is
    // longer than what remains.
    while (library.ReadBlobSegment(
        source.Handle, actual,
        static_cast<uint32_t>(std::min<uint64_t>(info.TotalLength - done, 0xFFFF)),
        done < info.TotalLength ? blob.Bytes.data() + done : &none)) {
      blob.Segments.push_back(actual);
      done += actual;
    }
    // This exception is no bad_alloc, so ReadBlobs passes it on and it ends the reader instead of
    // marking one row.
    if (done != info.TotalLength)
      throw Exception(
          fmt::format("SOURCE: a blob gave {} of its {} bytes", done, info.TotalLength));
  }
  library.CloseBlob(source.Handle);
}

}  // namespace

// The images and blob slots are allocated once and never resized, so pointers into them stay good
// while the batch is filled and written. Blob slots lie row by row: with 3 blob columns, k = 1 of
// row 2 is slot 2 * 3 + 1 = 7.
TRowBatch::TRowBatch(TSQLResult& source, const TRowLayout& layout, int capacity,
                     const TBlobSource* blobs)
    : source_(source),
      layout_(layout),
      capacity_(capacity),
      rowSize_(layout.RowSize),
      blobSource_(blobs),
      bytes_(static_cast<size_t>(capacity) * layout.RowSize),
      failures_(capacity) {
  if (blobs) blobs_.resize(static_cast<size_t>(capacity) * layout.BlobColumns.size());
}

bool TRowBatch::AnyReadFailure(int first, int count) const {
  for (int i = first; i < first + count; ++i)
    if (!failures_[i].empty()) return true;
  return false;
}

// Needs a free place, which is not checked here: the caller compares Count with Capacity first.
void TRowBatch::Add() {
  uint8_t* image = Image(count_);
  source_.MoveRowTo(image);
  if (blobSource_) {
    ReadBlobs(image);
  } else {
    for (const int16_t column : layout_.BlobColumns)
      blobBytes_ += static_cast<uint64_t>(layout_.BlobData(image, column).BlobSize);
  }
  // Counted last, so a row whose blob read throws is not part of the batch, while the rows before
  // it still are.
  ++count_;
}

// Works on row count_, the one Add has not counted yet. The record left in the image tells the
// cases apart: bytes held give a size and a pointer, a NULL or empty blob gives 0 and null, and a
// blob left in the source gives its size and null.
void TRowBatch::ReadBlobs(uint8_t* image) {
  const TBlobSource& source = *blobSource_;
  try {
    for (size_t k = 0; k < layout_.BlobColumns.size(); ++k) {
      const int16_t column = layout_.BlobColumns[k];
      TCopiedBlob& blob = Blob(count_, k);
      blob = {};
      TBlobData record{0, nullptr};
      if (!layout_.IsNull(image, column)) {
        std::memcpy(blob.SourceId.data(), image + layout_.Columns[column].Data,
                    blob.SourceId.size());
        ReadSourceBlob(source.Library, source.Database, source.Transaction, blob.SourceId,
                       source.HoldLimit, blob);
        if (blob.Held) {
          record = {static_cast<int32_t>(blob.Size), blob.Size > 0 ? blob.Bytes.data() : nullptr};
          blobBytes_ += blob.Size + sizeof(uint16_t) * blob.Segments.size();
        } else {
          // Not held: a size without bytes.
          record.BlobSize = static_cast<int32_t>(std::min<uint64_t>(blob.Size, INT32_MAX));
        }
      }
      std::memcpy(image + layout_.Columns[column].Contents, &record, sizeof record);
    }
  } catch (const std::bad_alloc&) {
    // The row fails alone: it goes on without its blobs, each of which
    // shows as not held, and the writer reports it.
    const TBlobData notHeld{1, nullptr};
    for (size_t k = 0; k < layout_.BlobColumns.size(); ++k) {
      std::memcpy(image + layout_.Columns[layout_.BlobColumns[k]].Contents, &notHeld,
                  sizeof notHeld);
      Blob(count_, k) = {};
    }
    // Describing the row needs memory as well, hence the shorter message when that fails too.
    try {
      failures_[count_] =
          "SOURCE: not enough memory to read the blobs of " + source.DescribeRow(image);
    } catch (const std::bad_alloc&) {
      failures_[count_] = "SOURCE: not enough memory";
    }
  } catch (...) {
    // Any other failure is not tied to the row: its slots are emptied here, because Clear only
    // visits counted rows.
    for (size_t k = 0; k < layout_.BlobColumns.size(); ++k) Blob(count_, k) = {};
    throw;
  }
}

void TRowBatch::Clear() noexcept {
  for (int i = 0; i < count_; ++i) failures_[i].clear();
  if (blobSource_) {
    // Given back, not kept: a batch must not hold on to the room of the
    // largest blobs it once carried.
    for (int i = 0; i < count_; ++i)
      for (size_t k = 0; k < layout_.BlobColumns.size(); ++k) Blob(i, k) = {};
  } else if (!layout_.BlobColumns.empty()) {
    // Without a blob source the contents belong to the records the fetch filled, so the source has
    // to free them.
    for (int i = 0; i < count_; ++i) source_.FreeRowBlobs(Image(i));
  }
  count_ = 0;
  blobBytes_ = 0;
}

// Descriptors lie group after group: with 3 columns, group 2 has numbers 6 to 8. They still point
// into the result area until Point is called for their group.
TRowArea::TRowArea(const TRowLayout& layout, int groups)
    : TSQLDA(TDataAreas::Fixed), layout_(layout) {
  const int columns = static_cast<int>(layout.Columns.size());
  SetDescriptorCount(columns * groups);
  for (int g = 0; g < groups; ++g)
    for (int c = 0; c < columns; ++c) Area()->sqlvar[g * columns + c] = layout.Descriptors[c];
}

void TRowArea::Point(int group, uint8_t* image) {
  const int columns = static_cast<int>(layout_.Columns.size());
  for (int c = 0; c < columns; ++c) {
    XSQLVAR& var = Area()->sqlvar[group * columns + c];
    const TRowLayout::TColumn& column = layout_.Columns[c];
    // The whole descriptor is restored, which also undoes a PointText made for an earlier row.
    var = layout_.Descriptors[c];
    var.sqldata = reinterpret_cast<ISC_SCHAR*>(image + column.Data);
    var.sqlind =
        column.Indicator < 0 ? nullptr : reinterpret_cast<ISC_SHORT*>(image + column.Indicator);
  }
}

void TRowArea::PointText(int group, int column, uint8_t* varying, uint16_t capacity) {
  XSQLVAR& var = Area()->sqlvar[group * static_cast<int>(layout_.Columns.size()) + column];
  // The low bit says that the column can be NULL and has to survive the change of type.
  var.sqltype = static_cast<ISC_SHORT>(SQL_VARYING | (var.sqltype & 1));
  var.sqllen = static_cast<ISC_SHORT>(capacity);
  var.sqlsubtype = 0;  // character set NONE: no transliteration
  var.sqlscale = 0;
  var.sqldata = reinterpret_cast<ISC_SCHAR*>(varying);
}

TBatchPipe::TBatchPipe(TSQLResult& source, const TRowLayout& layout, int batchRows,
                       uint64_t blobBytes, TAdvance advance, const TBlobSource* blobs)
    : blobBytes_(blobBytes), advance_(std::move(advance)) {
  for (int i = 0; i < kBatches; ++i) {
    batches_.push_back(std::make_unique<TRowBatch>(source, layout, batchRows, blobs));
    empty_.push_back(batches_.back().get());
  }
  // Started last, once the queues the reader uses are filled.
  reader_ = std::thread([this] { Read(); });
}

// Waits for a fetch in progress to end, so the source and the layout must outlive the pipe. The
// flag is set under the mutex so that a reader about to wait can't miss it.
TBatchPipe::~TBatchPipe() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

TRowBatch* TBatchPipe::TakeEmpty() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || !empty_.empty(); });
  if (stopping_) return nullptr;
  TRowBatch* batch = empty_.back();
  empty_.pop_back();
  return batch;
}

void TBatchPipe::Read() {
  bool more = true;  // the source's current row is the first one
  std::exception_ptr failure;
  while (more && !failure) {
    TRowBatch* batch = TakeEmpty();
    if (!batch) return;
    try {
      // The blob bytes are tested before a row is added, so the last row may pass the limit: at 90
      // of 100 bytes one more row is still taken, whatever its size.
      while (more && batch->Count() < batch->Capacity() && batch->BlobBytes() < blobBytes_ &&
             !stopping_.load(std::memory_order_relaxed)) {
        // The row is taken before advancing, since the next fetch replaces it. If that fetch
        // throws, the row is already in the batch.
        batch->Add();
        more = advance_();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      // Rows read before a failure still go to the consumer; a batch that got none returns to the
      // empty ones.
      if (batch->Count() > 0) {
        full_.push_back(batch);
      } else {
        empty_.push_back(batch);
      }
    }
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    failure_ = failure;
  }
  changed_.notify_all();
}

TRowBatch* TBatchPipe::Next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_ || !full_.empty(); });
  if (!full_.empty()) {
    TRowBatch* batch = full_.front();
    full_.pop_front();
    return batch;
  }
  // Reached only when no full batch is left. The failure is handed over once, and a later call
  // returns null.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return nullptr;
}

void TBatchPipe::GiveBack(TRowBatch* batch) {
  // Cleared before the lock is taken: the batch is in neither queue now, and freeing large blobs
  // must not hold up the reader.
  batch->Clear();
  {
    std::lock_guard lock(mutex_);
    empty_.push_back(batch);
  }
  changed_.notify_all();
}
