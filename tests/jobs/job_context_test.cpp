/*
 * Runs a job context against real databases in a temporary directory and checks how it logs,
 * counts failures and frames a job. The JobTest fixture replaces the front end with lambdas that
 * append to vectors or raise counters, so a test can compare both what was asked and in which
 * order. Most tests arrange files and options, hand a body to RunCloneFrame or RunPumpFrame, and
 * then look at the log, the connections and the recorded calls. The fixture's context keeps its
 * ErrorCount, Verbose and Record between the passes of a loop, so loops reset whatever their
 * checks depend on. The last test runs isql on small scripts instead and needs no job context.
 */
#include "job_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "job_charsets.h"
#include "testdb.h"

namespace {

using TLines = std::vector<std::string>;

// A job context whose front end records what the job asks of it.
class JobTest : public ::testing::Test {
 protected:
  // Only names the two databases and hooks up the recorders. No file exists afterwards, so each
  // test creates the source or destination it needs, and a test that skips one checks the job
  // without it.
  void SetUp() override {
    UseTestUser(context.SrcDatabase, dir.File("src.fdb"));
    UseTestUser(context.DstDatabase, dir.File("dst.fdb"));
    context.ClearLog = [this] { log.clear(); };
    context.AppendLogLine = [this](const std::string& line) { log.push_back(line); };
    context.ProcessEvents = [this] { ++processEvents; };
    context.EnableInput = [this](bool enabled) { input.push_back(enabled); };
    context.SetBusy = [this](bool on) { busy.push_back(on); };
    // Answers with the fixture's confirm at the time of the call, so a test can change the answer
    // between two runs.
    context.ConfirmReplace = [this](const std::string& question) {
      questions.push_back(question);
      return confirm;
    };
    context.RequestClose = [this] { ++closeRequests; };
  }

  // Makes the destination with one empty table T and leaves it connected. Its assertion expects
  // ErrorCount to be 0, so a test that has already provoked failures must clear the count before
  // calling this.
  void CreateDestination() {
    context.DstDatabase.CreateDatabase(4096);
    context.RunDdl("CREATE TABLE T (ID INTEGER)");
    ASSERT_EQ(context.ErrorCount, 0);
  }

  // Declared before context and therefore destroyed after it: the directory object outlives the
  // databases opened inside it.
  TTempDir dir;
  TJobContext context;
  TLines log;
  int processEvents = 0;
  // One entry for each call, in order. A whole frame leaves {false, true} in input and {true,
  // false} in busy, which shows a missing, doubled or swapped call where a single flag would not.
  std::vector<bool> input, busy;
  TLines questions;
  bool confirm = true;
  int closeRequests = 0;
};

}  // namespace

TEST(JobContext, TransactionsCarryTheJobOptions) {
  TJobContext context;
  EXPECT_EQ(context.SrcTransaction.DataBase(), &context.SrcDatabase);
  EXPECT_EQ(context.DstTransaction.DataBase(), &context.DstDatabase);
  // The source: one read-only snapshot without table locks, rolled back.
  EXPECT_EQ(context.SrcTransaction.BuildTpb(), std::string("\3\2\10", 3));
  EXPECT_EQ(context.SrcTransaction.DefaultAction, etmRollback);
  // The escapes are octal: \11 is byte 9, \17 is 15, \22 is 18 and \24 is 20. The explicit length
  // makes an option added or dropped fail the comparison.
  EXPECT_EQ(context.DstTransaction.BuildTpb(), std::string("\3\7\11\17\22\24", 6));
}

// Every line written also lets the front end process its events once, hence three lines and three
// events. When quiet, neither happens, so both numbers stay at 3.
TEST_F(JobTest, LogLineWritesOnlyWhenVerbose) {
  context.LogLine("one");
  context.LogFmt("--- %d error(s) ! ---", 3);
  context.LogFmt("Inactivating Trigger: %s.%s", std::string("T"), "TRG");
  EXPECT_EQ(log, (TLines{"one", "--- 3 error(s) ! ---", "Inactivating Trigger: T.TRG"}));
  EXPECT_EQ(processEvents, 3);
  context.Verbose = false;
  context.LogLine("two");
  context.LogFmt("Pumped %d records", 10000);
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(processEvents, 3);
}

