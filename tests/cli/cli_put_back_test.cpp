// A pump killed at any point, and two jobs on one destination, through the
// loopback server: the destination's record of what a job set aside, put
// back by the next pump or by put-back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "cli_process.h"
#include "isql.h"
#include "testdb.h"
#include "testserver.h"

namespace {

using std::chrono::seconds;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// P references itself (a key the pump drops as on a cycle); C references P,
// has a plain index with a description, a trigger, and rows enough for the
// load to take a moment.
constexpr const char* kSourceScript = R"(
CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, PARENT_ID INTEGER,
  CONSTRAINT FK_P_PARENT FOREIGN KEY (PARENT_ID) REFERENCES P (ID));
CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, P_ID INTEGER, NOTE VARCHAR(100),
  CONSTRAINT FK_C_P FOREIGN KEY (P_ID) REFERENCES P (ID));
CREATE INDEX IX_C_NOTE ON C (NOTE);
COMMENT ON INDEX IX_C_NOTE IS 'notes';
COMMENT ON INDEX FK_C_P IS 'the parent';
SET TERM ^ ;
CREATE TRIGGER C_BI FOR C ACTIVE BEFORE INSERT AS BEGIN NEW.NOTE = NEW.NOTE; END^
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN
  INSERT INTO P VALUES (1, NULL);
  INSERT INTO P VALUES (2, 1);
  WHILE (I < 60000) DO BEGIN
    INSERT INTO C VALUES (:I, MOD(:I, 2) + 1, LPAD('', 90, 'x')); I = I + 1;
  END
END^
SET TERM ; ^
COMMIT;
)";

// Everything a pump sets aside in the destination, as the server holds it.
constexpr const char* kStatesScript = R"(
SET HEADING OFF;
SELECT 'trigger ' || TRIM(RDB$TRIGGER_NAME) || ' inactive ' || RDB$TRIGGER_INACTIVE
  FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1;
SELECT 'index ' || TRIM(RDB$INDEX_NAME) || ' inactive ' || COALESCE(RDB$INDEX_INACTIVE, 0)
  || ' ' || COALESCE(CAST(RDB$DESCRIPTION AS VARCHAR(100)), '-')
  FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1;
SELECT 'constraint ' || TRIM(RDB$CONSTRAINT_NAME) || ' ' || TRIM(RDB$CONSTRAINT_TYPE)
  || ' ' || TRIM(RDB$RELATION_NAME) FROM RDB$RELATION_CONSTRAINTS ORDER BY 1;
SELECT 'forced writes ' || MON$FORCED_WRITES FROM MON$DATABASE;
SELECT 'tables ' || COUNT(*) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0;
)";

class CliPutBack : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer();
    if (!server_) GTEST_SKIP() << "no test server (scripts/fbserver.sh start)";
    // isql reaches the server with these, never with a password argument.
    setenv("ISC_USER", server_->User.c_str(), 1);
    setenv("ISC_PASSWORD", server_->Password.c_str(), 1);
    env_ = {{"ISC_USER", server_->User}, {"ISC_PASSWORD", server_->Password}};
    // Made by the embedded engine and closed before the server opens them.
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, kSourceScript);
    CreateTestDatabase(dest_)->Disconnect();
    source_ = server_->Path(source_);
    dest_ = server_->Path(dest_);
    ASSERT_EQ(RunCli({"clone", "--quiet", "--replace", source_, dest_}, env_).Code, 0);
    // A new database has forced writes on; the pump switches them off.
    states_ = States();
    ASSERT_TRUE(Contains(states_, "forced writes 1")) << states_;
    ASSERT_TRUE(Contains(states_, "index IX_C_NOTE inactive 0 notes")) << states_;
  }

  std::string States() { return RunIsql(dest_, kStatesScript); }

  TCliResult Pump(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"pump"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(source_);
    args.push_back(dest_);
    return RunCli(args, env_);
  }

  std::optional<TTestServer> server_;
  std::map<std::string, std::string> env_;
  TTempDir dir_;
  std::string source_ = dir_.File("source.fdb");
  std::string dest_ = dir_.File("dest.fdb");
  std::string states_;
};

// Where the pump is killed: once it logs the line, what comes before it is
// done (the step a line names may or may not be).
struct TKillCase {
  const char* Name;
  const char* AtLine;
  bool WithPutBack;  // put back by put-back, else by the next pump
};

const TKillCase kKillCases[] = {
    {"TriggersOff", "Dropping Foreign Key: P.FK_P_PARENT (references its own table)", true},
    {"ForeignKeyDropped", "Inactivating Index: C.IX_C_NOTE", false},
    {"MidRows", "Filling Table: C", true},
    {"MidRowsNextPump", "Filling Table: C", false},
    {"WhilePuttingBack", "Activating Index: C.IX_C_NOTE", true},
    {"WhilePuttingBackNextPump", "Recreating Foreign Key: C.FK_C_P", false},
};

void PrintTo(const TKillCase& c, std::ostream* out) { *out << c.Name; }

class CliPutBackKill : public CliPutBack, public ::testing::WithParamInterface<TKillCase> {};

