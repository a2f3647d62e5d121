// The client library object: status vector, error check and typed wrappers
// around the entry points bound by TDrelaseLibrary.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "drelase.h"
#include "drelblocks.h"
#include "drelerror.h"

class TSQLDA;
class TSQLResult;

// What the server tells of an open blob: its length, how it is cut into
// segments and whether it is a stream blob (whose reads may cut it anywhere)
// rather than a segmented one (whose reads return one segment each).
struct TBlobInfo {
  uint64_t TotalLength = 0;
  uint32_t Segments = 0;
  uint32_t MaxSegment = 0;
  bool Stream = false;
};

// One entry of the transaction start vector of isc_start_multiple. <ibase.h>
// does not declare it; on 64-bit systems it takes 24 bytes.
struct TEB {
  isc_db_handle* DatabaseHandle;
  int32_t TpbLength;
  const char* TpbAddress;
};
static_assert(sizeof(void*) != 8 || sizeof(TEB) == 24);

// Owns a loaded client library with its status vector. Every wrapper takes
// CallLock, calls the entry point with StatusVector, passes the returned
// status to CheckError and releases the lock on every path.
class TDrelLibrary : public TDrelaseLibrary {
 public:
  using TConnectionLostHandler = std::function<void(TDrelLibrary&)>;
  // Receives a user exception's number and may change the class raised.
  using TExceptionClassHandler = std::function<void(int32_t, TDrelErrorClass&)>;

  ISC_STATUS StatusVector[ISC_STATUS_LENGTH] = {};
  TConnectionLostHandler ConnectionLostHandler;
  TExceptionClassHandler ExceptionClassHandler;
  bool RaiseErrors = true;

  uint16_t BlobSegmentSize() const;
  void SetBlobSegmentSize(uint16_t size);

  // Raises the EDrelError class chosen for status S from StatusVector; does
  // nothing for 0, when RaiseErrors is false, or when S has its top bits set.
  void CheckError(ISC_STATUS status);
  // The interpreted status vector, one line (ended by CR LF) per message.
  std::string ErrorText();
  int32_t SqlCodeOf();
  std::string SqlCodeText(int32_t sqlCode);

  // Database level.
  // Attaches with the parameter block BuildDpb makes of the parameter lines.
  void AttachDatabase(const std::string& fileName, isc_db_handle& handle, char separator,
                      const std::string& params);
  // Attaches with a parameter block built by the caller (a TParamBlock).
  void AttachDatabaseWith(const std::string& fileName, isc_db_handle& handle,
                          const std::string& dpb);
  void DetachDatabase(isc_db_handle& handle);
  // Drops the attached database through the engine, which refuses one that
  // other attachments use; the handle is then left as it was.
  void DropDatabase(isc_db_handle& handle);
  int32_t DatabaseInfoInteger(isc_db_handle& handle, uint8_t item);
  void DatabaseInfoBuffer(isc_db_handle& handle, uint8_t item, std::string& buffer,
                          size_t chunkSize);

  // Transactions and immediate commands.
  void BeginTransaction(isc_tr_handle& transaction, isc_db_handle* database,
                        const std::string& tpb);
  void BeginTransactionMulti(isc_tr_handle& transaction, int16_t count, TEB* vector);
  void CommitTransaction(isc_tr_handle& transaction);
  void RollbackTransaction(isc_tr_handle& transaction);
  void CommitTransactionRetaining(isc_tr_handle& transaction);
  void RollbackTransactionRetaining(isc_tr_handle& transaction);
  void ExecuteImmediateSql(isc_db_handle& database, isc_tr_handle& transaction,
                           const std::string& sql, uint16_t dialect, XSQLDA* area = nullptr);

  // Events. BuildEventBlock, ReadEventCounts and FreeClientBuffer check no status.
  void CancelEventRequest(isc_db_handle& database, ISC_LONG& request);
  uint16_t BuildEventBlock(ISC_UCHAR*& eventBuffer, ISC_UCHAR*& resultBuffer, uint16_t count,
                           const char* const names[15]);
  void QueueEventRequest(isc_db_handle& database, ISC_LONG& request, uint16_t length,
                         ISC_UCHAR* eventBuffer, ISC_EVENT_CALLBACK callback, void* argument);
  void ReadEventCounts(ISC_ULONG counts[20], uint16_t length, ISC_UCHAR* eventBuffer,
                       ISC_UCHAR* resultBuffer);
  ISC_LONG FreeClientBuffer(void* pointer);

  // ---------------------------------------------------------------------------
  // Statements, blobs and array slices (drellib_stmt.cpp). A null area goes to
  // the client as a null XSQLDA. Identifiers are the 8 raw bytes of a blob or
  // array id (the TQuad of the descriptor areas).
  using TQuadId = std::array<uint8_t, 8>;

