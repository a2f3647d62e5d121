#include "dest_tuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testdb.h"

namespace {

void UseEnvironmentUser(TDrelDataBase& database, const std::string& path) {
  database.DatabaseName = path;
  if (const char* user = std::getenv("ISC_USER")) database.SetUserName(user);
  if (const char* password = std::getenv("ISC_PASSWORD")) database.SetPassWord(password);
}

// Forced writes as a new attachment sees them.
bool ForcedWritesOf(const std::string& path) {
  auto database = MakeDatabase(path);
  database->Connect();
  return ForcedWrites(*database);
}

struct TJobDatabases {
  TTempDir dir;
  TJobContext context;
  std::vector<std::string> log;

  explicit TJobDatabases(bool sourceForcedWrites) {
    CreateTestDatabase(dir.File("source.fdb"));
    CreateTestDatabase(dir.File("dest.fdb"));
    UseEnvironmentUser(context.SrcDatabase, dir.File("source.fdb"));
    UseEnvironmentUser(context.DstDatabase, dir.File("dest.fdb"));
    SetForcedWrites(context.SrcDatabase, sourceForcedWrites);
    context.Verbose = true;
    context.AppendLogLine = [this](const std::string& line) { log.push_back(line); };
  }
};

}  // namespace

TEST(SetForcedWrites, SwitchesTheWriteModeBothWaysWhileAnotherAttachmentIsOpen) {
  TTempDir dir;
  auto open = CreateTestDatabase(dir.File("a.fdb"));
  EXPECT_TRUE(ForcedWrites(*open));
  SetForcedWrites(*open, false);
  EXPECT_FALSE(ForcedWritesOf(dir.File("a.fdb")));
  SetForcedWrites(*open, true);
  EXPECT_TRUE(ForcedWritesOf(dir.File("a.fdb")));
}

TEST(SetForcedWrites, MissingDatabaseRaisesTheServerError) {
  TTempDir dir;
  auto database = MakeDatabase(dir.File("missing.fdb"));
  EXPECT_THROW(SetForcedWrites(*database, false), EDrelError);
}

TEST(LoadWriteMode, DestinationLoadsWithoutForcedWritesAndEndsWithTheSourceSetting) {
  for (const bool source : {true, false}) {
    SCOPED_TRACE(source ? "source with forced writes" : "source without forced writes");
    TJobDatabases job(source);
    {
      TLoadWriteMode mode(job.context);
      EXPECT_FALSE(ForcedWritesOf(job.dir.File("dest.fdb")));
      mode.Finish();
      EXPECT_EQ(ForcedWritesOf(job.dir.File("dest.fdb")), source);
    }
    EXPECT_EQ(ForcedWritesOf(job.dir.File("dest.fdb")), source);
    EXPECT_EQ(job.context.ErrorCount, 0);
    EXPECT_TRUE(job.log.empty());
  }
}

TEST(LoadWriteMode, EndOfScopeWithoutFinishStillRestoresTheSourceSetting) {
  TJobDatabases job(true);
  { TLoadWriteMode mode(job.context); }
  EXPECT_TRUE(ForcedWritesOf(job.dir.File("dest.fdb")));
}

TEST(LoadWriteMode, DestinationThatCannotBeSwitchedIsLeftAloneWithoutError) {
  TJobDatabases job(true);
  job.context.DstDatabase.DatabaseName = job.dir.File("missing.fdb");
  {
    TLoadWriteMode mode(job.context);
    mode.Finish();
  }
  EXPECT_EQ(job.context.ErrorCount, 0);
  EXPECT_TRUE(job.log.empty());
}
