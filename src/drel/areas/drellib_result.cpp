/*
 * Holds the rows a query returns: one row buffer the descriptors point into and, for cached
 * fetches, a paged store of row copies. LayOutRowBuffer must run first, because it fixes the row
 * size and the offsets the other methods rely on; StoreRow then appends the buffer to the store
 * and GoToRow copies a stored row back. A blob or array column keeps its id followed by a blob
 * record or the array slice. Blob buffers have one owner at a time: the stored row when fetches
 * are cached, otherwise the row buffer, until MoveRowTo hands them to the caller.
 */
#include "drellib_result.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

[[noreturn]] void RaiseListIndex(long index) {
  throw Exception(fmt::format("Indice de liste hors limites ({})", index));
}

// Copied byte by byte because the row layout has no padding, so a record may start at an address
// unsuitable for direct access.
TBlobData LoadBlobData(const uint8_t* address) {
  TBlobData data;
  std::memcpy(&data, address, sizeof data);
  return data;
}

void StoreBlobData(uint8_t* address, const TBlobData& data) {
  std::memcpy(address, &data, sizeof data);
}

// blr_varying and blr_varying2 elements carry a 2-byte length word.
constexpr int kBlrVarying = 37;
constexpr int kBlrVarying2 = 38;

// Element size times the element count of each dimension. A varying element of length 10 with
// bounds 1:3 and 0:4 takes 12 * 3 * 5 = 180 bytes.
uint32_t SliceSizeOf(const ISC_ARRAY_DESC& desc) {
  // The descriptor has room for 16 pairs of bounds, so a larger count would read past them.
  if (desc.array_desc_dimensions < 0 || desc.array_desc_dimensions > 16)
    throw Exception(
        fmt::format("an array descriptor with {} dimensions", desc.array_desc_dimensions));
  uint64_t size = desc.array_desc_length;
  if (desc.array_desc_dtype == kBlrVarying || desc.array_desc_dtype == kBlrVarying2) size += 2;
  for (int d = 0; d < desc.array_desc_dimensions; ++d) {
    const int64_t count = int64_t{desc.array_desc_bounds[d].array_bound_upper} -
                          desc.array_desc_bounds[d].array_bound_lower + 1;
    // An upper bound below the lower one counts as no elements and makes the whole slice empty.
    size *= static_cast<uint64_t>(std::max<int64_t>(count, 0));
    // Tested after every dimension, so the running product stays small enough that the next factor
    // cannot overflow 64 bits.
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      throw Exception(fmt::format(
          "the slice of array column {} exceeds 2 GB",
          std::string(desc.array_desc_field_name, strnlen(desc.array_desc_field_name, 32))));
  }
  return static_cast<uint32_t>(size);
}

}  // namespace

// ---------------------------------------------------------------------------
// TPoolStream

TPoolStream::TPoolStream(uint32_t itemsPerPage, uint32_t itemSize)
    : itemsPerPage_(std::max<uint32_t>(itemsPerPage, 1)),
      itemSize_(std::max<uint32_t>(itemSize, 1)),
      pageSize_(uint64_t{itemsPerPage_} * itemSize_),
      pageAllocSize_((pageSize_ + 3) / 4 * 4) {}

// Growing adds pages without moving the existing ones, so item pointers handed out earlier stay
// valid. The new item's bytes are not initialised; the caller fills them.
uint8_t* TPoolStream::AddItem() {
  const uint32_t n = itemCount_;
  SetSize((uint64_t{n} + 1) * itemSize_);
  return ItemAt(n);
}

// The index is not checked. With 5 items per page, index 7 is the third item of the second page.
uint8_t* TPoolStream::ItemAt(uint32_t index) const {
  return pages_[index / itemsPerPage_].get() + uint64_t{index % itemsPerPage_} * itemSize_;
}

void TPoolStream::SetSize(uint64_t newSize) {
  // Rounds up to whole pages: with 20-byte pages, 41 bytes need 3.
  const uint64_t needed = (newSize + pageSize_ - 1) / pageSize_;
  if (needed > pages_.size()) {
    pages_.reserve(needed);
    while (pages_.size() < needed)
      pages_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[pageAllocSize_]));
  } else {
    while (pages_.size() > needed) pages_.pop_back();
  }
  streamSize_ = newSize;
  // An incomplete item at the end is not counted.
  itemCount_ = static_cast<uint32_t>(streamSize_ / itemSize_);
  // Shrinking pulls a position beyond the new end back to it.
  if (streamPos_ > static_cast<int64_t>(streamSize_))
    streamPos_ = static_cast<int64_t>(streamSize_);
}

