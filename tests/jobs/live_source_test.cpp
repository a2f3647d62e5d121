// A job on a source that its applications go on using: the job neither
// blocks their writers nor waits on them, and the source's database
// triggers do not run on the job's connections.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "clone.h"
#include "isql.h"
#include "job_compare.h"
#include "pump.h"
#include "testdb.h"

namespace {

using namespace std::chrono_literals;

// How long a job of these small databases may take before the test stops it.
constexpr auto kJobBound = 60s;

// Two tables of rows; the source's applications write to both.
constexpr const char* kTablesScript =
    "CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20));"
    "CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20));"
    "INSERT INTO A VALUES (1, 'one'); INSERT INTO A VALUES (2, 'two');"
    "INSERT INTO B VALUES (1, 'one'); COMMIT;";

// A database trigger on every commit that writes: it refuses the end of
// any read-only transaction that commits.
constexpr const char* kCommitTriggerScript =
    "CREATE TABLE COMMITS (AT_TIME TIMESTAMP); COMMIT;"
    "SET TERM ^;"
    "CREATE TRIGGER LOG_COMMIT ACTIVE ON TRANSACTION COMMIT AS "
    "BEGIN INSERT INTO COMMITS VALUES (CURRENT_TIMESTAMP); END^"
    "SET TERM ;^ COMMIT;";

// The message of what `action` raises, empty when nothing.
std::string ErrorOf(const std::function<void()>& action) {
  const std::string message = MessageOf(action);
  return message == "<nothing raised>" ? std::string() : message;
}

// One application on the source: its own connection and a transaction that
// neither waits for locks nor is waited for longer than it runs.
class TApplication {
 public:
  explicit TApplication(const std::string& path) : database_(MakeDatabase(path)) {
    transaction_.SetDataBase(database_.get());
    transaction_.SetOptions({tpConcurrency, tpNowait, tpWrite});
  }
  ~TApplication() {
    try {
      transaction_.Rollback();
    } catch (...) {
    }
  }
  // Runs the statements without committing; the error's message, or empty.
  std::string Run(const std::string& sql) {
    return ErrorOf([&] { transaction_.ExecuteImmediate(sql); });
  }
  std::string Commit() {
    return ErrorOf([&] { transaction_.Commit(); });
  }

