// Loading the Firebird client library at run time and binding its entry points.
#pragma once

#include <ibase.h>

#include <mutex>
#include <string>

// Owns one loaded client library and its 145 bound entry points.
// Thread safety: Load, Unload and every call through an entry point are
// serialised on CallLock, which is re-entrant for its owning thread.
class TDrelaseLibrary {
 public:
  TDrelaseLibrary() = default;
  virtual ~TDrelaseLibrary();
  TDrelaseLibrary(const TDrelaseLibrary&) = delete;
  TDrelaseLibrary& operator=(const TDrelaseLibrary&) = delete;

  // True while a library is loaded (handles 0 to 32 count as none).
  virtual bool Loaded() const;
  // Releases the library and clears every entry point. True when nothing was
  // loaded or the release succeeded.
  virtual bool Unload();
  // Loads the library by file name and binds every entry point. A library
  // already loaded stays, whatever the name. Raises Exception when the file
  // can't be loaded or lacks an entry point (and is then left unloaded).
  virtual bool Load(const std::string& fileName);

  void* LibraryHandle = nullptr;
  mutable std::recursive_mutex CallLock;

// The client header marks a few of them deprecated; they are bound all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define DREL_ENTRY(name) decltype(&::name) name = nullptr;
#include "drelase_entries.inc"
#undef DREL_ENTRY
#pragma GCC diagnostic pop
  // Bound when the library has it, else left null: the bounded form of
  // isc_interprete (Firebird 2.0 and later).
  decltype(&::fb_interpret) fb_interpret = nullptr;
  // Bound when the library has it, else left null (Firebird 2.5 and later).
  // Called without CallLock: it stops what another thread runs on an
  // attachment.
  decltype(&::fb_cancel_operation) fb_cancel_operation = nullptr;

 private:
  void ClearEntries();
};

// Number of entry points a client library must export.
inline constexpr int kDrelEntryCount = 145;