  void AllocateStatement(isc_db_handle& database, isc_stmt_handle& statement);
  // Prepares sql and returns its statement type (0 select, 1 insert, 2 update,
  // 3 delete, 4 DDL, ... 7 execute procedure, ...). With a result area: its
  // cached rows are cleared and, when the statement has output columns, the
  // area is resized to them and described (DescribeColumns).
  int PrepareStatement(isc_db_handle& database, isc_tr_handle& transaction,
                       isc_stmt_handle& statement, const std::string& sql, uint16_t dialect,
                       TSQLResult* result);
  void ExecuteStatement(isc_tr_handle& transaction, isc_stmt_handle& statement, uint16_t dialect,
                        TSQLDA* input);
  void ExecuteStatementWithOutput(isc_tr_handle& transaction, isc_stmt_handle& statement,
                                  uint16_t dialect, TSQLDA* input, TSQLDA* output);
  // option DSQL_close (1) closes the cursor; DSQL_drop (2) frees the handle
  // and sets it to 0.
  void FreeStatement(isc_stmt_handle& statement, uint16_t option);
  void SetCursorName(isc_stmt_handle& statement, const std::string& name);
  // Fetches one row into result (its array slices read, the row cached when
  // the area caches). Returns false at the end of rows, setting both end
  // flags of the area; never raises for it.
  bool FetchRow(isc_db_handle& database, isc_tr_handle& transaction, isc_stmt_handle& statement,
                uint16_t dialect, TSQLResult* result);
  // FetchRow that also reads every blob of the row into the area's blob
  // records. A failing blob read leaves no buffer of that row behind.
  bool FetchRowWithBlobs(isc_db_handle& database, isc_tr_handle& transaction,
                         isc_stmt_handle& statement, uint16_t dialect, TSQLResult* result);
  // Describes the output columns into result, looks up the bounds of every
  // array column and lays out the row buffer.
  void DescribeColumns(isc_db_handle& database, isc_tr_handle& transaction,
                       isc_stmt_handle& statement, uint16_t dialect, TSQLResult& result);

  void LookupArrayBounds(isc_db_handle& database, isc_tr_handle& transaction,
                         const std::string& relation, const std::string& column,
                         ISC_ARRAY_DESC& desc);
  // sliceLength: the buffer's size in, the bytes moved out.
  void ReadArraySlice(isc_db_handle& database, isc_tr_handle& transaction, TQuadId id,
                      const ISC_ARRAY_DESC& desc, void* buffer, int32_t& sliceLength);
  // Stores a new array from buffer; the client writes its identifier into id.
  void WriteArraySlice(isc_db_handle& database, isc_tr_handle& transaction, TQuadId& id,
                       const ISC_ARRAY_DESC& desc, void* buffer, int32_t& sliceLength);

  // bpb is the text form of BuildBpb with ";" between items ("" for none).
  void OpenBlob(isc_db_handle& database, isc_tr_handle& transaction, isc_blob_handle& blob,
                TQuadId id, const std::string& bpb);
  void CreateBlob(isc_db_handle& database, isc_tr_handle& transaction, isc_blob_handle& blob,
                  const std::string& bpb, TQuadId& id);
  // Reads at most min(wanted, 65535) bytes. False at the end of the blob.
  bool ReadBlobSegment(isc_blob_handle& blob, uint16_t& actual, uint32_t wanted, void* buffer);
  void CloseBlob(isc_blob_handle& blob);
  // The blob's length, segment count, longest segment and type, in one call.
  TBlobInfo ReadBlobInfo(isc_blob_handle& blob);
  // Writes one segment of exactly length bytes (0 too).
  void WriteBlobSegment(isc_blob_handle& blob, uint16_t length, const void* buffer);
  void ReadBlobAsString(isc_blob_handle& blob, std::string& text);
  // Reads the whole blob into a block of exactly its length (none for 0
  // bytes), allocated with AllocateClientBlock, or into the given block
  // resized when reuse is true. The caller owns the block; nothing is handed
  // out when the read fails.
  void ReadBlobIntoBuffer(isc_blob_handle& blob, int32_t& size, uint8_t*& buffer, bool reuse);
  // Writes length bytes in segments of at most BlobSegmentSize().
  void WriteBlobData(isc_blob_handle& blob, uint32_t length, const void* buffer);

 private:
  [[noreturn]] void RaiseClientError(std::string message, ISC_STATUS status, int32_t sqlCode,
                                     TDrelErrorClass cls, int32_t exceptionNumber,
                                     std::string sqlState = {});
  uint16_t blobSegmentSize_ = 16384;
};

// The client library a new database connection starts with: the FIREBIRD
// installation's lib/libfbclient.so.2 when that file exists, else the
// system's libfbclient.so.2.
std::string DefaultClientLibrary();