// Handle 0 shows that RunDdl ended the transaction, and the count of 1 shows that it ended with a
// commit and not a rollback. The statement need not be DDL.
TEST_F(JobTest, RunDdlCommitsAGoodStatement) {
  CreateDestination();
  context.RunDdl("INSERT INTO T VALUES (1)");
  EXPECT_EQ(context.ErrorCount, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(context.DstTransaction.Handle, 0u);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM T"), 1);
}

// T already exists, so the same statement fails in both passes. The log is cleared between them
// but ErrorCount is not, which is why it ends at 2.
TEST_F(JobTest, RunDdlLogsAndCountsAFailedStatement) {
  CreateDestination();
  const std::string sql = "CREATE TABLE T (ID INTEGER)";
  for (const bool verbose : {true, false}) {
    SCOPED_TRACE(verbose);
    log.clear();
    context.Verbose = verbose;
    context.RunDdl(sql);
    // Must stop the test on a wrong size, because the next line indexes the log: the message is
    // entry 3 of five when verbose and entry 1 of two when quiet.
    ASSERT_EQ(log.size(), verbose ? 5u : 2u);
    const std::string& message = log[verbose ? 3 : 1];
    // The server's own lines, as the client library gave them.
    EXPECT_NE(message.find("Table T already exists"), std::string::npos) << message;
    // The lines of one server error stay together in a single log entry, separated by CR LF.
    EXPECT_NE(message.find("\r\n"), std::string::npos) << message;
    if (verbose) {
      EXPECT_EQ(log,
                (TLines{"--- failed ---", sql, "---  exception  ---", message, "--------------"}));
    } else {
      EXPECT_EQ(log, (TLines{sql, message}));
    }
  }
  EXPECT_EQ(context.ErrorCount, 2);
}

// The trigger fires at commit, so the INSERT itself succeeds and only the commit raises. That must
// count as one failure of the statement, and the transaction must still be ended and its row
// undone.
TEST_F(JobTest, RunDdlCountsARefusedCommitOnce) {
  CreateDestination();
  context.RunDdl("CREATE EXCEPTION E_REFUSED 'commit refused'");
  context.RunDdl(
      "CREATE TRIGGER REFUSE_NEGATIVE ON TRANSACTION COMMIT AS BEGIN "
      "IF (EXISTS (SELECT * FROM T WHERE ID < 0)) THEN EXCEPTION E_REFUSED; END");
  // T is still empty here, so the trigger has had no negative ID to refuse; the first refusal
  // comes from the INSERT below.
  ASSERT_EQ(context.ErrorCount, 0);
  context.Verbose = false;
  context.RunDdl("INSERT INTO T VALUES (-1)");
  EXPECT_EQ(context.ErrorCount, 1);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "INSERT INTO T VALUES (-1)");
  EXPECT_NE(log[1].find("commit refused"), std::string::npos) << log[1];
  EXPECT_EQ(context.DstTransaction.Handle, 0u);
  EXPECT_EQ(QueryInteger(context.DstDatabase, "SELECT COUNT(*) FROM T"), 0);
}

// The source is closed again before the question, so TargetPageSize cannot lean on a connection
// left open. The choice of 2048 has no effect until OverridePageSize is set.
TEST_F(JobTest, TargetPageSizeIsTheChoiceOrTheSources) {
  context.SrcDatabase.CreateDatabase(16384);
  context.SrcDatabase.Disconnect();
  context.PageSizeChoice = 2048;
  EXPECT_EQ(context.TargetPageSize(), 16384);
  context.OverridePageSize = true;
  EXPECT_EQ(context.TargetPageSize(), 2048);
}

// Inputs of one run and the log it must leave. The body puts errors into ErrorCount, and pump
// selects the frame; the two frames word their summary of failures differently.
struct FrameEndCase {
  bool pump;
  int errors;
  bool closeWhenDone;
  TLines expectedLog;
};

