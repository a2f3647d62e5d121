// What tarvik-cli tells beside its log, run as a user runs it: the summary
// line, the progress lines of a log that goes to a file, --quiet, the
// --report JSON, the --rejects script replayed by isql, and --version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "isql.h"
#include "testdb.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two rows that break a domain check added after them (Firebird doesn't
// check the rows already there), so a clone can't insert them; a child row
// refers to one of them, so the foreign key can't be made either.
const char* const kFailingScript = R"(
CREATE DOMAIN POS AS INTEGER;
CREATE TABLE PARENT (ID INTEGER NOT NULL PRIMARY KEY, V POS, NAME VARCHAR(30));
CREATE TABLE CHILD (ID INTEGER NOT NULL PRIMARY KEY, PARENT_ID INTEGER REFERENCES PARENT (ID));
INSERT INTO PARENT VALUES (1, 5, 'Ann');
INSERT INTO PARENT VALUES (2, -1, 'O''Brien');
INSERT INTO PARENT VALUES (3, -2, 'x;y');
INSERT INTO CHILD VALUES (10, 2);
INSERT INTO CHILD VALUES (11, 1);
COMMIT;
ALTER DOMAIN POS ADD CHECK (VALUE > 0);
COMMIT;
)";

// A table of 60,000 rows, the copy of which takes a moment.
const char* const kBigScript = R"(
CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, PAD VARCHAR(100));
CREATE TABLE SMALL (ID INTEGER);
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN
  WHILE (I < 60000) DO BEGIN INSERT INTO BIG VALUES (:I, LPAD('', 90, 'x')); I = I + 1; END
END^
SET TERM ; ^
INSERT INTO SMALL VALUES (1);
COMMIT;
)";

class CliReport : public ::testing::Test {
 protected:
  void MakeSource(const char* script) {
    CreateTestDatabase(source_)->Disconnect();
    RunIsql(source_, script);
  }
  // "@source", "@dest" and "@NAME" stand for files of the test's folder.
  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> result;
    for (const std::string& arg : args) {
      if (arg == "@source")
        result.push_back(source_);
      else if (arg == "@dest")
        result.push_back(dest_);
      else
        result.push_back(arg.starts_with("@") ? dir_.File(arg.substr(1)) : arg);
    }
    return result;
  }

  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string dest_ = dir_.File("copy.fdb");
};

struct TSummaryCase {
  const char* Name;
  const char* Script;
  bool CloneFirst;  // the destination of a pump: a clone of the source
  std::vector<std::string> Args;
  int Code;
  std::string Summary;              // how the last line begins
  std::vector<std::string> Has;     // what it says further on
  std::vector<std::string> HasNot;  // what it doesn't say
};

void PrintTo(const TSummaryCase& c, std::ostream* out) { *out << c.Name; }

const TSummaryCase kSummaryCases[] = {
    {"CleanClone",
     kSmallScript,
     false,
     {"clone", "@source", "@dest"},
     0,
     "Summary: 2 tables, 3 rows copied",
     {", 3 objects created, no failures in "},
     {"details above"}},
    {"CloneWithFailingRowsAndKey",
     kFailingScript,
     false,
     {"clone", "@source", "@dest"},
     1,
     "Summary: 2 tables, 3 rows copied",
     {", 3 failures (1 object, 2 rows) in ", "; details above in the log (--- failed --- blocks)"},
     {"no failures"}},
    {"CloneWithReportAndRejects",
     kFailingScript,
     false,
     {"clone", "--report", "@r.json", "--rejects", "@r.sql", "@source", "@dest"},
     1,
     "Summary: 2 tables, 3 rows copied",
     {"3 failures (1 object, 2 rows)", "; rejected rows in ", "r.sql; report in ", "r.json"},
     {}},
    {"MetadataOnly",
     kSmallScript,
     false,
     {"clone", "--metadata-only", "@source", "@dest"},
     0,
     "Summary: 0 tables, 0 rows copied, 3 objects created, no failures in ",
     {},
     {"rows/s"}},
    {"PumpWithCollidingRows",
     kSmallScript,
     true,
     {"pump", "--keep-rows", "@source", "@dest"},
     1,
     "Summary: 2 tables, 1 row copied",
     {", 2 failures (0 objects, 2 rows) in "},
     {"objects created"}},
};

class CliSummary : public CliReport, public ::testing::WithParamInterface<TSummaryCase> {};

