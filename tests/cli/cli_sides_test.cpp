// Table selection (--include, --exclude, --where) and password files, run as
// tarvik-cli does them, on databases of the embedded engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_connection.h"
#include "cli_process.h"
#include "isql.h"
#include "table_selection.h"
#include "testdb.h"

namespace {

// The search is case-sensitive, and an empty part is found in any text, so an expected text left
// empty would pass unnoticed.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Looks only for the presence of words in the help text, not for their order or wording. Searching
// for "--password-file" is not satisfied by "--source-password-file", because that name has a
// single dash before "password"; the shared option must be listed itself.
TEST(CliSidesHelp, DocumentsEveryPerSideAndSelectionOption) {
  const std::vector<std::string> jobOptions = {"--password-file",
                                               "--source-user",
                                               "--source-role",
                                               "--source-charset",
                                               "--source-library",
                                               "--source-password-file",
                                               "--dest-user",
                                               "--dest-role",
                                               "--dest-charset",
                                               "--dest-library",
                                               "--dest-password-file",
                                               "--include",
                                               "--exclude",
                                               "--where",
                                               "TABLE:CONDITION",
                                               "PATTERN",
                                               "stdin"};
  // Both commands work on two databases, so each must document the options for either side as well
  // as those that choose tables and rows.
  for (const char* command : {"clone", "pump"}) {
    SCOPED_TRACE(command);
    const TCliResult run = RunCli({command, "--help"});
    EXPECT_EQ(run.Code, 0);
    for (const std::string& word : jobOptions) EXPECT_TRUE(Contains(run.Out, word)) << word;
  }
  // These commands take the shared password file but must not offer options for a source side. The
  // check for absence keeps the two-sided options from slipping into commands that have no use for
  // them.
  for (const char* command : {"info", "script", "save-schema"}) {
    SCOPED_TRACE(command);
    const TCliResult run = RunCli({command, "--help"});
    EXPECT_EQ(run.Code, 0);
    EXPECT_TRUE(Contains(run.Out, "--password-file")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "--source-user")) << run.Out;
  }
  const TCliResult run = RunCli({"--help"});
  EXPECT_TRUE(Contains(run.Out, "--password-file")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "prompt")) << run.Out;
}

// ---------------------------------------------------------------------------
// --where TABLE:condition, split.

