#include "drel_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <unordered_map>

// The wake-up of one thread and the copy of the server's last answer. It is
// shared with the calls the thread hands to the main thread, which may
// outlive the thread.
struct TDrelEventSignal {
  std::mutex lock;
  std::condition_variable changed;
  bool wakeup = false;    // manual-reset: stays set until the thread resets it
  bool signaled = false;  // an answer arrived since the last wait
  ISC_UCHAR* buffer = nullptr;
  uint16_t length = 0;
  std::thread::id serving;  // runs a call of this thread at the moment
  // A registration is queued and the server's answer to it has not come.
  bool awaiting = false;
  // The first registration of the thread has been answered.
  bool primed = false;
};

namespace {

using namespace std::chrono_literals;

// A call handed to the main thread and waited for by its worker.
struct TMainCall {
  enum TState { Pending, Running, Done, Dropped };

  TMainCall(std::shared_ptr<TDrelEventSignal> s, std::function<void()> b)
      : signal(std::move(s)), body(std::move(b)) {}

  void Run() {
    {
      std::lock_guard lock(signal->lock);
      if (state != Pending) return;
      state = Running;
      signal->serving = std::this_thread::get_id();
    }
    try {
      body();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(signal->lock);
      state = Done;
      signal->serving = {};
    }
    signal->changed.notify_all();
  }

  std::shared_ptr<TDrelEventSignal> signal;
  std::function<void()> body;
  TState state = Pending;  // guarded by signal->lock
  std::exception_ptr error;
};

// The threads that may still receive an arrival. The client library may call
// back while a registration is being cancelled, or just after; the callback
// finds its thread here by serial number (never reused) or not at all.
struct TRegistry {
  std::mutex lock;
  std::unordered_map<uint64_t, TDrelEventThread*> threads;
  uint64_t nextSerial = 1;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

uint64_t Register(TDrelEventThread* thread) {
  auto& registry = Registry();
  std::lock_guard lock(registry.lock);
  const uint64_t serial = registry.nextSerial++;
  registry.threads.emplace(serial, thread);
  return serial;
}

std::atomic<int> liveThreads = 0;

// The longest a destructor waits for the database's lock before it leaves a
// registration to the detach that is then under way.
constexpr auto kCancelLockWait = 5s;
// The server answers a new registration at once; the longest a destructor
// waits for that answer before it cancels the registration all the same.
constexpr auto kFirstAnswerWait = 2s;

}  // namespace

// ---------------------------------------------------------------------------
// TDrelEventThread

TDrelEventThread::TDrelEventThread(TDrelEventListener& owner, bool deliverInMainThread,
                                   int blockIndex)
    : owner_(owner),
      database_(owner.Database()),
      deliverInMainThread_(deliverInMainThread),
      blockIndex_(blockIndex),
      serial_(Register(this)),
      signal_(std::make_shared<TDrelEventSignal>()) {
  const auto& all = owner.EventNames;
  const size_t first = static_cast<size_t>(blockIndex) * kBlockSize;
  for (size_t i = first; i < all.size() && i < first + kBlockSize; ++i) names_.push_back(all[i]);
  try {
    thread_ = std::thread([this] { Run(); });
    ++liveThreads;
  } catch (...) {
    auto& registry = Registry();
    std::lock_guard lock(registry.lock);
    registry.threads.erase(serial_);
    throw;
  }
}

TDrelEventThread::~TDrelEventThread() {
  Terminate();
  if (thread_.joinable()) {
    // Only a component destroyed from its own handler gets here on the
    // worker itself; joining would throw.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
    --liveThreads;
  }
  CancelEvents();
  {
    auto& registry = Registry();
    std::lock_guard lock(registry.lock);
    registry.threads.erase(serial_);
  }
  {
    std::lock_guard lock(signal_->lock);
    signal_->buffer = nullptr;
  }
  if (database_) {
    try {
      if (eventBuffer_) database_->ClientLibrary().FreeClientBuffer(eventBuffer_);
      if (resultBuffer_) database_->ClientLibrary().FreeClientBuffer(resultBuffer_);
    } catch (...) {
    }
  }
}

int TDrelEventThread::LiveCount() { return liveThreads; }

void TDrelEventThread::EventArrived(void* argument, ISC_USHORT length, const ISC_UCHAR* updated) {
  if (!updated || length == 0) return;
  const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(argument));
  auto& registry = Registry();
  std::lock_guard registryLock(registry.lock);
  const auto found = registry.threads.find(serial);
  if (found == registry.threads.end()) return;
  TDrelEventSignal& signal = *found->second->signal_;
  {
    std::lock_guard lock(signal.lock);
    signal.awaiting = false;
    signal.primed = true;
    if (!signal.buffer) {
      signal.changed.notify_all();
      return;
    }
    std::memcpy(signal.buffer, updated, std::min<size_t>(length, signal.length));
    signal.signaled = true;
    signal.wakeup = true;
  }
  signal.changed.notify_all();
}

