/*
 * Wraps the client's C functions in methods that turn a failed call into a C++ exception. A
 * wrapper takes CallLock, makes its call with the shared StatusVector and hands the result to
 * CheckError, which reads the error's details back from that vector, picks a class and throws
 * through RaiseClientError. The lock must therefore span both the call and the check, or another
 * thread's call could overwrite the vector in between. The event block, event count and free calls
 * report no status and skip the check. With RaiseErrors off, CheckError returns and the wrapper
 * carries on after a failure.
 */
#include "drellib.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr ISC_STATUS kIscExcept = 335544517;
constexpr ISC_STATUS kIscLostDbConnection = 335544741;
constexpr ISC_STATUS kIscNetworkError = 335544721;

// E is thrown by its static type, so a handler for that exact class catches it with its fields
// filled in. The exception number is set under if constexpr because the other classes have no such
// field.
template <typename E>
[[noreturn]] void ThrowFilled(std::string message, ISC_STATUS status, int32_t sqlCode,
                              int32_t exceptionNumber, std::string sqlState) {
  E error(std::move(message));
  error.SQLState = std::move(sqlState);
  if constexpr (std::is_same_v<E, EDrelException>) error.UserExceptionNumber = exceptionNumber;
  error.SQLCode = sqlCode;
  error.StatusCode = static_cast<uint32_t>(status);
  // The low 16 bits are the number shown to the user: 335544721 (0x14000191) gives 401.
  error.ErrorCode = static_cast<uint32_t>(status) & 0xFFFF;
  throw error;
}

// One byte is read as 0 to 255, while two and four bytes carry a sign: FF alone gives 255, FF FF
// gives -1. Other lengths read four bytes, so callers must pass only 1, 2 or 4. The last byte is
// shifted as unsigned because it reaches the sign bit.
int32_t ReadLittleEndian(const unsigned char* p, int length) {
  // clang-format off
  switch (length) {
    case 1: return p[0];
    case 2: return static_cast<int16_t>(p[0] | (p[1] << 8));
    default: return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                         (static_cast<uint32_t>(p[3]) << 24));
  }
  // clang-format on
}

}  // namespace

uint16_t TDrelLibrary::BlobSegmentSize() const {
  std::lock_guard lock(CallLock);
  return blobSegmentSize_;
}

void TDrelLibrary::SetBlobSegmentSize(uint16_t size) {
  std::lock_guard lock(CallLock);
  blobSegmentSize_ = size;
}

// Must run with CallLock still held from the failed call, since it goes back to StatusVector. It
// returns without raising for 0, while RaiseErrors is off, and for values outside the low 30 bits,
// negative ones included.
void TDrelLibrary::CheckError(ISC_STATUS status) {
  if (status == 0 || !RaiseErrors || (static_cast<uint64_t>(status) >> 30) != 0) return;
  TDrelErrorClass cls;
  int32_t exceptionNumber = 0;
  // Bits 16 to 23 name the part of the server that reported the error and choose the class:
  // 0x14070000 gives 7, hence DSQL. Numbers without a case end up as the plain EDrelError.
  switch ((status >> 16) & 0xFF) {
    case 0:
      cls = TDrelErrorClass::Error;
      if (status == kIscExcept) {
        // The vector holds the error code at index 1 and its first argument's value at index 3,
        // here the number of the exception raised.
        exceptionNumber = static_cast<int32_t>(StatusVector[3]);
        cls = TDrelErrorClass::Exception;
        // The handler receives the class already set to Exception, which stands unless the handler
        // chooses another. With another class the exception number is not carried further.
        if (ExceptionClassHandler) ExceptionClassHandler(exceptionNumber, cls);
      }
      break;
      // clang-format off
    case 3: cls = TDrelErrorClass::GFix; break;
    case 7: cls = TDrelErrorClass::DSQL; break;
    case 8: cls = TDrelErrorClass::Dyn; break;
    case 12: cls = TDrelErrorClass::GBak; break;
    case 18: cls = TDrelErrorClass::GSec; break;
    case 19: cls = TDrelErrorClass::License; break;
    case 21: cls = TDrelErrorClass::GStat; break;
    default: cls = TDrelErrorClass::Error; break;
      // clang-format on
  }
  // The message is read from the status vector before the lost-connection
  // handler runs: its own calls (the detach) overwrite the vector.
  std::string message = ErrorText();
  // Like the message, the SQLCODE and the SQLSTATE have to be taken before the lost-connection
  // handler can overwrite the vector.
  const int32_t sqlCode = SqlCodeOf();
  std::string sqlState;
  if (fb_sqlstate) {
    // Five characters of SQLSTATE and the terminating zero.
    char state[6] = {};
    fb_sqlstate(state, StatusVector);
    // "HY000" says nothing more than that something failed.
    if (state[0] != '\0' && std::string_view(state) != "HY000") sqlState = state;
  }
  if (sqlCode != 0) message += SqlCodeText(sqlCode) + "\r\n";
  message += fmt::format("Error Code: {}", static_cast<uint32_t>(status) & 0xFFFF);
  // Runs before the throw, so whoever catches the error finds the handler's work done. An
  // exception leaving the handler would replace the client error.
  if ((status == kIscLostDbConnection || status == kIscNetworkError) && ConnectionLostHandler)
    ConnectionLostHandler(*this);
  RaiseClientError(std::move(message), status, sqlCode, cls, exceptionNumber, std::move(sqlState));
}

