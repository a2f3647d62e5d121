#include "job_cancel.h"

#include <algorithm>
#include <atomic>

namespace {

// How often the watcher looks.
constexpr std::chrono::milliseconds kPollInterval{50};

// The attachment handle of a database component, read from another thread.
isc_db_handle HandleOf(TDrelDataBase& database) {
  return std::atomic_ref<isc_db_handle>(database.Handle).load(std::memory_order_relaxed);
}

// Asks the client library for `kind` on the attachment; failures (a handle
// gone meanwhile, a library too old to cancel) change nothing.
void SendCancel(TDrelDataBase& database, isc_db_handle handle, int kind) {
  TDrelLibrary& library = database.ClientLibrary();
  if (!library.fb_cancel_operation || handle == 0) return;
  ISC_STATUS_ARRAY status{};
  library.fb_cancel_operation(status, &handle, static_cast<ISC_USHORT>(kind));
}

}  // namespace

TCancelWatcher::TCancelWatcher(const std::atomic<bool>& requested,
                               const std::atomic<int>& puttingBack, std::vector<TSide> sides,
                               std::chrono::milliseconds bound)
    : requested_(requested),
      puttingBack_(puttingBack),
      bound_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound).count()) {
  sides_ = std::move(sides);
  thread_ = std::thread([this] { Run(); });
}

TCancelWatcher::~TCancelWatcher() {
  {
    std::lock_guard lock(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TCancelWatcher::Run() {
  int64_t stopAsked = 0;
  std::unique_lock lock(lock_);
  while (!wake_.wait_for(lock, kPollInterval, [this] { return stop_; })) {
    if (!requested_.load(std::memory_order_relaxed)) continue;
    if (stopAsked == 0) stopAsked = TCallLock::Now();
    WatchAll(stopAsked);
  }
}

void TCancelWatcher::WatchAll(int64_t stopAsked) {
  // The database names the sides are attached by, then every attachment by
  // one of those names.
  std::vector<std::pair<std::string, const char*>> names;
  ForEachAttachment([&](TDrelDataBase& database, const std::string& name) {
    for (const TSide& side : sides_)
      if (side.Database == &database) names.emplace_back(name, side.Name);
  });
  std::map<TDrelDataBase*, TWatched> seen;
  ForEachAttachment([&](TDrelDataBase& database, const std::string& name) {
    for (const auto& [sideName, side] : names) {
      if (name != sideName) continue;
      TWatched& watched = seen[&database];
      if (const auto known = watched_.find(&database); known != watched_.end())
        watched = known->second;
      watched.Side = side;
      Watch(database, watched, stopAsked);
      break;
    }
  });
  watched_ = std::move(seen);
}

void TCancelWatcher::Watch(TDrelDataBase& database, TWatched& watched, int64_t stopAsked) {
  const isc_db_handle handle = HandleOf(database);
  const int64_t since = database.ClientLibrary().CallLock.HeldSince();
  if (handle == 0 || since == 0 || watched.Cut) return;
  if (puttingBack_.load(std::memory_order_relaxed) == 0 && since != watched.CancelledCall) {
    SendCancel(database, handle, fb_cancel_raise);
    watched.CancelledCall = since;
    watched.Cancelled = true;
  }
  // Putting back may wait on the disk a while (forced writes switched on
  // again flush what the load left in the cache): a call then is cut off
  // only after several times the bound.
  const int64_t bound = puttingBack_.load(std::memory_order_relaxed) > 0 ? 4 * bound_ : bound_;
  if (TCallLock::Now() - std::max(since, stopAsked) > bound) {
    // No connection again to a server that gives no answer: the next
    // connect would wait as long.
    database.CutOff = true;
    database.ClientLibrary().RefuseConnections();
    SendCancel(database, handle, fb_cancel_abort);
    watched.Cut = true;
    if (std::ranges::find(cut_, watched.Side) == cut_.end()) cut_.push_back(watched.Side);
  }
}

void TCancelWatcher::WithdrawCancels() {
  std::lock_guard lock(lock_);
  ForEachAttachment([&](TDrelDataBase& database, const std::string&) {
    const auto known = watched_.find(&database);
    if (known == watched_.end() || !known->second.Cancelled || known->second.Cut) return;
    // Switching cancelling off and on again drops a pending cancel.
    const isc_db_handle handle = HandleOf(database);
    SendCancel(database, handle, fb_cancel_disable);
    SendCancel(database, handle, fb_cancel_enable);
    known->second.Cancelled = false;
  });
}

std::vector<std::string> TCancelWatcher::CutOff() const {
  std::lock_guard lock(lock_);
  return cut_;
}
