// tarvik-cli when a server stops answering (SIGSTOP of its process) or dies
// (SIGKILL) in the middle of a job: the command ends within a bound, names
// the side, and says what state DEST is left in. Each case runs its own
// private loopback server, never the shared one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cli_process.h"
#include "isql.h"
#include "testdb.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// How long the command may take from the signal (or the server's death) to
// its end.
constexpr auto kEndBound = 15s;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A Firebird server of this test alone, started by scripts/fbserver.sh in a
// folder of its own; put back to running and stopped whatever the test did.
class TPrivateServer {
 public:
  explicit TPrivateServer(const std::filesystem::path& dir) : dir_(dir / "server") {
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path() / "../../scripts/fbserver.sh";
    // The folder's name comes from TTempDir: no quotes in it.
    const std::string command = "timeout 120 '" + script.string() + "' start '" + dir_.string() +
                                "' >/dev/null 2>'" + (dir / "server.log").string() + "'";
    if (std::system(command.c_str()) != 0) return;
    std::ifstream env(dir_ / "server.env");
    for (std::string line; std::getline(env, line);) {
      const std::string key = "export TARVIK_TEST_SERVER=";
      if (line.rfind(key, 0) == 0) address_ = line.substr(key.size());
    }
    password_ = FirstLine(dir_ / "sysdba.password");
    const std::string pid = FirstLine(dir_ / "firebird.pid");
    if (!pid.empty()) pid_ = static_cast<pid_t>(std::stol(pid));
    script_ = script;
  }
  ~TPrivateServer() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    if (script_.empty()) return;
    const std::string command =
        "timeout 60 '" + script_.string() + "' stop '" + dir_.string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(command.c_str());
  }
  TPrivateServer(const TPrivateServer&) = delete;
  TPrivateServer& operator=(const TPrivateServer&) = delete;

  bool Running() const { return pid_ > 0 && !address_.empty(); }
  std::string Path(const std::string& file) const { return address_ + ":" + file; }
  // The user and password of tarvik-cli's two sides, through its environment.
  std::map<std::string, std::string> Env() const {
    return {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", password_}};
  }
  void Hang() { kill(pid_, SIGSTOP); }
  void Kill() { kill(pid_, SIGKILL); }

 private:
  std::filesystem::path dir_, script_;
  std::string address_, password_;
  pid_t pid_ = -1;
};

// Two tables of many rows: copying them takes many calls to the server.
constexpr const char* kBigScript =
    "CREATE TABLE FIRST_ROWS (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200));"
    "CREATE TABLE MORE_ROWS (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200));"
    "SET TERM ^; EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN "
    "WHILE (I < 100000) DO BEGIN "
    "INSERT INTO FIRST_ROWS VALUES (:I, LPAD('', 200, 'x')); "
    "INSERT INTO MORE_ROWS VALUES (:I, LPAD('', 200, 'y')); I = I + 1; END END^ "
    "SET TERM ;^ COMMIT;";
constexpr const char* kBigSchema =
    "CREATE TABLE FIRST_ROWS (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200));"
    "CREATE TABLE MORE_ROWS (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200));"
    // A trigger the pump switches off for its load and must switch on again.
    "SET TERM ^; CREATE TRIGGER FIRST_ROWS_BI FOR FIRST_ROWS BEFORE INSERT AS "
    "BEGIN NEW.TXT = UPPER(NEW.TXT); END^ SET TERM ;^ COMMIT;";

// Which side's server stops answering, or dies, and what the user does.
struct THangCase {
  const char* Name;
  bool Pump;          // false: a clone
  bool DestOnServer;  // the private server holds DEST (else SOURCE)
  bool Kill;          // the server dies instead of hanging
  int Signal;         // sent to tarvik-cli once the server hangs; 0: none
  int ExpectedCode;
  const char* Side;   // named in the output
  const char* State;  // what the output says of DEST
};

class CliServerGone : public ::testing::TestWithParam<THangCase> {};

TEST_P(CliServerGone, EndsWithinABoundAndNamesTheSide) {
  const THangCase& c = GetParam();
  TTempDir dir;
  TPrivateServer server(dir.Path());
  ASSERT_TRUE(server.Running()) << "the private server did not start";
  const std::string source = dir.File("source.fdb"), dest = dir.File("dest.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, kBigScript);
  if (c.Pump) {
    CreateTestDatabase(dest)->Disconnect();
    RunIsql(dest, kBigSchema);
  }
  const std::string sourceName = c.DestOnServer ? source : server.Path(source);
  const std::string destName = c.DestOnServer ? server.Path(dest) : dest;
  TCliProcess cli({c.Pump ? "pump" : "clone", sourceName, destName}, server.Env());
  // Mid-copy: the first table is being filled.
  ASSERT_TRUE(cli.WaitForOutput("Filling Table: ", 120s)) << cli.Wait(5s).Out;
  const auto start = steady::now();
  if (c.Kill) {
    server.Kill();
  } else {
    server.Hang();
    std::this_thread::sleep_for(500ms);
    cli.Signal(c.Signal);
  }
  const TCliResult run = cli.Wait(kEndBound + 30s);
  const auto took = steady::now() - start;
  const std::string output = run.Out + run.Err;
  EXPECT_LT(took, kEndBound) << output;
  EXPECT_EQ(run.Code, c.ExpectedCode) << output;
  const std::string named = std::string(c.Side) + " (" + (c.DestOnServer ? destName : sourceName);
  EXPECT_TRUE(Contains(output, named)) << output;
  EXPECT_TRUE(Contains(output, c.State)) << output;
  EXPECT_FALSE(Contains(output, FirstLine(dir.Path() / "server" / "sysdba.password")));
}

const THangCase kCases[] = {
    {"SourceHangsInterrupted", false, false, false, SIGINT, 130, "SOURCE",
     "The incomplete destination was dropped."},
    {"SourceHangsTerminated", false, false, false, SIGTERM, 130, "SOURCE",
     "The incomplete destination was dropped."},
    {"DestHangsInPumpInterrupted", true, true, false, SIGINT, 130, "DEST",
     "DEST could not be reached to put back what the pump set aside"},
    {"SourceDiesInClone", false, false, true, 0, 2, "SOURCE",
     "The incomplete destination was dropped."},
    {"DestDiesInPump", true, true, true, 0, 2, "DEST",
     "DEST could not be reached to put back what the pump set aside"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliServerGone, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
