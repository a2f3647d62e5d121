/*
 * Checks how a job's progress snapshot turns into bar values and texts. The first test passes
 * hand-built snapshots straight to ProgressTexts and compares permilles and strings; the other two
 * feed them to a TProgressView and read its widgets back. One helper builds the data-phase
 * snapshots, and its figures for table B recur in all three tests, so a change to it moves
 * expectations in each.
 */
#include "progress_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>

#include "ui_test_support.h"

namespace {

// Elapsed is fixed at 75 s, shown as 1:15, while the row rate divides by the 10 s of DataSeconds:
// 3000 rows done give 300 rows/s. A total of -1 means the count is not known.
TProgressSnapshot Data(int index, int count, const char* table, int64_t tableRows,
                       int64_t tableTotal, int64_t rowsDone, int64_t rowsTotal) {
  TProgressSnapshot progress;
  progress.Phase = TJobPhase::Data;
  progress.Elapsed = 75;
  progress.TableIndex = index;
  progress.TableCount = count;
  progress.TableName = table;
  progress.TableRows = tableRows;
  progress.TableTotal = tableTotal;
  progress.RowsDone = rowsDone;
  progress.RowsTotal = rowsTotal;
  progress.DataSeconds = 10;
  return progress;
}

}  // namespace

TEST(ProgressTexts, FollowThePhasesOfAJob) {
  TProgressSnapshot schema;
  schema.Phase = TJobPhase::Schema;
  schema.Elapsed = 3;
  schema.Step = "Create Table: T";
  schema.StepSeconds = 2;
  TProgressSnapshot keys = schema;
  keys.Phase = TJobPhase::Keys;
  keys.Step = "Create Primary: PK_T";
  keys.RowsDone = 5000;
  // With both totals -1 there is no fraction to show: the overall bar stays at 0, the current one
  // gets -1, and no time left is given.
  TProgressSnapshot uncounted = Data(1, 4, "A", 300, -1, 300, -1);
  // Twelve builds of 1000 in weight planned, 400 through; 500 after the
  // third, which has run 4 s of its 10 at 0.1 s each.
  TProgressSnapshot building = keys;
  // The running build counts by its share of time: 100 in weight at 0.1 s is 10 s, so 4 s add 40
  // to the 400 through, giving 440 permille. The 560 left take 56 s.
  building.StepSeconds = 4;
  building.BuildCount = 12;
  building.BuildIndex = 3;
  building.BuildsWeight = 1000;
  building.BuildsPastWeight = 400;
  building.BuildWeight = 100;
  building.BuildSecondsPerWeight = 0.1;
  // Without a rate the running build adds nothing, so the bar stays at 400 of 1000.
  TProgressSnapshot estimating = building;
  estimating.BuildSecondsPerWeight = -1;  // no rows copied either
  // With BuildIndex 0 the 3 shown comes from BuildsPast, and the 4 s of the step do not move the
  // bar: 500 of 1000, with 50 s left.
  TProgressSnapshot between = building;
  between.BuildIndex = 0;
  between.BuildsPast = 3;
  between.BuildsPastWeight = 500;
  between.BuildWeight = 0;
  between.Step = "Create View: V";
  // 7000 rows left at 300 rows/s, then the builds at the copy's rate.
  TProgressSnapshot planned = Data(2, 3, "B", 1000, 4000, 3000, 10000);
  // A weight of 3000 at 300 rows/s adds 10 s to the 23 s of rows: 0:33 overall, while the current
  // bar still says 0:23.
  planned.BuildCount = 2;
  planned.BuildsWeight = 3000;
  struct TCase {
    const char* Name;
    TProgressSnapshot Progress;
    int OverallPermille;
    const char* Overall;
    int CurrentPermille;
    const char* Current;
    const char* Status;
  } cases[] = {
      {"before the job", {}, 0, "", 0, "", ""},
      {"schema step", schema, 0, "Creating the schema", -1, "Create Table: T (for 0:02)",
       "Schema | 0:03"},
      // Rows per second: 3000 rows in 10 s; 7000 rows left of the whole job.
      {"table of a counted job", Data(2, 3, "B", 1000, 4000, 3000, 10000), 300,
       "Table 2 of 3: 3000 of 10000 rows", 250, "B: 1000 of 4000 rows, 300 rows/s, 0:23 left",
       "Data | 1:15"},
      {"counts not known yet", uncounted, 0, "Table 1 of 4: 300 rows", -1, "A: 300 rows, 30 rows/s",
       "Data | 1:15"},
      {"keys after the rows", keys, 1000, "Rows copied: 5000; now keys and indices", -1,
       "Create Primary: PK_T (for 0:02)", "Keys and indices | 0:03"},
      {"table with builds to come", planned, 300,
       "Table 2 of 3: 3000 of 10000 rows, about 0:33 left in all (estimate)", 250,
       "B: 1000 of 4000 rows, 300 rows/s, 0:23 left", "Data | 1:15"},
      {"a build", building, 440, "Keys and indices: 3 of 12, about 0:56 left (estimate)", -1,
       "Create Primary: PK_T (for 0:04)", "Keys and indices | 0:03"},
      {"the first build, nothing to estimate from", estimating, 400,
       "Keys and indices: 3 of 12, estimating the time left", -1, "Create Primary: PK_T (for 0:04)",
       "Keys and indices | 0:03"},
      {"a step between builds", between, 500,
       "Keys and indices: 3 of 12, about 0:50 left (estimate)", -1, "Create View: V (for 0:04)",
       "Keys and indices | 0:03"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const TProgressTexts texts = ProgressTexts(test.Progress);
    EXPECT_EQ(texts.OverallPermille, test.OverallPermille);
    EXPECT_EQ(texts.Overall, test.Overall);
    EXPECT_EQ(texts.CurrentPermille, test.CurrentPermille);
    EXPECT_EQ(texts.Current, test.Current);
    EXPECT_EQ(texts.Status, test.Status);
  }
}

TEST(ProgressView, ShowsAReadingAndEmptiesAgain) {
  TProgressView view;
  view.Show(Data(2, 3, "B", 1000, 4000, 3000, 10000));
  EXPECT_EQ(view.pbOverall->value(), 300);
  EXPECT_EQ(view.pbCurrent->value(), 250);
  EXPECT_EQ(view.pbCurrent->text(), "B: 1000 of 4000 rows, 300 rows/s, 0:23 left");
  view.Clear();
  EXPECT_EQ(view.pbOverall->value(), 0);
  EXPECT_EQ(view.pbOverall->text(), "");
}

TEST(ProgressView, EndsWithItsStateAndTheWholeSummary) {
  using TEnd = TProgressView::TEnd;
  const QString summary =
      "Summary: 3 tables, 100 rows copied in 0:02, 12 objects created, 1 failure; interrupted";
  struct TCase {
    const char* Name;
    TEnd End;
    QString Summary;
    int OverallPermille;
    QString Overall;
  };
  const TCase cases[] = {
      {"finished", TEnd::Finished, summary, 1000, "Finished"},
      {"stopped where it was", TEnd::Stopped, summary, 300, "Stopped"},
      {"failed where it was", TEnd::Failed, summary, 300, "Failed"},
      {"never began", TEnd::NotStarted, "", 0, "Not started"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TProgressView view;
    // A step of the job before: nothing of it may stay.
    view.Show(Data(2, 3, "B", 1000, 4000, 3000, 10000));
    // Each end gets the same 300 permille snapshot, so the end alone decides the value: Finished
    // fills the bar, NotStarted empties it, the other two keep 300.
    view.Finish(test.End, Data(2, 3, "B", 1000, 4000, 3000, 10000), test.Summary);
    EXPECT_EQ(view.pbOverall->value(), test.OverallPermille);
    EXPECT_EQ(view.pbOverall->format(), test.Overall);
    EXPECT_EQ(view.pbCurrent->value(), 0);
    EXPECT_EQ(view.pbCurrent->format(), "");
    EXPECT_EQ(view.lbSummary->text(), test.Summary);
    // The view is never shown, so isVisible() would be false here whatever the summary;
    // isVisibleTo tells whether the label itself is hidden.
    EXPECT_EQ(view.lbSummary->isVisibleTo(&view), !test.Summary.isEmpty());
    EXPECT_TRUE(view.lbSummary->wordWrap());
  }
}
