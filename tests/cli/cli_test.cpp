#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "isql.h"
#include "testdb.h"

namespace {

using std::chrono::seconds;

// Checks both streams and does not end the test on a failure, so the caller's later checks still
// run.
void ExpectNoPassword(const TCliResult& run) {
  EXPECT_EQ(run.Out.find(kPasswordMarker), std::string::npos) << run.Out;
  EXPECT_EQ(run.Err.find(kPasswordMarker), std::string::npos) << run.Err;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Args is the command line without the program's name; Words are texts that standard output must
// hold.
struct THelpCase {
  std::vector<std::string> Args;
  std::vector<std::string> Words;
};

TEST(CliHelp, DocumentsEveryCommandOptionAndExitCode) {
  const THelpCase cases[] = {
      {{"--help"},
       {"clone", "pump", "info", "ISC_USER", "ISC_PASSWORD", "host[/port]:path", "Exit codes",
        "0 done", "1 done with failures", "2 stopped", "130", "--version"}},
      {{"clone", "--help"},
       {"SOURCE",
        "DEST",
        "--replace",
        "--metadata-only",
        "--ignore-constraints",
        "--internal-names",
        "--page-size",
        "--skip-grants",
        "--failsafe",
        "--quiet",
        "--verbose",
        "--keep-partial",
        "--report",
        "--rejects",
        "--user",
        "--role",
        "--charset",
        "--connect-timeout",
        "--library",
        "ISC_PASSWORD"}},
      {{"pump", "--help"},
       {"SOURCE", "DEST", "--keep-rows", "--failsafe", "--quiet", "--verbose", "--yes", "--replace",
        "--report", "--rejects", "--user", "--role", "--charset", "--library"}},
  };
  for (const THelpCase& c : cases) {
    SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
    const TCliResult run = RunCli(c.Args);
    EXPECT_EQ(run.Code, 0);
    for (const std::string& word : c.Words) EXPECT_TRUE(Contains(run.Out, word)) << word;
  }
  // A mistaken command line is refused like any other error.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"clone", "--no-such-option", "a", "b"},
        {"clone", "--page-size", "1000", "a", "b"},
        {"pump", "a"},
        {}}) {
    const TCliResult run = RunCli(args);
    EXPECT_EQ(run.Code, 2) << ::testing::PrintToString(args);
    EXPECT_NE(run.Err, "");
  }
}

// tarvik-cli alone lists every command, one line each; a word that is no
// command is named, with the nearest command when one is near.
TEST(CliHelp, NoCommandListsThemAndAMistypedOneIsNamed) {
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Lines;  // lines standard error holds
    std::string First;               // its first line; "" for any
  } cases[] = {
      {{},
       {"  info         ", "  clone        ", "  pump         ", "  verify       ",
        "  script       ", "  save-schema  ", "  put-back     "},
       "Usage: tarvik-cli COMMAND [OPTIONS] (tarvik-cli COMMAND --help for one)"},
      {{"klone", "a", "b"}, {}, "tarvik-cli: unknown command 'klone' (did you mean 'clone'?)"},
      {{"pmup"}, {}, "tarvik-cli: unknown command 'pmup' (did you mean 'pump'?)"},
      {{"verfy", "--help"}, {}, "tarvik-cli: unknown command 'verfy' (did you mean 'verify'?)"},
      {{"frobnicate"},
       {},
       "tarvik-cli: unknown command 'frobnicate'; tarvik-cli alone lists the commands."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const TCliResult run = RunCli(c.Args);
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.substr(0, run.Err.find('\n')), c.First) << run.Err;
    for (const std::string& line : c.Lines) EXPECT_TRUE(Contains(run.Err, "\n" + line)) << line;
    if (!c.Lines.empty()) {
      EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), c.Lines.size() + 1) << run.Err;
    }
  }
}

// Sets up names only: neither database exists until MakeSource or a command makes it. Tests can
// therefore take a missing dest_ as proof that nothing was made.
class CliCommands : public ::testing::Test {
 protected:
  // The connection that made the file is closed before isql opens it to run the script.
  void MakeSource(const char* script = kSmallScript) {
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, script);
  }
  // std::stoll skips the blanks before the number and ignores what follows it. Output that does
  // not start with a number makes it throw, which fails the test. The table name goes into the
  // statement unchanged, so it must be in SQL form.
  long long Count(const std::string& path, const std::string& table) {
    return std::stoll(RunIsql(path, "SET HEADING OFF; SELECT COUNT(*) FROM " + table + ";"));
  }

  TTempDir dir_;
  // Both paths are built from dir_, which must stay declared before them.
  const std::string source_ = dir_.File("source.fdb");
  const std::string dest_ = dir_.File("copy.fdb");
};

