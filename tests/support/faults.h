// A fault seam: one bound entry point of a client library swapped for a
// function that fails, so that the error and undo paths can be tested
// without a real failure.
#pragma once

#include <ibase.h>

#include <mutex>

#include "drelase.h"

// Fills the status vector with `Code` and returns it, as a failed client
// call does. Its address converts to any entry point that takes the status
// vector first: TSwapEntry fault(library, library.isc_dsql_fetch, &FailWith<code>).
template <ISC_STATUS Code, class... TArgs>
ISC_STATUS FailWith(ISC_STATUS* status, TArgs...) {
  status[0] = isc_arg_gds;
  status[1] = Code;
  status[2] = isc_arg_end;
  return Code;
}

// Replaces one entry point of `library` while it lives, then puts the bound
// one back.
template <class TEntry>
class TSwapEntry {
 public:
  TSwapEntry(TDrelaseLibrary& library, TEntry& entry, TEntry replacement)
      : library_(library), entry_(entry), saved_(entry) {
    std::lock_guard lock(library_.CallLock);
    entry_ = replacement;
  }
  ~TSwapEntry() {
    std::lock_guard lock(library_.CallLock);
    entry_ = saved_;
  }
  TSwapEntry(const TSwapEntry&) = delete;
  TSwapEntry& operator=(const TSwapEntry&) = delete;

 private:
  TDrelaseLibrary& library_;
  TEntry& entry_;
  TEntry saved_;
};