// The summary is the log's last line, right after the specified end lines.
TEST_P(CliSummary, CountsTablesRowsObjectsAndFailures) {
  const TSummaryCase& c = GetParam();
  MakeSource(c.Script);
  if (c.CloneFirst) {
    ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  }
  const TCliResult run = RunCli(Args(c.Args));
  EXPECT_EQ(run.Code, c.Code) << run.Err;
  const std::vector<std::string> lines = Lines(run.Out);
  ASSERT_GE(lines.size(), 2u) << run.Out;
  const std::string& summary = lines.back();
  EXPECT_TRUE(summary.starts_with(c.Summary)) << summary;
  for (const std::string& part : c.Has) EXPECT_TRUE(Contains(summary, part)) << part;
  for (const std::string& part : c.HasNot) EXPECT_FALSE(Contains(summary, part)) << part;
  EXPECT_EQ(lines[lines.size() - 2], "done :)");
  if (c.Code == 1) {
    EXPECT_TRUE(Contains(run.Out, " error(s) ! ---\ndone :)\n") ||
                Contains(run.Out, " errors ! ---\ndone :)\n"))
        << run.Out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliSummary, ::testing::ValuesIn(kSummaryCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// With --verbose, a log that goes to a file gets one line for each tenth of
// a large table, between the table's first line and the next step; a table
// below the threshold (100,000 rows; tests lower it) gets none. Without
// --verbose, or quiet, none at all.
TEST_F(CliReport, LogInAFileGetsALineForEachTenthOfALargeTable) {
  MakeSource(kBigScript);
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    const char* Threshold;
    bool Lines;
  } cases[] = {
      {"large", {"clone", "--verbose", "@source", "@dest"}, "1000", true},
      {"below the threshold", {"clone", "--verbose", "--replace", "@source", "@dest"}, "", false},
      {"not verbose", {"clone", "--replace", "@source", "@dest"}, "1000", false},
      {"quiet", {"clone", "--replace", "--quiet", "@source", "@dest"}, "1000", false},
      {"pump", {"pump", "--verbose", "@source", "@dest"}, "1000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult run = RunCli(Args(c.Args), {{"TARVIK_PROGRESS_LARGE_ROWS", c.Threshold}});
    ASSERT_EQ(run.Code, 0) << run.Err;
    std::vector<int> percents;
    const std::regex line(
        R"(Progress: BIG (\d+)% \((\d+) of 60000 rows\), table \d of 2, \d+ rows/s.*)");
    bool inBig = false;
    for (const std::string& text : Lines(run.Out)) {
      if (text.starts_with("Filling Table: ")) inBig = text == "Filling Table: BIG";
      std::smatch match;
      if (!text.starts_with("Progress:")) continue;
      ASSERT_TRUE(std::regex_match(text, match, line)) << text;
      EXPECT_TRUE(inBig) << text;
      const int percent = std::stoi(match[1]);
      EXPECT_EQ(std::stoll(match[2]) * 100 / 60000, percent) << text;
      if (!percents.empty()) {
        EXPECT_GT(percent, percents.back()) << text;
      }
      percents.push_back(percent);
    }
    if (!c.Lines) {
      EXPECT_TRUE(percents.empty()) << run.Out;
      continue;
    }
    // The total comes from a count on a connection of its own, which may
    // come in after the first tenths; the last one is always there.
    ASSERT_FALSE(percents.empty()) << run.Out;
    EXPECT_LE(percents.size(), 10u);
    EXPECT_EQ(percents.back(), 100);
  }
}

// The report, parsed back: options without the password, per table rows
// read, copied and failed, every failure with its key or statement, codes
// and message, the summary and the exit code.
TEST_F(CliReport, ReportHoldsTablesFailuresSummaryAndExitCode) {
  MakeSource(kFailingScript);
  const std::string file = dir_.File("report.json");
  const TCliResult run = RunCli({"clone", "--report", file, source_, dest_});
  ASSERT_EQ(run.Code, 1) << run.Err;
  const std::string text = ReadFile(file);
  EXPECT_FALSE(Contains(text, kPasswordMarker));
  const nlohmann::json report = nlohmann::json::parse(text);
  EXPECT_EQ(report["command"], "clone");
  EXPECT_EQ(report["source"], source_);
  EXPECT_EQ(report["dest"], dest_);
  EXPECT_EQ(report["options"]["report"], file);
  EXPECT_EQ(report["options"]["replace"], false);
  EXPECT_EQ(report["exit_code"], 1);
  EXPECT_EQ(report["outcome"], "done with failures");

  const struct {
    const char* Name;
    int InSource, Read, Copied, Failed;
  } tables[] = {{"CHILD", 2, 2, 2, 0}, {"PARENT", 3, 3, 1, 2}};
  ASSERT_EQ(report["tables"].size(), 2u) << report.dump(2);
  for (const auto& t : tables) {
    SCOPED_TRACE(t.Name);
    const nlohmann::json* found = nullptr;
    for (const nlohmann::json& table : report["tables"])
      if (table["name"] == t.Name) found = &table;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["rows_in_source"], t.InSource);
    EXPECT_EQ((*found)["rows_read"], t.Read);
    EXPECT_EQ((*found)["rows_copied"], t.Copied);
    EXPECT_EQ((*found)["rows_failed"], t.Failed);
    EXPECT_GE((*found)["seconds"].get<double>(), 0);
  }

  const nlohmann::json& failures = report["failures"];
  ASSERT_EQ(failures.size(), 3u) << failures.dump(2);
  for (int i = 0; i < 2; ++i) {
    const nlohmann::json& row = failures[i];
    EXPECT_EQ(row["kind"], "row");
    EXPECT_EQ(row["table"], "PARENT");
    EXPECT_EQ(row["key"], nlohmann::json({{"ID", std::to_string(i + 2)}}));
    EXPECT_EQ(row["gds_code"], 335544347);  // isc_not_valid
    EXPECT_EQ(row["sql_code"], -625);
    EXPECT_TRUE(Contains(row["message"], "validation error for column")) << row["message"];
  }
  const nlohmann::json& key = failures[2];
  EXPECT_EQ(key["kind"], "object");
  EXPECT_EQ(key["step"], "Create Foreign");
  EXPECT_TRUE(Contains(key["statement"], "ADD FOREIGN KEY (PARENT_ID)")) << key["statement"];
  EXPECT_EQ(key["gds_code"], 335544466);  // isc_foreign_key
  EXPECT_TRUE(Contains(key["message"], "violation of FOREIGN KEY")) << key["message"];

  const nlohmann::json& summary = report["summary"];
  EXPECT_EQ(summary["tables"], 2);
  EXPECT_EQ(summary["rows_copied"], 3);
  EXPECT_EQ(summary["failures"], 3);
  EXPECT_EQ(summary["object_failures"], 1);
  EXPECT_EQ(summary["row_failures"], 2);
  EXPECT_EQ(summary["line"], Lines(run.Out).back());
}

// The report is written on every path: after an error with its message,
// and never over a database.
TEST_F(CliReport, ReportIsWrittenAfterAnErrorAndNeverOverADatabase) {
  MakeSource(kSmallScript);
  const std::string file = dir_.File("report.json");
  const TCliResult failed = RunCli({"clone", "--report", file, dir_.File("missing.fdb"), dest_});
  EXPECT_EQ(failed.Code, 2);
  const nlohmann::json report = nlohmann::json::parse(ReadFile(file));
  EXPECT_EQ(report["exit_code"], 2);
  EXPECT_EQ(report["outcome"], "stopped by an error");
  EXPECT_TRUE(Contains(report["error"], "No such file or directory")) << report.dump(2);
  EXPECT_EQ(report["tables"].size(), 0u);

  for (const char* option : {"--report", "--rejects"}) {
    SCOPED_TRACE(option);
    const auto size = std::filesystem::file_size(source_);
    const TCliResult refused = RunCli({"clone", option, source_, source_, dest_});
    EXPECT_EQ(refused.Code, 2);
    EXPECT_TRUE(Contains(refused.Err, "a Firebird database is never overwritten")) << refused.Err;
    EXPECT_EQ(refused.Out, "");
    EXPECT_EQ(std::filesystem::file_size(source_), size);
    EXPECT_FALSE(std::filesystem::exists(dest_));
  }
}

// Every type as a literal isql reads back: rows that collide with the
// destination's keys are rejected; once the destination's rows are gone,
// replaying the rejects file brings back exactly the source's rows.
const char* const kTypesScript = R"(
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, BI BIGINT, N NUMERIC(18,4),
  M NUMERIC(4,2), F FLOAT, D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, B BOOLEAN,
  C CHAR(6), V VARCHAR(60), O VARCHAR(8) CHARACTER SET OCTETS, BT BLOB SUB_TYPE TEXT,
  BB BLOB SUB_TYPE BINARY);
INSERT INTO T VALUES (1, -7, -9223372036854775808, -12345678901234.5678, 0.05, 1.5, 0.1,
  '2024-02-29', '13:05:09.1234', '0001-01-01 00:00:00.0001', TRUE, 'ab', 'it''s; -- "q"
second line', x'00FF10', 'text ''blob''; -- end', x'DEADBEEF00');
INSERT INTO T VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL);
INSERT INTO T VALUES (3, 32767, 9223372036854775807, 0.0001, -0.99, -3.25e10, 1.0e-300,
  '9999-12-31', '23:59:59.9999', '2000-01-01 12:00:00', FALSE, '', '', x'', '', x'');
COMMIT;
)";

