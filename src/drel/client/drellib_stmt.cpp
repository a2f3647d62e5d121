// Statement, blob and array slice wrappers of TDrelLibrary.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

#include "drellib.h"
#include "drellib_guards.h"
#include "drellib_result.h"

namespace {

// Both codes are looked for in StatusVector[1], the first error code of the vector, because
// ReadBlobSegment must tell them apart from real failures before CheckError sees the status.
constexpr ISC_STATUS kIscSegment = 335544366;
constexpr ISC_STATUS kIscSegstrEof = 335544367;
// isc_dsql_fetch returns this plain value when no row is left. It is no error code, so Fetch keeps
// it away from CheckError.
constexpr ISC_STATUS kFetchEnd = 100;
constexpr uint16_t kDefaultSegmentSize = 16384;

// The bytes are promoted to int, so the top one is made unsigned before its shift: a value of 128
// or more moved up 24 bits would not fit a signed int. Bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
int32_t ReadLittleEndian32(const unsigned char* p) {
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

// The 8 bytes are copied as they stand, with no change of byte order. A copy also spares the byte
// array from having to meet the alignment of ISC_QUAD.
ISC_QUAD ToIscQuad(const TDrelLibrary::TQuadId& id) {
  ISC_QUAD quad;
  std::memcpy(&quad, id.data(), sizeof quad);
  return quad;
}

TDrelLibrary::TQuadId FromIscQuad(const ISC_QUAD& quad) {
  TDrelLibrary::TQuadId id;
  std::memcpy(id.data(), &quad, sizeof quad);
  return id;
}

// Records are read and written through memcpy, so a record may lie at any offset of a row buffer,
// aligned or not.
TBlobData LoadBlobData(const TBlobData* record) {
  TBlobData data;
  std::memcpy(&data, record, sizeof data);
  return data;
}

// Overwrites the record without freeing the buffer it named. The caller must have freed that
// buffer first or know that something else owns it.
void StoreBlobData(TBlobData* record, int32_t size, uint8_t* buffer) {
  const TBlobData data{size, buffer};
  std::memcpy(record, &data, sizeof data);
}

// The total length of an open blob, from the blob information items.
uint32_t BlobTotalLength(TDrelLibrary& library, isc_blob_handle& blob) {
  const char items[] = {isc_info_blob_max_segment, isc_info_blob_total_length};
  unsigned char reply[21] = {};
  {
    // The lock spans the call and its check, since both use the shared StatusVector. The walk
    // below needs only the local reply and runs unlocked.
    std::lock_guard lock(library.CallLock);
    library.CheckError(library.isc_blob_info(library.StatusVector, &blob, sizeof items, items,
                                             sizeof reply, reinterpret_cast<char*>(reply)));
  }
  // Walk the clusters (item, 2-byte length, value) rather than trusting fixed
  // offsets, so a reply with other value widths is still read right.
  size_t p = 0;
  // A cluster needs 3 bytes of header before its length can be read. With a 4-byte value the first
  // cluster fills bytes 0 to 6 and the next starts at 7.
  while (p + 3 <= sizeof reply && reply[p] != isc_info_end) {
    const unsigned item = reply[p];
    const size_t length = reply[p + 1] | (reply[p + 2] << 8);
    // A value said to run past the reply ends the walk, so no byte outside the array is read, and
    // the function ends in the exception below.
    if (p + 3 + length > sizeof reply) break;
    if (item == isc_info_blob_total_length && length <= 4) {
      uint32_t value = 0;
      // The lowest byte comes first: 0, 1, 0, 0 gives 256. The limit of 4 bytes in the condition
      // above keeps each shift below 32 bits.
      for (size_t i = 0; i < length; ++i) value |= uint32_t{reply[p + 3 + i]} << (8 * i);
      // Blob sizes are kept as int32_t in TBlobData and ReadBlobIntoBuffer. A length of 2147483647
      // still passes; one byte more raises.
      if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        throw Exception(fmt::format("a blob of {} bytes is too large to read whole", value));
      return value;
    }
    p += 3 + length;
  }
  throw Exception("the server did not report the blob's length");
}

// Reads total bytes into buffer segment by segment; the loop runs at least
// once so a 0-byte blob still makes one segment call.
void FillFromBlob(TDrelLibrary& library, isc_blob_handle& blob, uint8_t* buffer, uint32_t total) {
  uint32_t done = 0;
  do {
    uint16_t actual = 0;
    // The whole remainder is asked for and ReadBlobSegment caps it. A stream blob of 100000 bytes
    // can arrive as 65535 and then 34465, while a segmented blob yields at most one segment per
    // call. The buffer is null only for a total of 0, when 0 bytes are asked for.
    if (!library.ReadBlobSegment(blob, actual, total - done, buffer ? buffer + done : nullptr))
      break;
    done += actual;
  } while (done < total);
}

void ReadRowArrays(TDrelLibrary& library, isc_db_handle& database, isc_tr_handle& transaction,
                   TSQLResult& result) {
  for (const TArrayInfo& info : result.ArrayInfos) {
    // A null column has no array to read. Its part of the row buffer keeps its old bytes, so the
    // null flag must be tested before the data is used.
    if (result.IsNull(info.ColumnIndex)) continue;
    // An array stored through a partial slice reads back only the elements
    // written: the others must read as zeros, not as the previous row's.
    std::memset(result.ArrayData(info.ColumnIndex), 0, static_cast<size_t>(info.SliceSize));
    // A copy is passed because ReadArraySlice replaces the length with the bytes moved, while
    // SliceSize must stay the full size of the buffer for later rows.
    int32_t length = info.SliceSize;
    library.ReadArraySlice(database, transaction, result.ReadQuad(info.ColumnIndex), info.Desc,
                           result.ArrayData(info.ColumnIndex), length);
  }
}

// Reads every blob of the fetched row into its record. Without cached rows
// the record owns the previous row's buffer, which goes first; with cached
// rows that buffer belongs to the stored copy of the previous row. When a
// read fails, the buffers already read for this row are freed unless the row
// buffer owns them (no cached rows), so nothing is lost or freed twice.
void ReadRowBlobs(TDrelLibrary& library, isc_db_handle& database, isc_tr_handle& transaction,
                  TSQLResult& result) {
  const bool cached = result.CachedFetch();
  std::vector<TBlobData*> readThisRow;
  try {
    for (const int16_t column : result.BlobColumns()) {
      TBlobData* record = result.BlobRecord(column);
      const TBlobData previous = LoadBlobData(record);
      // A size above 0 is the sign that a block exists, since ReadBlobIntoBuffer allocates none
      // for an empty blob.
      if (!cached && previous.BlobSize > 0) TClientBlockDeleter{}(previous.BlobBuffer);
      // Cleared before the null test and before the read, so a null column or a failed open leaves
      // an empty record, not a pointer to a freed block or to one owned by a stored row.
      StoreBlobData(record, 0, nullptr);
      if (result.IsNull(column)) continue;

      TOpenBlob blob(library);
      library.OpenBlob(database, transaction, blob.Handle, result.ReadQuad(column), "");
      int32_t size = 0;
      uint8_t* buffer = nullptr;
      library.ReadBlobIntoBuffer(blob.Handle, size, buffer, false);
      // Stored before the blob is closed: CloseBlob can raise, and by then the record must already
      // hold the buffer for the clean-up to find it.
      StoreBlobData(record, size, buffer);
      if (cached) readThisRow.push_back(record);
      result.TotalBlobSize += static_cast<uint64_t>(size);
      // Closed here rather than left to the guard so that a failing close is reported. On success
      // the handle becomes 0 and the guard has nothing left to do.
      library.CloseBlob(blob.Handle);
    }
  } catch (...) {
    // Without cached rows this list is empty: the buffers stay in their records and are freed when
    // the next row is read into them.
    for (TBlobData* record : readThisRow) {
      const TBlobData data = LoadBlobData(record);
      if (data.BlobSize > 0) TClientBlockDeleter{}(data.BlobBuffer);
      StoreBlobData(record, 0, nullptr);
    }
    throw;
  }
}

// Shared path of FetchRow and FetchRowWithBlobs. The lock covers just the fetch and its check; the
// array and blob reads go through wrappers that take CallLock for themselves, so calls from other
// threads may run between them. Those calls may overwrite StatusVector, which is why the outcome
// is kept in a local code.
bool Fetch(TDrelLibrary& library, isc_db_handle& database, isc_tr_handle& transaction,
           isc_stmt_handle& statement, uint16_t dialect, TSQLResult* result, bool withBlobs) {
  if (result) result->ServerEof = false;
  ISC_STATUS code;
  {
    std::lock_guard lock(library.CallLock);
    code = library.isc_dsql_fetch(library.StatusVector, &statement, dialect,
                                  result ? result->Area() : nullptr);
    if (code != 0 && code != kFetchEnd) library.CheckError(code);
  }
  if (code == kFetchEnd) {
    // The end of rows sets both flags and returns before any array or blob is read, as the area
    // holds no new row.
    if (result) result->ServerEof = result->ScrollEof = true;
    return false;
  }
  // A failure that CheckError let pass (errors switched off) fetched nothing.
  if (code != 0) return false;
  // Without a result area the row counts as fetched, but there is nowhere to put arrays, blobs or
  // a cached copy.
  if (!result) return true;
  ReadRowArrays(library, database, transaction, *result);
  if (withBlobs) ReadRowBlobs(library, database, transaction, *result);
  // Storing comes last so that the copy includes the array data and the blob records just filled.
  // From then on the stored copy owns the row's blob buffers.
  if (result->CachedFetch()) result->StoreRow();
  return true;
}

}  // namespace

void TDrelLibrary::AllocateStatement(isc_db_handle& database, isc_stmt_handle& statement) {
  std::lock_guard lock(CallLock);
  CheckError(isc_dsql_allocate_statement(StatusVector, &database, &statement));
}

int TDrelLibrary::PrepareStatement(isc_db_handle& database, isc_tr_handle& transaction,
                                   isc_stmt_handle& statement, const std::string& sql,
                                   uint16_t dialect, TSQLResult* result) {
  int type;
  {
    std::lock_guard lock(CallLock);
    // The length travels in 16 bits; a longer text goes null-terminated
    // (length 0) instead of being cut.
    const auto length = static_cast<unsigned short>(sql.size() > 0xFFFF ? 0 : sql.size());
    // A text of 65535 bytes goes with its real length. One of 70000 would be cut to 4464 by the
    // cast, so it goes with 0 and the client looks for the terminating null. Prepare also fills
    // the area's sqld, which is used below to size it.
    CheckError(isc_dsql_prepare(StatusVector, &transaction, &statement, length, sql.c_str(),
                                dialect, result ? result->Area() : nullptr));
    const char item = isc_info_sql_stmt_type;
    // Room for one cluster and the end mark: 1 byte of item, 2 of length, 4 of value and 1 for the
    // end.
    unsigned char reply[8] = {};
    isc_dsql_sql_info(StatusVector, &statement, 1, &item, sizeof reply,
                      reinterpret_cast<char*>(reply));
    // The value follows the 3-byte header. The server numbers statement types from 1 and callers
    // expect them from 0: select comes as 1 and is returned as 0, execute procedure as 8 and is
    // returned as 7.
    type = ReadLittleEndian32(reply + 3) - 1;
  }
  if (result) {
    // Runs after the lock is released, because DescribeColumns takes it again. The cached rows go
    // first, as they belong to the layout of the previous statement.
    result->ClearRows();
    // sqld holds the number of output columns even when the area had too few entries to describe
    // them. Hence the area is resized to that number first and described again afterwards.
    const int count = result->Area() ? result->Area()->sqld : 0;
    if (count > 0) {
      result->ResizeArea(count);
      DescribeColumns(database, transaction, statement, dialect, *result);
    }
  }
  return type;
}

void TDrelLibrary::ExecuteStatement(isc_tr_handle& transaction, isc_stmt_handle& statement,
                                    uint16_t dialect, TSQLDA* input) {
  std::lock_guard lock(CallLock);
  CheckError(isc_dsql_execute(StatusVector, &transaction, &statement, dialect,
                              input ? input->Area() : nullptr));
}

void TDrelLibrary::ExecuteStatementWithOutput(isc_tr_handle& transaction,
                                              isc_stmt_handle& statement, uint16_t dialect,
                                              TSQLDA* input, TSQLDA* output) {
  std::lock_guard lock(CallLock);
  // The output row is written straight into the output area by this one call, without a cursor or
  // a fetch, as suits a procedure that returns a single row.
  CheckError(isc_dsql_execute2(StatusVector, &transaction, &statement, dialect,
                               input ? input->Area() : nullptr, output ? output->Area() : nullptr));
}

void TDrelLibrary::FreeStatement(isc_stmt_handle& statement, uint16_t option) {
  std::lock_guard lock(CallLock);
  CheckError(isc_dsql_free_statement(StatusVector, &statement, option));
  // DSQL_close keeps the handle, so the statement can be executed again. After a failed drop that
  // raises, this line is not reached and the handle keeps its value.
  if (option == DSQL_drop) statement = 0;
}

void TDrelLibrary::SetCursorName(isc_stmt_handle& statement, const std::string& name) {
  std::lock_guard lock(CallLock);
  CheckError(isc_dsql_set_cursor_name(StatusVector, &statement, name.c_str(), 0));
}

bool TDrelLibrary::FetchRow(isc_db_handle& database, isc_tr_handle& transaction,
                            isc_stmt_handle& statement, uint16_t dialect, TSQLResult* result) {
  // Blob columns yield only their identifiers here; their blob records are left untouched.
  return Fetch(*this, database, transaction, statement, dialect, result, false);
}

bool TDrelLibrary::FetchRowWithBlobs(isc_db_handle& database, isc_tr_handle& transaction,
                                     isc_stmt_handle& statement, uint16_t dialect,
                                     TSQLResult* result) {
  return Fetch(*this, database, transaction, statement, dialect, result, true);
}

void TDrelLibrary::DescribeColumns(isc_db_handle& database, isc_tr_handle& transaction,
                                   isc_stmt_handle& statement, uint16_t dialect,
                                   TSQLResult& result) {
  {
    std::lock_guard lock(CallLock);
    // The area must already have an entry for each output column. PrepareStatement sees to that
    // with ResizeArea; a direct caller has to do the same.
    CheckError(isc_dsql_describe(StatusVector, &statement, dialect, result.Area()));
  }
  // Emptied even when the new statement has no arrays, or ReadRowArrays would go on using the
  // columns of the previous one.
  result.ArrayInfos.clear();
  const int count = result.ColumnCount();
  size_t arrays = 0;
  for (int i = 0; i < count; ++i)
    if (result.FieldKind(i) == fkArray) ++arrays;
  if (arrays > 0) {
    result.ArrayInfos.resize(arrays);
    // Filled from the back, which still leaves the entries in column order. With arrays in columns
    // 1 and 4, column 4 goes to entry 1 and then column 1 to entry 0.
    size_t k = arrays;
    for (int i = count - 1; i >= 0; --i) {
      if (result.FieldKind(i) != fkArray) continue;
      TArrayInfo& info = result.ArrayInfos[--k];
      info.ColumnIndex = i;
      LookupArrayBounds(database, transaction, result.RelationNameOf(i), result.SqlNameOf(i),
                        info.Desc);
    }
  }
  // Comes after the lookups, so the array descriptors are complete when the row buffer is laid
  // out.
  result.LayOutRowBuffer();
}

void TDrelLibrary::LookupArrayBounds(isc_db_handle& database, isc_tr_handle& transaction,
                                     const std::string& relation, const std::string& column,
                                     ISC_ARRAY_DESC& desc) {
  std::lock_guard lock(CallLock);
  CheckError(isc_array_lookup_bounds(StatusVector, &database, &transaction, relation.c_str(),
                                     column.c_str(), &desc));
}

void TDrelLibrary::ReadArraySlice(isc_db_handle& database, isc_tr_handle& transaction, TQuadId id,
                                  const ISC_ARRAY_DESC& desc, void* buffer, int32_t& sliceLength) {
  ISC_QUAD quad = ToIscQuad(id);
  ISC_LONG length = sliceLength;
  std::lock_guard lock(CallLock);
  CheckError(
      isc_array_get_slice(StatusVector, &database, &transaction, &quad, &desc, buffer, &length));
  // Reached only if CheckError did not raise; after an exception the caller's length is unchanged.
  sliceLength = length;
}

void TDrelLibrary::WriteArraySlice(isc_db_handle& database, isc_tr_handle& transaction, TQuadId& id,
                                   const ISC_ARRAY_DESC& desc, void* buffer, int32_t& sliceLength) {
  ISC_QUAD quad = ToIscQuad(id);
  ISC_LONG length = sliceLength;
  std::lock_guard lock(CallLock);
  CheckError(
      isc_array_put_slice(StatusVector, &database, &transaction, &quad, &desc, buffer, &length));
  // The identifier is handed out after the check, so an exception leaves the caller's id as it
  // was.
  id = FromIscQuad(quad);
  sliceLength = length;
}

void TDrelLibrary::OpenBlob(isc_db_handle& database, isc_tr_handle& transaction,
                            isc_blob_handle& blob, TQuadId id, const std::string& bpb) {
  // The parameter block is built before the lock is taken, so the lock is held for the client call
  // alone. Its length is passed separately, as the block is binary and may contain null bytes.
  const std::string block = BuildBpb(bpb, ';');
  ISC_QUAD quad = ToIscQuad(id);
  std::lock_guard lock(CallLock);
  CheckError(isc_open_blob2(StatusVector, &database, &transaction, &blob, &quad,
                            static_cast<ISC_USHORT>(block.size()),
                            reinterpret_cast<const ISC_UCHAR*>(block.data())));
}

void TDrelLibrary::CreateBlob(isc_db_handle& database, isc_tr_handle& transaction,
                              isc_blob_handle& blob, const std::string& bpb, TQuadId& id) {
  const std::string block = BuildBpb(bpb, ';');
  // The client writes the new blob's identifier into this local, and the caller's id is set only
  // once the status was checked.
  ISC_QUAD quad{};
  std::lock_guard lock(CallLock);
  CheckError(isc_create_blob2(StatusVector, &database, &transaction, &blob, &quad,
                              static_cast<short>(block.size()), block.data()));
  id = FromIscQuad(quad);
}

bool TDrelLibrary::ReadBlobSegment(isc_blob_handle& blob, uint16_t& actual, uint32_t wanted,
                                   void* buffer) {
  // Capped before the cast, which would otherwise turn a request for 70000 bytes into one for
  // 4464.
  const auto capped = static_cast<unsigned short>(std::min<uint32_t>(wanted, 0xFFFF));
  std::lock_guard lock(CallLock);
  // StatusVector is inspected below while the lock is still held, since the next call on this
  // library may overwrite it.
  const ISC_STATUS code =
      isc_get_segment(StatusVector, &blob, &actual, capped, static_cast<ISC_SCHAR*>(buffer));
  // isc_segment: the buffer filled before the segment ended; more follows.
  if (code == 0 || StatusVector[1] == kIscSegment) return true;
  // The end of the blob is an expected result and raises nothing. With errors switched off, false
  // can also mean a failed read.
  if (StatusVector[1] != kIscSegstrEof) CheckError(code);
  return false;
}

void TDrelLibrary::CloseBlob(isc_blob_handle& blob) {
  std::lock_guard lock(CallLock);
  CheckError(isc_close_blob(StatusVector, &blob));
  // A zero handle tells TOpenBlob and TNewBlob that the blob is closed. If the check raises, the
  // handle stays set and the guard still acts on it.
  blob = 0;
}

TBlobInfo TDrelLibrary::ReadBlobInfo(isc_blob_handle& blob) {
  const char items[] = {isc_info_blob_num_segments, isc_info_blob_max_segment,
                        isc_info_blob_total_length, isc_info_blob_type, isc_info_end};
  unsigned char reply[64] = {};
  {
    std::lock_guard lock(CallLock);
    CheckError(isc_blob_info(StatusVector, &blob, sizeof items, items, sizeof reply,
                             reinterpret_cast<char*>(reply)));
  }
  TBlobInfo info;
  unsigned found = 0;
  size_t p = 0;
  while (p + 3 <= sizeof reply && reply[p] != isc_info_end) {
    const unsigned item = reply[p];
    const size_t length = reply[p + 1] | (reply[p + 2] << 8);
    // Besides staying inside the reply, a value may have at most 8 bytes, which keeps the shifts
    // below 64 bits.
    if (p + 3 + length > sizeof reply || length > 8) break;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) value |= uint64_t{reply[p + 3 + i]} << (8 * i);
    switch (item) {
      case isc_info_blob_num_segments:
        info.Segments = static_cast<uint32_t>(value);
        found |= 1;
        break;
      case isc_info_blob_max_segment:
        info.MaxSegment = static_cast<uint32_t>(value);
        found |= 2;
        break;
      case isc_info_blob_total_length:
        info.TotalLength = value;
        found |= 4;
        break;
      case isc_info_blob_type:
        info.Stream = value == isc_bpb_type_stream;
        found |= 8;
        break;
      default:
        break;
    }
    p += 3 + length;
  }
  // Each item sets its own bit, and 1 + 2 + 4 + 8 = 15 means all four arrived. Without the type
  // the sum is 7, and the call raises rather than return a default as if the server had reported
  // it.
  if (found != 15) throw Exception("the server did not describe the blob");
  return info;
}