void TDrelEventThread::Terminate() {
  {
    std::lock_guard lock(signal_->lock);
    terminated_ = true;
    signal_->wakeup = true;
  }
  signal_->changed.notify_all();
}

bool TDrelEventThread::CanBeDestroyedHere() const {
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  std::lock_guard lock(signal_->lock);
  return signal_->serving != std::this_thread::get_id();
}

void TDrelEventThread::Run() {
  int result = 0;
  try {
    Execute();
  } catch (...) {
    result = ReportError(std::current_exception()) ? 1 : 0;
  }
  returnValue_ = result;
  owner_.ThreadEnded(*this);
}

void TDrelEventThread::Execute() {
  if (!database_) throw Exception("La base de données n'est pas définie.");
  TDrelLibrary& library = database_->ClientLibrary();
  const char* names[kBlockSize];
  for (int i = 0; i < kBlockSize; ++i)
    names[i] = i < static_cast<int>(names_.size()) ? names_[i].c_str() : "";
  bufferLength_ = library.BuildEventBlock(eventBuffer_, resultBuffer_,
                                          static_cast<uint16_t>(names_.size()), names);
  {
    std::lock_guard lock(signal_->lock);
    signal_->buffer = resultBuffer_;
    signal_->length = bufferLength_;
    signal_->wakeup = false;
    signal_->signaled = false;
  }
  QueueEvents();

  // The server answers a new registration at once with the current counts;
  // that first answer only primes them.
  bool first = true;
  std::vector<ISC_UCHAR> answer(bufferLength_);
  while (!terminated_) {
    {
      std::unique_lock lock(signal_->lock);
      signal_->changed.wait(lock, [&] { return signal_->wakeup || terminated_; });
      if (terminated_) break;
      signal_->wakeup = false;
      if (!signal_->signaled) continue;
      signal_->signaled = false;
      std::memcpy(answer.data(), resultBuffer_, bufferLength_);
    }
    library.ReadEventCounts(counts_, bufferLength_, eventBuffer_, answer.data());
    if (!first && owner_.OnAlert) {
      for (size_t current = 0; current < names_.size() && !terminated_; ++current) {
        if (counts_[current] == 0) continue;
        auto cancel = std::make_shared<bool>(false);
        const bool completed = Synchronize(
            [owner = &owner_, name = names_[current], count = static_cast<int>(counts_[current]),
             cancel] { owner->OnAlert(*owner, name, count, *cancel); },
            true);
        if (!completed || *cancel) break;
      }
    }
    first = false;
    if (terminated_) break;
    QueueEvents();
  }
}

bool TDrelEventThread::Synchronize(std::function<void()> body, bool userCode) {
  if (!deliverInMainThread_) {
    body();
    return true;
  }
  auto call = std::make_shared<TMainCall>(signal_, std::move(body));
  owner_.PostToMainThread([call] { call->Run(); });
  std::unique_lock lock(signal_->lock);
  signal_->changed.wait(lock, [&] {
    return call->state == TMainCall::Done ||
           (terminated_ && (call->state == TMainCall::Pending || userCode));
  });
  if (call->state == TMainCall::Pending) {
    call->state = TMainCall::Dropped;
    return false;
  }
  if (call->state != TMainCall::Done) return false;
  if (call->error) std::rethrow_exception(call->error);
  return true;
}

bool TDrelEventThread::LockDatabase() {
  // Whoever stops this thread may hold the database's lock while it waits
  // for the thread to end, so never block on that lock.
  while (!database_->TryLock()) {
    std::unique_lock lock(signal_->lock);
    if (signal_->changed.wait_for(lock, 1ms, [&] { return terminated_.load(); })) return false;
  }
  return true;
}

