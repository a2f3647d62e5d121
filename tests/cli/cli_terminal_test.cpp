// tarvik-cli at a terminal, on the embedded engine: the pump's question
// before it empties DEST's tables, the summary where the user looks, text
// that could steer the terminal shown escaped, and the first line of an
// error that stops a job.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_output.h"
#include "cli_process.h"
#include "cli_text.h"
#include "drel.h"
#include "isql.h"
#include "testdb.h"

namespace {

using cli_text::Contains;
using cli_text::CountOf;
using cli_text::FirstLine;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TerminalSafe, EscapesControlCharactersAndKeepsText) {
  const struct {
    std::string Text;
    bool OneLine;
    std::string Safe;
  } cases[] = {
      {"PEOPLE", false, "PEOPLE"},
      {"\x1b[31mRED", false, "\\x1b[31mRED"},
      {"a\x07"
       "b\x7f"
       "c\x01",
       false, "a\\x07b\\x7fc\\x01"},
      {"line\nnext\tcol", false, "line\nnext\tcol"},
      {"line\nnext\tcol", true, "line\\x0anext\\x09col"},
      {"ddl\r\nend\rover", false, "ddl\r\nend\\x0dover"},
      {"\xc2\x9b"
       "2J",
       false, "\\xc2\\x9b2J"},
      {"Ünïcödé ÄÖ €", false, "Ünïcödé ÄÖ €"},
      {"latin1 \xe9\xa0", false, "latin1 \xe9\xa0"},
      {std::string("nul\0end", 7), false, "nul\\x00end"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.Text, c.OneLine), c.Safe) << c.Text;
}

TEST(StopMessage, NamesTheProgramTheSideTheDatabaseAndTheUser) {
  TDrelDataBase withUser;
  withUser.DatabaseName = "127.0.0.1/3050:/srv/app.fdb";
  withUser.SetUserName("SYSDBA");
  TDrelDataBase noUser;
  noUser.DatabaseName = "/srv/local.fdb";
  const struct {
    const char* Side;
    TDrelDataBase* Database;
    const char* Message;
  } cases[] = {
      {"SOURCE", &withUser, "tarvik-cli: SOURCE 127.0.0.1/3050:/srv/app.fdb (user SYSDBA): bad"},
      {"DEST", &noUser, "tarvik-cli: DEST /srv/local.fdb: bad"},
      {"", &noUser, "tarvik-cli: /srv/local.fdb: bad"},
      {"DEST", nullptr, "tarvik-cli: bad"},
  };
  for (const auto& c : cases) EXPECT_EQ(StopMessage("bad", c.Side, c.Database), c.Message);
}

class CliTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, kSmallScript);
    ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
    RunIsql(dest_, "INSERT INTO PEOPLE VALUES (3, 'Cy'); COMMIT;");
  }
  int64_t DestPeople() {
    auto database = MakeDatabase(dest_);
    const int64_t rows = QueryInteger(*database, "SELECT COUNT(*) FROM PEOPLE");
    database->Disconnect();
    return rows;
  }

  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string dest_ = dir_.File("copy.fdb");
};

