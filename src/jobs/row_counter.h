// The row totals of a job's progress: SELECT COUNT(*) of each table, read
// from the source on a connection and a thread of their own while the copy
// runs. The copy never waits for them.
#pragma once

#include <ibase.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drel.h"

class TRowCounter {
 public:
  // Called on the counter's thread with a statement's index and its count.
  using TFound = std::function<void(int index, int64_t rows)>;

  // Connects to the database `source` names, with its library and
  // parameters (user, password, role, character set), and runs each of
  // `counts` (statements that return one number) in turn, handing every
  // result to `found`. A connection or statement that fails ends the
  // counting silently: the totals stay unknown.
  TRowCounter(TDrelDataBase& source, std::vector<std::string> counts, TFound found);
  // Cancels the statement that runs, if any, and waits for the thread.
  ~TRowCounter();
  TRowCounter(const TRowCounter&) = delete;
  TRowCounter& operator=(const TRowCounter&) = delete;

 private:
  void Run();

  TDrelDataBase database_;
  std::vector<std::string> counts_;
  TFound found_;
  std::atomic<bool> stopping_{false};
  // The attachment's handle while it may be cancelled; 0 otherwise.
  std::mutex handleMutex_;
  isc_db_handle handle_ = 0;
  std::thread thread_;
};