void TDrelEventThread::QueueEvents() {
  Synchronize([this] { DoQueueEvents(); }, false);
}

void TDrelEventThread::DoQueueEvents() {
  try {
    if (!LockDatabase()) return;
    struct TUnlock {
      TDrelDataBase& database;
      ~TUnlock() { database.Unlock(); }
    } unlock{*database_};
    // The answer may come before the call returns.
    {
      std::lock_guard lock(signal_->lock);
      signal_->awaiting = true;
    }
    try {
      database_->ClientLibrary().QueueEventRequest(database_->Handle, eventId_, bufferLength_,
                                                   eventBuffer_, &EventArrived,
                                                   reinterpret_cast<void*>(serial_));
    } catch (...) {
      std::lock_guard lock(signal_->lock);
      signal_->awaiting = false;
      throw;
    }
    queuedOn_ = database_->Handle;
  } catch (const Exception& error) {
    if (owner_.OnListenError) owner_.OnListenError(error);
  }
}

void TDrelEventThread::CancelEvents() {
  if (eventId_ == 0 || !database_) return;
  {
    // The client library frees a registration as it delivers the answer, on
    // a thread of its own; a cancel that meets that delivery reaches freed
    // memory, and nothing tells when an answer is on its way. So a
    // registration is cancelled only when it never gets the answer a server
    // gives a new one at once. Any other is left to its answer, which then
    // finds no thread (see EventArrived), or to the end of the attachment.
    std::unique_lock lock(signal_->lock);
    if (!signal_->primed)
      signal_->changed.wait_for(lock, kFirstAnswerWait, [&] { return !signal_->awaiting; });
    if (!signal_->awaiting || signal_->primed) {
      eventId_ = 0;
      return;
    }
  }
  try {
    const auto deadline = std::chrono::steady_clock::now() + kCancelLockWait;
    while (!database_->TryLock()) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(1ms);
    }
    struct TUnlock {
      TDrelDataBase& database;
      ~TUnlock() { database.Unlock(); }
    } unlock{*database_};
    // A registration made on an earlier connection ended with it.
    if (database_->Handle != 0 && database_->Handle == queuedOn_)
      database_->ClientLibrary().CancelEventRequest(database_->Handle, eventId_);
    eventId_ = 0;
  } catch (const Exception& error) {
    eventId_ = 0;
    try {
      if (owner_.OnListenError) owner_.OnListenError(error);
    } catch (...) {
    }
  } catch (...) {
  }
}

bool TDrelEventThread::ReportError(std::exception_ptr error) {
  {
    std::lock_guard lock(owner_.lock_);
    if (owner_.errorReported_) return false;
    owner_.errorReported_ = true;
  }
  try {
    Synchronize(
        [owner = &owner_, error] {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            if (owner->OnShowError)
              owner->OnShowError(e);
            else
              fmt::print(stderr, "{}\n", e.what());
          } catch (...) {
            const Exception unknown("Unknown error in an event listener thread.");
            if (owner->OnShowError)
              owner->OnShowError(unknown);
            else
              fmt::print(stderr, "{}\n", unknown.Message());
          }
        },
        true);
  } catch (...) {
    // A failing display must not keep the failure from ending the thread.
  }
  return true;
}

// ---------------------------------------------------------------------------
// TDrelEventListener

TDrelEventListener::~TDrelEventListener() {
  try {
    {
      std::lock_guard lock(lock_);
      listening_ = false;
    }
    StopThreads();
    TThreadList left;
    {
      std::lock_guard lock(lock_);
      left = std::move(finished_);
    }
    left.clear();
    if (database_) database_->RemoveEventComponent(this);
  } catch (...) {
  }
}

void TDrelEventListener::SetDatabase(TDrelDataBase* value) {
  if (value == database_) return;
  const bool wasListening = Listening();
  if (wasListening)
    SetListening(false);
  else
    StopThreads();
  try {
    if (database_) database_->RemoveEventComponent(this);
    database_ = value;
    if (database_) database_->AddEventComponent(this);
  } catch (...) {
    if (wasListening && database_) SetListening(true);
    throw;
  }
  if (wasListening && database_) SetListening(true);
}

bool TDrelEventListener::Listening() const {
  std::lock_guard lock(lock_);
  return listening_;
}