TEST(ParseTableCondition, SplitsAtTheColonAfterTheTableName) {
  // Each row gives the text and the two parts expected. The split falls at the first colon outside
  // double quotes, and blanks around both parts are cut: " ORDERS : NAME = 'a:b' " gives ORDERS
  // and NAME = 'a:b', whose own colon stays in the condition. A quoted name keeps its quotes and
  // its doubled inner quotes, so "a:b" comes back still quoted, with its colon.
  const struct {
    const char* Text;
    const char* Table;
    const char* Condition;
  } cases[] = {
      {"ORDERS:ID > 2", "ORDERS", "ID > 2"},
      {" ORDERS : NAME = 'a:b' ", "ORDERS", "NAME = 'a:b'"},
      {"Mixed Case:ID = 1", "Mixed Case", "ID = 1"},
      {"\"Mixed Case\":ID = 1", "\"Mixed Case\"", "ID = 1"},
      {"\"a:b\":X = 1", "\"a:b\"", "X = 1"},
      {"\"say \"\"hi\"\"\" : X = 1", "\"say \"\"hi\"\"\"", "X = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TTableCondition parsed = ParseTableCondition(c.Text);
    EXPECT_EQ(parsed.Table, c.Table);
    EXPECT_EQ(parsed.Condition, c.Condition);
  }
}

// The refused texts are, in order: no colon, nothing after it, only blanks after it, no table
// before it, a quote that is never closed and so takes in the colon, and a closed quoted name with
// no colon behind it.
TEST(ParseTableCondition, RefusesWhatIsNotTableColonCondition) {
  for (const char* text :
       {"ORDERS", "ORDERS:", "ORDERS:   ", ":ID = 1", "\"ORDERS:ID = 1", "\"ORDERS\" ID = 1"}) {
    SCOPED_TRACE(text);
    // The message must show the form expected, so that a user who mistyped the option can correct
    // it.
    EXPECT_TRUE(Contains(MessageOf([&] { ParseTableCondition(text); }), "TABLE:condition"));
  }
}

// ---------------------------------------------------------------------------
// Password files, read as gbak -fetch_password reads them.

class PasswordFile : public ::testing::Test {
 protected:
  // Gives the bytes a file of their own and returns its path. Binary mode keeps "\r\n" as written,
  // which the line-end cases rely on.
  std::string Write(const std::string& contents) {
    // The count goes up before it is used, so the names run pw1, pw2 and so on, and a second call
    // in one test does not overwrite the first file.
    const std::string path = dir_.File("pw" + std::to_string(++count_));
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before its path is handed to a reader.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  // GoogleTest builds a new fixture object for each test, so the folder and the count are not
  // shared between tests.
  TTempDir dir_;
  int count_ = 0;
};

// Only the line end is cut, be it "\n", "\r\n" or the end of the file. A blank before it belongs
// to the password, so "with blank \n" gives "with blank " with its last blank. An empty first line
// is a valid, empty password, unlike a file with no bytes at all, which the next test expects to
// be an error.
TEST_F(PasswordFile, GivesTheFirstLineWithoutItsLineEnd) {
  const struct {
    const char* Contents;
    const char* Password;
  } cases[] = {
      {"s3cret\n", "s3cret"},         {"s3cret\r\nsecond line\n", "s3cret"}, {"s3cret", "s3cret"},
      {"s3cret\nsecond\n", "s3cret"}, {"with blank \n", "with blank "},      {"\nsecond\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Contents);
    EXPECT_EQ(ReadPasswordFile(Write(c.Contents)), c.Password);
  }
}

TEST_F(PasswordFile, MissingEmptyOrUnreadableIsAnErrorThatNamesOnlyTheFile) {
  const std::string missing = dir_.File("missing");
  // The whole message is compared, not a part of it, so anything added to it would fail the test.
  EXPECT_EQ(MessageOf([&] { ReadPasswordFile(missing); }),
            "The password file " + missing + " could not be opened: No such file or directory.");
  const std::string empty = Write("");
  EXPECT_EQ(MessageOf([&] { ReadPasswordFile(empty); }),
            "The password file " + empty + " is empty.");
  // On Linux a folder can be opened for reading and fails only at the first read. The message
  // therefore says "could not be read" here, where the missing file above "could not be opened".
  EXPECT_TRUE(Contains(MessageOf([&] { ReadPasswordFile(dir_.Path().string()); }),
                       "could not be read: Is a directory"));
}

// Through the command line: the error ends the command with 2 before it
// connects anything, and no output holds what the file holds.
TEST_F(PasswordFile, CommandsStopWithTwoOnABadPasswordFile) {
  const std::string source = dir_.File("source.fdb");
  const std::string dest = dir_.File("copy.fdb");
  // A real source makes sure that the password file, not a missing database, is what stops the
  // command. The connection is closed at once so that this process holds none while the command
  // runs.
  CreateTestDatabase(source)->Disconnect();
  // The marker is the text searched for in the output later. The "\r\n" behind it sends the
  // command through the cutting of line ends as well.
  const std::string secret = Write(std::string(kPasswordMarker) + "\r\n");
  const std::string missing = dir_.File("no-such-password");
  // The missing file is tried through the shared option, through each side's own option and with a
  // command that has one database. For "stdin" the password comes from standard input, which gives
  // nothing here. The last case has a readable file and fails on the character set instead, so the
  // marker has been put in a file the command can read when its error is written.
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"clone", "--password-file", missing, source, dest}, missing + " could not be opened"},
      {{"clone", "--dest-password-file", missing, source, dest}, missing + " could not be opened"},
      {{"pump", "--source-password-file", missing, source, dest}, missing + " could not be opened"},
      {{"info", "--password-file", missing, source}, missing + " could not be opened"},
      {{"info", "--password-file", "stdin", source}, "The password file stdin is empty."},
      {{"clone", "--password-file", secret, "--dest-charset", "UTF8", source, dest},
       "--dest-charset UTF8 differs from the source's connection character set NONE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const TCliResult run = RunCli(c.Args, {{"ISC_PASSWORD", ""}});
    EXPECT_EQ(run.Code, 2) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Err, c.Message)) << run.Err;
    // Both streams are joined, so the marker is found whichever of them it reaches.
    EXPECT_FALSE(Contains(run.Out + run.Err, kPasswordMarker));
    // Checked after each case, because the cases share one destination path and a file made by one
    // would still be there for the next.
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
  // The embedded engine takes any password from root: the file is read and
  // its password goes nowhere but to the engine.
  const TCliResult run = RunCli({"clone", "--password-file", secret, "--source-password-file",
                                 secret, "--dest-charset", "none", source, dest},
                                {{"ISC_PASSWORD", ""}});
  // Written in lower case, "none" still agrees with the source's character set NONE, so this clone
  // goes through where UTF8 was refused above.
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_FALSE(Contains(run.Out + run.Err, kPasswordMarker));
}