// Follows a run from the cleared log to the last line. With pump false and 3 errors the log
// becomes body, the summary, then done, and the errors do not keep CloseWhenDone from asking for
// the close once.
TEST_F(JobTest, NormalEndWritesSummaryAndDone) {
  context.SrcDatabase.CreateDatabase(4096);
  CreateDestination();
  const FrameEndCase cases[] = {
      {false, 0, false, {"body", "done :)"}},
      {false, 3, true, {"body", "--- 3 error(s) ! ---", "done :)"}},
      {true, 0, true, {"body", "done :)"}},
      {true, 3, false, {"body", "--- There is 3 errors ! ---", "done :)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pump << " " << c.errors);
    log = {"previous job"};
    input.clear();
    busy.clear();
    closeRequests = 0;
    context.CloseWhenDone = c.closeWhenDone;
    // The destination exists in every case, so without this the clone frame would put its question
    // first.
    context.Replace = true;
    bool bodyRan = false;
    const auto body = [&] {
      bodyRan = true;
      // Checked inside the body: input is already off and the busy state on, and neither has been
      // switched back yet.
      EXPECT_EQ(input, std::vector<bool>{false});
      EXPECT_EQ(busy, std::vector<bool>{true});
      context.LogLine("body");
      // Set while the frame is running, so the summary has to read the count at the end of the
      // frame.
      context.ErrorCount = c.errors;
    };
    // The clone frame leaves an existing destination to the job, which
    // drops it through the engine and creates it anew, as this body does;
    // the pump runs on the destination of the previous case.
    EXPECT_TRUE(c.pump ? context.RunPumpFrame(body) : context.RunCloneFrame([&] {
      body();
      context.DstDatabase.DropDatabase();
      context.DstDatabase.CreateDatabase(4096);
    }));
    EXPECT_TRUE(bodyRan);
    EXPECT_EQ(log, c.expectedLog);
    EXPECT_EQ(input, (std::vector<bool>{false, true}));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_FALSE(context.SrcDatabase.Connected());
    EXPECT_FALSE(context.DstDatabase.Connected());
    EXPECT_EQ(closeRequests, c.closeWhenDone ? 1 : 0);
  }
}

// The line of the previous job must go, and no closing line may take its place. The source is
// never created here, which shows that the clone frame leaves connecting to it to the body.
TEST_F(JobTest, QuietJobWithoutFailuresLeavesAnEmptyLog) {
  context.Verbose = false;
  log = {"previous job"};
  EXPECT_TRUE(context.RunCloneFrame([&] {
    context.DstDatabase.CreateDatabase(4096);
    context.RunDdl("CREATE TABLE T (ID INTEGER)");
  }));
  EXPECT_TRUE(log.empty());
}

// The body leaves both databases connected, a transaction open and one failure counted, then
// raises. The frame must clean all of this up and pass the exception on; the log ends with the
// summary, without the done line, and the front end is not asked to close despite CloseWhenDone.
TEST_F(JobTest, RaisingBodyEndsTheFrameAndPropagates) {
  context.SrcDatabase.CreateDatabase(4096);
  CreateDestination();
  context.Replace = true;
  context.CloseWhenDone = true;
  try {
    context.RunCloneFrame([&] {
      context.SrcDatabase.Connect();
      context.DstDatabase.DropDatabase();
      context.DstDatabase.CreateDatabase(4096);
      // An incomplete statement: RunDdl logs and counts it without raising, so the body goes on.
      // This is the one error in the summary.
      context.RunDdl("CREATE TABLE");
      // Left active on purpose, so that the handle of 0 checked below is the work of the frame.
      context.DstTransaction.Start();
      throw Exception("load failed");
    });
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "load failed");
  }
  EXPECT_FALSE(context.SrcDatabase.Connected());
  EXPECT_FALSE(context.DstDatabase.Connected());
  EXPECT_EQ(context.DstTransaction.Handle, 0u);
  EXPECT_EQ(input, (std::vector<bool>{false, true}));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "--- 1 error(s) ! ---");
  EXPECT_EQ(std::count(log.begin(), log.end(), "done :)"), 0);
  EXPECT_EQ(closeRequests, 0);
}