int64_t TPoolStream::Read(void* buffer, int64_t count) {
  if (streamPos_ < 0 || count < 0 || streamPos_ + count <= 0) return 0;
  if (streamPos_ >= static_cast<int64_t>(streamSize_)) return 0;
  count = std::min<int64_t>(count, static_cast<int64_t>(streamSize_) - streamPos_);
  auto* target = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Pages are separate blocks, so a read is cut at each page end: 10 bytes from position 15 with
  // 20-byte pages are copied as 5 and 5.
  while (done < count) {
    const uint64_t position = static_cast<uint64_t>(streamPos_ + done);
    const uint64_t offset = position % pageSize_;
    const int64_t piece = std::min<int64_t>(count - done, static_cast<int64_t>(pageSize_ - offset));
    std::memcpy(target + done, pages_[position / pageSize_].get() + offset,
                static_cast<size_t>(piece));
    done += piece;
  }
  streamPos_ += count;
  return count;
}

int64_t TPoolStream::Write(const void* buffer, int64_t count) {
  if (streamPos_ < 0 || count < 0 || streamPos_ + count <= 0) return 0;
  // All pages are put in place before copying starts, so the loop can index pages_ without checks.
  if (static_cast<uint64_t>(streamPos_ + count) > streamSize_)
    SetSize(static_cast<uint64_t>(streamPos_ + count));
  const auto* source = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const uint64_t position = static_cast<uint64_t>(streamPos_ + done);
    const uint64_t offset = position % pageSize_;
    const int64_t piece = std::min<int64_t>(count - done, static_cast<int64_t>(pageSize_ - offset));
    std::memcpy(pages_[position / pageSize_].get() + offset, source + done,
                static_cast<size_t>(piece));
    done += piece;
  }
  streamPos_ += count;
  return count;
}

// The origins count from the start, the current position and the end; any other value leaves the
// position unchanged. The result is not clamped: at a negative position Read and Write do nothing
// when the requested bytes also end at or before 0, and past the end a Write enlarges the stream.
int64_t TPoolStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case 0:
      streamPos_ = offset;
      break;
    case 1:
      streamPos_ += offset;
      break;
    case 2:
      streamPos_ = static_cast<int64_t>(streamSize_) + offset;
      break;
    default:
      break;
  }
  return streamPos_;
}

void TPoolStream::ClearPages() {
  pages_.clear();
  pages_.shrink_to_fit();
  itemCount_ = 0;
  streamSize_ = 0;
  streamPos_ = 0;
}

// ---------------------------------------------------------------------------
// TSQLResult

TSQLResult::TSQLResult(int columnCount, bool cachedFetch, bool fetchBlobs, int32_t bufferChunks)
    : TSQLDA(TDataAreas::Fixed),
      cachedFetch_(cachedFetch),
      fetchBlobs_(fetchBlobs),
      bufferChunks_(std::max<int32_t>(bufferChunks, 1)) {
  SetDescriptorCount(std::max(columnCount, 0));
}

TSQLResult::~TSQLResult() {
  try {
    ClearRows();
  } catch (...) {
  }
  // With cached fetches the buffer's blob pointers belong to a stored row that ClearRows has just
  // freed, so only an uncached buffer frees its own.
  if (!rowBuffer_.empty() && !cachedFetch_ && fetchBlobs_) FreeRowBlobs(rowBuffer_.data());
}

void TSQLResult::LayOutRowBuffer() {
  // The old layout's cached rows and own blob buffers go first: their
  // offsets mean nothing in the new one.
  ClearRows();
  if (!rowBuffer_.empty() && !cachedFetch_ && fetchBlobs_) FreeRowBlobs(rowBuffer_.data());

  const int count = ColumnCount();
  std::vector<uint32_t> dataOffsets(count), indicatorOffsets(count);
  std::vector<bool> hasIndicator(count);
  std::vector<int16_t> blobColumns;
  std::vector<uint32_t> blobOffsets;
  // size is the start of the block being placed and pending its length, added when the next block
  // begins. A nullable varying column of length 10 followed by a 4-byte integer puts data at 0,
  // the indicator at 12 and the integer at 14, 18 bytes in all.
  uint64_t size = 0, pending = 0;
  size_t k = 0;
  for (int i = 0; i < count; ++i) {
    const XSQLVAR& var = Area()->sqlvar[i];
    const int type = var.sqltype & ~1;
    // Read as unsigned, so lengths above 32767 do not turn negative.
    const uint32_t length = static_cast<uint16_t>(var.sqllen);
    size += pending;
    dataOffsets[i] = static_cast<uint32_t>(size);
    pending = length;
    if (type == SQL_VARYING) {
      pending = length + 2;
    } else if (type == SQL_BLOB) {
      pending = length + sizeof(TBlobData);
      blobColumns.push_back(static_cast<int16_t>(i));
      blobOffsets.push_back(static_cast<uint32_t>(size + length));
    } else if (type == SQL_ARRAY) {
      // ArrayInfos is matched to the array columns in column order, so it must be filled before
      // the layout runs.
      if (k >= ArrayInfos.size()) RaiseListIndex(static_cast<long>(k));
      ArrayInfos[k].SliceSize = static_cast<int32_t>(SliceSizeOf(ArrayInfos[k].Desc));
      pending = length + static_cast<uint32_t>(ArrayInfos[k].SliceSize);
      ++k;
    }
    hasIndicator[i] = (var.sqltype & 1) != 0;
    if (hasIndicator[i]) {
      size += pending;
      indicatorOffsets[i] = static_cast<uint32_t>(size);
      pending = 2;
    }
    // Checked per column, which keeps the 32-bit offsets exact in any layout that is accepted.
    if (size + pending > std::numeric_limits<int32_t>::max())
      throw Exception("a result row exceeds 2 GB");
  }
  size += pending;

  // Zero filling gives each blob record size 0 and a null buffer, so freeing a row that was never
  // fetched releases nothing.
  rowBuffer_.assign(size, 0);
  rowSize_ = static_cast<uint32_t>(size);
  blobColumns_ = std::move(blobColumns);
  blobRecordOffsets_ = std::move(blobOffsets);
  uint8_t* base = RowBuffer();
  // The descriptors are set in a second pass because the buffer's address is known only once the
  // total size is.
  for (int i = 0; i < count; ++i) {
    XSQLVAR& var = Area()->sqlvar[i];
    var.sqldata = base ? reinterpret_cast<char*>(base + dataOffsets[i]) : nullptr;
    var.sqlind =
        hasIndicator[i] ? reinterpret_cast<ISC_SHORT*>(base + indicatorOffsets[i]) : nullptr;
  }
}