TEST_P(CliPutBackKill, TheNextJobPutsBackWhatAKilledPumpLeft) {
  const TKillCase& c = GetParam();
  {
    TCliProcess pump({"pump", source_, dest_}, env_);
    ASSERT_TRUE(pump.WaitForOutput(c.AtLine, seconds(120)));
    pump.Signal(SIGKILL);
    const TCliResult killed = pump.Wait(seconds(60));
    EXPECT_NE(killed.Code, 0);
  }
  // The kill left things set aside, and the record of them.
  const std::string left = States();
  EXPECT_NE(left, states_);
  EXPECT_TRUE(Contains(RunIsql(dest_, "SHOW TABLES;"), "TARVIK$PUT_BACK")) << left;
  if (c.WithPutBack) {
    const TCliResult run = RunCli({"put-back", dest_}, env_);
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, "What a previous job left set aside in DEST (user ")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Everything is back in DEST")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "Filling Table:")) << run.Out;
    EXPECT_FALSE(Contains(run.Out + run.Err, server_->Password));
    EXPECT_EQ(States(), states_) << run.Out;
    // Nothing is left: a second put-back changes nothing.
    const TCliResult again = RunCli({"put-back", dest_}, env_);
    EXPECT_EQ(again.Code, 0) << again.Out << again.Err;
    EXPECT_TRUE(Contains(again.Out, "Nothing was left set aside in DEST")) << again.Out;
  }
  const TCliResult next = Pump({"--verify"});
  EXPECT_EQ(next.Code, 0) << next.Out << next.Err;
  EXPECT_EQ(Contains(next.Out, "What a previous job left set aside in DEST"), !c.WithPutBack)
      << next.Out;
  EXPECT_TRUE(Contains(next.Out, "equal")) << next.Out;
  EXPECT_EQ(States(), states_) << next.Out;
}

INSTANTIATE_TEST_SUITE_P(CliPutBack, CliPutBackKill, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A second job on a destination a pump is changing is refused before it
// changes anything, naming the first; the first ends as if alone.
TEST_F(CliPutBack, ASecondJobOnTheDestinationIsRefusedNamingTheFirst) {
  TCliProcess first({"pump", source_, dest_}, env_);
  ASSERT_TRUE(first.WaitForOutput("Filling Table: C", seconds(120)));
  for (const char* command : {"pump", "put-back"}) {
    SCOPED_TRACE(command);
    const TCliResult second =
        std::string(command) == "pump" ? Pump() : RunCli({command, dest_}, env_);
    EXPECT_EQ(second.Code, 2) << second.Out << second.Err;
    EXPECT_TRUE(Contains(second.Err, "DEST is being changed by another job (user ")) << second.Err;
    EXPECT_FALSE(Contains(second.Out, "Inactivating Trigger:")) << second.Out;
    EXPECT_FALSE(Contains(second.Out + second.Err, server_->Password));
  }
  const TCliResult run = first.Wait(seconds(300));
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_EQ(States(), states_) << run.Out;
}

// A key the rows break can't be made again: the pump ends with 1 and the
// record of the key stays; put-back ends with 1 too, until the rows allow
// the key.
TEST_F(CliPutBack, WhatCantBePutBackStaysRecordedUntilItCan) {
  RunIsql(dest_,
          "DELETE FROM C; COMMIT;"
          "ALTER TABLE C ADD CONSTRAINT FK_C_ID FOREIGN KEY (ID) REFERENCES P (ID); COMMIT;");
  const std::string before = States();
  const TCliResult pump = Pump({"--rebuild-keys"});
  EXPECT_EQ(pump.Code, 1) << pump.Out << pump.Err;
  EXPECT_TRUE(Contains(pump.Out, "Foreign Key C.FK_C_ID could not be recreated: ")) << pump.Out;
  EXPECT_TRUE(Contains(pump.Out, "DEST keeps a record of 1 thing(s) still set aside")) << pump.Out;

  const TCliResult failing = RunCli({"put-back", dest_}, env_);
  EXPECT_EQ(failing.Code, 1) << failing.Out << failing.Err;
  EXPECT_TRUE(Contains(failing.Out, "  Recreating Foreign Key: C.FK_C_ID")) << failing.Out;
  EXPECT_TRUE(Contains(failing.Out, "--- 1 thing(s) could not be put back")) << failing.Out;

  RunIsql(dest_, "DELETE FROM C WHERE ID NOT IN (SELECT ID FROM P); COMMIT;");
  const TCliResult run = RunCli({"put-back", dest_}, env_);
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "Everything is back in DEST")) << run.Out;
  EXPECT_EQ(States(), before);
}

TEST_F(CliPutBack, NothingLeftChangesNothing) {
  const TCliResult run = RunCli({"put-back", dest_}, env_);
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "Nothing was left set aside in DEST")) << run.Out;
  EXPECT_EQ(States(), states_);
  const TCliResult missing = RunCli({"put-back", server_->Path(dir_.File("missing.fdb"))}, env_);
  EXPECT_EQ(missing.Code, 2) << missing.Out << missing.Err;
}

}  // namespace