// A failed CreateDatabase raises, unlike a failed RunDdl, and is neither logged nor counted. The
// name changes inside the body, after the frame has looked at the destination, so the error comes
// from the server.
TEST_F(JobTest, FailedCreateDatabaseReachesTheCallerWithTheServerLines) {
  context.SrcDatabase.CreateDatabase(4096);
  context.Replace = true;
  try {
    context.RunCloneFrame([&] {
      context.DstDatabase.DatabaseName = dir.File("missing/dst.fdb");
      context.DstDatabase.CreateDatabase(4096);
    });
    FAIL();
  } catch (const EDrelError& error) {
    EXPECT_NE(error.Message().find("missing/dst.fdb"), std::string::npos) << error.Message();
    EXPECT_NE(error.Message().find("\r\n"), std::string::npos) << error.Message();
  }
  EXPECT_EQ(input, (std::vector<bool>{false, true}));
  EXPECT_TRUE(log.empty());
}

// replace and confirm are the settings; asked and ran are what must follow from them.
struct ReplaceCase {
  const char* name;
  bool replace;
  bool confirm;
  bool asked;
  bool ran;
};

TEST_F(JobTest, ExistingDestinationIsReplacedOnlyWhenAllowed) {
  const ReplaceCase cases[] = {
      {"question declined", false, false, true, false},
      {"question accepted", false, true, true, true},
      {"Replace set", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plain text is enough, because the frame only looks whether a file is there. It is written
    // anew for each case.
    std::ofstream(context.DstDatabase.DatabaseName) << "old database";
    log = {"previous job"};
    questions.clear();
    input.clear();
    context.Replace = c.replace;
    confirm = c.confirm;
    bool ran = false;
    // The frame only asks; the job drops the database once the source is read.
    EXPECT_EQ(context.RunCloneFrame([&] {
      ran = true;
      EXPECT_TRUE(context.ReplaceAgreed);
      EXPECT_TRUE(std::filesystem::exists(context.DstDatabase.DatabaseName));
    }),
              c.ran);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(questions[0], "Destination file already exist, delete ?");
    }
    // A declined question returns before the frame has begun: the old log stays, input was never
    // switched off and the file is still there.
    if (!c.ran) {
      EXPECT_EQ(log, TLines{"previous job"});
      EXPECT_TRUE(input.empty());
      EXPECT_TRUE(std::filesystem::exists(context.DstDatabase.DatabaseName));
    }
  }
}

