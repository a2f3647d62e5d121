// Listening to the events a database server posts.
//
// TDrelEventListener holds a list of event names for one database and runs
// one TDrelEventThread per block of 15 names (the most one registration of
// the client library takes). Each thread registers its names, waits for the
// server's answer, reports every name whose count changed through OnAlert
// and registers again.
//
// Delivery on the main thread: with DeliverInMainThread set, OnAlert,
// OnListenError of a registration and the error display run on the thread
// that owns the component. The worker hands each such call to MainThreadHook
// (for a windowing front end: post the callable to its event loop) and waits
// until it has run. Without a hook the calls wait in the component's own
// queue until the owner calls ProcessPendingEvents(). A worker that is told
// to stop gives up a call that has not started yet, so stopping never waits
// for the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drel.h"

class TDrelEventListener;
struct TDrelEventSignal;

// One worker thread serving block BlockIndex() of its owner's names: it
// owns its thread, its pending registration and the two client buffers of
// the registration. Created and destroyed only by its owner.
class TDrelEventThread {
 public:
  static constexpr int kBlockSize = 15;

  // Starts the thread for the names 15 × blockIndex to 15 × blockIndex + 14
  // of the owner's EventNames, on the owner's Database.
  TDrelEventThread(TDrelEventListener& owner, bool deliverInMainThread, int blockIndex);
  // Asks the thread to terminate, wakes it and waits for it; then cancels
  // its registration and frees the client buffers. Never throws.
  ~TDrelEventThread();
  TDrelEventThread(const TDrelEventThread&) = delete;
  TDrelEventThread& operator=(const TDrelEventThread&) = delete;

  int BlockIndex() const { return blockIndex_; }
  const std::vector<std::string>& Names() const { return names_; }
  bool Terminated() const { return terminated_; }
  // 0 after a normal end, 1 after an error that was reported.
  int ReturnValue() const { return returnValue_; }

  // Worker threads started and not yet joined, in the whole process.
  static int LiveCount();

  // The client library's arrival callback; `argument` identifies the thread.
  // Copies the updated block and wakes the thread, nothing else.
  static void EventArrived(void* argument, ISC_USHORT length, const ISC_UCHAR* updated);

 private:
  friend class TDrelEventListener;

  void Run();
  void Execute();
  void Terminate();
  // True when destroying this thread here cannot wait on ourselves: we are
  // not its worker, nor inside a call it handed to us.
  bool CanBeDestroyedHere() const;
  void QueueEvents();
  void DoQueueEvents();
  void CancelEvents();
  // Takes the database's lock; false when the thread was told to terminate first.
  bool LockDatabase();
  bool ReportError(std::exception_ptr error);
  // Runs `body` here, or on the main thread when DeliverInMainThread is set
  // and waits for it; exceptions of the body come back here. A body that has
  // not started when the thread terminates is dropped; one that runs user
  // code (`userCode`) is not waited for then. True when the body ran to its end.
  bool Synchronize(std::function<void()> body, bool userCode);

  TDrelEventListener& owner_;
  TDrelDataBase* database_;
  const bool deliverInMainThread_;
  const int blockIndex_;
  const uint64_t serial_;
  std::vector<std::string> names_;

  ISC_LONG eventId_ = 0;
  isc_db_handle queuedOn_ = 0;  // the database handle of the pending registration
  ISC_UCHAR* eventBuffer_ = nullptr;
  ISC_UCHAR* resultBuffer_ = nullptr;
  uint16_t bufferLength_ = 0;
  ISC_ULONG counts_[20] = {};

  std::shared_ptr<TDrelEventSignal> signal_;
  std::atomic<bool> terminated_ = false;
  std::atomic<int> returnValue_ = 0;
  std::thread thread_;
};

// Listens to the events named in EventNames on Database. Owns its threads.
// Set the names, the callbacks, DeliverInMainThread and MainThreadHook
// before listening; they are read by the threads without a lock.
class TDrelEventListener : public TDrelEventLink {
 public:
  // Called for each name whose count changed since the last answer; setting
  // `cancel` skips the remaining names of the same answer.
  using TAlertEvent = std::function<void(TDrelEventListener& sender, const std::string& eventName,
                                         int count, bool& cancel)>;
  using TErrorEvent = std::function<void(const Exception& error)>;
  using TShowError = std::function<void(const std::exception& error)>;
  using TMainThreadCall = std::function<void()>;
  using TMainThreadHook = std::function<void(TMainThreadCall call)>;

  TDrelEventListener() = default;
  // Stops listening and leaves the database. Never throws.
  ~TDrelEventListener() override;
  TDrelEventListener(const TDrelEventListener&) = delete;
  TDrelEventListener& operator=(const TDrelEventListener&) = delete;

  std::string Name;
  std::vector<std::string> EventNames;
  // Listen again whenever the database connects.
  bool AutoListen = false;
  bool DeliverInMainThread = false;

  TAlertEvent OnAlert;
  // A failed registration or cancellation; without a handler it is dropped.
  TErrorEvent OnListenError;
  // Shows an unexpected failure of a thread (one at a time); without a
  // handler the message goes to standard error.
  TShowError OnShowError;
  // Posts a call to the main thread; see the file comment.
  TMainThreadHook MainThreadHook;

  TDrelDataBase* Database() const { return database_; }
  // Moves the component to another database (or none); a listening
  // component stops and listens again on the new one.
  void SetDatabase(TDrelDataBase* value);

  bool Listening() const;
  // True connects the database and starts the threads; false stops them.
  // Raises what connecting raises, and Exception for a name that does not
  // fit a registration.
  void SetListening(bool value);

  // The running threads, one per block of 15 names.
  size_t ThreadCount() const;
  bool ErrorReported() const;

  // Runs the calls waiting for the main thread when no MainThreadHook is set;
  // returns how many ran. Call it from the thread that owns the component.
  size_t ProcessPendingEvents();

  void DatabaseConnected(TDrelDataBase& database) override;
  void DatabaseClosing(TDrelDataBase& database) override;
  void DatabaseDestroying(TDrelDataBase& database) override;

 private:
  friend class TDrelEventThread;
  using TThreadList = std::vector<std::unique_ptr<TDrelEventThread>>;

  void StartThreads();
  // Stops and frees every thread, the finished ones included.
  void StopThreads();
  // Frees the threads that ended on their own.
  void CollectFinished();
  void DestroyThreads(TThreadList threads);
  void ThreadEnded(TDrelEventThread& thread);
  void PostToMainThread(TMainThreadCall call);

  TDrelDataBase* database_ = nullptr;
  mutable std::mutex lock_;
  TThreadList threads_;
  TThreadList finished_;  // ended or told to end, not yet freed
  bool listening_ = false;
  bool errorReported_ = false;
  std::deque<TMainThreadCall> pending_;
};
