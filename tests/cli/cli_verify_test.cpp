// tarvik-cli verify, and --verify on clone and pump, run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_process.h"
#include "isql.h"
#include "testdb.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The expected outputs below are exact, so they depend on these values: two rows, the generator at
// 5, the ten-character note in row 1. Row 2 has a NULL note, so a NULL blob is copied and compared
// too. A change here has to be carried into the literals of each test.
const char* const kScript = R"(
CREATE GENERATOR G_ID;
SET GENERATOR G_ID TO 5;
CREATE TABLE PEOPLE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), NOTE BLOB SUB_TYPE 1);
CREATE INDEX IX_NAME ON PEOPLE (NAME);
INSERT INTO PEOPLE VALUES (1, 'Ann', 'first note');
INSERT INTO PEOPLE VALUES (2, 'Bob', NULL);
COMMIT;
)";

// The initializers of source_ and dest_ call dir_.File, and members are initialized in the order
// of their declaration, so dir_ has to stay first.
class CliVerify : public ::testing::Test {
 protected:
  // The connection is closed before isql opens the same file. dest_ is only a path at this point;
  // a test creates that database itself with clone.
  void SetUp() override {
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, kScript);
  }
  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string dest_ = dir_.File("copy.fdb");
};

TEST_F(CliVerify, EqualCopyEndsWithZero) {
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  const TCliResult run = RunCli({"verify", source_, dest_});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "Table PEOPLE: 2 rows, equal\n"
            "Verify: the databases are equal (10 object(s), 1 table(s) with 2 rows).\n");
  EXPECT_EQ(run.Err, "");

  const TCliResult quiet = RunCli({"verify", "--quiet", source_, dest_});
  EXPECT_EQ(quiet.Code, 0) << quiet.Err;
  EXPECT_EQ(quiet.Out, "");
}

TEST_F(CliVerify, DamagedCopyEndsWithOneNamingEachDifference) {
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  // The new note differs from the old one in its last letter and keeps its length, and the row
  // count stays 2, so only a comparison of the blob's content can find it. With the generator and
  // the index that makes three differences, the number the summary gives further down.
  RunIsql(dest_,
          "UPDATE PEOPLE SET NOTE = 'first notE' WHERE ID = 1; SET GENERATOR G_ID TO 4;"
          "ALTER INDEX IX_NAME INACTIVE; COMMIT;");
  const TCliResult run = RunCli({"verify", "--quiet", source_, dest_});
  // Differences are a result and not a failure: they give code 1 and go to standard output, while
  // standard error stays empty. Code 2 is kept for runs that could not compare.
  EXPECT_EQ(run.Code, 1) << run.Err;
  EXPECT_EQ(run.Out,
            "Generator G_ID: 5 in SOURCE, 4 in DEST\n"
            "Index IX_NAME: active in SOURCE, inactive in DEST\n"
            "Rows of PEOPLE differ: 2 in SOURCE, 2 in DEST; the row ID=1 differs\n");
  EXPECT_EQ(run.Err, "");

  const TCliResult verbose = RunCli({"verify", source_, dest_});
  EXPECT_EQ(verbose.Code, 1);
  EXPECT_TRUE(verbose.Out.ends_with("Verify: 3 difference(s).\n")) << verbose.Out;
}

TEST_F(CliVerify, MissingDatabaseEndsWithTwo) {
  const TCliResult run = RunCli({"verify", source_, dir_.File("missing.fdb")});
  EXPECT_EQ(run.Code, 2);
  EXPECT_EQ(run.Out, "");
  EXPECT_TRUE(Contains(run.Err, "DEST: ")) << run.Err;
  EXPECT_TRUE(Contains(run.Err, "missing.fdb")) << run.Err;
  // Opening the absent DEST must not create it as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.fdb")));
}