void TDrelEventListener::SetListening(bool value) {
  CollectFinished();
  {
    std::lock_guard lock(lock_);
    if (listening_ == value) return;
    listening_ = value;
  }
  if (!value) {
    StopThreads();
    return;
  }
  if (!database_) return;
  try {
    database_->SetConnected(true);
    StartThreads();
  } catch (...) {
    // Not listening after all, so that a later call tries again.
    {
      std::lock_guard lock(lock_);
      listening_ = false;
    }
    StopThreads();
    throw;
  }
}

size_t TDrelEventListener::ThreadCount() const {
  std::lock_guard lock(lock_);
  return threads_.size();
}

bool TDrelEventListener::ErrorReported() const {
  std::lock_guard lock(lock_);
  return errorReported_;
}

size_t TDrelEventListener::ProcessPendingEvents() {
  size_t count = 0;
  for (;;) {
    TMainThreadCall call;
    {
      std::lock_guard lock(lock_);
      if (pending_.empty()) break;
      call = std::move(pending_.front());
      pending_.pop_front();
    }
    call();
    ++count;
  }
  return count;
}

void TDrelEventListener::DatabaseConnected(TDrelDataBase&) {
  if (!AutoListen) return;
  // A listener that cannot start must not fail the connection itself.
  try {
    SetListening(true);
  } catch (const Exception& error) {
    if (OnListenError) OnListenError(error);
  }
}

void TDrelEventListener::DatabaseClosing(TDrelDataBase&) {
  SetListening(false);
  // Also the threads that ended on an error: their registrations go now.
  StopThreads();
}

void TDrelEventListener::DatabaseDestroying(TDrelDataBase&) { SetDatabase(nullptr); }

void TDrelEventListener::StartThreads() {
  {
    std::lock_guard lock(lock_);
    if (!threads_.empty()) return;
  }
  if (EventNames.empty()) return;
  for (const auto& name : EventNames)
    if (name.size() > 255)
      throw Exception(fmt::format("Event name longer than 255 bytes: {}", name));
  const int blocks = static_cast<int>((EventNames.size() - 1) / TDrelEventThread::kBlockSize + 1);
  // Each thread joins the list before it runs, so that it finds itself
  // there when it ends.
  std::lock_guard lock(lock_);
  for (int block = 0; block < blocks; ++block)
    threads_.push_back(std::make_unique<TDrelEventThread>(*this, DeliverInMainThread, block));
}

void TDrelEventListener::StopThreads() {
  TThreadList stopping;
  {
    std::lock_guard lock(lock_);
    stopping = std::move(threads_);
    threads_.clear();
    for (auto& thread : finished_) stopping.push_back(std::move(thread));
    finished_.clear();
  }
  DestroyThreads(std::move(stopping));
}

void TDrelEventListener::CollectFinished() {
  TThreadList done;
  {
    std::lock_guard lock(lock_);
    done = std::move(finished_);
    finished_.clear();
  }
  DestroyThreads(std::move(done));
}

void TDrelEventListener::DestroyThreads(TThreadList threads) {
  // Tell them all first, so that they end side by side.
  for (auto& thread : threads) thread->Terminate();
  while (!threads.empty()) {
    std::unique_ptr<TDrelEventThread> thread = std::move(threads.back());
    threads.pop_back();
    if (thread->CanBeDestroyedHere()) {
      thread.reset();
    } else {
      // Called from inside this thread's own work: it ends once we return.
      std::lock_guard lock(lock_);
      finished_.push_back(std::move(thread));
    }
  }
}

void TDrelEventListener::ThreadEnded(TDrelEventThread& thread) {
  std::lock_guard lock(lock_);
  const auto found = std::find_if(threads_.begin(), threads_.end(),
                                  [&](const auto& t) { return t.get() == &thread; });
  if (found != threads_.end()) {
    finished_.push_back(std::move(*found));
    threads_.erase(found);
  }
  if (thread.ReturnValue() != 1) return;
  // A reported failure stops the whole component. The other threads are
  // told to end here and freed by the next call from the owner.
  if (listening_) {
    listening_ = false;
    for (auto& other : threads_) {
      other->Terminate();
      finished_.push_back(std::move(other));
    }
    threads_.clear();
  }
  errorReported_ = false;
}

void TDrelEventListener::PostToMainThread(TMainThreadCall call) {
  if (MainThreadHook) {
    MainThreadHook(std::move(call));
    return;
  }
  std::lock_guard lock(lock_);
  pending_.push_back(std::move(call));
}
