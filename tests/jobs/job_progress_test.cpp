// The progress a job publishes and the record it keeps, without a database.
#include "job_progress.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "job_record.h"
#include "job_summary.h"
#include "row_literals.h"

namespace {

// A table of `total` rows copied in steps of `step`: the percents at which
// OnTenth fired.
std::vector<int> TenthsOf(int64_t total, int64_t step, int64_t large, bool totalFirst = true) {
  TJobProgress progress;
  progress.LargeTableRows = large;
  std::vector<int> percents;
  progress.OnTenth = [&](const TProgressSnapshot& snapshot) {
    percents.push_back(snapshot.TablePercent());
  };
  progress.BeginTables({"BIG", "SMALL"});
  progress.BeginTable(0, "BIG");
  if (totalFirst) progress.SetTotal("BIG", total);
  for (int64_t done = 0; done < total; done += step) {
    if (!totalFirst && done >= total / 4) progress.SetTotal("BIG", total);
    progress.AddRows(std::min(step, total - done));
  }
  return percents;
}

TEST(JobProgress, LargeTablesGetOneCallForEachTenth) {
  const struct {
    const char* Name;
    int64_t Total, Step, Large;
    bool TotalFirst;
    std::vector<int> Percents;
  } cases[] = {
      {"row by row", 1000, 1, 100, true, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {"blocks of 25", 1000, 25, 100, true, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {"blocks larger than a tenth", 1000, 250, 100, true, {25, 50, 75, 100}},
      {"small table", 99, 1, 100, true, {}},
      {"total known late", 1000, 10, 100, false, {26, 30, 40, 50, 60, 70, 80, 90, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TenthsOf(c.Total, c.Step, c.Large, c.TotalFirst), c.Percents);
  }
}

TEST(JobProgress, SnapshotHoldsPhaseTableStepAndTotals) {
  TJobProgress progress;
  EXPECT_EQ(progress.Snapshot().Phase, TJobPhase::None);
  progress.SetPhase(TJobPhase::Schema);
  progress.BeginStep("Create Table: T");
  progress.SetTotal("B", 20);  // counted before the data phase
  progress.SetTotal("C", 7);   // a table the data phase leaves out
  progress.BeginTables({"A", "B"});
  progress.BeginTable(0, "A");
  progress.AddRows(5);
  TProgressSnapshot snapshot = progress.Snapshot();
  EXPECT_EQ(snapshot.Phase, TJobPhase::Data);
  EXPECT_EQ(snapshot.Step, "Create Table: T");
  EXPECT_EQ(snapshot.TableIndex, 1);
  EXPECT_EQ(snapshot.TableCount, 2);
  EXPECT_EQ(snapshot.TableName, "A");
  EXPECT_EQ(snapshot.TableRows, 5);
  EXPECT_EQ(snapshot.TableTotal, -1);
  EXPECT_EQ(snapshot.TablePercent(), -1);
  EXPECT_EQ(snapshot.RowsTotal, -1);  // A is not counted yet
  progress.SetTotal("A", 10);
  snapshot = progress.Snapshot();
  EXPECT_EQ(snapshot.TableTotal, 10);
  EXPECT_EQ(snapshot.TablePercent(), 50);
  EXPECT_EQ(snapshot.RowsTotal, 30);
  progress.BeginTable(1, "B");
  progress.AddRows(20);
  snapshot = progress.Snapshot();
  EXPECT_EQ(snapshot.TableRows, 20);
  EXPECT_EQ(snapshot.RowsDone, 25);
  EXPECT_EQ(snapshot.TableTotal, 20);
  progress.SetPhase(TJobPhase::Keys);
  EXPECT_EQ(std::string(PhaseName(progress.Snapshot().Phase)), "keys and indices");
  progress.Reset();
  EXPECT_EQ(progress.Snapshot().RowsDone, 0);
  EXPECT_EQ(progress.Total("A"), -1);
}

TEST(JobProgress, EachPhaseHasANameAndACaption) {
  const struct {
    TJobPhase Phase;
    const char* Name;
    const char* Caption;
  } cases[] = {
      {TJobPhase::None, "", ""},
      {TJobPhase::Schema, "schema", "Schema"},
      {TJobPhase::Data, "data", "Data"},
      {TJobPhase::Keys, "keys and indices", "Keys and indices"},
      {TJobPhase::Triggers, "triggers", "Triggers"},
      {TJobPhase::Grants, "grants", "Grants"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(std::string(PhaseName(c.Phase)), c.Name);
    EXPECT_EQ(PhaseCaption(c.Phase), c.Caption);
  }
}

TEST(JobProgress, EtaComesFromTheRateAndTheRowsLeft) {
  TProgressSnapshot snapshot;
  snapshot.RowsDone = 1000;
  snapshot.DataSeconds = 2;
  EXPECT_DOUBLE_EQ(snapshot.RowsPerSecond(), 500);
  EXPECT_EQ(snapshot.EtaSeconds(), -1);  // the total is unknown
  snapshot.RowsTotal = 3000;
  EXPECT_DOUBLE_EQ(snapshot.EtaSeconds(), 4);
  snapshot.DataSeconds = 0.5;  // too early to tell
  EXPECT_EQ(snapshot.EtaSeconds(), -1);
  snapshot.RowsTotal = 900;
  EXPECT_EQ(snapshot.EtaSeconds(), 0);
}

TEST(JobRecord, FailuresTakeTheirStepAndObjectFromTheStepLine) {
  TJobRecord record;
  record.AddFailure("Create View: V_ALL", "CREATE VIEW ...", 335544569, -104, "bad");
  record.AddFailure("Filling Table: PEOPLE", "", 0, 0, "no select");
  TFailureRecord row;
  row.Kind = TFailureRecord::TKind::Row;
  record.Failures.push_back(row);
  ASSERT_EQ(record.Failures.size(), 3u);
  EXPECT_EQ(record.Failures[0].Kind, TFailureRecord::TKind::Object);
  EXPECT_EQ(record.Failures[0].Step, "Create View");
  EXPECT_EQ(record.Failures[0].Object, "V_ALL");
  EXPECT_EQ(record.Failures[0].ErrorCode, 335544569u & 0xFFFF);
  EXPECT_EQ(record.Failures[1].Kind, TFailureRecord::TKind::Table);
  EXPECT_EQ(record.Failures[1].Object, "PEOPLE");
  EXPECT_EQ(record.ObjectFailures(), 2);
  EXPECT_EQ(record.RowFailures(), 1);
  record.Tables.push_back({.Name = "A", .RowsCopied = 10, .Seconds = 1});
  record.Tables.push_back({.Name = "B", .RowsCopied = 5, .Seconds = 0.5});
  EXPECT_EQ(record.RowsCopied(), 15);
  EXPECT_DOUBLE_EQ(record.CopySeconds(), 1.5);
  EXPECT_EQ(record.RowsNotRead(), 0);
  // A read that ended early: its rows not read count among the table's
  // failed rows besides the one row that failed, and the summary says so.
  record.Tables.back().RowsFailed = 41;
  EXPECT_EQ(record.RowsNotRead(), 40);
  TSummaryInput summary;
  summary.Record = &record;
  EXPECT_NE(
      SummaryText(summary).find(", 3 failures (2 objects, 1 row), 40 rows not read from SOURCE"),
      std::string::npos)
      << SummaryText(summary);
}

// Each table begun is reported through once, whether its end is told, the
// next one begins or the data phase ends; a job that starts again starts
// with no table due.
TEST(JobProgress, EachTableBegunEndsOnce) {
  const struct {
    const char* Name;
    bool EndTold;    // EndTable after each table
    bool PhaseEnds;  // SetPhase(Keys) after the last
    int Ends;        // OnTableEnd calls for three tables before the job's end
  } cases[] = {
      {"told", true, true, 3},
      {"told, no phase after", true, false, 3},
      {"by the next table and the phase", false, true, 3},
      {"by the next table only", false, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJobProgress progress;
    int ends = 0;
    progress.OnTableEnd = [&] {
      ++ends;
      throw std::runtime_error("never out of EndTable");
    };
    progress.SetPhase(TJobPhase::Data);
    progress.BeginTables({"A", "B", "C"});
    for (int i = 0; i < 3; ++i) {
      progress.BeginTable(i, std::string(1, static_cast<char>('A' + i)));
      if (c.EndTold) progress.EndTable();
    }
    if (c.PhaseEnds) progress.SetPhase(TJobPhase::Keys);
    EXPECT_EQ(ends, c.Ends);
    // The job's end tells the last one.
    progress.EndTable();
    progress.EndTable();
    EXPECT_EQ(ends, 3);
    progress.BeginTable(0, "A");
    progress.Reset();
    progress.EndTable();
    progress.SetPhase(TJobPhase::Triggers);
    EXPECT_EQ(ends, 3);
  }
}

TEST(JobSummary, TableEndLineHasRowsSecondsAndFailures) {
  const struct {
    TTableRecord Table;
    const char* Line;
  } cases[] = {
      {{.Name = "SALES", .RowsCopied = 33, .Seconds = 0.0104}, "SALES: 33 rows copied in 0.01 s"},
      {{.Name = "ONE", .RowsCopied = 1, .Seconds = 2}, "ONE: 1 row copied in 2.00 s"},
      {{.Name = "\"t t\"", .Seconds = 0}, "\"t t\": 0 rows copied in 0.00 s"},
      {{.Name = "T", .RowsCopied = 30, .RowsFailed = 1, .Seconds = 1.234},
       "T: 30 rows copied in 1.23 s, 1 row failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(TableEndText(c.Table), c.Line);
}

TEST(RowLiterals, DatesAndTimesReadAsIsqlWritesThem) {
  const struct {
    int32_t Days;
    const char* Text;
  } dates[] = {{0, "1858-11-17"},
               {40587, "1970-01-01"},
               {60369, "2024-02-29"},
               {-678575, "0001-01-01"},
               {2973483, "9999-12-31"}};
  for (const auto& d : dates) EXPECT_EQ(IscDateText(d.Days), d.Text) << d.Days;
  EXPECT_EQ(IscTimeText(0), "00:00:00.0000");
  EXPECT_EQ(IscTimeText(((13 * 60 + 5) * 60 + 9) * 10000u + 1234), "13:05:09.1234");
  EXPECT_EQ(IscTimeText(86399u * 10000 + 9999), "23:59:59.9999");
}

}  // namespace
