// Per-side connection settings against the loopback server: each side with
// its own user, role, password (from a file, standard input or a prompt on
// a terminal) and client library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "drel_transaction.h"
#include "isql.h"
#include "testdb.h"
#include "testserver.h"

extern char** environ;

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// tarvik-cli with standard input from a file holding `input`, or from a new
// pseudo-terminal the test types into (the process leads a session of its
// own, the terminal its controlling one). Its environment is the test's
// without ISC_USER and ISC_PASSWORD, with `env` applied. Standard output
// and error go to files. Killed in the destructor if still running.
class TInteractiveCli {
 public:
  TInteractiveCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, bool terminal,
                  const std::string& input = "") {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables.erase("ISC_USER");
    variables.erase("ISC_PASSWORD");
    for (const auto& [name, value] : env) variables[name] = value;
    std::vector<std::string> envText, argText{TARVIK_CLI_PATH};
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::string inputPath = dir_.File("in");
    if (terminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
      inputPath = ptsname(master_);
    } else {
      std::ofstream(inputPath, std::ios::binary) << input;
    }
    const std::string out = dir_.File("out"), err = dir_.File("err");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      setsid();
      const int in = open(inputPath.c_str(), O_RDWR);
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || outFd < 0 || errFd < 0) _exit(127);
      dup2(in, 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
      if (master_ >= 0) close(master_);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~TInteractiveCli() {
    if (!Reap(false)) {
      kill(pid_, SIGKILL);
      Reap(true);
    }
    if (master_ >= 0) close(master_);
  }
  TInteractiveCli(const TInteractiveCli&) = delete;
  TInteractiveCli& operator=(const TInteractiveCli&) = delete;

  // Waits until standard error holds `text`; false when the process ended
  // or the bound passed first.
  bool WaitForError(const std::string& text, seconds bound) {
    const auto end = steady_clock::now() + bound;
    while (steady_clock::now() < end) {
      if (Contains(ReadFile(dir_.File("err")), text)) return true;
      if (Reap(false)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Whether the terminal echoes what is typed now.
  bool TerminalEchoes() const {
    termios settings{};
    return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }
  void Type(const std::string& text) {
    if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("typing failed");
  }
  // What the terminal shows of the typing (its echo), within a moment.
  std::string Echoed() {
    std::string shown;
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[256];
    for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
    fcntl(master_, F_SETFL, flags);
    return shown;
  }
  TCliResult Wait(seconds bound = seconds(120)) {
    const auto end = steady_clock::now() + bound;
    while (!Reap(false) && steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TCliResult result;
    if (!status_) {
      kill(pid_, SIGKILL);
      Reap(true);
    } else if (WIFEXITED(*status_)) {
      result.Code = WEXITSTATUS(*status_);
    }
    result.Out = ReadFile(dir_.File("out"));
    result.Err = ReadFile(dir_.File("err"));
    return result;
  }

 private:
  bool Reap(bool block) {
    if (status_) return true;
    int value = 0;
    if (waitpid(pid_, &value, block ? 0 : WNOHANG) != pid_) return false;
    status_ = value;
    return true;
  }

  TTempDir dir_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
};

// A user of the test server besides SYSDBA, allowed to create databases.
constexpr const char* kSideUser = "TARVIK_SIDE";
constexpr const char* kSidePassword = "Side-Pw-5d1a9c";

class SidesOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer();
    if (!server_) GTEST_SKIP() << "no test server (scripts/fbserver.sh start)";
    // Made by the embedded engine and closed before the server opens it.
    // Only the role READER may read PEOPLE besides its owner and SYSDBA.
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, std::string(kPeopleScript) +
                         "CREATE ROLE READER; GRANT SELECT ON PEOPLE TO ROLE READER;"
                         "GRANT READER TO USER TARVIK_SIDE; COMMIT;");
    auto database = MakeServerDatabase(*server_, source_);
    TDrelTransaction transaction;
    transaction.SetDataBase(database.get());
    transaction.ExecuteImmediate(std::string("CREATE OR ALTER USER ") + kSideUser + " PASSWORD '" +
                                 kSidePassword + "' USING PLUGIN Srp");
    transaction.Commit();
    transaction.ExecuteImmediate(std::string("GRANT CREATE DATABASE TO USER ") + kSideUser);
    transaction.Commit();
    database->Disconnect();
    // Each password on its first line, ended by CR LF, a second line after it.
    std::ofstream(sysdbaFile_, std::ios::binary) << server_->Password << "\r\nnot this\n";
    std::ofstream(sideFile_, std::ios::binary) << kSidePassword << "\r\nnot this\n";
  }

  static long long Rows(const std::string& path) {
    return std::stoll(RunIsql(path, "SET HEADING OFF; SELECT COUNT(*) FROM PEOPLE;"));
  }
  // Who owns the database and its table PEOPLE, as "database/table".
  static std::string Owners(const std::string& path) {
    std::istringstream out(RunIsql(path,
                                   "SET HEADING OFF; SELECT TRIM(D.MON$OWNER) || '/' || "
                                   "TRIM(R.RDB$OWNER_NAME) FROM MON$DATABASE D CROSS JOIN "
                                   "RDB$RELATIONS R WHERE R.RDB$RELATION_NAME = 'PEOPLE';"));
    std::string owners;
    out >> owners;
    return owners;
  }
  void ExpectNoPassword(const TCliResult& run) const {
    for (const std::string& password : {server_->Password, std::string(kSidePassword)})
      EXPECT_FALSE(Contains(run.Out + run.Err, password));
  }

  std::optional<TTestServer> server_;
  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string sysdbaFile_ = dir_.File("sysdba.pw");
  const std::string sideFile_ = dir_.File("side.pw");
};

// The source read as SYSDBA and the destination written as another user:
// the copy has the rows only SYSDBA (or the role READER) may read, and that
// other user owns it. Users, roles and passwords come from each side's own
// options, else from the shared ones.
TEST_F(SidesOverTcp, EachSideConnectsAsItsOwnUserWithItsOwnRoleAndPassword) {
  const std::string dest = dir_.File("copy.fdb");
  TInteractiveCli clone(
      {"clone", "--user", kSideUser, "--password-file", sideFile_, "--source-user", server_->User,
       "--source-password-file", sysdbaFile_, server_->Path(source_), server_->Path(dest)},
      {}, false);
  const TCliResult run = clone.Wait();
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_EQ(Rows(dest), 2);
  EXPECT_EQ(Owners(dest), std::string(kSideUser) + "/" + kSideUser);
  ExpectNoPassword(run);

  // The same user on both sides may not read PEOPLE: the row copy fails.
  const std::string denied = dir_.File("denied.fdb");
  TInteractiveCli both({"clone", "--user", kSideUser, "--password-file", sideFile_,
                        server_->Path(source_), server_->Path(denied)},
                       {}, false);
  const TCliResult deniedRun = both.Wait();
  EXPECT_EQ(deniedRun.Code, 1) << deniedRun.Out << deniedRun.Err;
  EXPECT_TRUE(Contains(deniedRun.Out, "no permission for SELECT access to TABLE PEOPLE"))
      << deniedRun.Out;
  EXPECT_EQ(Rows(denied), 0);

  // With the role READER on the source side only, it may.
  const std::string withRole = dir_.File("role.fdb");
  TInteractiveCli role(
      {"clone", "--dest-user", kSideUser, "--dest-password-file", sideFile_, "--source-user",
       kSideUser, "--source-role", "READER", "--source-password-file", sideFile_,
       server_->Path(source_), server_->Path(withRole)},
      {}, false);
  const TCliResult roleRun = role.Wait();
  EXPECT_EQ(roleRun.Code, 0) << roleRun.Out << roleRun.Err;
  EXPECT_EQ(Rows(withRole), 2);
  EXPECT_EQ(Owners(withRole), std::string(kSideUser) + "/" + kSideUser);
  ExpectNoPassword(roleRun);
}

// With another user on each side, the destination's user may not see the
// source's connection: one database named twice is refused all the same.
TEST_F(SidesOverTcp, SameDatabaseWithAnotherUserOnEachSideIsRefused) {
  for (const char* command : {"pump", "clone"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args{command};
    if (std::string(command) == "clone") args.push_back("--replace");
    args.insert(args.end(), {"--source-user", server_->User, "--source-password-file", sysdbaFile_,
                             "--dest-user", kSideUser, "--dest-password-file", sideFile_,
                             server_->Path(source_), server_->Path(source_)});
    TInteractiveCli job(args, {}, false);
    const TCliResult run = job.Wait();
    EXPECT_EQ(run.Code, 2) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Err, "The destination database is the source database itself."))
        << run.Err;
    EXPECT_FALSE(Contains(run.Out, "Emptying Table")) << run.Out;
  }
  EXPECT_EQ(Rows(source_), 2);
}