// ---------------------------------------------------------------------------
// Table selection.

const char* const kOrdersScript = R"(
CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20));
CREATE TABLE ORDER_LINES (ID INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE ORDERXLINES (ID INTEGER);
CREATE TABLE "Mixed Case" (ID INTEGER);
CREATE TABLE "mixed" (ID INTEGER);
CREATE TABLE NOTES (ID INTEGER, TXT BLOB SUB_TYPE 1);
INSERT INTO ORDERS VALUES (1, 'a:b');
INSERT INTO ORDERS VALUES (2, 'two');
INSERT INTO ORDERS VALUES (3, 'three');
INSERT INTO ORDER_LINES VALUES (1);
INSERT INTO ORDER_LINES VALUES (2);
INSERT INTO ORDER_LINES VALUES (3);
INSERT INTO ORDER_LINES VALUES (4);
INSERT INTO ORDERXLINES VALUES (1);
INSERT INTO ORDERXLINES VALUES (2);
INSERT INTO ORDERXLINES VALUES (3);
INSERT INTO ORDERXLINES VALUES (4);
INSERT INTO ORDERXLINES VALUES (5);
INSERT INTO "Mixed Case" VALUES (1);
INSERT INTO "Mixed Case" VALUES (2);
INSERT INTO "mixed" VALUES (1);
INSERT INTO NOTES VALUES (1, 'first note');
INSERT INTO NOTES VALUES (2, 'second note');
COMMIT;
)";

// The tables of kOrdersScript in SQL form, in one order.
const std::vector<std::string> kTables = {"ORDERS",         "ORDER_LINES", "ORDERXLINES",
                                          "\"Mixed Case\"", "\"mixed\"",   "NOTES"};
// Their rows in the source.
const std::vector<long long> kAll = {3, 4, 5, 2, 1, 2};

// One clone: its options and what must come of them. Rows goes by position with kTables, so {3, 4,
// 5, 0, 0, 0} means that ORDERS, ORDER_LINES and ORDERXLINES are full and the other three tables
// exist but are empty. An empty Rows does not stand for empty tables: it says that the command is
// refused. With an empty Lines the output is not looked at.
struct TSelectionCase {
  const char* Name;
  std::vector<std::string> Options;
  int Code;                        // exit code of the clone
  std::vector<long long> Rows;     // rows of kTables in DEST; empty: DEST is not made
  std::vector<std::string> Lines;  // lines the log or standard error must hold
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TSelectionCase& c, std::ostream* out) { *out << c.Name; }