// Does not return: each case but Error throws, and Error leaves the switch for the throw at the
// end. ThrowFilled is marked noreturn, so the cases cannot fall into one another.
void TDrelLibrary::RaiseClientError(std::string message, ISC_STATUS status, int32_t sqlCode,
                                    TDrelErrorClass cls, int32_t exceptionNumber,
                                    std::string sqlState) {
  switch (cls) {
    case TDrelErrorClass::Exception:
      ThrowFilled<EDrelException>(std::move(message), status, sqlCode, exceptionNumber,
                                  std::move(sqlState));
    case TDrelErrorClass::GFix:
      ThrowFilled<EDrelGFixError>(std::move(message), status, sqlCode, 0, std::move(sqlState));
    case TDrelErrorClass::DSQL:
      ThrowFilled<EDrelDSQLError>(std::move(message), status, sqlCode, 0, std::move(sqlState));
    case TDrelErrorClass::Dyn:
      ThrowFilled<EDrelDynError>(std::move(message), status, sqlCode, 0, std::move(sqlState));
    case TDrelErrorClass::GBak:
      ThrowFilled<EDrelGBakError>(std::move(message), status, sqlCode, 0, std::move(sqlState));
    case TDrelErrorClass::GSec:
      ThrowFilled<EDrelGSecError>(std::move(message), status, sqlCode, 0, std::move(sqlState));
    case TDrelErrorClass::License:
      ThrowFilled<EDrelLicenseError>(std::move(message), status, sqlCode, 0, std::move(sqlState));
    case TDrelErrorClass::GStat:
      ThrowFilled<EDrelGStatError>(std::move(message), status, sqlCode, 0, std::move(sqlState));
    case TDrelErrorClass::Error:
      break;
  }
  ThrowFilled<EDrelError>(std::move(message), status, sqlCode, 0, std::move(sqlState));
}

// Each pass of the loop yields one message of the vector and moves the cursor on, until the client
// returns 0. The cursor is a local copy, so the vector can be read again afterwards. Every message
// is followed by CR LF; without a bound interpreter the text is empty.
std::string TDrelLibrary::ErrorText() {
  std::lock_guard lock(CallLock);
  std::string text;
  if (!fb_interpret && !isc_interprete) return text;
  const ISC_STATUS* cursor = StatusVector;
  // isc_interprete writes without a limit; it serves only a library that
  // lacks fb_interpret, and gets room for the longest message such a
  // library writes.
  char buffer[8192];
  for (;;) {
    const ISC_LONG length = fb_interpret
                                ? fb_interpret(buffer, sizeof buffer, &cursor)
                                : isc_interprete(buffer, const_cast<ISC_STATUS**>(&cursor));
    if (length <= 0) break;
    // Bounded twice: by the returned length, capped at the buffer size, and by the first zero
    // byte.
    text.append(buffer, strnlen(buffer, std::min<size_t>(length, sizeof buffer)));
    text += "\r\n";
  }
  return text;
}

int32_t TDrelLibrary::SqlCodeOf() {
  std::lock_guard lock(CallLock);
  return isc_sqlcode ? isc_sqlcode(StatusVector) : 0;
}

// The client is told of 255 bytes in a zeroed buffer of 256, so the last byte stays zero. Without
// the entry point the text is empty.
std::string TDrelLibrary::SqlCodeText(int32_t sqlCode) {
  std::lock_guard lock(CallLock);
  char buffer[256] = {};
  if (isc_sql_interprete) isc_sql_interprete(static_cast<short>(sqlCode), buffer, 255);
  return std::string(buffer, strnlen(buffer, 255));
}

