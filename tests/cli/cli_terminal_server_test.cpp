// tarvik-cli at a terminal against the loopback server: the password
// prompt stays alone on its line until it is answered, and a refused login
// names its side and database on the first line of the error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_text.h"
#include "isql.h"
#include "testdb.h"
#include "testserver.h"

namespace {

using cli_text::Contains;
using cli_text::FirstLine;
using std::chrono::milliseconds;
using std::chrono::seconds;

class TerminalOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer();
    if (!server_) GTEST_SKIP() << "no test server (scripts/fbserver.sh start)";
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, kSmallScript);
    std::ofstream(goodFile_) << server_->Password << "\n";
    std::ofstream(wrongFile_) << "not-the-password\n";
  }

  std::optional<TTestServer> server_;
  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string goodFile_ = dir_.File("good.pw");
  const std::string wrongFile_ = dir_.File("wrong.pw");
};

// The clone reads the source, then asks for DEST's password: while it
// waits nothing else is drawn (the progress line included), and once it
// is answered the job runs on to its end.
TEST_F(TerminalOverTcp, PasswordPromptStaysAloneUntilAnswered) {
  const std::string dest = server_->Path(dir_.File("copy.fdb"));
  TCliTerminal clone({"clone", source_, dest}, {{"ISC_PASSWORD", ""}, {"ISC_USER", server_->User}});
  const std::string prompt = "Password for " + dest + " (user " + server_->User + "): ";
  ASSERT_TRUE(clone.WaitFor(prompt, milliseconds(60000))) << clone.Shown();
  // The progress line would be drawn five times a second.
  EXPECT_EQ(clone.During(milliseconds(1500)), "");
  const std::string shown = clone.Shown();
  EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), prompt) << shown;
  clone.Type(server_->Password + "\n");
  const TCliResult run = clone.Wait(seconds(120));
  EXPECT_EQ(run.Code, 0) << run.Err;
  const std::string after = run.Err.substr(run.Err.find(prompt) + prompt.size());
  EXPECT_TRUE(Contains(after, "PEOPLE: 2 rows copied in ")) << after;
  EXPECT_TRUE(Contains(after, "done :)")) << after;
  EXPECT_FALSE(Contains(run.Err, server_->Password));
}

// A refused login stops the job; the first line says which side, database
// and user, then the server's reason.
TEST_F(TerminalOverTcp, RefusedLoginNamesItsSide) {
  const std::string remoteSource = server_->Path(source_);
  const std::string newDest = server_->Path(dir_.File("new.fdb"));
  const std::string localDest = dir_.File("copy.fdb");
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, localDest}).Code, 0);
  const std::string remoteDest = server_->Path(localDest);
  const std::string refusal =
      "SQLSTATE 28000: Your user name and password are not defined. Ask your database "
      "administrator to set up a "
      "Firebird login.";
  const std::string user = " (user " + server_->User + "): ";
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string FirstLine;
  } cases[] = {
      {"clone, SOURCE",
       {"clone", "--source-password-file", wrongFile_, "--dest-password-file", goodFile_,
        remoteSource, newDest},
       "tarvik-cli: SOURCE " + remoteSource + user + refusal},
      {"clone, DEST made",
       {"clone", "--source-password-file", goodFile_, "--dest-password-file", wrongFile_,
        remoteSource, newDest},
       "tarvik-cli: DEST " + newDest + user + refusal},
      {"pump, SOURCE",
       {"pump", "--source-password-file", wrongFile_, "--dest-password-file", goodFile_,
        remoteSource, remoteDest},
       "tarvik-cli: SOURCE " + remoteSource + user + refusal},
      {"pump, DEST",
       {"pump", "--source-password-file", goodFile_, "--dest-password-file", wrongFile_,
        remoteSource, remoteDest},
       "tarvik-cli: DEST " + remoteDest + user + refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult run = RunCli(c.Args, {{"ISC_USER", server_->User}});
    EXPECT_EQ(run.Code, 2) << run.Err;
    EXPECT_EQ(FirstLine(run.Err), c.FirstLine) << run.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("new.fdb")));
}

}  // namespace
