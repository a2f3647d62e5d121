// The result area of a statement: one row buffer the client fetches into, the
// cached rows, and the blob contents and array slices read with each row.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drellib_sqlda.h"

// The contents of one blob column of one row, stored in the row image right
// after the blob identifier. Packed because row images have no alignment
// padding; copy the fields through locals to pass them by reference.
#pragma pack(push, 1)
struct TBlobData {
  int32_t BlobSize;     // bytes of BlobBuffer
  uint8_t* BlobBuffer;  // owned by the row (AllocateClientBlock); null when BlobSize is 0
};
#pragma pack(pop)
static_assert(sizeof(TBlobData) == 4 + sizeof(void*));

// One SQL_ARRAY column of a result area: its bounds and the bytes of its slice.
struct TArrayInfo {
  int32_t ColumnIndex = 0;
  int32_t SliceSize = 0;  // computed by LayOutRowBuffer
  ISC_ARRAY_DESC Desc{};  // from isc_array_lookup_bounds
};

// A stream of fixed-size items kept in equal pages of ItemsPerPage items. An
// item never moves once written and never straddles two pages.
class TPoolStream {
 public:
  // Counts below 1 become 1.
  TPoolStream(uint32_t itemsPerPage, uint32_t itemSize);
  ~TPoolStream() = default;
  TPoolStream(const TPoolStream&) = delete;
  TPoolStream& operator=(const TPoolStream&) = delete;

  // Appends one uninitialised item and returns its address.
  uint8_t* AddItem();
  // REQUIRES: index < ItemCount().
  uint8_t* ItemAt(uint32_t index) const;

  // Allocates or frees whole pages to hold newSize bytes.
  void SetSize(uint64_t newSize);
  // Stream access at StreamPos; both return the bytes moved.
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  // origin 0: from the start, 1: from StreamPos, 2: from the end. Not clamped.
  int64_t Seek(int64_t offset, int origin);
  void ClearPages();

  uint32_t ItemsPerPage() const { return itemsPerPage_; }
  uint32_t ItemSize() const { return itemSize_; }
  uint32_t ItemCount() const { return itemCount_; }
  uint64_t PageSize() const { return pageSize_; }
  uint64_t PageAllocSize() const { return pageAllocSize_; }
  uint32_t PageCount() const { return static_cast<uint32_t>(pages_.size()); }
  uint64_t StreamSize() const { return streamSize_; }
  int64_t StreamPos() const { return streamPos_; }

 private:
  uint32_t itemsPerPage_;
  uint32_t itemSize_;
  uint32_t itemCount_ = 0;
  uint64_t pageSize_;
  uint64_t pageAllocSize_;
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  uint64_t streamSize_ = 0;
  int64_t streamPos_ = 0;
};

// The output side of a statement. Owns the XSQLDA, the row buffer its
// descriptors point into, the cached rows and the blob buffers of the rows.
// The fetch wrappers fill RowBuffer(), read array slices into ArrayData(),
// blob contents into BlobRecord(), and call StoreRow when caching.
class TSQLResult : public TSQLDA {
 public:
  // Negative column counts become 0; BufferChunks below 1 becomes 1.
  TSQLResult(int columnCount, bool cachedFetch, bool fetchBlobs, int32_t bufferChunks);
  ~TSQLResult() override;

  bool CachedFetch() const { return cachedFetch_; }
  bool FetchBlobs() const { return fetchBlobs_; }
  int32_t BufferChunks() const { return bufferChunks_; }
  uint8_t* RowBuffer() { return rowBuffer_.empty() ? nullptr : rowBuffer_.data(); }
  uint32_t RowSize() const { return rowSize_; }
  // The SQL_BLOB columns, in column order.
  const std::vector<int16_t>& BlobColumns() const { return blobColumns_; }
  const TPoolStream* Rows() const { return rows_.get(); }

  // Computes each column's data and indicator offsets (no padding), the
  // slice sizes of ArrayInfos (one entry per SQL_ARRAY column, in column
  // order), allocates the zero-filled row buffer and points the descriptors
  // into it. Drops cached rows and the row buffer's own blob buffers first.
  // Raises Exception when ArrayInfos lacks an entry or a slice is too large.
  void LayOutRowBuffer();

  // Frees the cached rows and their blobs and clears both end flags.
  void ClearRows();
  // Appends a byte copy of RowBuffer to the cached rows.
  void StoreRow();
  int32_t RowCount() const;
  int32_t CurrentRow() const;  // -1 without cached rows
  // Copies cached row index into RowBuffer; raises Exception "Indice de liste
  // hors limites (%d)" for an index outside the cached rows.
  void GoToRow(int32_t index);
  void NextCachedRow();
  bool AtEnd() const;
  // Frees the blob buffers recorded in a row image of this layout.
  void FreeRowBlobs(uint8_t* rowImage) noexcept;
  // Copies the current row into image (RowSize bytes) and hands it the
  // row's blob buffers, which the row buffer then forgets: the next fetch
  // leaves them alone and the image's owner frees them with FreeRowBlobs.
  // Without cached rows only; raises Exception otherwise.
  void MoveRowTo(uint8_t* image);

  // Blob contents read with the row. Raise Exception when the area was made
  // without FetchBlobs, EDrelConvertError for a column that is not a blob.
  std::string BlobAsText(int index);
  TVariant BlobAsVariant(int index);
  std::u16string BlobAsWideText(int index);
  // The column's TBlobData; null for a NULL column.
  TBlobData* BlobData(int index);
  // The column's TBlobData whatever its indicator, for the fetch that fills it.
  TBlobData* BlobRecord(int index);
  // The column's array slice (after its identifier); null for a NULL column.
  uint8_t* ArrayData(int index);
  int ArrayCount() const { return static_cast<int>(ArrayInfos.size()); }
  // Raises Exception "Indice de liste hors limites (%d)" beyond the list.
  TArrayInfo* ArrayInfo(int k);

  std::string ReadString(int index) override;
  std::u16string ReadWideString(int index) override;
  TVariant ReadVariant(int index) override;

  bool ServerEof = false;  // the server reported the end of rows
  bool ScrollEof = false;  // cached navigation stepped past the last row
  std::vector<TArrayInfo> ArrayInfos;
  uint64_t TotalBlobSize = 0;  // blob bytes read since the last ClearRows

 private:
  const TBlobData* StoredBlob(int index);
  void ForgetBorrowedBlobs() noexcept;

  std::unique_ptr<TPoolStream> rows_;
  bool cachedFetch_;
  bool fetchBlobs_;
  std::vector<uint8_t> rowBuffer_;
  uint32_t rowSize_ = 0;
  std::vector<int16_t> blobColumns_;
  std::vector<uint32_t> blobRecordOffsets_;  // TBlobData offsets, parallel to blobColumns_
  int32_t currentRowIndex_ = 0;
  int32_t bufferChunks_;
};
