/*
 * Binds the client library's functions to pointers with dlopen and dlsym, and can swap the attach
 * pointer for a local function that fails at once. Load fills the pointers and falls back on
 * Unload when a required one is missing; the destructor goes through Unload too. These paths and
 * AcceptConnections hold CallLock, whereas RefuseConnections works without it, through atomic
 * accesses, because the lock may be held by the very call that hangs.
 */
#include "drelase.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdint>

#include "drelerror.h"

namespace {

constexpr const char* kConnectionsRefused =
    "The connection was cut off: its server gave no answer. Not connecting again.";

// Fills the vector as the client does for a failed call: an error code, a text argument, the end
// mark. The text travels as a pointer and must outlive the call, which a literal does. The
// non-zero result lets TDrelLibrary::CheckError raise it as an EDrelError.
ISC_STATUS RefusedAttach(ISC_STATUS* status, short, const ISC_SCHAR*, isc_db_handle*, short,
                         const ISC_SCHAR*) {
  status[0] = isc_arg_gds;
  status[1] = isc_random;
  status[2] = isc_arg_string;
  status[3] = reinterpret_cast<ISC_STATUS>(kConnectionsRefused);
  status[4] = isc_arg_end;
  return status[1];
}

}  // namespace

TDrelaseLibrary::~TDrelaseLibrary() { Unload(); }

void TDrelaseLibrary::RefuseConnections() {
  // Written while the job's thread may be inside another call of this
  // library: one pointer-sized store, which that thread reads at its next
  // attach.
  std::atomic_ref<decltype(&::isc_attach_database)> entry(isc_attach_database);
  auto bound = entry.load();
  // A second call must not save RefusedAttach as the bound function, or AcceptConnections could no
  // longer restore the real one.
  if (!bound || bound == &RefusedAttach) return;
  // Saved before the swap, so the real entry is already kept when RefusedAttach takes its place.
  std::atomic_ref<decltype(&::isc_attach_database)>(attach_).store(bound);
  entry.store(&RefusedAttach);
}

void TDrelaseLibrary::AcceptConnections() {
  std::lock_guard lock(CallLock);
  if (isc_attach_database == &RefusedAttach) isc_attach_database = attach_;
  attach_ = nullptr;
}

bool TDrelaseLibrary::Loaded() const { return reinterpret_cast<uintptr_t>(LibraryHandle) > 32; }

void TDrelaseLibrary::ClearEntries() {
  attach_ = nullptr;
#define DREL_ENTRY(name) name = nullptr;
#include "drelase_entries.inc"
#undef DREL_ENTRY
  fb_interpret = nullptr;
  fb_cancel_operation = nullptr;
  fb_sqlstate = nullptr;
}

bool TDrelaseLibrary::Unload() {
  std::lock_guard lock(CallLock);
  if (!Loaded()) return true;
  const bool released = dlclose(LibraryHandle) == 0;
  LibraryHandle = nullptr;
  ClearEntries();
  return released;
}

bool TDrelaseLibrary::Load(const std::string& fileName) {
  std::lock_guard lock(CallLock);
  if (Loaded()) return true;
  // RTLD_NODELETE: the client and the embedded engine start threads of their
  // own that may outlive a detach; the code they run must stay mapped.
  LibraryHandle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!Loaded()) {
    LibraryHandle = nullptr;
    throw Exception(fmt::format("Impossible de charger la DLL: {}.", fileName));
  }
  bool complete = true;
#define DREL_ENTRY(name)                                                \
  name = reinterpret_cast<decltype(name)>(dlsym(LibraryHandle, #name)); \
  complete = complete && name != nullptr;
#include "drelase_entries.inc"
#undef DREL_ENTRY
  fb_interpret = reinterpret_cast<decltype(fb_interpret)>(dlsym(LibraryHandle, "fb_interpret"));
  fb_cancel_operation =
      reinterpret_cast<decltype(fb_cancel_operation)>(dlsym(LibraryHandle, "fb_cancel_operation"));
  fb_sqlstate = reinterpret_cast<decltype(fb_sqlstate)>(dlsym(LibraryHandle, "fb_sqlstate"));
  if (!complete) {
    // CallLock is re-entrant, so Unload can take it again here; it also clears the entries that
    // were found.
    Unload();
    throw Exception("Version de base de données incorrecte, vérifiez les options de compilation.");
  }
  return true;
}