void TDrelLibrary::WriteBlobSegment(isc_blob_handle& blob, uint16_t length, const void* buffer) {
  std::lock_guard lock(CallLock);
  CheckError(isc_put_segment(StatusVector, &blob, length, static_cast<const ISC_SCHAR*>(buffer)));
}

void TDrelLibrary::ReadBlobAsString(isc_blob_handle& blob, std::string& text) {
  const uint32_t total = BlobTotalLength(*this, blob);
  // The string gets its full length up front and is filled in place, so null bytes inside the blob
  // are kept.
  text.resize(total);
  FillFromBlob(*this, blob, reinterpret_cast<uint8_t*>(text.data()), total);
}

void TDrelLibrary::ReadBlobIntoBuffer(isc_blob_handle& blob, int32_t& size, uint8_t*& buffer,
                                      bool reuse) {
  const uint32_t total = BlobTotalLength(*this, blob);
  if (reuse && buffer) {
    // When reusing, size must hold the block's current length on entry, because an equal length
    // skips the resize.
    if (static_cast<uint32_t>(size) != total)
      buffer = static_cast<uint8_t*>(ResizeClientBlock(buffer, total));
    // Set before the read, so that size and buffer still describe the same block if the read
    // raises.
    size = static_cast<int32_t>(total);
    FillFromBlob(*this, blob, buffer, total);
    return;
  }
  // The block is held here until the read succeeds. An exception frees it and leaves the caller's
  // size and buffer untouched. A null buffer takes this path even when reuse is true.
  std::unique_ptr<uint8_t, TClientBlockDeleter> block(
      total > 0 ? static_cast<uint8_t*>(AllocateClientBlock(total)) : nullptr);
  FillFromBlob(*this, blob, block.get(), total);
  size = static_cast<int32_t>(total);
  buffer = block.release();
}

void TDrelLibrary::WriteBlobData(isc_blob_handle& blob, uint32_t length, const void* buffer) {
  // Held for the whole loop, so no other call on this library comes between two segments.
  std::lock_guard lock(CallLock);
  // A segment size of 0 would never advance.
  const uint16_t segment = blobSegmentSize_ > 0 ? blobSegmentSize_ : kDefaultSegmentSize;
  const auto* cursor = static_cast<const ISC_SCHAR*>(buffer);
  while (length > 0) {
    // With segments of 16384, 40000 bytes go out as 16384, 16384 and 7232. A length of 0 writes no
    // segment at all, unlike WriteBlobSegment.
    const auto piece = static_cast<unsigned short>(std::min<uint32_t>(segment, length));
    CheckError(isc_put_segment(StatusVector, &blob, piece, cursor));
    cursor += piece;
    length -= piece;
  }
}
