// The client library object: status vector, error check and typed wrappers
// around the entry points bound by TDrelaseLibrary.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "drelase.h"
#include "drelerror.h"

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
  void AttachDatabase(const std::string& fileName, isc_db_handle& handle, char separator,
                      const std::string& params);
  void DetachDatabase(isc_db_handle& handle);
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

 private:
  [[noreturn]] void RaiseClientError(ISC_STATUS status, TDrelErrorClass cls,
                                     int32_t exceptionNumber);
  uint16_t blobSegmentSize_ = 16384;
};

// The client library a new database connection starts with: the FIREBIRD
// installation's lib/libfbclient.so.2 when that file exists, else the
// system's libfbclient.so.2.
std::string DefaultClientLibrary();

// Date-time values: days since 1899-12-30 with the time of day as fraction.
using TDateTime = double;
inline constexpr int32_t kIscDateOffset = 15018;  // 1858-11-17 to 1899-12-30
inline constexpr uint32_t kTicksPerDay = 864000000;

TDateTime IscTimeStampToDateTime(const ISC_TIMESTAMP& value);
ISC_TIMESTAMP DateTimeToIscTimeStamp(TDateTime value);
ISC_TIMESTAMP DayNumberToIscTimeStamp(int32_t dayNumber);
ISC_TIMESTAMP TimeTicksToIscTimeStamp(uint32_t ticks);