// On a terminal the pump asks before it empties DEST's tables, No unless
// the answer begins with y; --yes and --keep-rows ask nothing (off a
// terminal it never asks: the other tests run it so).
TEST_F(CliTerminal, PumpAsksBeforeItEmptiesTheDestination) {
  const std::string question =
      "The pump deletes every row of the tables it fills in " + dest_ + ". Go on? [y/N] ";
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    const char* Answer;  // nullptr: no question
    int Code;
    int64_t People;  // rows of PEOPLE in DEST afterwards
  } cases[] = {
      {"no", {}, "n\n", 2, 3},
      {"the default", {}, "\n", 2, 3},
      {"end of input", {}, "\x04", 2, 3},
      {"yes", {}, "y\n", 0, 2},
      {"--yes", {"--yes"}, nullptr, 0, 2},
      {"--keep-rows", {"--keep-rows"}, nullptr, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunIsql(dest_, "UPDATE OR INSERT INTO PEOPLE VALUES (3, 'Cy'); COMMIT;");
    std::vector<std::string> args{"pump"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(source_);
    args.push_back(dest_);
    TCliTerminal pump(args);
    if (c.Answer) {
      ASSERT_TRUE(pump.WaitFor(question, milliseconds(30000))) << pump.Shown();
      // Nothing runs while the question waits.
      EXPECT_EQ(pump.During(milliseconds(600)), "");
      pump.Type(c.Answer);
    }
    const TCliResult run = pump.Wait(seconds(120));
    EXPECT_EQ(run.Code, c.Code) << run.Err;
    EXPECT_EQ(CountOf(run.Err, question), c.Answer ? 1u : 0u) << run.Err;
    if (c.Code == 2) {
      EXPECT_TRUE(Contains(
          run.Err, "tarvik-cli: DEST " + dest_ + ": its tables were kept; nothing was done"))
          << run.Err;
    }
    EXPECT_EQ(DestPeople(), c.People);
  }
}

// With the log in a file, the summary also shows on the terminal; names
// that hold control characters reach neither raw.
TEST_F(CliTerminal, SummaryShowsOnTheTerminalAndNamesAreEscaped) {
  RunIsql(source_, "CREATE TABLE \"ESC\x1b[2JX\" (ID INTEGER); COMMIT;");
  const std::string copy = dir_.File("copy2.fdb");
  const struct {
    const char* Name;
    bool LogInAFile;
  } cases[] = {{"log in a file", true}, {"log on the terminal", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(copy);
    TCliTerminal clone({"clone", source_, copy}, {}, c.LogInAFile);
    const TCliResult run = clone.Wait(seconds(120));
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(CountOf(run.Err, "Summary: 3 tables, 3 rows copied"), 1u) << run.Err;
    EXPECT_EQ(CountOf(run.Out, "Summary: 3 tables, 3 rows copied"), 1u) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Create Table: \"ESC\\x1b[2JX\"")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "\"ESC\\x1b[2JX\": 0 rows copied in ")) << run.Out;
    for (const std::string& text : {run.Out, run.Err})
      EXPECT_FALSE(Contains(text, "\x1b[2J")) << text;
  }
}

// The first line of an error that stops a job names the program, the side,
// the database and the user, then the server's first line.
TEST_F(CliTerminal, StopErrorNamesTheSideAndTheDatabase) {
  const std::string missing = dir_.File("missing.fdb");
  const std::string damaged = dir_.File("damaged.fdb");
  std::ofstream(damaged, std::ios::binary) << std::string(20000, 'x');
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string FirstLine;
  } cases[] = {
      {"clone, missing SOURCE",
       {"clone", missing, dir_.File("new.fdb")},
       "tarvik-cli: SOURCE " + missing +
           " (user SYSDBA): SQLSTATE 08001: I/O error during \"open\" operation for "
           "file \"" +
           missing + "\""},
      {"pump, missing DEST",
       {"pump", "--yes", source_, missing},
       "tarvik-cli: DEST " + missing +
           " (user SYSDBA): SQLSTATE 08001: I/O error during \"open\" operation for "
           "file \"" +
           missing + "\""},
      {"pump, damaged SOURCE",
       {"pump", damaged, dest_},
       "tarvik-cli: SOURCE " + damaged + " (user SYSDBA): file " + damaged +
           " is not a valid database"},
      {"info, damaged",
       {"info", damaged},
       "tarvik-cli: " + damaged + " (user SYSDBA): file " + damaged + " is not a valid database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult run = RunCli(c.Args, {{"ISC_USER", "SYSDBA"}});
    EXPECT_EQ(run.Code, 2) << run.Err;
    EXPECT_EQ(FirstLine(run.Err), c.FirstLine) << run.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("new.fdb")));
}

}  // namespace