// Three clones to one destination, each building on the one before: the first makes it, the second
// must refuse to touch it and the third may replace it.
TEST_F(CliCommands, CloneEndsWithZeroAndRefusesToOverwriteWithoutReplace) {
  MakeSource();
  const TCliResult first = RunCli({"clone", source_, dest_});
  EXPECT_EQ(first.Code, 0) << first.Err;
  EXPECT_TRUE(first.Out.starts_with("Create database (page_size 8192)\n")) << first.Out;
  // The summary line follows the specified last line.
  const size_t done = first.Out.rfind("done :)\n");
  // Fatal, because the position is used next: with npos the substring would start at a meaningless
  // place.
  ASSERT_NE(done, std::string::npos) << first.Out;
  // "done :)\n" is 8 characters long with its line end, so the summary starts just behind it.
  const std::string summary = first.Out.substr(done + 8);
  EXPECT_TRUE(summary.starts_with("Summary: 2 tables, 3 rows copied")) << summary;
  EXPECT_TRUE(Contains(summary, ", no failures in ")) << summary;
  // One line end means that the summary is a single line and no further line follows.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1) << summary;
  EXPECT_EQ(first.Err, "");
  EXPECT_EQ(Count(dest_, "PEOPLE"), Count(source_, "PEOPLE"));
  ExpectNoPassword(first);

  // Taken before the refused run and compared after it, to show that the file was not written to.
  const auto written = std::filesystem::last_write_time(dest_);
  const TCliResult refused = RunCli({"clone", source_, dest_});
  EXPECT_EQ(refused.Code, 2);
  EXPECT_TRUE(Contains(refused.Err, "already exists")) << refused.Err;
  EXPECT_TRUE(Contains(refused.Err, "--replace")) << refused.Err;
  // Not even the line "Create database" may appear: the refusal comes before the first step.
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(std::filesystem::last_write_time(dest_), written);

  const TCliResult replaced = RunCli({"clone", "--replace", "--quiet", source_, dest_});
  EXPECT_EQ(replaced.Code, 0) << replaced.Err;
  EXPECT_EQ(replaced.Out, "");
  EXPECT_EQ(replaced.Err, "");
}

