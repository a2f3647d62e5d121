/*
 * Runs two jobs in turn against one database to see what a record of switched-off objects carries
 * from one to the other. The first job may switch off trigger A_BI, put it back, or lose its
 * connection midway; the record table must outlive it only when the trigger is still off. The
 * second job's Begin must then reactivate the trigger, log that, and leave no record table behind.
 */
#include "set_aside_record.h"

#include <gtest/gtest.h>

#include "isql.h"
#include "job_compare.h"
#include "testdb.h"

namespace {

constexpr const char* kTriggerScript = R"(
CREATE TABLE A (ID INTEGER);
SET TERM ^;
CREATE TRIGGER A_BI FOR A BEFORE INSERT AS BEGIN NEW.ID = 1; END^
SET TERM ;^
COMMIT;
)";

// The query glues a marker to the flag so that a plain text search can find it in isql's output:
// inactive=1 means switched off, and output without that text counts as active.
std::string TriggerState(const std::string& path) {
  return RunIsql(path,
                 "SELECT 'inactive=' || RDB$TRIGGER_INACTIVE FROM RDB$TRIGGERS "
                 "WHERE RDB$TRIGGER_NAME = 'A_BI';")
                     .find("inactive=1") != std::string::npos
             ? "inactive"
             : "active";
}

bool HasRecordTable(const std::string& path) {
  return RunIsql(path, "SHOW TABLES;").find(kSetAsideTable) != std::string::npos;
}

// The first text is the Step, which the test expects both in the stored record and in the second
// job's log; the last is the SQL that switches the trigger on.
const TPutBack kActivate{"Activating Trigger: A.A_BI", "Trigger A.A_BI could not be activated",
                         "ALTER TRIGGER A_BI ACTIVE;"};

// What one job does with the record, and what the destination holds after.
struct TRecordCase {
  const char* Name;
  bool SetAside;  // the trigger is switched off, recorded
  bool PutBack;   // and switched on again, recorded
  bool Finished;  // the job's End ran (else it died before)
};

const TRecordCase kRecordCases[] = {
    {"NothingSetAside", false, false, true},
    {"SetAsideAndPutBack", true, true, true},
    {"SetAsideAndLeft", true, false, true},
    {"SetAsideAndDied", true, false, false},
};

void PrintTo(const TRecordCase& c, std::ostream* out) { *out << c.Name; }

class SetAsideRecordJob : public ::testing::TestWithParam<TRecordCase> {};

TEST_P(SetAsideRecordJob, LeavesTheRecordOfExactlyWhatIsStillSetAside) {
  const TRecordCase& c = GetParam();
  TTempDir dir;
  const std::string dest = dir.File("dest.fdb");
  CreateTestDatabase(dest)->Disconnect();
  RunIsql(dest, kTriggerScript);
  {
    TJobContext context;
    TLines log;
    UseDatabases(context, dest, dest, log);
    context.DstDatabase.Connect();
    // Held by pointer so that the test chooses when the record is destroyed: after the simulated
    // death, but before the error count and the database are examined.
    auto record = std::make_unique<TSetAsideRecord>(context);
    record->Begin();
    EXPECT_EQ(record->LeftByPreviousJob(), 0);
    if (c.SetAside) {
      EXPECT_TRUE(SetAside(context, "ALTER TRIGGER A_BI INACTIVE;", kActivate));
    }
    if (c.PutBack) RunPutBack(context, kActivate);
    // A job whose process dies: nothing more reaches the destination.
    if (!c.Finished) context.DstDatabase.Disconnect();
    record.reset();
    EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
    // In SetAsideAndDied this call comes right after a disconnect and must still return both
    // lines, the heading with the user and the step.
    const TLines left = SetAsideInDatabase(context.DstDatabase);
    if (c.SetAside && !c.PutBack) {
      ASSERT_EQ(left.size(), 2u);
      EXPECT_TRUE(left[0].starts_with("Set aside by user ")) << left[0];
      EXPECT_EQ(left[1], kActivate.Step);
    } else {
      EXPECT_EQ(left, TLines{});
    }
    context.DstDatabase.Disconnect();
  }
  // Finished plays no part here: a job that ended normally and one that died must leave the same
  // state behind.
  const bool left = c.SetAside && !c.PutBack;
  EXPECT_EQ(TriggerState(dest), left ? "inactive" : "active");
  EXPECT_EQ(HasRecordTable(dest), left);

  // The next job puts back what is left before anything else.
  TJobContext context;
  TLines log;
  UseDatabases(context, dest, dest, log);
  context.DstDatabase.Connect();
  {
    // The inner scope destroys the record before the error count is read and the database
    // disconnected, so errors from its end are counted too.
    TSetAsideRecord record(context);
    record.Begin();
    EXPECT_EQ(record.LeftByPreviousJob(), left ? 1 : 0);
  }
  EXPECT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  context.DstDatabase.Disconnect();
  if (left) {
    // One heading, one indented line for the recorded step, then the same step unindented as it is
    // carried out.
    ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
    EXPECT_TRUE(log[0].starts_with("What a previous job left set aside in DEST (user ")) << log[0];
    EXPECT_EQ(log[1], "  Activating Trigger: A.A_BI");
    EXPECT_EQ(log[2], "Activating Trigger: A.A_BI");
  } else {
    EXPECT_EQ(log, TLines{});
  }
  EXPECT_EQ(TriggerState(dest), "active");
  EXPECT_FALSE(HasRecordTable(dest));
}

INSTANTIATE_TEST_SUITE_P(SetAside, SetAsideRecordJob, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
