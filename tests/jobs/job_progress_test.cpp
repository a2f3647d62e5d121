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
  // Tables below this many rows report no tenths: with 100, a table of 1000 rows does and one of
  // 99 does not.
  progress.LargeTableRows = large;
  std::vector<int> percents;
  progress.OnTenth = [&](const TProgressSnapshot& snapshot) {
    // Keeps the percent reached and not the tenth crossed, so large steps show up as 25 or 75.
    percents.push_back(snapshot.TablePercent());
  };
  progress.BeginTables({"BIG", "SMALL"});
  progress.BeginTable(0, "BIG");
  if (totalFirst) progress.SetTotal("BIG", total);
  for (int64_t done = 0; done < total; done += step) {
    // Tells the total once a quarter is done, then again with the same value on each later pass,
    // which must not cause further calls. With 1000 rows in steps of 10 it first comes at 250
    // rows, and the next AddRows reaches 260: hence 26 as the first percent.
    if (!totalFirst && done >= total / 4) progress.SetTotal("BIG", total);
    // Cuts the last step down, so the rows never exceed the total.
    progress.AddRows(std::min(step, total - done));
  }
  return percents;
}

// A call comes when the rows added cross a tenth, and one call covers all the tenths crossed
// together. A block of 250 in 1000 rows passes 10 and 20 percent at once and gives a single call
// at 25.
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

// Follows one progress object through a small job and reads a snapshot after each change. Unknown
// totals read as -1, and the total of all rows stays unknown until every table of the data phase
// is counted.
TEST(JobProgress, SnapshotHoldsPhaseTableStepAndTotals) {
  TJobProgress progress;
  EXPECT_EQ(progress.Snapshot().Phase, TJobPhase::None);
  progress.SetPhase(TJobPhase::Schema);
  progress.BeginStep("Create Table: T");
  progress.SetTotal("B", 20);  // counted before the data phase
  progress.SetTotal("C", 7);   // a table the data phase leaves out
  // Also moves the job to the data phase, as the snapshot below shows without any SetPhase. The
  // step text from before remains.
  progress.BeginTables({"A", "B"});
  progress.BeginTable(0, "A");
  progress.AddRows(5);
  TProgressSnapshot snapshot = progress.Snapshot();
  EXPECT_EQ(snapshot.Phase, TJobPhase::Data);
  EXPECT_EQ(snapshot.Step, "Create Table: T");
  // Counted from 1 for display, while BeginTable takes an index from 0.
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
  // 10 for A and 20 for B. The 7 rows of C were counted too but are left out, because C is not
  // among the tables begun.
  EXPECT_EQ(snapshot.RowsTotal, 30);
  progress.BeginTable(1, "B");
  progress.AddRows(20);
  snapshot = progress.Snapshot();
  EXPECT_EQ(snapshot.TableRows, 20);
  // The 5 rows of A and the 20 of B. TableRows starts again with each table, while RowsDone runs
  // on even though A stopped short of its total.
  EXPECT_EQ(snapshot.RowsDone, 25);
  EXPECT_EQ(snapshot.TableTotal, 20);
  progress.SetPhase(TJobPhase::Keys);
  EXPECT_EQ(std::string(PhaseName(progress.Snapshot().Phase)), "keys and indices");
  progress.Reset();
  EXPECT_EQ(progress.Snapshot().RowsDone, 0);
  // Reset forgets the counted totals too, so a table of the last job reads as unknown again.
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
    // Making one side a std::string compares the text and not the addresses of two literals.
    EXPECT_EQ(std::string(PhaseName(c.Phase)), c.Name);
    EXPECT_EQ(PhaseCaption(c.Phase), c.Caption);
  }
}

// 1000 rows in 2 seconds make 500 rows/s, and the 2000 rows left then take 4 seconds. Without a
// total, or too soon after the start, the answer is -1 for unknown.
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
  // Fewer rows than already copied, as when a count is out of date. Nothing is left, so the answer
  // is 0 even though half a second is too early for a rate.
  snapshot.RowsTotal = 900;
  EXPECT_EQ(snapshot.EtaSeconds(), 0);
}

