/*
 * Each destructor skips a zero handle, then holds CallLock for its one client call and ignores the
 * result; the function pointer is tested first, so a null one leaves the handle as it is.
 */
#include "drellib_guards.h"

TStatementGuard::~TStatementGuard() {
  if (Handle == 0) return;
  std::lock_guard lock(library_.CallLock);
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  if (library_.isc_dsql_free_statement)
    library_.isc_dsql_free_statement(status, &Handle, DSQL_drop);
}

TNewBlob::~TNewBlob() {
  if (Handle == 0) return;
  std::lock_guard lock(library_.CallLock);
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  if (library_.isc_cancel_blob) library_.isc_cancel_blob(status, &Handle);
}

TOpenBlob::~TOpenBlob() {
  if (Handle == 0) return;
  std::lock_guard lock(library_.CallLock);
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  if (library_.isc_close_blob) library_.isc_close_blob(status, &Handle);
}