TEST_F(CliCommands, PumpWithCollidingRowsEndsWithOneAndCountsThem) {
  MakeSource();
  // A full copy first, so that the same keys are already there when the pump adds the rows again.
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);

  // PEOPLE's two rows collide with their keys; NOTES has none and takes its
  // row a second time.
  const TCliResult run = RunCli({"pump", "--keep-rows", source_, dest_});
  EXPECT_EQ(run.Code, 1) << run.Err;
  EXPECT_TRUE(Contains(run.Out, "--- There is 2 errors ! ---\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "--- rolling back record and continue ---")) << run.Out;
  // Rows after a failed one are still copied: the two collisions in PEOPLE do not keep NOTES from
  // being filled.
  EXPECT_EQ(Count(dest_, "NOTES"), 2 * Count(source_, "NOTES"));
  ExpectNoPassword(run);

  // Quiet, the log holds the failed rows with their errors and values, and
  // nothing else: no steps, no progress, no summary; the count shows on
  // standard error.
  const TCliResult quiet = RunCli({"pump", "--keep-rows", "--quiet", source_, dest_},
                                  {{"TARVIK_PROGRESS_LARGE_ROWS", "1"}});
  EXPECT_EQ(quiet.Code, 1);
  EXPECT_TRUE(Contains(quiet.Out, "violation of PRIMARY or UNIQUE KEY constraint")) << quiet.Out;
  // A failed row is written as one line for each column, name and value, so that it can be found
  // again in the source.
  EXPECT_TRUE(Contains(quiet.Out, "ID = 2\nNAME = Bob\n")) << quiet.Out;
  for (const char* absent : {"Filling Table", "Progress:", "Summary:", "done :)", "--- failed"})
    EXPECT_FALSE(Contains(quiet.Out, absent)) << absent << "\n" << quiet.Out;
  EXPECT_TRUE(Contains(quiet.Err, "2 failure(s)")) << quiet.Err;

  // After two runs with --keep-rows NOTES holds its row three times. Without that option the pump
  // empties the tables first, so there are no collisions and the counts agree again.
  const TCliResult clean = RunCli({"pump", source_, dest_});
  EXPECT_EQ(clean.Code, 0) << clean.Out << clean.Err;
  EXPECT_EQ(Count(dest_, "NOTES"), Count(source_, "NOTES"));
}

TEST_F(CliCommands, PumpRebuildingKeysMakesThemAgainAndRefusesKeptRows) {
  MakeSource();
  // Copies the schema without rows, which leaves a destination with its keys in place and nothing
  // in them.
  ASSERT_EQ(RunCli({"clone", "--metadata-only", "--quiet", source_, dest_}).Code, 0);
  // Taken before the pump as the measure for afterwards. If a key did not come back, or came back
  // changed, the extracted text would differ.
  const std::string schema = ExtractSchema(dest_);

  const TCliResult run = RunCli({"pump", "--rebuild-keys", "--verify", source_, dest_});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  for (const char* step :
       {"Dropping Primary Key: ", "Recreating Primary Key: ", "Verify: the databases are equal"})
    EXPECT_TRUE(Contains(run.Out, step)) << step << "\n" << run.Out;
  EXPECT_EQ(ExtractSchema(dest_), schema);

  // Here the two options contradict each other, and the command must refuse them together rather
  // than ignore one.
  const TCliResult kept = RunCli({"pump", "--rebuild-keys", "--keep-rows", source_, dest_});
  EXPECT_EQ(kept.Code, 2);
  EXPECT_TRUE(Contains(kept.Err, "not with kept rows")) << kept.Err;
  // NOTES has no key that would stop a second copy of its row, so equal counts show that the
  // refused run added nothing.
  EXPECT_EQ(Count(dest_, "NOTES"), Count(source_, "NOTES"));
}

// Input that stops a command before it did anything.
struct TBadInputCase {
  // Also becomes part of the test's name, so it holds letters and digits only.
  const char* Name;
  std::vector<std::string> Args;  // "@" starts a name in the test's folder
  const char* Message;            // what standard error must say
};

// Shows the case by its name in GoogleTest's output instead of as bytes.
void PrintTo(const TBadInputCase& c, std::ostream* out) { *out << c.Name; }

// Two cases on page sizes fail at different points: 2048 is not in the list the command line
// accepts, while 32768 is in it and is refused only because the server lacks it. Cloning a
// database onto itself is tried with --replace, since without that option the existing file would
// be reason enough to refuse.
const TBadInputCase kBadInputCases[] = {
    {"SourceMissing", {"clone", "@missing.fdb", "@copy.fdb"}, "No such file or directory"},
    {"DestinationFolderMissing",
     {"clone", "@source.fdb", "@no-such-folder/copy.fdb"},
     "Error while trying to create file"},
    {"SourceNotADatabase", {"clone", "@text.fdb", "@copy.fdb"}, "is not a valid database"},
    {"LibraryNotLoadable",
     {"clone", "--library", "@libnone.so", "@source.fdb", "@copy.fdb"},
     "libnone.so"},
    {"PumpDestinationMissing", {"pump", "@source.fdb", "@copy.fdb"}, "No such file or directory"},
    {"PageSizeNotOffered",
     {"clone", "--page-size", "2048", "@source.fdb", "@copy.fdb"},
     "2048 not in {4096,8192,16384,32768}"},
    {"PageSizeTheServerLacks",
     {"clone", "--page-size", "32768", "@source.fdb", "@copy.fdb"},
     "has no page size 32768: use 4096, 8192 or 16384."},
    {"DestinationIsTheSource",
     {"clone", "--replace", "@source.fdb", "@source.fdb"},
     "is the source database itself"},
};

// Adds parameters to the fixture through the interface class. TestWithParam would bring in
// ::testing::Test a second time, beside the one from CliCommands.
class CliBadInput : public CliCommands, public ::testing::WithParamInterface<TBadInputCase> {};

TEST_P(CliBadInput, EndsWithTwoAndTheCauseOnStandardError) {
  MakeSource();
  // An existing file that is no database, made for all cases so that the folder starts out the
  // same in each.
  std::ofstream(dir_.File("text.fdb")) << std::string(20000, 'x');
  std::vector<std::string> args;
  // "@copy.fdb" becomes the path of copy.fdb in this test's folder. Options and their values have
  // no "@" and pass unchanged. The table needs this because the folder is not known when it is
  // built.
  for (const std::string& arg : GetParam().Args)
    args.push_back(arg.starts_with("@") ? dir_.File(arg.substr(1)) : arg);
  // Counted after the test's own files are made and before the command runs. The empty braces are
  // a default iterator, which marks the end of the folder.
  const auto before = std::distance(std::filesystem::directory_iterator(dir_.Path()), {});

  const TCliResult run = RunCli(args);
  EXPECT_EQ(run.Code, 2);
  EXPECT_TRUE(Contains(run.Err, GetParam().Message)) << run.Err;
  EXPECT_FALSE(Contains(run.Out, "done :)")) << run.Out;
  // Nothing was left behind.
  EXPECT_FALSE(std::filesystem::exists(dest_));
  // Finds files under other names too, such as a temporary one, which the check of dest_ would
  // miss.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), before);
  ExpectNoPassword(run);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliBadInput, ::testing::ValuesIn(kBadInputCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A replacing clone that can't finish never costs the user the destination
// that was there: it reads the source first, drops a database only through
// the engine, and never removes what is not a database.
TEST_F(CliCommands, ReplaceLeavesTheDestinationWhenItCannotClone) {
  MakeSource();
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  const std::string folder = dir_.File("folder.fdb");
  std::filesystem::create_directory(folder);
  const std::string fifo = dir_.File("fifo.fdb");
  // A pipe without a writer would block a plain open for reading, so a command that opened it
  // before checking its kind could hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = dir_.File("notes.fdb");
  std::ofstream(text) << std::string(20000, 'x');

  const struct {
    const char* Name;
    std::string Source, Dest;
    const char* Message;
  } cases[] = {
      {"source missing", dir_.File("missing.fdb"), dest_, "No such file or directory"},
      {"folder", source_, folder, "not a database file"},
      {"pipe", source_, fifo, "not a database file"},
      {"not a database", source_, text, "can't be opened as a database"},
  };
  // Each run has --replace, so an existing destination is not what stops it. Only the first case
  // aims at a real database; its source is missing, and the destination must survive that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult run = RunCli({"clone", "--replace", "--quiet", c.Source, c.Dest});
    EXPECT_EQ(run.Code, 2) << run.Out;
    EXPECT_TRUE(Contains(run.Err, c.Message)) << run.Err;
  }
  // Looked at after all cases: the copy still opens and has PEOPLE's two rows, and the folder, the
  // pipe and the text file are what they were.
  EXPECT_EQ(Count(dest_, "PEOPLE"), 2);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(std::filesystem::file_size(text), 20000u);
}

// A server that takes the connection and never answers: the command gives up
// after --connect-timeout seconds, with an error, instead of hanging.
TEST_F(CliCommands, ServerThatNeverAnswersTimesOutOrIsLeftWithCtrlC) {
  // Listens but never calls accept. The kernel completes the connection from its queue, so the
  // client is connected and then waits for an answer that does not come.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, which lets the system choose a free one, so tests running side by
  // side do not collide.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  // Reads back the port that the system chose; the address of the database is built from it.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string database = "127.0.0.1/" + std::to_string(ntohs(address.sin_port)) + ":/x.fdb";

  auto start = std::chrono::steady_clock::now();
  const TCliResult run = RunCli({"info", "--connect-timeout", "2", database});
  // Far more than the 2 seconds asked for, to allow for a slow machine, yet short enough to tell a
  // timeout from a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(20));
  EXPECT_EQ(run.Code, 2) << run.Out;
  EXPECT_FALSE(run.Err.empty());

  // Without a limit, the first Ctrl+C ends a job that is still connecting:
  // nothing was changed, nothing is left behind.
  TCliProcess clone({"clone", "--connect-timeout", "0", database, dest_});
  // Gives the command time to start and reach the connection, so that the signal meets it while it
  // waits there.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The clock starts again after the pause, so the limit below covers only the reaction to the
  // signal.
  start = std::chrono::steady_clock::now();
  clone.Signal(SIGINT);
  const TCliResult stopped = clone.Wait(seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  EXPECT_EQ(stopped.Code, 130) << stopped.Err;
  EXPECT_TRUE(Contains(stopped.Err, "Interrupted while connecting")) << stopped.Err;
  EXPECT_FALSE(std::filesystem::exists(dest_));
  // Held open until both commands have ended: closing it earlier would break their connections and
  // end the wait for another reason.
  close(listener);
}

// Paths with blanks, quotes and non-ASCII letters open under a UTF-8 locale,
// as they do in isql.
TEST_F(CliCommands, PathsWithBlanksQuotesAndNonAsciiLettersOpen) {
  // The source is made under its plain name and then renamed, so only the command under test has
  // to deal with the unusual path.
  MakeSource();
  // The letters are written as UTF-8 bytes: \xc3\xbc is one "ü". A hex escape takes in all hex
  // digits that follow it, so a letter from a to f directly behind one would change the byte.
  const std::string source = dir_.File("s\xc3\xbcr 'q\" \xc3\xbcn\xc3\xaf.fdb");
  const std::string dest = dir_.File("d\xc3\xa9st \xc3\xbc.fdb");
  std::filesystem::rename(source_, source);
  const std::map<std::string, std::string> utf8{{"LC_ALL", "C.UTF-8"}};
  const TCliResult clone = RunCli({"clone", "--quiet", source, dest}, utf8);
  EXPECT_EQ(clone.Code, 0) << clone.Out << clone.Err;
  const TCliResult info = RunCli({"info", dest}, utf8);
  EXPECT_EQ(info.Code, 0) << info.Err;
  EXPECT_TRUE(Contains(info.Out, "Page size: 8192")) << info.Out;
}

// An error message longer than any fixed buffer (a 600-character path in it)
// is reported whole.
TEST_F(CliCommands, LongErrorMessagesAreReportedWhole) {
  // The file does not exist, and the name is longer than the 255 bytes Linux file systems usually
  // allow. Finding the full path in the error shows that no part of it was cut off.
  const std::string name = dir_.File(std::string(600, 'a') + ".fdb");
  const TCliResult run = RunCli({"info", name});
  EXPECT_EQ(run.Code, 2);
  EXPECT_TRUE(Contains(run.Err, name)) << run.Err;
}

// Enough rows for a copy to take a few seconds, and a trigger a pump
// switches off while it runs.
const char* const kBigScript = R"(
CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, PAD VARCHAR(100));
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN
  WHILE (I < 60000) DO BEGIN INSERT INTO BIG VALUES (:I, LPAD('', 90, 'x')); I = I + 1; END
END^
CREATE TRIGGER BIG_BI FOR BIG ACTIVE BEFORE INSERT AS BEGIN NEW.PAD = NEW.PAD; END^
SET TERM ; ^
COMMIT;
)";

// Counts the triggers that are switched on, without those of the system. A database made from
// kBigScript has one, so 1 means that it is on and 0 that a pump left it off.
long long ActiveTriggers(const std::string& path) {
  return std::stoll(RunIsql(path,
                            "SET HEADING OFF; SELECT COUNT(*) FROM RDB$TRIGGERS "
                            "WHERE RDB$SYSTEM_FLAG = 0 AND RDB$TRIGGER_INACTIVE = 0;"));
}

// A log that can't be written (a full disk, a reader that went away) stops
// the job: exit code 2, the cause on standard error, the pump's triggers back.
TEST_F(CliCommands, LogThatCannotBeWrittenStopsTheJob) {
  MakeSource(kBigScript);
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  ASSERT_EQ(ActiveTriggers(dest_), 1);
  // Writing to /dev/full fails with "No space left on device". Writing to a pipe without a reader
  // raises SIGPIPE, which by default would kill the process before it could switch the trigger
  // back on.
  for (const TCliOutput output : {TCliOutput::DevFull, TCliOutput::ClosedPipe}) {
    SCOPED_TRACE(static_cast<int>(output));
    const TCliResult pump = RunCli({"pump", source_, dest_}, {}, output);
    EXPECT_EQ(pump.Code, 2);
    EXPECT_TRUE(Contains(pump.Err, "The log could not be written")) << pump.Err;
    // Checked in each round, because the next pump starts from the state this one left.
    EXPECT_EQ(ActiveTriggers(dest_), 1);
  }
  const TCliResult clone =
      RunCli({"clone", source_, dir_.File("other.fdb")}, {}, TCliOutput::DevFull);
  EXPECT_EQ(clone.Code, 2);
  // The system's own reason must reach the user, not only the statement that writing failed.
  EXPECT_TRUE(Contains(clone.Err, "No space left on device")) << clone.Err;
}

// Ctrl+C, kill and a closed terminal stop a pump at its next row; however
// many signals come, its triggers are switched back on before it ends.
TEST_F(CliCommands, SignalsStopAPumpAndItsTriggersComeBack) {
  MakeSource(kBigScript);
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  const struct {
    const char* Name;
    std::vector<int> Signals;
  } cases[] = {
      {"hang-up", {SIGHUP}},
      {"terminate", {SIGTERM}},
      {"Ctrl+C three times", {SIGINT, SIGINT, SIGINT}},
  };
  // All cases use the same destination. Rows left by a stopped pump do no harm, as the next one
  // empties the table before filling it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TCliProcess pump({"pump", source_, dest_});
    // Waits until the table is being filled, when the trigger is switched off. A signal sent
    // earlier could end the pump before there was anything to restore.
    ASSERT_TRUE(pump.WaitForOutput("Filling Table: BIG", seconds(60)));
    for (const int signal : c.Signals) {
      pump.Signal(signal);
      // Pending signals of the same kind are not queued, so three sent at once could arrive as
      // one. The pause lets the later ones come in while the pump is already stopping.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const TCliResult run = pump.Wait(seconds(60));
    // The code is 130 for all three signals, not 128 plus the signal's number, which would be 143
    // for SIGTERM.
    EXPECT_EQ(run.Code, 130) << run.Out << run.Err;
    EXPECT_EQ(ActiveTriggers(dest_), 1);
    // It says how far it got: what the table holds now.
    EXPECT_TRUE(Contains(
        run.Out, "Pump stopped: BIG holds " + std::to_string(Count(dest_, "BIG")) + " rows"))
        << run.Out;
  }
}

TEST_F(CliCommands, InterruptStopsARunningCloneAndASecondRunWorks) {
  MakeSource(kBigScript);
  TCliProcess clone({"clone", source_, dest_});
  ASSERT_TRUE(clone.WaitForOutput("Filling Table: BIG", seconds(60)));
  clone.Signal(SIGINT);
  const TCliResult run = clone.Wait(seconds(60));
  EXPECT_EQ(run.Code, 130) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Err, "Interrupted")) << run.Err;
  // The primary keys belong to a step after the rows, so this line would mean that the clone went
  // on after the signal.
  EXPECT_FALSE(Contains(run.Out, "Create Primary:")) << run.Out;
  EXPECT_FALSE(Contains(run.Out, "done :)"));
  // The half-made copy is gone.
  EXPECT_TRUE(Contains(run.Out, "The incomplete destination was dropped.")) << run.Out;
  EXPECT_FALSE(std::filesystem::exists(dest_));

  // With --keep-partial it stays, says so, and has its forced writes back.
  TCliProcess kept({"clone", "--keep-partial", source_, dest_});
  ASSERT_TRUE(kept.WaitForOutput("Filling Table: BIG", seconds(60)));
  kept.Signal(SIGINT);
  const TCliResult keptRun = kept.Wait(seconds(60));
  EXPECT_EQ(keptRun.Code, 130) << keptRun.Out << keptRun.Err;
  EXPECT_TRUE(Contains(keptRun.Err, "is incomplete: --keep-partial kept it")) << keptRun.Err;
  // Different counts show that the signal came during the copy; a clone that had already finished
  // would prove nothing about --keep-partial.
  EXPECT_NE(Count(dest_, "BIG"), Count(source_, "BIG"));
  EXPECT_EQ(RunCli({"info", dest_}).Code, 0);
  // Firebird reports 1 here when forced writes are on. The column's name contains no digit, so a
  // "1" in the output comes from the value.
  EXPECT_NE(RunIsql(dest_, "SET LIST ON; SELECT MON$FORCED_WRITES FROM MON$DATABASE;").find("1"),
            std::string::npos);

  // The interrupted runs let go of both databases.
  const TCliResult again = RunCli({"clone", "--replace", "--quiet", source_, dest_});
  // The partial copy is still in place, so --replace is needed. A process that still held either
  // database would make this run fail.
  EXPECT_EQ(again.Code, 0) << again.Err;
  EXPECT_EQ(Count(dest_, "BIG"), Count(source_, "BIG"));
}

}  // namespace