void TSQLResult::ClearRows() {
  ServerEof = false;
  ScrollEof = false;
  if (rows_) {
    if (fetchBlobs_) {
      for (uint32_t i = 0; i < rows_->ItemCount(); ++i) FreeRowBlobs(rows_->ItemAt(i));
      // The row buffer only borrowed the freed buffers of a cached row.
      ForgetBorrowedBlobs();
    }
    rows_.reset();
  }
  TotalBlobSize = 0;
}

// Clears the records without freeing, for buffers that another row image owns or that are already
// gone.
void TSQLResult::ForgetBorrowedBlobs() noexcept {
  if (rowBuffer_.empty()) return;
  for (uint32_t offset : blobRecordOffsets_)
    StoreBlobData(rowBuffer_.data() + offset, {0, nullptr});
}

// The store is created at the first row, when the layout has settled rowSize_. The byte copy
// shares the blob pointers: the stored row owns them from here on and the row buffer merely
// borrows them.
void TSQLResult::StoreRow() {
  if (!rows_) rows_ = std::make_unique<TPoolStream>(bufferChunks_, rowSize_);
  uint8_t* item = rows_->AddItem();
  if (rowSize_ > 0) std::memcpy(item, rowBuffer_.data(), rowSize_);
  currentRowIndex_ = static_cast<int32_t>(rows_->ItemCount()) - 1;
}

int32_t TSQLResult::RowCount() const {
  return rows_ ? static_cast<int32_t>(rows_->ItemCount()) : 0;
}

// currentRowIndex_ keeps its old value after ClearRows, so the presence of the store decides.
int32_t TSQLResult::CurrentRow() const { return rows_ ? currentRowIndex_ : -1; }

void TSQLResult::GoToRow(int32_t index) {
  // The current row is already in the buffer and is not copied again; without a store nothing but
  // the flag changes.
  if (index != currentRowIndex_ && rows_) {
    if (index < 0 || index >= RowCount()) RaiseListIndex(index);
    if (rowSize_ > 0) std::memcpy(rowBuffer_.data(), rows_->ItemAt(index), rowSize_);
    currentRowIndex_ = index;
  }
  ScrollEof = false;
}

// On the last row the buffer keeps that row and only ScrollEof is set. An empty store ends at once
// too, since -1 + 1 equals a row count of 0.
void TSQLResult::NextCachedRow() {
  if (CurrentRow() + 1 == RowCount()) {
    ScrollEof = true;
  } else {
    GoToRow(CurrentRow() + 1);
  }
}

// The server's end alone is not enough for cached rows: after three stored rows the end is
// reported only once NextCachedRow has tried to go past the third.
bool TSQLResult::AtEnd() const {
  if (!ServerEof) return false;
  return !(cachedFetch_ && RowCount() > 0 && !ScrollEof);
}

void TSQLResult::FreeRowBlobs(uint8_t* rowImage) noexcept {
  for (uint32_t offset : blobRecordOffsets_) {
    const TBlobData data = LoadBlobData(rowImage + offset);
    if (data.BlobSize > 0) TClientBlockDeleter{}(data.BlobBuffer);
    // Resetting the record makes a second call on the same image harmless.
    StoreBlobData(rowImage + offset, {0, nullptr});
  }
}