// "stdin" reads one line of standard input for each side that names it,
// the source's first; the shared --password-file stdin one line for both.
TEST_F(SidesOverTcp, PasswordsFromStandardInput) {
  const std::string dest = dir_.File("copy.fdb");
  TInteractiveCli clone(
      {"clone", "--source-user", server_->User, "--source-password-file", "stdin", "--dest-user",
       kSideUser, "--dest-password-file", "stdin", server_->Path(source_), server_->Path(dest)},
      {}, false, server_->Password + "\r\n" + kSidePassword + "\n");
  const TCliResult run = clone.Wait();
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_EQ(Owners(dest), std::string(kSideUser) + "/" + kSideUser);
  ExpectNoPassword(run);

  TInteractiveCli pump({"pump", "--user", server_->User, "--password-file", "stdin",
                        server_->Path(source_), server_->Path(dest)},
                       {}, false, server_->Password + "\n");
  const TCliResult pumpRun = pump.Wait();
  EXPECT_EQ(pumpRun.Code, 0) << pumpRun.Out << pumpRun.Err;
  EXPECT_EQ(Rows(dest), 2);
  ExpectNoPassword(pumpRun);
}

// A side given no password asks for it on a terminal, once, without echo,
// when its server refuses it; the terminal gets its echo back. Off a
// terminal there is no prompt: the server's refusal ends the command.
TEST_F(SidesOverTcp, APasswordNotGivenIsAskedForOnATerminalWithoutEcho) {
  const std::string dest = dir_.File("copy.fdb");
  const std::vector<std::string> args{
      "clone",       "--source-user", server_->User,          "--source-password-file", sysdbaFile_,
      "--dest-user", kSideUser,       server_->Path(source_), server_->Path(dest)};
  const std::string prompt =
      "Password for " + server_->Path(dest) + " (user " + std::string(kSideUser) + "): ";
  {
    TInteractiveCli clone(args, {}, true);
    ASSERT_TRUE(clone.WaitForError(prompt, seconds(60)));
    EXPECT_FALSE(clone.TerminalEchoes());
    clone.Type(std::string(kSidePassword) + "\n");
    EXPECT_EQ(clone.Echoed(), "");
    const TCliResult run = clone.Wait();
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_EQ(CountOf(run.Err, "Password for"), 1u) << run.Err;
    EXPECT_TRUE(clone.TerminalEchoes());
    ExpectNoPassword(run);
    EXPECT_EQ(Rows(dest), 2);
    EXPECT_EQ(Owners(dest), std::string(kSideUser) + "/" + kSideUser);
  }
  std::filesystem::remove(dest);
  {
    TInteractiveCli clone(args, {}, true);
    ASSERT_TRUE(clone.WaitForError(prompt, seconds(60)));
    clone.Type("wrong\n");
    const TCliResult run = clone.Wait();
    EXPECT_EQ(run.Code, 2) << run.Out << run.Err;
    EXPECT_EQ(CountOf(run.Err, "Password for"), 1u) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "Your user name and password are not defined")) << run.Err;
    EXPECT_FALSE(Contains(run.Err, "wrong")) << run.Err;
    EXPECT_TRUE(clone.TerminalEchoes());
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
  {
    // Ctrl+C at the prompt ends the command as an interruption, the echo
    // back on.
    TInteractiveCli clone(args, {}, true);
    ASSERT_TRUE(clone.WaitForError(prompt, seconds(60)));
    clone.Type("\x03");
    const TCliResult run = clone.Wait(seconds(60));
    EXPECT_EQ(run.Code, 130) << run.Out << run.Err;
    EXPECT_TRUE(clone.TerminalEchoes());
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
  {
    TInteractiveCli clone(args, {}, false);
    const TCliResult run = clone.Wait();
    EXPECT_EQ(run.Code, 2) << run.Out << run.Err;
    EXPECT_FALSE(Contains(run.Err, "Password for")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "Your user name and password are not defined")) << run.Err;
  }
  // The info command asks the same way.
  TInteractiveCli info({"info", "--user", kSideUser, server_->Path(source_)}, {}, true);
  ASSERT_TRUE(info.WaitForError(
      "Password for " + server_->Path(source_) + " (user " + std::string(kSideUser) + "): ",
      seconds(60)));
  info.Type(std::string(kSidePassword) + "\n");
  const TCliResult run = info.Wait();
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "Page size: 8192")) << run.Out;
}