 private:
  std::unique_ptr<TDrelDataBase> database_;
  TDrelTransaction transaction_;
};

// Runs `job` on its own thread; stops it through CancelRequested when it
// has not ended within kJobBound. True when it ended by itself.
bool RunBounded(TJobContext& context, const std::function<bool()>& job, bool& ran) {
  auto done = std::async(std::launch::async, [&] { ran = job(); });
  if (done.wait_for(kJobBound) == std::future_status::ready) {
    done.get();
    return true;
  }
  context.CancelRequested = true;
  try {
    done.get();
  } catch (...) {
  }
  return false;
}

// The two jobs that read a source.
struct TJobKind {
  const char* name;
  bool pump;
};
constexpr TJobKind kJobs[] = {{"clone", false}, {"pump", true}};

// The rows of the commit trigger's table.
size_t Commits(const std::string& path) { return QueryRows(path, "SELECT 1 FROM COMMITS").size(); }

struct TLiveSource : ::testing::Test {
  void SetUp() override {
    CreateTestDatabase(source)->Disconnect();
    RunIsql(source, kTablesScript);
  }
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
};

TEST_F(TLiveSource, WritersOfATableAlreadyCopiedDoNotWait) {
  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  TApplication application(source);
  std::string copied, failures;
  int filling = 0;
  // Once the second table is being filled the first one is read: an
  // application writes to it then, without waiting for any lock.
  context.AppendLogLine = [&](const std::string& line) {
    log.push_back(line);
    const std::string step = "Filling Table: ";
    if (line.rfind(step, 0) != 0) return;
    if (++filling == 1) {
      copied = line.substr(step.size());
      return;
    }
    if (filling != 2) return;
    for (const std::string& sql : {"INSERT INTO " + copied + " VALUES (10, 'new')",
                                   "UPDATE " + copied + " SET NAME = 'changed' WHERE ID = 1"})
      if (const std::string error = application.Run(sql); !error.empty())
        failures += sql + ": " + error + "\n";
    if (const std::string error = application.Commit(); !error.empty())
      failures += "COMMIT: " + error + "\n";
  };
  bool ran = false;
  ASSERT_TRUE(RunBounded(
      context, [&] { return RunCloneJob(context); }, ran));
  EXPECT_TRUE(ran);
  ASSERT_EQ(filling, 2) << ::testing::PrintToString(log);
  EXPECT_EQ(failures, "");
  EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  // The copy holds the rows as they were when the job began.
  EXPECT_EQ(QueryRows(dest, "SELECT ID, NAME FROM " + copied + " ORDER BY ID").size(),
            copied == "A" ? 2u : 1u);
  EXPECT_EQ(QueryRows(source, "SELECT ID FROM " + copied).size(), copied == "A" ? 3u : 2u);
}

// An application's update, not yet committed, on each table of the source.
TEST_F(TLiveSource, JobsDoNotWaitOnAnUncommittedUpdate) {
  TApplication application(source);
  ASSERT_EQ(application.Run("UPDATE A SET NAME = 'pending' WHERE ID = 1"), "");
  ASSERT_EQ(application.Run("DELETE FROM B WHERE ID = 1"), "");
  MakeEmptyCopy(source, dir.File("empty.fdb"));
  for (const TJobKind& c : kJobs) {
    SCOPED_TRACE(c.name);
    const std::string target = c.pump ? dir.File("empty.fdb") : dir.File(std::string(c.name));
    TJobContext context;
    TLines log;
    UseDatabases(context, source, target, log);
    bool ran = false;
    ASSERT_TRUE(RunBounded(
        context, [&] { return c.pump ? RunPumpJob(context) : RunCloneJob(context); }, ran))
        << "the job waited on the application's update";
    EXPECT_TRUE(ran);
    EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
    EXPECT_EQ(QueryRows(target, "SELECT CAST(ID AS VARCHAR(5)) || ' ' || NAME FROM A ORDER BY ID"),
              (TLines{"1 one", "2 two"}));
    EXPECT_EQ(QueryRows(target, "SELECT ID FROM B").size(), 1u);
  }
}

TEST_F(TLiveSource, DatabaseTriggersOfTheSidesDoNotRunOnTheJob) {
  RunIsql(source, kCommitTriggerScript);
  const std::string empty = dir.File("empty.fdb");
  MakeEmptyCopy(source, empty);
  for (const TJobKind& c : kJobs) {
    SCOPED_TRACE(c.name);
    const std::string target = c.pump ? empty : dir.File("clone.fdb");
    // Each count is read in a transaction of its own, whose commit adds
    // one row.
    const size_t seen = Commits(source);
    TJobContext context;
    TLines log;
    UseDatabases(context, source, target, log);
    const bool ran = c.pump ? RunPumpJob(context) : RunCloneJob(context);
    EXPECT_TRUE(ran);
    EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "done :)");
    // Nothing was added on either side: not by the source's trigger on the
    // job's reads, not by DEST's on the job's own transactions.
    EXPECT_EQ(Commits(source), seen + 1);
    EXPECT_EQ(Commits(target), seen + 1);
    EXPECT_EQ(QueryRows(target, "SELECT ID FROM A").size(), 2u);
    // The parameter lines are the user's again.
    EXPECT_EQ(context.SrcDatabase.GetParamValue("no_db_triggers", "none"), "none");
    EXPECT_EQ(context.DstDatabase.GetParamValue("no_db_triggers", "none"), "none");
  }
}

TEST_F(TLiveSource, AUserWhoMayNotSwitchTriggersOffIsToldSo) {
  RunIsql(source, std::string(kCommitTriggerScript) +
                      "GRANT SELECT ON A TO PUBLIC; GRANT SELECT ON B TO PUBLIC;"
                      "GRANT SELECT ON COMMITS TO PUBLIC; COMMIT;");
  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  // Neither the owner nor an administrator.
  context.SrcDatabase.SetUserName("PLAIN_READER");
  const bool ran = RunCloneJob(context);
  EXPECT_TRUE(ran);
  EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  EXPECT_EQ(CountLines(log,
                       "Database triggers of SOURCE run on this job's connections: "
                       "PLAIN_READER may not switch them off."),
            1)
      << ::testing::PrintToString(log);
  // The read-only snapshot ends by a rollback: the commit trigger never
  // refuses it.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "done :)");
  EXPECT_EQ(QueryRows(dest, "SELECT ID FROM A").size(), 2u);
}

}  // namespace
