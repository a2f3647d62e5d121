// Scope guards for client handles: each owns one handle and gives it back
// through its library on every path that leaves the scope with the handle
// still held. Their destructors never raise and leave the library's status
// vector alone, so an error being raised keeps its own status.
#pragma once

#include "drellib.h"

// A statement handle, dropped (DSQL_drop) unless already freed.
class TStatementGuard {
 public:
  explicit TStatementGuard(TDrelLibrary& library) : library_(library) {}
  ~TStatementGuard();
  TStatementGuard(const TStatementGuard&) = delete;
  TStatementGuard& operator=(const TStatementGuard&) = delete;

  isc_stmt_handle Handle = 0;

 private:
  TDrelLibrary& library_;
};

// A blob being written, cancelled unless it was closed (CloseBlob clears the
// handle): a blob that never got all its contents is not kept.
class TNewBlob {
 public:
  explicit TNewBlob(TDrelLibrary& library) : library_(library) {}
  ~TNewBlob();
  TNewBlob(const TNewBlob&) = delete;
  TNewBlob& operator=(const TNewBlob&) = delete;

  isc_blob_handle Handle = 0;

 private:
  TDrelLibrary& library_;
};

// A blob opened for reading, closed unless it was closed already.
class TOpenBlob {
 public:
  explicit TOpenBlob(TDrelLibrary& library) : library_(library) {}
  ~TOpenBlob();
  TOpenBlob(const TOpenBlob&) = delete;
  TOpenBlob& operator=(const TOpenBlob&) = delete;

  isc_blob_handle Handle = 0;

 private:
  TDrelLibrary& library_;
};
