/*
 * Checks how a TDrelEventListener turns posted database events into alerts, and when its threads
 * start and stop. A test commits POST_EVENT statements on one attachment while the listener
 * listens on another; its handlers write to a mutex-guarded log that the test waits on. The usual
 * order is Listen, then WaitUntilPrimed, then Post and a comparison of the log, because a posting
 * made before the listener is registered and primed may give no alert. Waits for expected alerts
 * poll up to a deadline, while a quiet period shows that no extra ones follow.
 */
#include "drel_events.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testdb.h"
#include "testserver.h"

namespace {

using namespace std::chrono_literals;

// The longest wait for something that must happen, and how long nothing
// must happen where nothing may.
constexpr auto kWait = 10s;
constexpr auto kQuiet = 400ms;

// Equality covers name and count, so a vector comparison fails on a wrong count, an extra alert or
// a different order.
struct TAlert {
  std::string Name;
  int Count;
  bool operator==(const TAlert&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison shows entries such as
// "A=2" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const TAlert& alert) {
  return out << alert.Name << "=" << alert.Count;
}

// What one listener delivered, and the failures it passed on. Declare it
// before the listeners that write to it, so that it outlives their threads.
class TAlertLog {
 public:
  // Sets the handlers that are not set yet.
  void Attach(TDrelEventListener& listener) {
    // A handler that is already set stays, so a test with its own OnAlert must call Add itself or
    // its alerts never reach this log. For the same reason, attaching a second log to the same
    // listener changes nothing.
    if (!listener.OnAlert)
      listener.OnAlert = [this](TDrelEventListener&, const std::string& name, int count, bool&) {
        Add(name, count);
      };
    if (!listener.OnListenError)
      listener.OnListenError = [this](const Exception& error) {
        std::lock_guard lock(lock_);
        errors_.push_back(error.Message());
        changed_.notify_all();
      };
  }

  // Runs on the thread that delivers the alert, which is why the current thread id can be stored
  // here. Both vectors grow under one lock, so entry i of `threads_` belongs to entry i of
  // `alerts_`.
  void Add(const std::string& name, int count) {
    {
      std::lock_guard lock(lock_);
      alerts_.push_back({name, count});
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }

  // Waits until `predicate` holds, calling `pump` (if any) between looks.
  // False after kWait. The predicate runs under the log's lock.
  template <typename TPredicate>
  bool WaitUntil(TPredicate predicate, const std::function<void()>& pump = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::unique_lock lock(lock_);
    // The predicate is tested before the deadline, so a condition that became true during the last
    // wait still counts as success.
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (pump) {
        // The pump may deliver alerts on this very thread, and Add then locks the same
        // non-recursive mutex. Keeping the lock across the call would deadlock.
        lock.unlock();
        pump();
        lock.lock();
      }
      // The short timeout matters: some predicates watch state for which nobody notifies
      // `changed_`, such as the size of a TMainQueue or a listener's thread count, and the pump
      // has to run again regularly.
      changed_.wait_for(lock, 10ms);
    }
    return true;
  }

  // Counts log entries, not postings: a single alert {"A", 2} is one. More than `count` also
  // satisfies it, so tests compare the exact contents afterwards.
  bool WaitForAlerts(size_t count, const std::function<void()>& pump = {}) {
    return WaitUntil([&] { return alerts_.size() >= count; }, pump);
  }

  bool WaitForErrors(size_t count) {
    return WaitUntil([&] { return errors_.size() >= count; });
  }

  // Takes the lock itself, so it must not be called from a WaitUntil predicate, which already runs
  // under that lock. The same goes for the other public methods here that lock.
  bool Has(const std::string& name) {
    std::lock_guard lock(lock_);
    return std::any_of(alerts_.begin(), alerts_.end(),
                       [&](const TAlert& alert) { return alert.Name == name; });
  }

  std::vector<TAlert> Alerts() {
    std::lock_guard lock(lock_);
    return alerts_;
  }