// A folder, a device or a pipe is never a destination, whatever the options.
TEST_F(JobTest, DestinationThatIsNoFileRaisesBeforeTheFrame) {
  const std::string folder = dir.File("folder.fdb");
  std::filesystem::create_directory(folder);
  const std::string fifo = dir.File("fifo.fdb");
  // Opening a FIFO can block until its other end is opened, so this case also needs the kind of
  // file to be found out without opening it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {folder, fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    context.DstDatabase.DatabaseName = path;
    // Agrees to replacement beforehand, so the refusal cannot come from the question.
    context.Replace = true;
    log = {"previous job"};
    input.clear();
    bool ran = false;
    const std::string message = MessageOf([&] { context.RunCloneFrame([&] { ran = true; }); });
    EXPECT_NE(message.find("not a database file"), std::string::npos) << message;
    EXPECT_FALSE(ran);
    EXPECT_EQ(log, TLines{"previous job"});
    EXPECT_TRUE(input.empty());
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The source is made in dialect 1 and both databases are closed, so the frame has to connect them
// itself and carry the dialect over before the body runs.
TEST_F(JobTest, PumpFrameGivesTheDestinationTheSourceDialect) {
  context.SrcDatabase.SetSQLDialect(1);
  context.SrcDatabase.CreateDatabase(4096);
  context.SrcDatabase.Disconnect();
  CreateDestination();
  context.DstDatabase.Disconnect();
  EXPECT_TRUE(context.RunPumpFrame([&] {
    EXPECT_TRUE(context.SrcDatabase.Connected());
    EXPECT_TRUE(context.DstDatabase.Connected());
    EXPECT_EQ(context.DstDatabase.SQLDialect(), 1);
  }));
  EXPECT_EQ(log, TLines{"done :)"});
}

// A database that cannot connect makes the frame return false instead of raising. The log is
// cleared and holds just the one line, ErrorCount falls from 5 to 0, and input is never switched
// off.
TEST_F(JobTest, PumpFrameStopsWhenADatabaseCannotConnect) {
  CreateDestination();
  context.DstDatabase.Disconnect();
  struct Case {
    const char* line;
    std::function<void()> arrange;
  };
  // The order matters, as the arrangements add up. At first only the destination exists, so the
  // source fails; then the source is created and the destination is pointed at a missing file.
  const Case cases[] = {
      {"Cannot connect to source database !", [] {}},
      {"Cannot connect to destination database !",
       [&] {
         context.SrcDatabase.CreateDatabase(4096);
         context.DstDatabase.DatabaseName = dir.File("missing.fdb");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    c.arrange();
    log = {"previous job"};
    context.ErrorCount = 5;
    bool ran = false;
    EXPECT_FALSE(context.RunPumpFrame([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(log, TLines{c.line});
    EXPECT_EQ(context.ErrorCount, 0);
    EXPECT_TRUE(input.empty());
  }
}

// Quiet, a failed row keeps its error and values in the log (not the lines
// around them); either way it is recorded with its table and key, and a
// failed statement with its step, statement and the error's codes.
TEST_F(JobTest, FailuresAreLoggedQuietAndRecorded) {
  EDrelError error("violation of PRIMARY or UNIQUE KEY constraint");
  error.StatusCode = 335544665;
  // The low 16 bits: 335544665 is 0x14000159, and 0x159 is 345, the number in the expected log
  // line.
  error.ErrorCode = 335544665 & 0xFFFF;
  error.SQLCode = -803;
  for (const bool verbose : {true, false}) {
    SCOPED_TRACE(verbose);
    log.clear();
    context.Record.Reset();
    context.Verbose = verbose;
    context.LogRowFailure(error, {"ID = 1", "NAME = Ann"}, "PEOPLE", {{"ID", "1"}});
    const TLines quiet{"ErrorCode = 345\r\nSQLCode = -803",
                       "violation of PRIMARY or UNIQUE KEY constraint", "ID = 1", "NAME = Ann"};
    if (verbose) {
      TLines full = quiet;
      full.insert(full.begin(), "--- failed ---");
      // With the first line already inserted, two from the end is the place just before the two
      // field values.
      full.insert(full.end() - 2, "--- source fields values ---");
      full.push_back("--- rolling back record and continue ---");
      EXPECT_EQ(log, full);
    } else {
      EXPECT_EQ(log, quiet);
    }
    ASSERT_EQ(context.Record.Failures.size(), 1u);
    const TFailureRecord& row = context.Record.Failures[0];
    EXPECT_EQ(row.Kind, TFailureRecord::TKind::Row);
    EXPECT_EQ(row.Object, "PEOPLE");
    EXPECT_EQ(row.Key, (std::vector<std::pair<std::string, std::string>>{{"ID", "1"}}));
    EXPECT_EQ(row.StatusCode, 335544665u);
    EXPECT_EQ(row.SQLCode, -803);
  }

  // CreateDestination asserts a count of 0, so any count left by the rows above has to go first.
  context.ErrorCount = 0;
  CreateDestination();
  context.Record.Reset();
  // Verbose is still false from the last pass, so this step is not in the log, yet the failure
  // below must carry it, split at the colon into step and object.
  context.LogStep("Create Table: %s", "T");
  context.RunDdl("CREATE TABLE T (ID INTEGER)");
  ASSERT_EQ(context.Record.Failures.size(), 1u);
  const TFailureRecord& object = context.Record.Failures[0];
  EXPECT_EQ(object.Kind, TFailureRecord::TKind::Object);
  EXPECT_EQ(object.Step, "Create Table");
  EXPECT_EQ(object.Object, "T");
  EXPECT_EQ(object.Statement, "CREATE TABLE T (ID INTEGER)");
  EXPECT_NE(object.StatusCode, 0u);
  EXPECT_NE(object.SQLCode, 0);
  EXPECT_NE(object.Message.find("Table T already exists"), std::string::npos) << object.Message;
}

// A stop asked while the job waits inside a long statement (a system-table
// query of a large schema, say) ends it at once: the running call is
// cancelled, and the frame ends as interrupted, not as failed.
TEST_F(JobTest, StopCancelsTheRunningStatement) {
  using namespace std::chrono_literals;
  context.SrcDatabase.CreateDatabase(4096);
  context.SrcDatabase.Disconnect();
  CreateDestination();
  context.DstDatabase.Disconnect();
  context.Replace = true;
  const struct {
    const char* name;
    bool pump;
  } cases[] = {{"clone", false}, {"pump", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread stop([&] {
      // Gives the frame and the query time to start, so that the stop arrives during the call.
      std::this_thread::sleep_for(300ms);
      context.CancelRequested = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const auto body = [&] {
      // Many minutes of work for the engine, in one call, on the source's
      // snapshot as the schema loader's queries.
      TDrelQuery query(&context.SrcTransaction);
      query.SetSQLText(
          "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D");
      query.Open();
    };
    bool interrupted = false;
    try {
      if (c.pump)
        context.RunPumpFrame(body);
      else
        context.RunCloneFrame(body);
    } catch (const EJobCancelled&) {
      interrupted = true;
    }
    // Joined before the checks, since a std::thread destroyed while joinable ends the program.
    stop.join();
    EXPECT_TRUE(interrupted);
    // The limit includes the 300 ms wait and is far below what the query would take, so passing it
    // means the call was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(context.SrcDatabase.Connected());
    EXPECT_EQ(std::count(log.begin(), log.end(), "done :)"), 0);
  }
}

// The character set a source's string literals were compiled in is the
// connection's that made them: isql without -ch gives NONE.
TEST(SourceLiteralCharset, IsTheConnectionsThatCompiledTheLiterals) {
  // All four databases have UTF8 as their default character set, so NONE and WIN1252 can only come
  // from the connection. The scripts place literals in a default, a check and a view; without any
  // literal the answer is empty.
  const struct {
    const char* Name;
    const char* Connection;  // isql's -ch, none when empty
    const char* Script;
    const char* Expected;
  } cases[] = {
      {"no -ch", "", "create table t (a varchar(5) default 'x' check (a <> 'y'));", "NONE"},
      {"UTF8", "UTF8", "create table t (a varchar(5) default 'x' check (a <> 'y'));", "UTF8"},
      {"WIN1252", "WIN1252", "create view v as select 'abc' as c from rdb$database;", "WIN1252"},
      {"no literals", "UTF8", "create table t (a integer default 0);", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string path = dir.File("literals.fdb");
    const std::string script = dir.File("literals.sql");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before isql reads it.
    std::ofstream(script) << "create database '" << path << "' default character set UTF8;\n"
                          << c.Script << "\ncommit;\n";
    const std::string charset = *c.Connection ? std::string(" -ch ") + c.Connection : "";
    // With -b isql stops at the first error and returns a nonzero code, so a broken script fails
    // here and not in the comparison.
    ASSERT_EQ(std::system(("isql-fb -q -b" + charset + " -i '" + script + "'").c_str()), 0);
    TDrelDataBase database;
    database.DatabaseName = path;
    database.SetParamValue("user_name", "SYSDBA");
    TDrelTransaction transaction;
    transaction.SetDataBase(&database);
    transaction.SetOptions({tpConcurrency, tpRead});
    EXPECT_EQ(SourceLiteralCharset(transaction), c.Expected);
    transaction.Rollback();
    database.Disconnect();
  }
}