// image must have room for rowSize_ bytes. Its blob records become the owners, so the caller has
// to free those buffers. Cached areas are refused because their stored rows own the buffers.
void TSQLResult::MoveRowTo(uint8_t* image) {
  if (cachedFetch_) throw Exception("MoveRowTo needs a result area without cached rows");
  if (rowSize_ == 0) return;
  std::memcpy(image, rowBuffer_.data(), rowSize_);
  ForgetBorrowedBlobs();
}

TBlobData* TSQLResult::BlobRecord(int index) {
  const XSQLVAR& var = Var(index);
  if ((var.sqltype & ~1) != SQL_BLOB || var.sqldata == nullptr)
    throw EDrelConvertError("Transtypage incorrect.");
  // The record follows the blob id, so with an 8-byte id it starts at offset 8 of the column's
  // data.
  return reinterpret_cast<TBlobData*>(var.sqldata + static_cast<uint16_t>(var.sqllen));
}

TBlobData* TSQLResult::BlobData(int index) {
  if (IsNull(index)) return nullptr;
  return BlobRecord(index);
}

const TBlobData* TSQLResult::StoredBlob(int index) {
  // Checked first, so a bad index is reported as such even when blob fetching is off.
  CheckIndex(index);
  if (!fetchBlobs_)
    throw Exception("La propriété FetchBlob doit être activée pour utiliser cette méthode.");
  return BlobData(index);
}

// A NULL column, an empty blob and a record without a buffer all give an empty string.
std::string TSQLResult::BlobAsText(int index) {
  const TBlobData* record = StoredBlob(index);
  if (record == nullptr) return {};
  const TBlobData data = LoadBlobData(reinterpret_cast<const uint8_t*>(record));
  if (data.BlobSize <= 0 || data.BlobBuffer == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data.BlobBuffer),
                     static_cast<size_t>(data.BlobSize));
}

TVariant TSQLResult::BlobAsVariant(int index) {
  const TBlobData* record = StoredBlob(index);
  if (record == nullptr) return TBytes{};
  const TBlobData data = LoadBlobData(reinterpret_cast<const uint8_t*>(record));
  if (data.BlobSize <= 0 || data.BlobBuffer == nullptr) return TBytes{};
  return TBytes(data.BlobBuffer, data.BlobBuffer + data.BlobSize);
}

std::u16string TSQLResult::BlobAsWideText(int index) {
  const std::string bytes = BlobAsText(index);
  return DecodeWideText(bytes.data(), bytes.size());
}

uint8_t* TSQLResult::ArrayData(int index) {
  const XSQLVAR& var = Var(index);
  if (IsNull(index)) return nullptr;
  if ((var.sqltype & ~1) != SQL_ARRAY || var.sqldata == nullptr)
    throw EDrelConvertError("Transtypage incorrect.");
  // The slice follows the array id, where LayOutRowBuffer reserved SliceSize bytes for it.
  return reinterpret_cast<uint8_t*>(var.sqldata) + static_cast<uint16_t>(var.sqllen);
}

// k counts the array columns alone and is not a column index. The error shows its low 16 bits, so
// -1 is reported as 65535.
TArrayInfo* TSQLResult::ArrayInfo(int k) {
  const long key = static_cast<uint16_t>(k);
  if (k < 0 || k >= ArrayCount()) RaiseListIndex(key);
  return &ArrayInfos[static_cast<size_t>(k)];
}

// Blobs and arrays are handled here because the data behind their ids belongs to this class's row
// layout; the base class reads the other types. The mask removes the nullable bit before
// comparing.
std::string TSQLResult::ReadString(int index) {
  const XSQLVAR& var = Var(index);
  if (IsNull(index)) return {};
  switch (var.sqltype & ~1) {
    case SQL_BLOB:
      return BlobAsText(index);
    case SQL_ARRAY:
      return "(Array)";
    default:
      return TSQLDA::ReadString(index);
  }
}

std::u16string TSQLResult::ReadWideString(int index) {
  const XSQLVAR& var = Var(index);
  if (IsNull(index)) return {};
  switch (var.sqltype & ~1) {
    case SQL_BLOB:
      return BlobAsWideText(index);
    case SQL_ARRAY:
      return u"(Array)";
    default:
      return TSQLDA::ReadWideString(index);
  }
}

TVariant TSQLResult::ReadVariant(int index) {
  const XSQLVAR& var = Var(index);
  // Keeps NULL apart from an empty blob, which BlobAsVariant returns as empty bytes.
  if (IsNull(index)) return TVarNull{};
  switch (var.sqltype & ~1) {
    case SQL_BLOB:
      return BlobAsVariant(index);
    case SQL_ARRAY:
      return std::string("(Array)");
    default:
      return TSQLDA::ReadVariant(index);
  }
}