// The builds planned advance by their steps in the keys phase only, a step
// of none of them ends the one running, and each is weighed by the rows of
// its table (one more, so that empty and uncounted tables weigh too).
TEST(JobProgress, PlannedBuildsAdvanceByTheirSteps) {
  TJobProgress progress;
  // Gives A a weight of 101. B is not counted yet and weighs 1, so the three builds start at 101 +
  // 1 + 101 = 203.
  progress.SetTotal("A", 100);
  progress.PlanBuilds(
      {{"Create Primary: PK_A", "A"}, {"Create Foreign: FK_B", "B"}, {"Create Indice: IX_A", "A"}});
  // The cases run in order on the same progress object, each starting from the state the one
  // before it left. Going straight from the first build to the third puts two builds past, 101 + 1
  // = 102 in weight; once B's 9 rows are known its weight becomes 10, which lifts the past weight
  // to 111 and the whole to 212.
  const struct {
    const char* Name;
    TJobPhase Phase;
    const char* Step;  // nullptr: a total, B's 9 rows, instead
    int Index, Past;
    int64_t Weight, PastWeight, Running;
    bool Timed;  // a build is through: the rate is measured
  } cases[] = {
      {"a step of the same text before the phase", TJobPhase::Data, "Create Primary: PK_A", 0, 0,
       203, 0, 0, false},
      {"the first build", TJobPhase::Keys, "Create Primary: PK_A", 1, 0, 203, 0, 101, false},
      {"one passed over", TJobPhase::Keys, "Create Indice: IX_A", 3, 2, 203, 102, 101, true},
      {"a table counted late", TJobPhase::Keys, nullptr, 3, 2, 212, 111, 101, true},
      {"another step ends it", TJobPhase::Keys, "Create View: V", 0, 3, 212, 212, 0, true},
      {"an earlier build's text again", TJobPhase::Keys, "Create Primary: PK_A", 0, 3, 212, 212, 0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    progress.SetPhase(c.Phase);
    if (c.Step)
      progress.BeginStep(c.Step);
    else
      progress.SetTotal("B", 9);
    const TProgressSnapshot snapshot = progress.Snapshot();
    // A case without a step only sets a total, so the step of the case before it must still be
    // showing.
    EXPECT_EQ(snapshot.Step, c.Step ? c.Step : "Create Indice: IX_A");
    EXPECT_EQ(snapshot.BuildCount, 3);
    EXPECT_EQ(snapshot.BuildIndex, c.Index);
    EXPECT_EQ(snapshot.BuildsPast, c.Past);
    EXPECT_EQ(snapshot.BuildsWeight, c.Weight);
    EXPECT_EQ(snapshot.BuildsPastWeight, c.PastWeight);
    EXPECT_EQ(snapshot.BuildWeight, c.Running);
    // The seconds per weight stay negative until a build is through and there is something to
    // measure.
    EXPECT_EQ(snapshot.BuildSecondsPerWeight >= 0, c.Timed);
    EXPECT_GE(snapshot.BuildsSeconds, 0);
  }
  // The next phase ends a build running; a new job plans its own.
  progress.BeginStep("Create Indice: IX_A");
  // All three builds are already past, so the text of the last one no longer starts it.
  EXPECT_EQ(progress.Snapshot().BuildIndex, 0);
  progress.SetPhase(TJobPhase::Keys);
  // A new plan replaces the old one, so the same step text now matches its first build.
  progress.PlanBuilds({{"Create Indice: IX_A", "A"}});
  progress.BeginStep("Create Indice: IX_A");
  EXPECT_EQ(progress.Snapshot().BuildIndex, 1);
  progress.SetPhase(TJobPhase::Triggers);
  TProgressSnapshot snapshot = progress.Snapshot();
  // The phase change ended the build without another step: none is running and one is past.
  EXPECT_EQ(snapshot.BuildIndex, 0);
  EXPECT_EQ(snapshot.BuildsPast, 1);
  progress.Reset();
  snapshot = progress.Snapshot();
  EXPECT_EQ(snapshot.BuildCount, 0);
  EXPECT_EQ(snapshot.BuildsWeight, 0);
  EXPECT_EQ(snapshot.BuildSecondsPerWeight, -1);
}

// A reading of a job in its data or keys phase, with four builds planned
// of 1000 in weight, 400 of it through.
TProgressSnapshot WithBuilds(TJobPhase phase, int index, int64_t running, double stepSeconds,
                             double measured) {
  // The weight still to come after the running build is 1000 - 400 - running. An index of 0 means
  // that no build is running, and a measured rate of -1 that none has been timed yet.
  TProgressSnapshot snapshot;
  snapshot.Phase = phase;
  snapshot.RowsDone = 1000;
  snapshot.RowsTotal = 3000;
  snapshot.DataSeconds = 2;  // 500 rows/s: 0.002 s per row
  snapshot.BuildCount = 4;
  snapshot.BuildIndex = index;
  snapshot.BuildsWeight = 1000;
  // No build can be through while rows are still being copied; the other phases start with 400
  // behind them.
  snapshot.BuildsPastWeight = phase == TJobPhase::Data ? 0 : 400;
  snapshot.BuildWeight = running;
  snapshot.StepSeconds = stepSeconds;
  snapshot.BuildSecondsPerWeight = measured;
  return snapshot;
}

// The rate is the measured seconds per weight, or else the seconds per row of the copy, or else
// unknown. The estimate is the weight after the running build times that rate, plus what remains
// of the running build, which never falls below zero. The job's own estimate adds the rows left to
// copy, and is -1 outside the data and keys phases or with nothing planned.
TEST(JobProgress, BuildsAreEstimatedFromTheirRowsAndTheRateSoFar) {
  TProgressSnapshot noBuilds = WithBuilds(TJobPhase::Keys, 0, 0, 0, -1);
  noBuilds.BuildCount = 0;
  noBuilds.BuildsWeight = noBuilds.BuildsPastWeight = 0;
  TProgressSnapshot noRate = WithBuilds(TJobPhase::Keys, 3, 200, 1, -1);
  noRate.RowsDone = 0;
  noRate.DataSeconds = 0;  // no rows copied: metadata only
  TProgressSnapshot rowsNoBuilds = noBuilds;
  rowsNoBuilds.Phase = TJobPhase::Data;
  // Permille counts the running build in part. In the measured case 1 of its 2 seconds is over, so
  // 100 of its 200 join the 400 past: 500. Running past its estimate, it counts in full and no
  // more: 600. Between builds the 7 seconds of the step belong to no build and change nothing.
  const struct {
    const char* Name;
    TProgressSnapshot Snapshot;
    double Rate, BuildsEta, JobEta;
    int Permille;
  } cases[] = {
      {"nothing planned", noBuilds, 0.002, 0, -1, 0},
      // 400 after the running one at 0.01 s, and 1 s of its 2.
      {"measured", WithBuilds(TJobPhase::Keys, 3, 200, 1, 0.01), 0.01, 5, 5, 500},
      {"running past its estimate", WithBuilds(TJobPhase::Keys, 3, 200, 5, 0.01), 0.01, 4, 4, 600},
      // 600 left at the copy's 0.002 s per row.
      {"before any build is through", WithBuilds(TJobPhase::Keys, 3, 200, 0, -1), 0.002, 1.2, 1.2,
       400},
      {"nothing to estimate from", noRate, -1, -1, -1, 400},
      {"between builds", WithBuilds(TJobPhase::Keys, 0, 0, 7, 0.01), 0.01, 6, 6, 400},
      // 2000 rows left at 500 rows/s, then every build at 0.002 s.
      {"copying, builds to come", WithBuilds(TJobPhase::Data, 0, 0, 0, -1), 0.002, 2, 6, 0},
      {"copying, no builds", rowsNoBuilds, 0.002, 0, 4, 0},
      {"after the builds", WithBuilds(TJobPhase::Triggers, 0, 0, 0, 0.01), 0.01, 6, -1, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_DOUBLE_EQ(c.Snapshot.BuildRate(), c.Rate);
    EXPECT_DOUBLE_EQ(c.Snapshot.BuildsEtaSeconds(), c.BuildsEta);
    EXPECT_DOUBLE_EQ(c.Snapshot.JobEtaSeconds(), c.JobEta);
    EXPECT_EQ(c.Snapshot.BuildsPermille(), c.Permille);
  }
}

// The line is built from the snapshot alone. An estimate that includes builds carries a tilde and
// a note, while one from the rows alone is given plainly.
TEST(JobSummary, ProgressLineFollowsTheRowsAndTheBuilds) {
  TProgressSnapshot copying = WithBuilds(TJobPhase::Data, 0, 0, 0, -1);
  copying.Elapsed = 41;
  copying.TableIndex = 3;
  copying.TableCount = 12;
  copying.TableName = "ORDER_LINES";
  copying.TableRows = 400;
  copying.TableTotal = 1000;
  TProgressSnapshot unplanned = copying;
  // Clears the count alone and leaves the weight at 1000. The estimate must go by the count,
  // giving the 4 seconds for the rows and not the 6 with builds.
  unplanned.BuildCount = 0;
  TProgressSnapshot uncounted = unplanned;
  uncounted.RowsTotal = uncounted.TableTotal = -1;
  TProgressSnapshot building = WithBuilds(TJobPhase::Keys, 3, 100, 4, 0.1);
  building.Elapsed = 83;
  building.Step = "Create Foreign: FK_X";
  building.BuildCount = 12;
  building.BuildsSeconds = 31;
  TProgressSnapshot estimating = building;
  // Takes away both sources of a rate, the timed builds and the copy, so the line can only say
  // that it is estimating.
  estimating.BuildSecondsPerWeight = -1;
  estimating.DataSeconds = 0;
  TProgressSnapshot view = building;
  // A step of the keys phase that is no planned build shows its own time, without the builds'
  // total or an estimate.
  view.BuildIndex = 0;
  view.Step = "Create View: V";
  view.StepSeconds = 1;
  const struct {
    const char* Name;
    TProgressSnapshot Snapshot;
    const char* Line;
  } cases[] = {
      {"before the job", {}, ""},
      {"copying, builds planned", copying,
       "[0:41] data: table 3/12 ORDER_LINES 400/1000 rows 40% | 500 rows/s | ETA ~0:06 "
       "(estimate, with the builds)"},
      {"copying, none planned", unplanned,
       "[0:41] data: table 3/12 ORDER_LINES 400/1000 rows 40% | 500 rows/s | ETA 0:04"},
      {"copying, not counted", uncounted,
       "[0:41] data: table 3/12 ORDER_LINES 400/? rows | 500 rows/s | ETA ?"},
      // 500 after the running one at 0.1 s, and 6 s of its 10.
      {"building", building,
       "[1:23] keys and indices: 3 of 12 Create Foreign: FK_X (for 0:04) | builds 0:31 | ETA ~0:56 "
       "(estimate)"},
      {"first build, no rows copied", estimating,
       "[1:23] keys and indices: 3 of 12 Create Foreign: FK_X (for 0:04) | builds 0:31 | ETA "
       "estimating"},
      {"a step after the builds", view, "[1:23] keys and indices: Create View: V (for 0:01)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLineText(c.Snapshot), c.Line) << c.Name;
}

// One run of digits must stand between the two words: none at all, or digits split by a space,
// does not match. The plural is fixed, so 1 records is a match.
TEST(JobSummary, RowCountLinesAreTheCopiersOnly) {
  const struct {
    const char* Line;
    bool RowCount;
  } cases[] = {{"Pumped 10000 records", true},   {"Pumped 1 records", true},
               {"Pumped  records", false},       {"Pumped 10 000 records", false},
               {"Filling Table: PUMPED", false}, {"SALES: 33 rows copied in 0.01 s", false}};
  for (const auto& c : cases) EXPECT_EQ(IsRowCountLine(c.Line), c.RowCount) << c.Line;
}

// The text before the colon becomes the step and the text after it the object. A failure while
// filling a table gets a kind of its own but still counts among the objects, so the three failures
// are two objects and one row.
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
  // The low 16 bits of the status code, which are 249 here.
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
  // The 41 failed rows of the table less the one failure recorded for a row.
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
  // Only the last case leaves the third table open after the loop, with 2 calls so far; the first
  // EndTable after the check brings it to 3. In the other cases that call finds no table open and
  // must do nothing.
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
      // Thrown after counting, in every call. EndTable, BeginTable and SetPhase must all keep it
      // in, or the test would end here.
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
    // A second end for the same table must not report it again.
    progress.EndTable();
    EXPECT_EQ(ends, 3);
    progress.BeginTable(0, "A");
    // Reset drops the table just begun without reporting it, so neither the EndTable nor the phase
    // change after it adds a call.
    progress.Reset();
    progress.EndTable();
    progress.SetPhase(TJobPhase::Triggers);
    EXPECT_EQ(ends, 3);
  }
}

// Only a count of exactly 1 takes the singular, so 0 reads as rows. Seconds are rounded to two
// decimals, the failed rows appear only when there are some, and a quoted name is written with its
// quotes.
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
  // Days are counted from 1858-11-17 and are negative before it. The other rows take a leap day
  // and the first and last day of the years from 1 to 9999, where the year must keep its four
  // digits.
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
  // The unit is a ten-thousandth of a second: 13:05:09 is 47109 seconds, so the value is
  // 471091234, and its last four digits become the fraction.
  EXPECT_EQ(IscTimeText(((13 * 60 + 5) * 60 + 9) * 10000u + 1234), "13:05:09.1234");
  // The last value of a day, one unit before midnight; nothing may be rounded up into the next
  // second.
  EXPECT_EQ(IscTimeText(86399u * 10000 + 9999), "23:59:59.9999");
}

}  // namespace
