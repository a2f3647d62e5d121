/*
 * Maps a client library into the process and fills a table of function pointers by symbol name,
 * expanding drelase_entries.inc once to bind them and once to clear them. Load holds CallLock and,
 * when a required symbol is missing, calls Unload under that same lock, which works because the
 * mutex is recursive. The pointers are null while nothing is loaded, so Load must come first.
 */
#include "drelase.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdint>

#include "drelerror.h"

// During destruction the virtual call resolves to this class's Unload, not an override.
TDrelaseLibrary::~TDrelaseLibrary() { Unload(); }

bool TDrelaseLibrary::Loaded() const { return reinterpret_cast<uintptr_t>(LibraryHandle) > 32; }

void TDrelaseLibrary::ClearEntries() {
#define DREL_ENTRY(name) name = nullptr;
#include "drelase_entries.inc"
#undef DREL_ENTRY
  fb_interpret = nullptr;
  fb_cancel_operation = nullptr;
}

bool TDrelaseLibrary::Unload() {
  std::lock_guard lock(CallLock);
  if (!Loaded()) return true;
  // A failed dlclose is only reported: the handle and pointers are dropped either way.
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
  // These two don't count towards complete, so callers must test them for null.
  fb_interpret = reinterpret_cast<decltype(fb_interpret)>(dlsym(LibraryHandle, "fb_interpret"));
  fb_cancel_operation =
      reinterpret_cast<decltype(fb_cancel_operation)>(dlsym(LibraryHandle, "fb_cancel_operation"));
  if (!complete) {
    Unload();
    throw Exception("Version de base de données incorrecte, vérifiez les options de compilation.");
  }
  return true;
}