// The row counts differ between the ORDER tables so that a wrong match shows. The pattern
// ORDER_LINES also takes ORDERXLINES, since "_" stands for one character: {0, 4, 5, 0, 0, 0}. With
// a backslash, doubled only for C++, the 5 becomes 0. Exclusion is applied to what inclusion
// chose: ORDER% takes three tables and %LINES removes two, leaving ORDERS with 3. Conditions cut
// rows and leave other tables whole: NAME = 'a:b' keeps 1 of the 3 ORDERS.
const TSelectionCase kSelectionCases[] = {
    {"IncludeOnly",
     {"--include", "ORDER%"},
     0,
     {3, 4, 5, 0, 0, 0},
     {"Skipping Table: \"Mixed Case\" (not selected)", "Skipping Table: NOTES (not selected)",
      "Filling Table: ORDERS"}},
    {"IncludeRepeated", {"--include", "ORDERS", "--include", "NOTES"}, 0, {3, 0, 0, 0, 0, 2}, {}},
    {"ExcludeOnly",
     {"--exclude", "ORDER%"},
     0,
     {0, 0, 0, 2, 1, 2},
     {"Skipping Table: ORDERS (not selected)"}},
    {"IncludeAndExclude",
     {"--include", "ORDER%", "--exclude", "%LINES"},
     0,
     {3, 0, 0, 0, 0, 0},
     {}},
    {"UnderscoreIsAnyOneCharacter", {"--include", "ORDER_LINES"}, 0, {0, 4, 5, 0, 0, 0}, {}},
    {"BackslashMakesItLiteral", {"--include", "ORDER\\_LINES"}, 0, {0, 4, 0, 0, 0, 0}, {}},
    {"PercentInTheMiddle", {"--include", "O%S"}, 0, {3, 4, 5, 0, 0, 0}, {}},
    {"QuotedMixedCaseNamesMatchAsStored", {"--include", "Mixed%"}, 0, {0, 0, 0, 2, 0, 0}, {}},
    {"LowerCaseName", {"--include", "mix%"}, 0, {0, 0, 0, 0, 1, 0}, {}},
    {"PatternThatMatchesNothing",
     {"--include", "NOTHING%", "--include", "NOTES"},
     0,
     {0, 0, 0, 0, 0, 2},
     {"No table matches the pattern 'NOTHING%'"}},
    {"WhereWithACondition",
     {"--where", "ORDERS:ID >= 2 -- the later ones"},
     0,
     {2, 4, 5, 2, 1, 2},
     {"Selecting Rows: ORDERS where ID >= 2 -- the later ones", "Filling Table: ORDERS"}},
    {"WhereWithAColonInALiteral", {"--where", "ORDERS:NAME = 'a:b'"}, 0, {1, 4, 5, 2, 1, 2}, {}},
    {"WhereOnAQuotedName",
     {"--where", "\"Mixed Case\":ID = 2", "--where", "mixed:ID > 1"},
     0,
     {3, 4, 5, 1, 0, 2},
     {"Selecting Rows: \"Mixed Case\" where ID = 2"}},
    {"WhereOnARawMixedCaseName", {"--where", "Mixed Case:ID = 1"}, 0, {3, 4, 5, 1, 1, 2}, {}},
    {"WhereWithSelection",
     {"--include", "ORDER%", "--where", "ORDER_LINES:ID <= 1"},
     0,
     {3, 1, 5, 0, 0, 0},
     {}},
    {"WhereOnAnUnknownTable",
     {"--where", "NO_SUCH:ID = 1"},
     2,
     {},
     {"The source has no table NO_SUCH for the condition \"ID = 1\"", "Nothing was changed."}},
    {"WhereMatchesCaseSensitively",
     {"--where", "orders:ID = 1"},
     2,
     {},
     {"The source has no table orders", "(did you mean ORDERS?)"}},
    {"WhereOnATableLeftOut",
     {"--exclude", "ORDERS", "--where", "ORDERS:ID = 1"},
     2,
     {},
     {"whose rows are not copied"}},
    {"WhereTwiceOnOneTable",
     {"--where", "ORDERS:ID = 1", "--where", "\"ORDERS\":ID = 2"},
     2,
     {},
     {"Table ORDERS has two conditions"}},
    {"WhereWithoutACondition", {"--where", "ORDERS"}, 2, {}, {"--where", "TABLE:condition"}},
    {"ConditionThatIsNotSql",
     {"--where", "ORDERS:ID >>> 2"},
     1,
     {0, 4, 5, 2, 1, 2},
     {"Selecting Rows: ORDERS where ID >>> 2", "--- failed ---", "Token unknown",
      "--- 1 error(s) ! ---"}},
};