const char* const kTypesSelect =
    "SET LIST ON; SELECT ID, S, BI, N, M, F, D, DT, TM, TS, B, C, V, O, "
    "CAST(BT AS VARCHAR(100)) AS BT, CAST(BB AS VARCHAR(100) CHARACTER SET OCTETS) AS BB "
    "FROM T ORDER BY ID;";

TEST_F(CliReport, RejectedRowsReplayThroughIsql) {
  MakeSource(kTypesScript);
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  const std::string rejects = dir_.File("rejects.sql");
  const TCliResult run = RunCli({"pump", "--keep-rows", "--rejects", rejects, source_, dest_});
  ASSERT_EQ(run.Code, 1) << run.Err;
  const std::string script = ReadFile(rejects);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n') > 0, true);
  EXPECT_TRUE(Contains(script, "-- violation of PRIMARY or UNIQUE KEY constraint")) << script;
  EXPECT_TRUE(Contains(script, "isql-fb -ch NONE -i " + rejects)) << script;
  EXPECT_TRUE(Contains(script, "'it''s; -- \"q\"\nsecond line'")) << script;
  EXPECT_TRUE(Contains(script, "x'00FF10'")) << script;
  EXPECT_TRUE(Contains(script, "x'DEADBEEF00'")) << script;
  EXPECT_TRUE(Contains(script, "-12345678901234.5678")) << script;
  EXPECT_TRUE(Contains(script, "'2024-02-29'")) << script;
  EXPECT_TRUE(script.ends_with("COMMIT;\n")) << script;

  RunIsql(dest_, "DELETE FROM T; COMMIT;");
  RunIsql(dest_, script);
  EXPECT_EQ(RunIsql(dest_, kTypesSelect), RunIsql(source_, kTypesSelect));
}