// Each side loads the client library it is given, beside the other: the
// dynamic loader's own log shows both starting, and the copy works.
TEST_F(SidesOverTcp, EachSideLoadsItsOwnClientLibrary) {
  const std::filesystem::path copy = dir_.Path() / "lib" / "libfbclient.so.2";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libfbclient.so.2", copy);
  const std::string dest = dir_.File("copy.fdb");
  TInteractiveCli clone(
      {"clone", "--quiet", "--user", server_->User, "--password-file", sysdbaFile_,
       "--dest-library", copy.string(), server_->Path(source_), server_->Path(dest)},
      {{"LD_DEBUG", "files"}}, false);
  const TCliResult run = clone.Wait();
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_EQ(Rows(dest), 2);
  EXPECT_TRUE(Contains(run.Err, "calling init: " + copy.string())) << run.Err;
  EXPECT_TRUE(Contains(run.Err, "calling init: /lib/x86_64-linux-gnu/libfbclient.so.2") ||
              Contains(run.Err, "calling init: /usr/lib/x86_64-linux-gnu/libfbclient.so.2"))
      << run.Err;

  // A library that can't be loaded is named, whichever side it is for.
  for (const char* option : {"--source-library", "--dest-library"}) {
    TInteractiveCli missing(
        {"clone", "--user", server_->User, "--password-file", sysdbaFile_, option,
         dir_.File("libnone.so"), server_->Path(source_), dir_.File("none.fdb")},
        {}, false);
    const TCliResult failed = missing.Wait();
    EXPECT_EQ(failed.Code, 2) << option;
    EXPECT_TRUE(Contains(failed.Err, "libnone.so")) << failed.Err;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none.fdb")));
  }
}

}  // namespace
