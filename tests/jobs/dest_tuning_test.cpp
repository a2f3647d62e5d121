/*
 * Exercises forced writes and the page cache request on databases made in temporary directories.
 * The load tests share one fixture that builds a source, a destination and a job context, then
 * keep a TLoadWriteMode alive in an inner scope and check the destination inside and after it.
 * Those checks go through a new attachment, so they see the setting stored in the database and not
 * the state of the job's own connection. The last test works on connection parameters alone.
 */
#include "dest_tuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testdb.h"

namespace {

// An unset variable leaves the matching property as it was. Nothing connects here.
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

// The directory is declared before the context and so is destroyed after it.
struct TJobDatabases {
  TTempDir dir;
  TJobContext context;
  std::vector<std::string> log;

  explicit TJobDatabases(bool sourceForcedWrites) {
    CreateTestDatabase(dir.File("source.fdb"));
    CreateTestDatabase(dir.File("dest.fdb"));
    UseEnvironmentUser(context.SrcDatabase, dir.File("source.fdb"));
    UseEnvironmentUser(context.DstDatabase, dir.File("dest.fdb"));
    // Only the source is set. The destination keeps the setting of a newly created database, which
    // the first test below shows to be forced writes on.
    SetForcedWrites(context.SrcDatabase, sourceForcedWrites);
    context.Verbose = true;
    // The callback holds a pointer to this object, so a copy would still log into the original's
    // list.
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
      // Checked here and again after the scope: Finish must apply the setting itself, and the
      // destructor must not change it afterwards.
      EXPECT_EQ(ForcedWritesOf(job.dir.File("dest.fdb")), source);
    }
    EXPECT_EQ(ForcedWritesOf(job.dir.File("dest.fdb")), source);
    EXPECT_EQ(job.context.ErrorCount, 0);
    EXPECT_TRUE(job.log.empty());
  }
}

TEST(LoadWriteMode, EndOfScopeWithoutFinishStillRestoresTheSourceSetting) {
  // With a source set to false, a destructor that did nothing would pass unnoticed, since the load
  // already runs with forced writes off.
  TJobDatabases job(true);
  { TLoadWriteMode mode(job.context); }
  EXPECT_TRUE(ForcedWritesOf(job.dir.File("dest.fdb")));
}

TEST(LoadWriteMode, DestinationThatCannotBeSwitchedIsLeftAloneWithoutError) {
  TJobDatabases job(true);
  // Renamed only after the fixture has set up both databases. The direct call raises EDrelError
  // for a missing file, while the load mode must carry on without an error or a log line.
  job.context.DstDatabase.DatabaseName = job.dir.File("missing.fdb");
  {
    TLoadWriteMode mode(job.context);
    mode.Finish();
  }
  EXPECT_EQ(job.context.ErrorCount, 0);
  EXPECT_TRUE(job.log.empty());
}

// A pump gives the destination back the setting it had, and says so.
TEST(LoadWriteMode, PumpLoadsWithoutForcedWritesAndGivesBackWhatTheDestinationHad) {
  const struct {
    bool Before;
    std::vector<std::string> Log;
  } cases[] = {
      {true, {"Switching Forced Writes off for the load", "Forced Writes back on"}},
      {false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Before ? "destination with forced writes" : "destination without");
    // The source's setting must not matter: it is the opposite.
    TJobDatabases job(!c.Before);
    SetForcedWrites(job.context.DstDatabase, c.Before);
    job.context.DstDatabase.Connect();
    {
      TLoadWriteMode mode(job.context, TWritesAfterLoad::Previous);
      EXPECT_FALSE(ForcedWritesOf(job.dir.File("dest.fdb")));
      mode.Finish();
      EXPECT_EQ(ForcedWritesOf(job.dir.File("dest.fdb")), c.Before);
    }
    EXPECT_EQ(ForcedWritesOf(job.dir.File("dest.fdb")), c.Before);
    EXPECT_EQ(job.context.ErrorCount, 0);
    // Comparing the whole log also proves that Finish followed by the destructor reports the
    // return only once.
    EXPECT_EQ(job.log, c.Log);
  }
}

// A stop asked before the switch leaves forced writes on; one asked during
// the load waits until they are back on.
TEST(LoadWriteMode, StopNeverLeavesThePumpDestinationWithoutForcedWrites) {
  {
    TJobDatabases job(true);
    job.context.DstDatabase.Connect();
    job.context.CancelRequested = true;
    // A constructor that throws gets no destructor call, so the stop has to be noticed before the
    // switch; nothing would turn forced writes on again.
    EXPECT_THROW(TLoadWriteMode(job.context, TWritesAfterLoad::Previous), EJobCancelled);
    EXPECT_TRUE(ForcedWritesOf(job.dir.File("dest.fdb")));
  }
  TJobDatabases job(true);
  job.context.DstDatabase.Connect();
  try {
    TLoadWriteMode mode(job.context, TWritesAfterLoad::Previous);
    job.context.CancelRequested = true;
    // Unwinding destroys the mode without Finish while the stop request is still set, so the
    // destructor has to restore the setting regardless.
    job.context.ThrowIfCancelled();
  } catch (const EJobCancelled&) {
  }
  EXPECT_TRUE(ForcedWritesOf(job.dir.File("dest.fdb")));
  EXPECT_EQ(job.log, (std::vector<std::string>{"Switching Forced Writes off for the load",
                                               "Forced Writes back on"}));
}

// The page cache asked for while the object lives, unless the parameters
// name a configuration of their own; the parameters as they were afterwards.
TEST(PageCacheRequest, AsksForTheCacheOnlyWhileItLivesAndKeepsTheUsersOwn) {
  const struct {
    const char* Given;  // the parameters' own configuration line; none: no line
    const char* During;
  } cases[] = {
      {nullptr, "DefaultDbCachePages=256"},
      {"DefaultDbCachePages=4000", "DefaultDbCachePages=4000"},
  };
  for (const auto& c : cases) {
    TDrelDataBase database;
    database.SetUserName("SYSDBA");
    if (c.Given) database.SetParamValue("config", c.Given);
    const std::vector<std::string> before = database.Params();
    {
      TPageCacheRequest request(database, 256);
      // With no line given, the requested 256 appears; with 4000 given, that line wins over the
      // 256.
      EXPECT_EQ(database.GetParamValue("config", ""), c.During);
    }
    // The whole list is compared, so a leftover empty configuration line would fail the first
    // case.
    EXPECT_EQ(database.Params(), before);
  }
}