void TDrelLibrary::AttachDatabase(const std::string& fileName, isc_db_handle& handle,
                                  char separator, const std::string& params) {
  AttachDatabaseWith(fileName, handle, BuildDpb(params, separator));
}

// Takes a block that is already built, as BuildDpb returns it. The block may contain zero bytes,
// so its size is passed along; both sizes have to fit a short.
void TDrelLibrary::AttachDatabaseWith(const std::string& fileName, isc_db_handle& handle,
                                      const std::string& dpb) {
  std::lock_guard lock(CallLock);
  CheckError(isc_attach_database(StatusVector, static_cast<short>(fileName.size()),
                                 fileName.c_str(), &handle, static_cast<short>(dpb.size()),
                                 dpb.data()));
}

void TDrelLibrary::DetachDatabase(isc_db_handle& handle) {
  std::lock_guard lock(CallLock);
  CheckError(isc_detach_database(StatusVector, &handle));
  // Reached only when CheckError did not raise; after a raised error the handle is left as the
  // client call left it.
  handle = 0;
}

void TDrelLibrary::DropDatabase(isc_db_handle& handle) {
  std::lock_guard lock(CallLock);
  CheckError(isc_drop_database(StatusVector, &handle));
  handle = 0;
}

// The answer is the item byte, a two-byte little-endian length and the value: a length of 04 00
// followed by 00 10 00 00 gives 4096. Nine bytes leave room for a four-byte value and the end
// mark.
int32_t TDrelLibrary::DatabaseInfoInteger(isc_db_handle& handle, uint8_t item) {
  std::lock_guard lock(CallLock);
  const char request[1] = {static_cast<char>(item)};
  unsigned char answer[9] = {};
  CheckError(isc_database_info(StatusVector, &handle, 1, request, sizeof answer,
                               reinterpret_cast<char*>(answer)));
  // The client puts another code first when it could not answer the item, so the rest must not be
  // read as a value.
  if (answer[0] != item) throw Exception("Invalid item identifier.");
  const int length = answer[1] | (answer[2] << 8);
  switch (length) {
    case 0:
      return 0;
    case 1:
    case 2:
    case 4:
      return ReadLittleEndian(answer + 3, length);
    default:
      throw Exception("Unexpected data size.");
  }
}

// Repeats the whole request with a larger buffer while the answer is reported as truncated: a
// chunkSize of 1024 tries 1024, 2048, 3072 bytes and so on. The buffer is not shortened to the
// answer, so the caller must stop at the lengths and the end mark inside it.
void TDrelLibrary::DatabaseInfoBuffer(isc_db_handle& handle, uint8_t item, std::string& buffer,
                                      size_t chunkSize) {
  buffer.assign(chunkSize, '\0');
  const char request[1] = {static_cast<char>(item)};
  std::lock_guard lock(CallLock);
  for (;;) {
    CheckError(isc_database_info(StatusVector, &handle, 1, request,
                                 static_cast<short>(std::min<size_t>(buffer.size(), 32767)),
                                 buffer.data()));
    // 32767 is the largest size a short can carry, so growing past it would gain nothing. An
    // answer still truncated there fails the check below.
    if (static_cast<unsigned char>(buffer[0]) != isc_info_truncated || buffer.size() >= 32767)
      break;
    buffer.append(chunkSize, '\0');
  }
  const auto first = static_cast<unsigned char>(buffer[0]);
  // An end mark in first place is accepted as an answer without content. Otherwise the buffer is
  // emptied, so that no partial answer reaches the caller.
  if (first != item && first != isc_info_end) {
    buffer.clear();
    throw Exception("");
  }
}

// Starts a transaction on one database as the one-element case of BeginTransactionMulti. The
// element only points at the caller's handle and block, which is enough for the length of the
// call. An empty block, as BuildTpb gives for the default set, is passed with length 0.
void TDrelLibrary::BeginTransaction(isc_tr_handle& transaction, isc_db_handle* database,
                                    const std::string& tpb) {
  TEB vector{database, static_cast<int32_t>(tpb.size()), tpb.data()};
  BeginTransactionMulti(transaction, 1, &vector);
}

// One transaction can span several databases: vector must hold count elements, each with its own
// database handle and parameter block.
void TDrelLibrary::BeginTransactionMulti(isc_tr_handle& transaction, int16_t count, TEB* vector) {
  std::lock_guard lock(CallLock);
  CheckError(isc_start_multiple(StatusVector, &transaction, count, vector));
}

