// Stopping a job whose server gives no answer. A flag checked between steps
// and rows is not enough when the job waits inside a client call: the
// watcher cancels the calls the job's connections are in, and cuts off the
// connection of a call that still has not come back after a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drel.h"

class TCancelWatcher {
 public:
  // One connection of the job, with the name the messages give its side.
  struct TSide {
    TDrelDataBase* Database;
    const char* Name;
  };

  // Watches `requested` from a thread of its own until destroyed. Once it
  // is set, a call running on a side's connection, or on any other
  // connection of this process to the same database (the job's helpers,
  // such as its row counter), is cancelled (not while `puttingBack` is
  // above 0: what is put back must not be refused), and a call that has run
  // for `bound` since the stop was asked, or since it began if later, is
  // cut off with its connection.
  TCancelWatcher(const std::atomic<bool>& requested, const std::atomic<int>& puttingBack,
                 std::vector<TSide> sides, std::chrono::milliseconds bound);
  ~TCancelWatcher();
  TCancelWatcher(const TCancelWatcher&) = delete;
  TCancelWatcher& operator=(const TCancelWatcher&) = delete;

  // Withdraws a cancel that reached a connection after its call had ended,
  // so that the next call there is not refused by it. Called on the job's
  // thread between calls.
  void WithdrawCancels();
  // The names of the sides whose connection was cut off, in that order.
  std::vector<std::string> CutOff() const;

 private:
  // What was done to one connection.
  struct TWatched {
    const char* Side = nullptr;
    int64_t CancelledCall = 0;  // the start of the call last cancelled
    bool Cancelled = false;     // a cancel was sent since the last withdrawal
    bool Cut = false;
  };

  void Run();
  // Looks at every connection of the sides; under lock_.
  void WatchAll(int64_t stopAsked);
  void Watch(TDrelDataBase& database, TWatched& watched, int64_t stopAsked);

  const std::atomic<bool>& requested_;
  const std::atomic<int>& puttingBack_;
  const int64_t bound_;  // in the steady clock's ticks
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<TSide> sides_;
  std::map<TDrelDataBase*, TWatched> watched_;  // guarded by lock_
  std::vector<std::string> cut_;                // guarded by lock_
  std::thread thread_;
};
