// Loading the Firebird client library at run time and binding its entry points.
#pragma once

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// The re-entrant lock held around every client call. It also tells, to any
// thread, since when the outermost holder has held it: a watcher can see a
// call that does not come back.
class TCallLock {
 public:
  void lock() {
    lock_.lock();
    if (depth_++ == 0) since_.store(Now(), std::memory_order_release);
  }
  bool try_lock() {
    if (!lock_.try_lock()) return false;
    if (depth_++ == 0) since_.store(Now(), std::memory_order_release);
    return true;
  }
  void unlock() {
    if (--depth_ == 0) since_.store(0, std::memory_order_release);
    lock_.unlock();
  }
  // The steady clock's count (in its own ticks, never 0) at which the lock
  // was taken by its present holder; 0 while it is free.
  int64_t HeldSince() const { return since_.load(std::memory_order_acquire); }
  static int64_t Now() {
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    return now == 0 ? 1 : now;
  }

 private:
  std::recursive_mutex lock_;
  int depth_ = 0;  // guarded by lock_
  std::atomic<int64_t> since_{0};
};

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
  mutable TCallLock CallLock;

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
  // Called without CallLock, from any thread: it stops what another thread
  // runs on an attachment (fb_cancel_raise), or cuts the attachment off
  // (fb_cancel_abort), so that a call waiting on a server that gives no
  // answer comes back.
  decltype(&::fb_cancel_operation) fb_cancel_operation = nullptr;
  // Bound when the library has it, else left null (Firebird 2.5 and
  // later): the SQLSTATE of a status vector.
  decltype(&::fb_sqlstate) fb_sqlstate = nullptr;

  // From any thread: every later attach through this library fails at
  // once, with a message saying the connection was cut off, instead of
  // waiting on a server that gives no answer. AcceptConnections, Load and
  // Unload undo it.
  void RefuseConnections();
  void AcceptConnections();

 private:
  void ClearEntries();
  decltype(&::isc_attach_database) attach_ = nullptr;  // the bound one, while refused
};

// Number of entry points a client library must export.
inline constexpr int kDrelEntryCount = 145;