// The source is built once per suite and only read, since making it is slow work that no case
// needs repeated; the destination lies in a folder of each test's own.
class CliTableSelection : public ::testing::TestWithParam<TSelectionCase> {
 protected:
  // Runs before the first test of a suite. The parameterized cases and the plain TEST_F below
  // count as two suites for GoogleTest, so the source is made once for each of them.
  static void SetUpTestSuite() {
    source_ = new TTempDir;
    CreateTestDatabase(Source())->Disconnect();
    RunIsql(Source(), kOrdersScript);
  }
  static void TearDownTestSuite() {
    // The pointer is cleared so that no stale folder is left behind for the next set-up, which
    // assigns a new one.
    delete source_;
    source_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, while source_ points to a folder.
  static std::string Source() { return source_->File("source.fdb"); }
  // Counts all of kTables in one isql run and returns the numbers in that order. With headings
  // off, the output is numbers and white space. Reading stops at the first text that is not a
  // number, so an error message gives a shorter vector and the comparison with the expected counts
  // fails.
  static std::vector<long long> Rows(const std::string& path) {
    std::string script = "SET HEADING OFF;";
    // The names in kTables are already in SQL form, with quotes where needed, and can be put into
    // the statement as they are.
    for (const std::string& table : kTables) script += "SELECT COUNT(*) FROM " + table + ";";
    std::vector<long long> rows;
    std::istringstream out(RunIsql(path, script));
    for (long long n; out >> n;) rows.push_back(n);
    return rows;
  }

  static TTempDir* source_;
  TTempDir dir_;
  // Built from dir_, so it must be declared after it: members are initialized in the order of
  // their declaration.
  const std::string dest_ = dir_.File("copy.fdb");
};

TTempDir* CliTableSelection::source_ = nullptr;

TEST_P(CliTableSelection, CloneCopiesTheRowsChosen) {
  const TSelectionCase& c = GetParam();
  std::vector<std::string> args{"clone"};
  args.insert(args.end(), c.Options.begin(), c.Options.end());
  args.push_back(Source());
  args.push_back(dest_);
  const TCliResult run = RunCli(args);
  // 0 is a finished clone and 2 a refused one. The condition that is not SQL gives 1: it is found
  // out only when the rows are read, so ORDERS stays empty while the other tables are copied.
  EXPECT_EQ(run.Code, c.Code) << run.Out << run.Err;
  // An expected text may stand in the log or on standard error; the case does not say which.
  for (const std::string& line : c.Lines)
    EXPECT_TRUE(Contains(run.Out + run.Err, line)) << line << "\n" << run.Out << run.Err;
  if (c.Rows.empty()) {
    // Refused before anything was made.
    EXPECT_FALSE(std::filesystem::exists(dest_));
    EXPECT_FALSE(Contains(run.Out, "Create database")) << run.Out;
    return;
  }
  // The whole schema is there, with the rows chosen.
  EXPECT_EQ(Rows(dest_), c.Rows);
  // The source serves all cases, so a clone that changed it would spoil those that follow.
  EXPECT_EQ(Rows(Source()), kAll);
}

// The last argument names each test after its case, as in CloneCopiesTheRowsChosen/IncludeOnly.
// Names must therefore be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cli, CliTableSelection, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A pump empties and fills only the tables chosen; the others keep their
// rows, and a condition copies its rows only.
TEST_F(CliTableSelection, PumpEmptiesAndFillsOnlyTheTablesChosen) {
  ASSERT_EQ(RunCli({"clone", "--quiet", Source(), dest_}).Code, 0);
  // Makes the destination differ from the source in three tables, so that it shows afterwards
  // which were refilled and which were left alone.
  RunIsql(dest_,
          "INSERT INTO ORDER_LINES VALUES (9); INSERT INTO NOTES VALUES (9, 'kept');"
          "DELETE FROM ORDERS WHERE ID = 1; COMMIT;");
  // From {3, 4, 5, 2, 1, 2}: ORDERS lost a row, ORDER_LINES and NOTES each gained one.
  ASSERT_EQ(Rows(dest_), (std::vector<long long>{2, 5, 5, 2, 1, 3}));

  const TCliResult run = RunCli({"pump", "--include", "ORDER%", "--exclude", "ORDER\\_LINES",
                                 "--where", "ORDERXLINES:ID <= 3", Source(), dest_});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  // ORDERS is refilled, from 2 to 3. ORDER_LINES keeps its 5 because it is excluded. ORDERXLINES
  // is emptied and takes the 3 of 5 rows with ID <= 3. NOTES was not included and keeps its added
  // row.
  EXPECT_EQ(Rows(dest_), (std::vector<long long>{3, 5, 3, 2, 1, 3}));
  // The line end in the expected text makes sure that the table name is complete.
  EXPECT_TRUE(Contains(run.Out, "Emptying Table: ORDERS\n")) << run.Out;
  EXPECT_FALSE(Contains(run.Out, "Emptying Table: NOTES")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "Skipping Table: ORDER_LINES (not selected)\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "Selecting Rows: ORDERXLINES where ID <= 3\n")) << run.Out;

  // A condition on an unknown table stops it before anything changes.
  const TCliResult refused = RunCli({"pump", "--where", "NOPE:1 = 1", Source(), dest_});
  // The condition 1 = 1 is valid SQL, so only the unknown table name can be the cause.
  EXPECT_EQ(refused.Code, 2) << refused.Out << refused.Err;
  EXPECT_FALSE(Contains(refused.Out, "Emptying Table")) << refused.Out;
  EXPECT_FALSE(Contains(refused.Out, "Synchronizing")) << refused.Out;
  EXPECT_EQ(Rows(dest_), (std::vector<long long>{3, 5, 3, 2, 1, 3}));
}

}  // namespace