TEST_F(CliVerify, CloneWithVerifyWritesItsLinesAndEndsWithZero) {
  const TCliResult run = RunCli({"clone", "--verify", source_, dest_});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  // The comparison follows the job's log and its summary.
  const size_t done = run.Out.find("done :)\nSummary: ");
  const size_t verify = run.Out.find("\nVerify: comparing " + dest_ + " with " + source_ + "\n");
  EXPECT_NE(done, std::string::npos) << run.Out;
  EXPECT_NE(verify, std::string::npos) << run.Out;
  EXPECT_LT(done, verify) << run.Out;
  EXPECT_TRUE(run.Out.ends_with(
      "Table PEOPLE: 2 rows, equal\n"
      "Verify: the databases are equal (10 object(s), 1 table(s) with 2 rows).\n"))
      << run.Out;
  EXPECT_EQ(run.Err, "");

  // Without rows, neither rows nor generator values are compared.
  const TCliResult empty =
      RunCli({"clone", "--replace", "--metadata-only", "--verify", "--quiet", source_, dest_});
  EXPECT_EQ(empty.Code, 0) << empty.Out << empty.Err;
  EXPECT_EQ(empty.Out, "");
}

TEST_F(CliVerify, PumpWithVerifyComparesRowsAndGenerators) {
  ASSERT_EQ(RunCli({"clone", "--metadata-only", "--quiet", source_, dest_}).Code, 0);
  const TCliResult run = RunCli({"pump", "--verify", source_, dest_});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_TRUE(
      Contains(run.Out, "Verify: the databases are equal (5 object(s), 1 table(s) with 2 rows).\n"))
      << run.Out;

  // Rows kept in DEST make a difference: the pump ends without a failure,
  // the comparison with 1.
  RunIsql(dest_, "DELETE FROM PEOPLE; INSERT INTO PEOPLE VALUES (9, 'Zed', NULL); COMMIT;");
  const TCliResult kept = RunCli({"pump", "--keep-rows", "--verify", "--quiet", source_, dest_});
  EXPECT_EQ(kept.Code, 1) << kept.Out << kept.Err;
  EXPECT_EQ(kept.Out,
            "Rows of PEOPLE differ: 2 in SOURCE, 3 in DEST; the row ID=9 is only in DEST\n");
}

// Each side's own connection options, as clone and pump take them.
TEST_F(CliVerify, TakesEachSidesOwnConnectionOptions) {
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  const std::string sourcePassword = dir_.File("source.pw");
  std::ofstream(sourcePassword) << "not-shown-1\n";
  const std::string destPassword = dir_.File("dest.pw");
  std::ofstream(destPassword) << "not-shown-2\n";
  const TCliResult run =
      RunCli({"verify", "--quiet", "--source-user", "SYSDBA", "--dest-user", "SYSDBA",
              "--source-password-file", sourcePassword, "--dest-password-file", destPassword,
              "--source-charset", "UTF8", "--dest-charset", "UTF8", source_, dest_});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_EQ(run.Out, "");

  // A password file that can't be read stops the command, naming the file
  // and nothing it holds.
  const std::string missing = dir_.File("missing.pw");
  const TCliResult bad = RunCli({"verify", "--source-password-file", sourcePassword,
                                 "--dest-password-file", missing, source_, dest_});
  EXPECT_EQ(bad.Code, 2);
  EXPECT_TRUE(Contains(bad.Err, missing)) << bad.Err;
  EXPECT_FALSE(Contains(bad.Out + bad.Err, "not-shown")) << bad.Out << bad.Err;
}

TEST(CliVerifyHelp, DocumentsTheCommandAndTheFlags) {
  const TCliResult help = RunCli({"verify", "--help"});
  EXPECT_EQ(help.Code, 0);
  for (const char* word :
       {"SOURCE", "DEST", "--quiet", "--user", "--charset", "--library", "--source-user",
        "--source-password-file", "--dest-user", "--dest-role", "--dest-password-file"})
    EXPECT_TRUE(Contains(help.Out, word)) << word;
  for (const char* command : {"clone", "pump"}) {
    const TCliResult run = RunCli({command, "--help"});
    EXPECT_TRUE(Contains(run.Out, "--verify")) << command;
  }
  EXPECT_TRUE(Contains(RunCli({"--help"}).Out, "verify"));
  EXPECT_EQ(RunCli({"verify", "only-one"}).Code, 2);
}

}  // namespace