// The --rejects file is only written when a row is rejected, through a new
// file renamed into place: a symbolic link, a folder, a device or an
// existing file (without --replace) is refused before the job starts and
// left as it was.
TEST_F(CliReport, RejectsFileIsWrittenOnlyWithRowsAndNeverThroughALink) {
  MakeSource(kSmallScript);
  ASSERT_EQ(RunCli({"clone", "--quiet", source_, dest_}).Code, 0);
  const std::string target = dir_.File("precious.txt");
  const std::string link = dir_.File("link.sql");
  const std::string existing = dir_.File("old.sql");
  std::filesystem::create_directory(dir_.File("folder"));
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
    const char* Refusal;  // on standard error; "" when the job runs
    const char* File;     // the rejects file
    const char* Content;  // what it holds afterwards; nullptr: it doesn't exist
  } cases[] = {
      {"a link",
       {"pump", "--keep-rows", "--rejects", "@link.sql"},
       2,
       "a symbolic link",
       "link.sql",
       "keep me\n"},
      {"an existing file",
       {"pump", "--keep-rows", "--rejects", "@old.sql"},
       2,
       "the file exists; give --replace",
       "old.sql",
       "old\n"},
      {"a folder",
       {"pump", "--keep-rows", "--rejects", "@folder"},
       2,
       "not a regular file",
       "folder",
       nullptr},
      {"a device",
       {"pump", "--keep-rows", "--rejects", "/dev/null"},
       2,
       "not a regular file",
       "",
       nullptr},
      {"no row rejected", {"pump", "--rejects", "@none.sql"}, 0, "", "none.sql", nullptr},
      {"no row rejected, existing file replaceable",
       {"pump", "--replace", "--rejects", "@old.sql"},
       0,
       "",
       "old.sql",
       "old\n"},
      {"rows rejected over an existing file",
       {"pump", "--keep-rows", "--replace", "--rejects", "@old.sql"},
       1,
       "",
       "old.sql",
       "INSERT INTO"},
      {"clone: --replace covers it",
       {"clone", "--replace", "--rejects", "@old.sql"},
       0,
       "",
       "old.sql",
       "old\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(link);
    std::ofstream(target) << "keep me\n";
    std::filesystem::create_symlink(target, link);
    std::ofstream(existing) << "old\n";
    std::vector<std::string> args = Args(c.Args);
    args.push_back(source_);
    args.push_back(dest_);
    const TCliResult run = RunCli(args);
    EXPECT_EQ(run.Code, c.Code) << run.Err;
    if (*c.Refusal) {
      EXPECT_TRUE(run.Err.starts_with("tarvik-cli: --rejects ")) << run.Err;
      EXPECT_TRUE(Contains(run.Err, c.Refusal)) << run.Err;
      EXPECT_EQ(run.Out, "");
    }
    EXPECT_EQ(ReadFile(target), "keep me\n");
    if (!*c.File) continue;
    const std::string file = dir_.File(c.File);
    if (!c.Content) {
      EXPECT_FALSE(std::filesystem::is_regular_file(file));
    } else if (std::string(c.Content) == "INSERT INTO") {
      EXPECT_TRUE(Contains(ReadFile(file), "INSERT INTO")) << ReadFile(file);
      EXPECT_FALSE(std::filesystem::is_symlink(file));
    } else {
      EXPECT_EQ(ReadFile(file), c.Content);
    }
    // Nothing is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// By default each table gets one line once it is through, with its rows
// and seconds, after its "Filling Table" line and before the next step; the
// line every 10,000 rows only comes with --verbose, and --quiet has none.
TEST_F(CliReport, EachTableGetsALineWithItsRowsAndSeconds) {
  MakeSource(kBigScript);
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool TableLines;
    bool EveryTenThousand;
  } cases[] = {
      {"default", {"clone", "@source", "@dest"}, true, false},
      {"verbose", {"clone", "--replace", "--verbose", "@source", "@dest"}, true, true},
      {"quiet", {"clone", "--replace", "--quiet", "@source", "@dest"}, false, false},
      {"pump", {"pump", "@source", "@dest"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult run = RunCli(Args(c.Args));
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(Contains(run.Out, "Pumped 10000 records\n"), c.EveryTenThousand) << run.Out;
    EXPECT_EQ(Contains(run.Out, "Pumped 60000 records\n"), c.EveryTenThousand) << run.Out;
    const std::vector<std::string> lines = Lines(run.Out);
    std::map<std::string, int> seen;
    std::string filling;  // the table whose rows are being copied
    for (const std::string& line : lines) {
      std::smatch match;
      if (line.starts_with("Filling Table: ")) {
        EXPECT_EQ(filling, "") << "no line for " << filling;
        filling = line.substr(15);
      } else if (std::regex_match(line, match,
                                  std::regex(R"((\w+): (\d+) rows? copied in \d+\.\d\d s)"))) {
        EXPECT_EQ(match[1], filling) << line;
        EXPECT_EQ(std::stoi(match[2]), match[1] == "BIG" ? 60000 : 1) << line;
        ++seen[match[1]];
        filling.clear();
      } else if (!line.starts_with("Pumped ")) {
        EXPECT_EQ(filling, "") << "no line for " << filling << " before " << line;
      }
    }
    if (c.TableLines) {
      EXPECT_EQ(seen, (std::map<std::string, int>{{"BIG", 1}, {"SMALL", 1}})) << run.Out;
    } else {
      EXPECT_TRUE(seen.empty()) << run.Out;
    }
  }
}

// --version: Tarvik's, the client library's, and with a database the
// server's; a database that can't be opened is an error.
TEST_F(CliReport, VersionPrintsTarvikClientAndServerVersions) {
  MakeSource(kSmallScript);
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
    std::vector<std::string> Patterns;  // one a line
  } cases[] = {
      {"alone",
       {"--version"},
       0,
       {R"(Tarvik \d+\.\d+(\.\d+)*)",
        R"(Client library: .*libfbclient.* \(.*Firebird \d+\.\d+\))"}},
      {"with a database",
       {"--version", "@source"},
       0,
       {R"(Tarvik \d+\.\d+(\.\d+)*)", R"(Client library: .* \(.*Firebird \d+\.\d+\))",
        R"(Server: Firebird \d+\.\d+\.\d+ \(.*Firebird.*\))"}},
      {"missing database", {"--version", "@missing.fdb"}, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult run = RunCli(Args(c.Args));
    EXPECT_EQ(run.Code, c.Code) << run.Err;
    if (c.Code != 0) {
      EXPECT_FALSE(run.Err.empty());
      continue;
    }
    const std::vector<std::string> lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), c.Patterns.size()) << run.Out;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.Patterns[i]))) << lines[i];
  }
}

}  // namespace