  // The alerts after a quiet time in which more could have arrived.
  std::vector<TAlert> AlertsAfterQuiet() {
    // Sleeps without the lock, so that late deliveries can still get into the log before it is
    // copied.
    std::this_thread::sleep_for(kQuiet);
    return Alerts();
  }

  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(lock_);
    return threads_;
  }

  std::vector<std::string> Errors() {
    std::lock_guard lock(lock_);
    return errors_;
  }

  // Errors are kept on purpose of the callers' later checks: an empty Errors() at the end of a
  // test also covers the priming phase, after which the alerts are cleared.
  void Clear() {
    std::lock_guard lock(lock_);
    alerts_.clear();
    threads_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TAlert> alerts_;
  std::vector<std::thread::id> threads_;
  std::vector<std::string> errors_;
};

// Calls posted to a "main thread" that the test runs by hand.
class TMainQueue {
 public:
  // The returned function keeps a pointer to this queue, so the queue must outlive the listener
  // that uses the hook. Calls are stored in the order they arrive and none runs here.
  TDrelEventListener::TMainThreadHook Hook() {
    return [this](TDrelEventListener::TMainThreadCall call) {
      std::lock_guard lock(lock_);
      calls_.push_back(std::move(call));
    };
  }
  size_t Size() {
    std::lock_guard lock(lock_);
    return calls_.size();
  }
  // Takes one call at a time and runs it after releasing the lock, so other threads can queue more
  // meanwhile and a call may itself queue another. Those are run too, since the loop ends only on
  // finding the queue empty.
  void RunAll() {
    for (;;) {
      TDrelEventListener::TMainThreadCall call;
      {
        std::lock_guard lock(lock_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

 private:
  std::mutex lock_;
  std::deque<TDrelEventListener::TMainThreadCall> calls_;
};

// The count spans listeners: with two of them running two threads each, the disconnect test
// expects 4 here.
int EventThreadsRunning() { return TDrelEventThread::LiveCount(); }

// Names(16) gives E0 to E15. With fifteen names to a block, E0 to E14 fill the first and E15 is
// alone in the second, so the probes E0 and E15 reach both threads.
std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(fmt::format("E{}", i));
  return names;
}

enum class TTransport { Embedded, Tcp };

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the test
// parameter.
void PrintTo(TTransport transport, std::ostream* out) {
  *out << (transport == TTransport::Embedded ? "embedded" : "tcp");
}

// One database file with two attachments: `listened`, which the listeners
// use, and `poster`, which posts the events.
class EventsBase : public ::testing::Test {
 protected:
  // `server_` has to be set before the first MakeAttachment, which chooses between server and
  // embedded by looking at it. GTEST_SKIP returns from this function, and as SetUp does nothing
  // after it, the test body is skipped with both attachments still null.
  void Open(TTransport transport) {
    if (transport == TTransport::Tcp) {
      server_ = TestServer();
      if (!server_) GTEST_SKIP() << "no test server (scripts/fbserver.sh start)";
    }
    listened = MakeAttachment("events.fdb");
    listened->CreateDatabase(8192);
    poster = MakeAttachment("events.fdb");
    poster->Connect();
  }

  std::unique_ptr<TDrelDataBase> MakeAttachment(const std::string& name) {
    const std::string file = dir_.File(name);
    return server_ ? MakeServerDatabase(*server_, file) : MakeDatabase(file);
  }

  // Posts each name once, all in one transaction, through `database`.
  static void PostOn(TDrelDataBase& database, const std::vector<std::string>& names) {
    // For the names A and B the block holds two POST_EVENT statements, executed as one. A name
    // given twice is posted twice, which is how tests get a count of 2.
    std::string sql = "EXECUTE BLOCK AS BEGIN ";
    for (const auto& name : names) sql += "POST_EVENT " + QuotedSqlString(name) + "; ";
    sql += "END";
    TDrelLibrary& library = database.ClientLibrary();
    isc_tr_handle transaction = 0;
    library.BeginTransaction(transaction, &database.Handle, "");
    library.ExecuteImmediateSql(database.Handle, transaction, sql, 3);
    // Firebird passes events on only when the posting transaction commits, so the names of one
    // call become visible together.
    library.CommitTransaction(transaction);
  }

  void Post(const std::vector<std::string>& names) { PostOn(*poster, names); }

  // Handlers the test set before stay; the others write to `log`.
  void Listen(TDrelEventListener& listener, TAlertLog& log, std::vector<std::string> names,
              TDrelDataBase* database = nullptr) {
    // Names and handlers are in place before SetListening(true), since the threads it starts may
    // need them at once.
    listener.EventNames = std::move(names);
    log.Attach(listener);
    listener.SetDatabase(database ? database : listened.get());
    listener.SetListening(true);
  }

  // Posts `probes` until each has been delivered once: from then on the
  // threads serving them are registered and primed. Clears the log and
  // returns what it held.
  static std::vector<TAlert> WaitUntilPrimed(TDrelDataBase& poster, TAlertLog& log,
                                             const std::vector<std::string>& probes,
                                             const std::function<void()>& pump = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      PostOn(poster, probes);
      // A probe posted too early may go unanswered, so each round posts again after 300 ms without
      // a full set of answers. Within a round the log is looked at about every 10 ms.
      const auto retry = std::chrono::steady_clock::now() + 300ms;
      while (std::chrono::steady_clock::now() < retry) {
        if (pump) pump();
        if (std::all_of(probes.begin(), probes.end(),
                        [&](const std::string& probe) { return log.Has(probe); })) {
          // Copied before the quiet time, so answers that arrive during it are cleared from the
          // log but are not in the returned list.
          auto seen = log.Alerts();
          // Answers to an earlier round of probes may still be on their way:
          // they arrive before the log starts afresh, not in the test's count.
          const auto quiet = std::chrono::steady_clock::now() + kQuiet;
          while (std::chrono::steady_clock::now() < quiet) {
            if (pump) pump();
            std::this_thread::sleep_for(10ms);
          }
          log.Clear();
          return seen;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    // Records a failure without ending the test; the caller goes on with an empty list and a log
    // that was not cleared.
    ADD_FAILURE() << "the listener never answered";
    return {};
  }

  std::vector<TAlert> WaitUntilPrimed(TAlertLog& log, const std::vector<std::string>& probes,
                                      const std::function<void()>& pump = {}) {
    return WaitUntilPrimed(*poster, log, probes, pump);
  }

  // Members are destroyed in reverse order, so both attachments go first, then the server object,
  // and the directory holding the database file last.
  TTempDir dir_;
  std::optional<TTestServer> server_;
  std::unique_ptr<TDrelDataBase> listened;
  std::unique_ptr<TDrelDataBase> poster;
};

// The cases that run both in the embedded engine and over the loopback server.
class EventsOn : public EventsBase, public ::testing::WithParamInterface<TTransport> {
 protected:
  void SetUp() override { Open(GetParam()); }
};

class Events : public EventsBase {
 protected:
  void SetUp() override { Open(TTransport::Embedded); }
};

// The result becomes part of the test name, where GoogleTest allows only letters, digits and
// underscores.
std::string TransportName(const ::testing::TestParamInfo<TTransport>& info) {
  return info.param == TTransport::Embedded ? "Embedded" : "Tcp";
}

INSTANTIATE_TEST_SUITE_P(Transports, EventsOn,
                         ::testing::Values(TTransport::Embedded, TTransport::Tcp), TransportName);

}  // namespace

TEST_P(EventsOn, EachPostingGivesOneAlertWithCountOne) {
  TAlertLog log;
  TDrelEventListener listener;
  Listen(listener, log, {"ORDER_PLACED", "ORDER_SHIPPED"});
  WaitUntilPrimed(log, {"ORDER_PLACED"});

  Post({"ORDER_SHIPPED"});
  // Waiting here keeps the two postings apart. If both were committed before the first was
  // answered, they could come back as one alert with count 2.
  ASSERT_TRUE(log.WaitForAlerts(1));
  Post({"ORDER_SHIPPED"});
  ASSERT_TRUE(log.WaitForAlerts(2));
  EXPECT_EQ(log.AlertsAfterQuiet(),
            (std::vector<TAlert>{{"ORDER_SHIPPED", 1}, {"ORDER_SHIPPED", 1}}));
  EXPECT_TRUE(log.Errors().empty());
}

TEST_P(EventsOn, TwoPostingsInOneTransactionGiveCountTwo) {
  TAlertLog log;
  TDrelEventListener listener;
  Listen(listener, log, {"A", "B"});
  WaitUntilPrimed(log, {"A"});

  // Three postings make two alerts, A with 2 and B with 1. The comparison also fixes the order, A
  // before B.
  Post({"A", "B", "A"});
  ASSERT_TRUE(log.WaitForAlerts(2));
  EXPECT_EQ(log.AlertsAfterQuiet(), (std::vector<TAlert>{{"A", 2}, {"B", 1}}));
}

TEST_P(EventsOn, FirstAnswerOfARegistrationOnlyPrimesTheCounts) {
  // A first listener keeps the event known to the server while it is posted,
  // so that the second one's first answer carries a count of 3.
  TAlertLog keeperLog, log;
  TDrelEventListener keeper, listener;
  Listen(keeper, keeperLog, {"X"});
  WaitUntilPrimed(keeperLog, {"X"});
  Post({"X", "X"});
  ASSERT_TRUE(keeperLog.WaitForAlerts(1));

  Listen(listener, log, {"X", "PROBE"});
  // An alert for X at this stage would mean that the counts from before this registration had been
  // reported as new.
  for (const auto& alert : WaitUntilPrimed(log, {"PROBE"})) EXPECT_EQ(alert.Name, "PROBE");
  // The expected count is 1, the difference from the primed value; without priming, the earlier
  // postings of X would be added to it.
  Post({"X"});
  ASSERT_TRUE(log.WaitForAlerts(1));
  EXPECT_EQ(log.AlertsAfterQuiet(), (std::vector<TAlert>{{"X", 1}}));
}

TEST_P(EventsOn, NameInTheSecondBlockArrivesWithItsOwnName) {
  TAlertLog log;
  TDrelEventListener listener;
  Listen(listener, log, Names(16));
  ASSERT_EQ(listener.ThreadCount(), 2u);
  WaitUntilPrimed(log, {"E0", "E15"});

  // E15 is the first name of the second block, so a position taken without regard to the block
  // would report it as E0.
  Post({"E15", "E3", "E15"});
  ASSERT_TRUE(log.WaitForAlerts(2));
  auto alerts = log.AlertsAfterQuiet();
  // The two names are served by different threads and may arrive in either order, so they are
  // sorted before comparing.
  std::sort(alerts.begin(), alerts.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(alerts, (std::vector<TAlert>{{"E15", 2}, {"E3", 1}}));
}

TEST_F(Events, EveryBlockOfFifteenNamesHasOneThread) {
  const struct {
    int names;
    size_t threads;
  } cases[] = {{0, 0}, {1, 1}, {15, 1}, {16, 2}, {30, 2}, {31, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    TAlertLog log;
    TDrelEventListener listener;
    Listen(listener, log, Names(c.names));
    EXPECT_TRUE(listener.Listening());
    EXPECT_EQ(listener.ThreadCount(), c.threads);
    EXPECT_EQ(EventThreadsRunning(), static_cast<int>(c.threads));
    listener.SetListening(false);
    EXPECT_EQ(listener.ThreadCount(), 0u);
    EXPECT_EQ(EventThreadsRunning(), 0);
  }
}

TEST_F(Events, ListeningAgainStartsNoSecondThread) {
  TAlertLog log;
  TDrelEventListener listener;
  Listen(listener, log, {"A"});
  listener.SetListening(true);
  EXPECT_EQ(listener.ThreadCount(), 1u);
  WaitUntilPrimed(log, {"A"});

  Post({"A"});
  ASSERT_TRUE(log.WaitForAlerts(1));
  EXPECT_EQ(log.AlertsAfterQuiet(), (std::vector<TAlert>{{"A", 1}}));
}

TEST_F(Events, ListeningConnectsTheDatabase) {
  listened->Disconnect();
  TAlertLog log;
  TDrelEventListener listener;
  Listen(listener, log, {"A"});
  EXPECT_TRUE(listened->Connected());
  WaitUntilPrimed(log, {"A"});
}

TEST_F(Events, DisconnectStopsEveryThreadAndConnectRestartsOnlyAutoListen) {
  TAlertLog automaticLog, manualLog;
  TDrelEventListener automatic, manual;
  automatic.AutoListen = true;
  Listen(automatic, automaticLog, Names(16));
  Listen(manual, manualLog, Names(16));
  // Sixteen names need two threads, and two listeners make four.
  ASSERT_EQ(EventThreadsRunning(), 4);

  listened->Disconnect();
  EXPECT_FALSE(automatic.Listening());
  EXPECT_FALSE(manual.Listening());
  EXPECT_EQ(automatic.ThreadCount() + manual.ThreadCount(), 0u);
  EXPECT_EQ(EventThreadsRunning(), 0);

  listened->Connect();
  EXPECT_TRUE(automatic.Listening());
  EXPECT_EQ(automatic.ThreadCount(), 2u);
  EXPECT_FALSE(manual.Listening());
  EXPECT_EQ(manual.ThreadCount(), 0u);
  WaitUntilPrimed(automaticLog, {"E0", "E15"});
  Post({"E15"});
  ASSERT_TRUE(automaticLog.WaitForAlerts(1));
  EXPECT_EQ(automaticLog.AlertsAfterQuiet(), (std::vector<TAlert>{{"E15", 1}}));
  EXPECT_TRUE(manualLog.Alerts().empty());
  EXPECT_TRUE(automaticLog.Errors().empty());
  EXPECT_TRUE(manualLog.Errors().empty());
}

TEST_F(Events, DestroyingTheDatabaseWhileListeningDetachesTheListener) {
  TAlertLog log;
  TDrelEventListener listener;
  Listen(listener, log, Names(16));
  WaitUntilPrimed(log, {"E0", "E15"});

  // The database goes first while the listener lives on, so its threads must have ended and its
  // pointer must be cleared by the time reset() returns.
  listened.reset();
  EXPECT_EQ(listener.Database(), nullptr);
  EXPECT_FALSE(listener.Listening());
  EXPECT_EQ(listener.ThreadCount(), 0u);
  EXPECT_EQ(EventThreadsRunning(), 0);
  EXPECT_TRUE(log.Errors().empty());

  // Still usable on another database.
  listener.SetDatabase(poster.get());
  listener.SetListening(true);
  WaitUntilPrimed(log, {"E0"});
}

TEST_F(Events, DestroyingAListeningListenerLeavesItsDatabase) {
  {
    TAlertLog log;
    TDrelEventListener listener;
    Listen(listener, log, {"A"});
    WaitUntilPrimed(log, {"A"});
  }
  EXPECT_EQ(EventThreadsRunning(), 0);
  Post({"A"});
  listened->Disconnect();  // would call the destroyed listener if it were still registered
  listened->Connect();
}

TEST_F(Events, SetDatabaseMovesAListeningComponent) {
  // Declared before the listener and therefore destroyed after it.
  auto other = MakeAttachment("other.fdb");
  other->CreateDatabase(8192);
  TAlertLog log;
  TDrelEventListener listener;
  Listen(listener, log, {"M"});
  WaitUntilPrimed(log, {"M"});

  listener.SetDatabase(other.get());
  EXPECT_EQ(listener.Database(), other.get());
  EXPECT_TRUE(listener.Listening());
  EXPECT_EQ(listener.ThreadCount(), 1u);
  // The probes must be posted on the new database, since the default overload posts through
  // `poster`, which is attached to the first one.
  WaitUntilPrimed(*other, log, {"M"});

  // If the old registration were still active, this posting would add a second M to the log and
  // the final comparison would fail.
  Post({"M"});  // on the first database: no longer listened to
  listened->Disconnect();
  EXPECT_TRUE(listener.Listening());
  PostOn(*other, {"M"});
  ASSERT_TRUE(log.WaitForAlerts(1));
  EXPECT_EQ(log.AlertsAfterQuiet(), (std::vector<TAlert>{{"M", 1}}));
}

TEST_F(Events, CancelSkipsTheRestOfTheAnswer) {
  TAlertLog log;
  TDrelEventListener listener;
  // Set before Listen, so Attach leaves it alone; it therefore writes to the log itself.
  // Cancelling on A is expected to keep B, posted in the same transaction, from being delivered.
  listener.OnAlert = [&](TDrelEventListener&, const std::string& name, int count, bool& cancel) {
    log.Add(name, count);
    cancel = name == "A";
  };
  Listen(listener, log, {"A", "B"});
  WaitUntilPrimed(log, {"B"});

  Post({"A", "B"});
  ASSERT_TRUE(log.WaitForAlerts(1));
  EXPECT_EQ(log.AlertsAfterQuiet(), (std::vector<TAlert>{{"A", 1}}));
  // B's count of that answer was taken too: the next posting counts 1.
  Post({"B"});
  // The log was not cleared after the first posting, so the total to wait for is 2.
  ASSERT_TRUE(log.WaitForAlerts(2));
  EXPECT_EQ(log.AlertsAfterQuiet(), (std::vector<TAlert>{{"A", 1}, {"B", 1}}));
}

TEST_F(Events, DeliverInMainThreadRunsEveryCallOnTheOwnersThread) {
  for (const bool withHook : {false, true}) {
    SCOPED_TRACE(withHook ? "hook" : "pending queue");
    TAlertLog log;
    TMainQueue queue;
    TDrelEventListener listener;
    listener.DeliverInMainThread = true;
    if (withHook) listener.MainThreadHook = queue.Hook();
    // Work for the owner's thread is run by hand, either from the queue behind the hook or through
    // ProcessPendingEvents. Registration passes through here as well, so priming needs the pump
    // too, not just the final wait.
    const std::function<void()> pump = [&] {
      if (withHook)
        queue.RunAll();
      else
        listener.ProcessPendingEvents();
    };
    Listen(listener, log, Names(16));
    WaitUntilPrimed(log, {"E1", "E15"}, pump);

    Post({"E2", "E15", "E15"});
    ASSERT_TRUE(log.WaitForAlerts(2, pump));
    EXPECT_EQ(log.Alerts().size(), 2u);
    // Every logged id must be that of the test thread, which shows that the handler ran inside the
    // pump and not on an event thread.
    for (const auto& thread : log.Threads()) EXPECT_EQ(thread, std::this_thread::get_id());
    listener.SetListening(false);
    EXPECT_EQ(EventThreadsRunning(), 0);
  }
}

TEST_F(Events, StoppingDoesNotWaitForTheMainThread) {
  TAlertLog log;
  TMainQueue queue;
  TDrelEventListener listener;
  listener.DeliverInMainThread = true;
  listener.MainThreadHook = queue.Hook();
  Listen(listener, log, Names(16));
  // Both threads now wait for the main thread to register them.
  ASSERT_TRUE(log.WaitUntil([&] { return queue.Size() == 2; }));

  const auto start = std::chrono::steady_clock::now();
  listener.SetListening(false);
  // The queue is not pumped during the stop, so a stop that waited for its calls would hang. The
  // bound is generous to allow for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(EventThreadsRunning(), 0);
  queue.RunAll();  // the dropped calls do nothing now
  EXPECT_TRUE(log.Alerts().empty());
  EXPECT_TRUE(log.Errors().empty());
}

TEST_F(Events, AlertHandlerFailureIsShownOnceAndStopsListening) {
  TAlertLog log;
  std::mutex lock;
  std::vector<std::string> shown;
  // Stays false during priming, so the probes are answered normally; the handler throws only for
  // the postings that follow.
  std::atomic<bool> failing = false;
  TDrelEventListener listener;
  listener.OnAlert = [&](TDrelEventListener&, const std::string& name, int count, bool&) {
    log.Add(name, count);
    if (failing) throw Exception("handler failed on " + name);
  };
  listener.OnShowError = [&](const std::exception& error) {
    // Hold the report until the other thread has failed as well.
    log.WaitUntil([&] { return listener.ThreadCount() <= 1; });
    std::lock_guard guard(lock);
    shown.push_back(error.what());
  };
  Listen(listener, log, Names(16));
  WaitUntilPrimed(log, {"E0", "E15"});
  failing = true;

  Post({"E0", "E15"});
  // Both conditions are needed: listening may already be off while the error is still being
  // reported, and `shown` is read right after this wait.
  ASSERT_TRUE(log.WaitUntil([&] { return !listener.Listening() && !listener.ErrorReported(); }));
  // The handler logs before it throws, so both failing deliveries are present although only one
  // error is shown.
  EXPECT_EQ(log.Alerts().size(), 2u);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0] == "handler failed on E0" || shown[0] == "handler failed on E15")
      << shown[0];
  EXPECT_EQ(listener.ThreadCount(), 0u);

  // Listening again starts afresh.
  listener.SetListening(true);
  EXPECT_EQ(listener.ThreadCount(), 2u);
  EXPECT_EQ(EventThreadsRunning(), 2);
}

TEST_F(Events, FailedRegistrationGoesToOnListenErrorAndTheThreadWaitsOn) {
  TAlertLog log;
  int shown = 0;
  TDrelEventListener listener;
  listener.OnShowError = [&](const std::exception&) { ++shown; };
  const isc_db_handle handle = listened->Handle;
  listened->Handle = 0xFFFFFFF0;  // a handle the client does not know
  Listen(listener, log, {"A"});
  ASSERT_TRUE(log.WaitForErrors(1));
  EXPECT_NE(log.Errors()[0].find("invalid database handle"), std::string::npos) << log.Errors()[0];
  EXPECT_TRUE(listener.Listening());
  EXPECT_EQ(listener.ThreadCount(), 1u);
  EXPECT_EQ(shown, 0);

  listener.SetListening(false);
  // The real handle is put back only after listening has stopped, and before the fixture destroys
  // the attachment that owns it.
  listened->Handle = handle;
  EXPECT_EQ(EventThreadsRunning(), 0);
  EXPECT_EQ(log.Errors().size(), 1u);
}

// Listening started and stopped over and over while another attachment
// posts: stopping must never cancel a registration the server has already
// answered (the client library crashes on that).
TEST_P(EventsOn, StartingAndStoppingWhilePostingIsSafe) {
  constexpr int kRounds = 300;
  constexpr auto kPostingBound = 60s;
  TDrelEventListener listener;
  TAlertLog log;
  // Three blocks of names: three registrations end at every stop.
  for (int i = 0; i < 2 * TDrelEventThread::kBlockSize + 1; ++i)
    listener.EventNames.push_back(i % 2 ? "stress_a" : "stress_b");
  // The loop above adds 2 * 15 + 1 = 31 names, just enough for a third block. The two names
  // alternate, so each posting concerns all of the blocks with more than one name.
  log.Attach(listener);
  listener.SetDatabase(listened.get());
  std::atomic<bool> stop{false};
  std::thread posting([&] {
    const auto end = std::chrono::steady_clock::now() + kPostingBound;
    // This thread opens its own attachment, so it shares no connection with the test thread. The
    // limits on rounds and time end the loop even if `stop` is never set.
    auto database = MakeAttachment("events.fdb");
    database->Connect();
    for (int i = 0; !stop && i < 100000 && std::chrono::steady_clock::now() < end; ++i)
      PostOn(*database, {i % 2 ? "stress_a" : "stress_b"});
  });
  for (int round = 0; round < kRounds; ++round) {
    listener.SetListening(true);
    // The pause cycles through 0, 300, 600, 900 and 1200 microseconds, so that the stops fall at
    // different stages of registering and answering.
    std::this_thread::sleep_for(std::chrono::microseconds(round % 5 * 300));
    listener.SetListening(false);
    EXPECT_EQ(listener.ThreadCount(), 0u);
  }
  stop = true;
  posting.join();
  // Still listening as before, and answering.
  Listen(listener, log, {"stress_a", "after"});
  WaitUntilPrimed(log, {"after"});
  listener.SetListening(false);
}