void TDrelLibrary::CommitTransaction(isc_tr_handle& transaction) {
  std::lock_guard lock(CallLock);
  CheckError(isc_commit_transaction(StatusVector, &transaction));
  transaction = 0;
}

void TDrelLibrary::RollbackTransaction(isc_tr_handle& transaction) {
  std::lock_guard lock(CallLock);
  CheckError(isc_rollback_transaction(StatusVector, &transaction));
  transaction = 0;
}

// The handle is not reset, unlike in CommitTransaction: a retaining commit keeps the transaction
// open for further work under the same handle.
void TDrelLibrary::CommitTransactionRetaining(isc_tr_handle& transaction) {
  std::lock_guard lock(CallLock);
  CheckError(isc_commit_retaining(StatusVector, &transaction));
}

void TDrelLibrary::RollbackTransactionRetaining(isc_tr_handle& transaction) {
  std::lock_guard lock(CallLock);
  CheckError(isc_rollback_retaining(StatusVector, &transaction));
}

void TDrelLibrary::ExecuteImmediateSql(isc_db_handle& database, isc_tr_handle& transaction,
                                       const std::string& sql, uint16_t dialect, XSQLDA* area) {
  std::lock_guard lock(CallLock);
  // A length of 0 makes the client read up to the terminating zero, which
  // carries texts longer than the 16-bit length field.
  const auto length = sql.size() <= 0xFFFF ? static_cast<unsigned short>(sql.size()) : 0;
  CheckError(isc_dsql_execute_immediate(StatusVector, &database, &transaction, length, sql.c_str(),
                                        dialect, area));
}

void TDrelLibrary::CancelEventRequest(isc_db_handle& database, ISC_LONG& request) {
  std::lock_guard lock(CallLock);
  CheckError(isc_cancel_events(StatusVector, &database, &request));
}

// Builds the blocks for up to 15 event names. The client function is variadic and reads count
// names, yet all fifteen array elements are passed, so the array must have that many. The client
// allocates both buffers, to be released with FreeClientBuffer. The returned length is what
// QueueEventRequest and ReadEventCounts expect.
uint16_t TDrelLibrary::BuildEventBlock(ISC_UCHAR*& eventBuffer, ISC_UCHAR*& resultBuffer,
                                       uint16_t count, const char* const n[15]) {
  std::lock_guard lock(CallLock);
  return static_cast<uint16_t>(isc_event_block(&eventBuffer, &resultBuffer, count, n[0], n[1], n[2],
                                               n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10],
                                               n[11], n[12], n[13], n[14]));
}

// Returns without waiting for an event; the client runs the callback later, on a thread of its
// own. The argument must therefore stay valid until the callback has run or the request is
// cancelled.
void TDrelLibrary::QueueEventRequest(isc_db_handle& database, ISC_LONG& request, uint16_t length,
                                     ISC_UCHAR* eventBuffer, ISC_EVENT_CALLBACK callback,
                                     void* argument) {
  std::lock_guard lock(CallLock);
  CheckError(isc_que_events(StatusVector, &database, &request, static_cast<short>(length),
                            eventBuffer, callback, argument));
}

// The client compares the two buffers to get each event's count, then copies the result into the
// event buffer. The next comparison thus starts from the present state, and calling it twice for
// one notification would give zeros.
void TDrelLibrary::ReadEventCounts(ISC_ULONG counts[20], uint16_t length, ISC_UCHAR* eventBuffer,
                                   ISC_UCHAR* resultBuffer) {
  std::lock_guard lock(CallLock);
  isc_event_counts(counts, static_cast<short>(length), eventBuffer, resultBuffer);
}

ISC_LONG TDrelLibrary::FreeClientBuffer(void* pointer) {
  std::lock_guard lock(CallLock);
  return isc_free(static_cast<ISC_SCHAR*>(pointer));
}

// With FIREBIRD set to /opt/firebird, the result is /opt/firebird/lib/libfbclient.so.2 if that is
// a regular file. An unset or empty variable, or a missing file, gives the bare name, which dlopen
// looks up on the system's library path.
std::string DefaultClientLibrary() {
  if (const char* root = std::getenv("FIREBIRD"); root && *root) {
    const std::filesystem::path candidate =
        std::filesystem::path(root) / "lib" / "libfbclient.so.2";
    std::error_code error;
    // The error_code form reports an unreadable path as false instead of throwing, which leads to
    // the bare name.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
  }
  return "libfbclient.so.2";
}
