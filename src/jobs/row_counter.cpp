/*
 * Counts rows on a second connection and a separate thread, handing each result to a callback. Run
 * publishes the attachment handle under the mutex while statements may run, and the destructor
 * uses it to cancel the current one before joining the thread.
 */
#include "row_counter.h"

#include "drel_statement.h"
#include "drel_transaction.h"

TRowCounter::TRowCounter(TDrelDataBase& source, std::vector<std::string> counts, TFound found)
    : counts_(std::move(counts)), found_(std::move(found)) {
  database_.Name = "CounterDatabase";
  database_.DatabaseName = source.DatabaseName;
  database_.SetLibraryName(source.LibraryName());
  database_.SetParams(source.Params());
  // A front end that puts its signal handlers back after each connection
  // does so for this one too.
  database_.AfterConnect = source.AfterConnect;
  // Started last, since Run uses the members set above; with nothing to count there is no thread,
  // and the destructor's joinable test covers that.
  if (!counts_.empty()) thread_ = std::thread([this] { Run(); });
}

TRowCounter::~TRowCounter() {
  // Set before the cancel, so that the loop in Run starts no further statement once the current
  // one ends.
  stopping_ = true;
  {
    std::lock_guard lock(handleMutex_);
    TDrelLibrary& library = database_.ClientLibrary();
    if (handle_ && library.fb_cancel_operation) {
      ISC_STATUS_ARRAY status{};
      library.fb_cancel_operation(status, &handle_, fb_cancel_raise);
    }
  }
  if (thread_.joinable()) thread_.join();
}

void TRowCounter::Run() {
  try {
    database_.Connect();
    {
      std::lock_guard lock(handleMutex_);
      handle_ = database_.Handle;
    }
    struct TForget {
      TRowCounter& counter;
      ~TForget() {
        std::lock_guard lock(counter.handleMutex_);
        counter.handle_ = 0;
      }
    };
    {
      // Declared before the transaction and the query, so it is destroyed after them, also on an
      // exception: the handle is back to 0 before Disconnect ends the attachment.
      TForget forget{*this};
      TDrelTransaction transaction;
      transaction.SetDataBase(&database_);
      transaction.SetOptions({tpRead, tpReadCommitted, tpRecVersion, tpNowait});
      TDrelQuery query(&transaction);
      for (size_t i = 0; i < counts_.size() && !stopping_; ++i) {
        query.SetSQLText(counts_[i]);
        query.Open();
        const int64_t rows = std::stoll(query.Fields().ReadString(0));
        query.Close(etmStayIn);
        found_(static_cast<int>(i), rows);
      }
      transaction.Rollback();
    }
    database_.Disconnect();
  } catch (...) {
    // Progress without totals: nothing else depends on them.
    std::lock_guard lock(handleMutex_);
    handle_ = 0;
  }
  try {
    database_.Disconnect();
  } catch (...) {
  }
}
