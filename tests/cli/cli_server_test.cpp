// tarvik-cli against the loopback server: a source given as host/port:path.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_process.h"
#include "isql.h"
#include "testdb.h"
#include "testserver.h"

namespace {

// Runs clone and pump through a database server. The fixture builds a small source file with the
// embedded engine, and the tests then name it by its server path and hand tarvik-cli the login in
// environment variables. Outcomes are judged by exit code, captured output and row counts that
// isql reads straight from the files.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CliOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer();
    if (!server_) GTEST_SKIP() << "no test server (scripts/fbserver.sh start)";
    // Made by the embedded engine and closed before the server opens it.
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, std::string(kPeopleScript) + "COMMIT;");
  }

  // Empty when there is no server; the skip in SetUp then keeps the test bodies from running, so
  // they dereference it unchecked.
  std::optional<TTestServer> server_;
  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both are built from it.
  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string dest_ = dir_.File("copy.fdb");
};

TEST_F(CliOverTcp, ClonesFromTheServerIntoALocalFile) {
  const TCliResult run = RunCli({"clone", server_->Path(source_), dest_},
                                {{"ISC_USER", server_->User}, {"ISC_PASSWORD", server_->Password}});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "Filling Table: PEOPLE")) << run.Out;
  // With the heading off, the count is the first thing isql prints, so stoll can skip the blanks
  // before it and parse it.
  EXPECT_EQ(std::stoll(RunIsql(dest_, "SET HEADING OFF; SELECT COUNT(*) FROM PEOPLE;")), 2);
  EXPECT_FALSE(Contains(run.Out + run.Err, server_->Password));
}

TEST_F(CliOverTcp, WrongPasswordEndsWithTwoAndTheServersWords) {
  // Only the user is passed, not the server's password, so the login has to fail.
  const TCliResult run =
      RunCli({"clone", server_->Path(source_), dest_}, {{"ISC_USER", server_->User}});
  EXPECT_EQ(run.Code, 2);
  EXPECT_TRUE(Contains(run.Err, "Your user name and password are not defined")) << run.Err;
  EXPECT_FALSE(Contains(run.Out + run.Err, kPasswordMarker));
  EXPECT_FALSE(std::filesystem::exists(dest_));
}

// One database named twice through the server, in different spellings: the
// pump and the replacing clone refuse before touching anything.
TEST_F(CliOverTcp, SameDatabaseUnderAnyNameIsRefused) {
  const std::string host = server_->Address.substr(0, server_->Address.find('/'));
  const std::string port = server_->Address.substr(server_->Address.find('/') + 1);
  const std::filesystem::path link = dir_.Path() / "link.fdb";
  // Gives the same file a second name that comparing path text can't match.
  std::filesystem::create_symlink(source_, link);
  const std::string parent = dir_.Path().string();
  const std::string spellings[] = {
      server_->Path(source_),
      "localhost/" + port + ":" + source_,
      "inet://" + host + ":" + port + "/" + source_,
      server_->Path(parent + "/./source.fdb"),
      server_->Path(parent + "//source.fdb"),
      server_->Path(link.string()),
  };
  const std::map<std::string, std::string> env{{"ISC_USER", server_->User},
                                               {"ISC_PASSWORD", server_->Password}};
  for (const std::string& other : spellings) {
    SCOPED_TRACE(other);
    for (const char* command : {"pump", "clone"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> args{command};
      if (std::string(command) == "clone") args.push_back("--replace");
      args.push_back(server_->Path(source_));
      args.push_back(other);
      const TCliResult run = RunCli(args, env);
      EXPECT_EQ(run.Code, 2) << run.Out << run.Err;
      EXPECT_TRUE(Contains(run.Err, "The destination database is the source database itself."))
          << run.Err;
    }
  }
  // Counted after all twelve runs (six spellings, two commands), so a refusal that came only after
  // rows were deleted would show here.
  EXPECT_EQ(std::stoll(RunIsql(source_, "SET HEADING OFF; SELECT COUNT(*) FROM PEOPLE;")), 2);
}

}  // namespace
