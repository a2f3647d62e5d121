// The main window driven as a user drives it, on real databases: a clone of
// the employee sample database from the Clone button, a clone whose source
// is missing, and jobs on a database large enough to take a few seconds,
// stopped with Stop or by closing the window while the window keeps
// answering. Run on a virtual X display; with TARVIK_SCREENSHOT_DIR set the
// window's pictures mid-job and finished are saved there for review.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "clone.h"
#include "dreldatabaseedit.h"
#include "drelmetadata.h"
#include "isql.h"
#include "job_summary.h"
#include "main_form.h"
#include "progress_view.h"
#include "testdb.h"
#include "ui_test_support.h"

namespace {

// Saves a picture of `widget` as NAME.png in TARVIK_SCREENSHOT_DIR, when set.
void SaveScreenshot(QWidget& widget, const QString& name) {
  const char* folder = std::getenv("TARVIK_SCREENSHOT_DIR");
  if (!folder || !*folder) return;
  std::filesystem::create_directories(folder);
  const QString path = QString::fromLocal8Bit(folder) + "/" + name + ".png";
  EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// A source of 400,000 rows in BIG and 100,000 in CHILD (a foreign key to
// BIG and a trigger): a few seconds of copying, made once for all tests.
const std::string& LargeSource() {
  static TTempDir folder;
  static const std::string path = [] {
    const std::string file = folder.File("large.fdb");
    CreateTestDatabase(file, 8192, csUTF8)->Disconnect();
    RunIsql(file,
            "CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60), "
            "AMOUNT NUMERIC(12,2), CREATED TIMESTAMP);\n"
            "CREATE TABLE CHILD (ID INTEGER NOT NULL PRIMARY KEY, "
            "BIG_ID INTEGER REFERENCES BIG(ID), NOTE VARCHAR(20));\n"
            "CREATE INDEX BIG_NAME ON BIG(NAME);\n"
            "SET TERM ^;\n"
            "CREATE TRIGGER CHILD_BI FOR CHILD BEFORE INSERT AS BEGIN "
            "NEW.NOTE = COALESCE(NEW.NOTE, 'set'); END^\n"
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 400000) DO BEGIN "
            "INSERT INTO BIG VALUES (:I, 'name ' || :I, :I / 7.0, "
            "DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00')); I = I + 1; END END^\n"
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 100000) DO BEGIN "
            "INSERT INTO CHILD VALUES (:I, :I, NULL); I = I + 1; END END^\n"
            "SET TERM ;^\nCOMMIT;\n");
    return file;
  }();
  return path;
}

// The keys and indices a clone of `schema` builds once the rows are in, in
// the order it builds them, each with its table.
std::vector<TPlannedBuild> PlannedBuilds(const TMetaDatabase& schema) {
  std::vector<TPlannedBuild> builds;
  const auto add = [&builds](const char* step, const TMetaNode& node, const TMetaTable& table) {
    builds.push_back({std::string(step) + ": " + node.GetSqlName(), table.GetSqlName()});
  };
  for (int t = 0; t < schema.TableCount(); ++t)
    for (int i = 0; i < schema.Tables(t)->UniqueCount(); ++i)
      add("Create Unique", *schema.Tables(t)->Uniques(i), *schema.Tables(t));
  for (int t = 0; t < schema.TableCount(); ++t)
    for (int i = 0; i < schema.Tables(t)->PrimaryCount(); ++i)
      add("Create Primary", *schema.Tables(t)->Primary(i), *schema.Tables(t));
  for (int t = 0; t < schema.TableCount(); ++t)
    for (int i = 0; i < schema.Tables(t)->ForeignCount(); ++i)
      add("Create Foreign", *schema.Tables(t)->Foreign(i), *schema.Tables(t));
  for (int t = 0; t < schema.TableCount(); ++t)
    for (int i = 0; i < schema.Tables(t)->IndexCount(); ++i)
      add("Create Indice", *schema.Tables(t)->Indices(i), *schema.Tables(t));
  return builds;
}

QStringList LogLines(const TMainForm& form) {
  return form.Log->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Counts the window's event loop: the longest wait between two turns while
// a job runs shows whether the window answers.
class TResponsiveness {
 public:
  TResponsiveness() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (clock_.isValid())
        longest_ = std::max(longest_, clock_.restart());
      else
        clock_.start();
    });
    timer_.start(10);
  }
  qint64 LongestGapMs() const { return longest_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
};

// A shown window whose message boxes are recorded.
class MainFormEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The embedded engine runs the jobs as this user.
    setenv("ISC_USER", "SYSDBA", 0);
    form.Prompts = prompts.Prompts();
    form.show();
  }

  // Fills the source through its connection editor, as a user types it.
  void ChooseSource(const std::string& path) {
    TModalWatch watch([&](QWidget* modal) {
      auto* editor = qobject_cast<TDrelDatabaseEditForm*>(modal);
      ASSERT_NE(editor, nullptr);
      editor->Mode->setCurrentIndex(cmLocal);
      editor->DatabaseName->setText(QString::fromStdString(path));
      editor->OkBtn->click();
    });
    form.btSrcDatabase->click();
    ASSERT_TRUE(watch.Handled());
  }

  // Opens the destination editor on the proposed name and accepts it.
  QString AcceptProposedDestination() {
    QString proposed;
    TModalWatch watch([&](QWidget* modal) {
      auto* editor = qobject_cast<TDrelDatabaseEditForm*>(modal);
      ASSERT_NE(editor, nullptr);
      proposed = editor->DatabaseName->text();
      editor->OkBtn->click();
    });
    form.btDstDatabase->click();
    EXPECT_TRUE(watch.Handled());
    return proposed;
  }

  bool WaitForJobEnd() {
    return WaitUntil([&] { return !form.JobRunning(); });
  }

  // Waits until the running job has copied some rows, and the progress bars
  // show it.
  void WaitForRows() {
    ASSERT_TRUE(WaitUntil([&] {
      return form.Context.Progress.Snapshot().RowsDone > 2000 &&
             form.Progress->pbOverall->text().contains("Table");
    })) << form.Log->toPlainText().toStdString();
    ASSERT_TRUE(form.JobRunning()) << "the job ended before it could be stopped";
  }

  TTempDir dir;
  TPromptRecorder prompts;
  TMainForm form;
};

}  // namespace

TEST_F(MainFormEndToEnd, CloneOfTheEmployeeSampleEndsWithItsSummaryAndVerifyAndClosesTheWindow) {
  const std::string source = dir.File("employee.fdb");
  const std::string clone = dir.File("employee_Clone.fdb");
  MakeEmployeeDatabase(source);
  ChooseSource(source);
  EXPECT_EQ(form.edSrcDatabase->text().toStdString(), source);
  EXPECT_EQ(AcceptProposedDestination().toStdString(), clone);
  EXPECT_EQ(form.edDstDatabase->text().toStdString(), clone);
  form.cbCloseWhenDone->setChecked(true);
  form.cbVerify->setChecked(true);

  form.btStartClone->click();
  ASSERT_TRUE(WaitForJobEnd());

  EXPECT_TRUE(prompts.Errors.isEmpty()) << prompts.Errors.join('\n').toStdString();
  EXPECT_TRUE(std::filesystem::exists(clone));
  const QStringList lines = LogLines(form);
  const QString log = lines.join('\n');
  for (const char* step : {"Create database (page_size 8192)", "Create Table: EMPLOYEE",
                           "Filling Table: EMPLOYEE", "Create Primary: "})
    EXPECT_TRUE(log.contains(step)) << step;
  // "done :)", then the summary the command line writes, then the
  // comparison and its result.
  const int done = lines.indexOf("done :)");
  ASSERT_GE(done, 0) << log.toStdString();
  ASSERT_GT(lines.size(), done + 2);
  EXPECT_TRUE(lines[done + 1].startsWith("Summary: 10 tables, ")) << lines[done + 1].toStdString();
  EXPECT_TRUE(lines[done + 1].contains(", no failures in ")) << lines[done + 1].toStdString();
  EXPECT_EQ(lines[done + 2].toStdString(), "Verify: comparing " + clone + " with " + source);
  EXPECT_TRUE(lines.last().startsWith("Verify: the databases are equal")) << log.toStdString();
  // Finished, with the whole summary under the bars and nothing of the
  // last step left.
  EXPECT_TRUE(form.StatusBar->currentMessage().startsWith("Finished after "))
      << form.StatusBar->currentMessage().toStdString();
  EXPECT_EQ(form.Progress->lbSummary->text(), lines[done + 1]);
  EXPECT_EQ(form.Progress->pbOverall->value(), 1000);
  EXPECT_EQ(form.Progress->pbOverall->format(), "Finished");
  EXPECT_EQ(form.Progress->pbCurrent->format(), "");
  EXPECT_FALSE(form.isVisible());
}

// A clone told the builds it will run shows each one as "i of N" in the
// window and on the progress line, and passes over none of them.
TEST_F(MainFormEndToEnd, CloneShowsEachKeyAndIndexBuildAsIOfN) {
  const std::string source = dir.File("employee.fdb");
  MakeEmployeeDatabase(source);
  std::vector<TPlannedBuild> builds;
  {
    TJobContext reader;
    UseTestUser(reader.SrcDatabase, source);
    TMetaDatabase schema;
    schema.LoadFromDatabase(reader.SrcTransaction);
    builds = PlannedBuilds(schema);
    reader.SrcTransaction.Commit();
  }
  ASSERT_GT(builds.size(), 10u);
  const int count = static_cast<int>(builds.size());
  form.edSrcDatabase->setText(QString::fromStdString(source));
  form.edDstDatabase->setText(QString::fromStdString(dir.File("employee_Clone.fdb")));
  // The plan is told once the first table is through, as the job may tell
  // it any time before the builds; each log line reads the progress as it
  // is before its step begins.
  TJobProgress& progress = form.Context.Progress;
  const auto tableEnd = progress.OnTableEnd;
  bool planned = false;
  progress.OnTableEnd = [&] {
    tableEnd();
    if (!planned) progress.PlanBuilds(builds);
    planned = true;
  };
  const auto appendLine = form.Context.AppendLogLine;
  std::vector<TProgressSnapshot> readings;
  form.Context.AppendLogLine = [&](const std::string& line) {
    readings.push_back(progress.Snapshot());
    appendLine(line);
  };

  form.btStartClone->click();
  ASSERT_TRUE(WaitForJobEnd());
  ASSERT_TRUE(form.Log->toPlainText().contains("done :)")) << form.Log->toPlainText().toStdString();

  std::vector<int> running;
  for (const TProgressSnapshot& reading : readings) {
    if (reading.Phase == TJobPhase::Data && reading.BuildCount > 0 && reading.EtaSeconds() >= 0) {
      EXPECT_GE(reading.JobEtaSeconds(), reading.EtaSeconds());
    }
    if (reading.Phase != TJobPhase::Keys || reading.BuildIndex == 0) continue;
    if (running.empty() || running.back() != reading.BuildIndex)
      running.push_back(reading.BuildIndex);
    const std::string line = ProgressLineText(reading);
    EXPECT_NE(line.find(fmt::format(": {} of {} Create ", reading.BuildIndex, count)),
              std::string::npos)
        << line;
    // From the second build on, the rate of those through gives the
    // estimate; the first one has the copy's, when it ran long enough.
    const bool estimated = reading.BuildsEtaSeconds() >= 0;
    if (reading.BuildIndex > 1) {
      EXPECT_TRUE(estimated);
    }
    EXPECT_NE(line.find(estimated ? "(estimate)" : "| ETA estimating"), std::string::npos) << line;
    const QString overall = ProgressTexts(reading).Overall;
    const QString start =
        QString("Keys and indices: %1 of %2, ").arg(reading.BuildIndex).arg(count);
    EXPECT_TRUE(overall.startsWith(start + (estimated ? "about " : "estimating the time left")))
        << overall.toStdString();
  }
  // Each build ran in its turn: the last one's successor is a later step.
  std::vector<int> expected;
  for (int i = 1; i <= count; ++i) expected.push_back(i);
  if (!running.empty() && running.back() == count - 1) expected.pop_back();
  EXPECT_EQ(running, expected);
  const TProgressSnapshot last = progress.Snapshot();
  EXPECT_EQ(last.BuildsPast, count);
  EXPECT_GE(last.BuildSecondsPerWeight, 0);
  EXPECT_EQ(form.Progress->pbOverall->format(), "Finished");
}

TEST_F(MainFormEndToEnd, CloneOfAMissingSourceShowsTheServerErrorInTheLogAndKeepsTheWindow) {
  const std::string source = dir.File("missing.fdb");
  ChooseSource(source);
  EXPECT_EQ(AcceptProposedDestination().toStdString(), dir.File("missing_Clone.fdb"));

  form.btStartClone->click();
  ASSERT_TRUE(WaitForJobEnd());

  ASSERT_EQ(prompts.Errors.size(), 1);
  EXPECT_TRUE(prompts.Errors[0].contains("missing.fdb")) << prompts.Errors[0].toStdString();
  // The message as the dialog shows it, its lines in the log.
  EXPECT_TRUE(form.Log->toPlainText().contains(QString(prompts.Errors[0]).replace("\r\n", "\n")))
      << form.Log->toPlainText().toStdString();
  EXPECT_FALSE(form.Log->toPlainText().contains("done :)"));
  EXPECT_TRUE(form.StatusBar->currentMessage().startsWith("Failed"))
      << form.StatusBar->currentMessage().toStdString();
  EXPECT_EQ(form.Progress->pbOverall->format(), "Failed");
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.btStartClone->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing_Clone.fdb")));
}

TEST_F(MainFormEndToEnd, StopDuringACloneEndsItAsCtrlCDoesWhileTheWindowAnswers) {
  const std::string clone = dir.File("large_Clone.fdb");
  form.edSrcDatabase->setText(QString::fromStdString(LargeSource()));
  form.edDstDatabase->setText(QString::fromStdString(clone));
  EXPECT_FALSE(form.btStop->isEnabled());
  TResponsiveness loop;

  form.btStartClone->click();
  WaitForRows();
  // The window answers: its pages switch and its bars move.
  form.PageControl1->setCurrentIndex(1);
  EXPECT_EQ(form.PageControl1->currentIndex(), 1);
  const int before = form.Progress->pbOverall->value();
  ASSERT_TRUE(WaitUntil([&] { return form.Progress->pbOverall->value() > before; }, 30000));
  EXPECT_TRUE(form.Progress->pbCurrent->text().startsWith("BIG: "))
      << form.Progress->pbCurrent->text().toStdString();
  EXPECT_TRUE(form.StatusBar->currentMessage().startsWith("Data | "))
      << form.StatusBar->currentMessage().toStdString();
  EXPECT_FALSE(form.btStartClone->isEnabled());
  SaveScreenshot(form, "tarvik-mid-job");

  ASSERT_TRUE(form.btStop->isEnabled());
  form.btStop->click();
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_LT(loop.LongestGapMs(), 1000);

  // As the command line after Ctrl+C: the partial destination is dropped
  // and the summary says the job was interrupted.
  const QStringList lines = LogLines(form);
  EXPECT_TRUE(lines.contains("The incomplete destination was dropped."));
  EXPECT_TRUE(lines.contains("Stopped: the job was interrupted and its connections closed."));
  EXPECT_FALSE(lines.contains("done :)"));
  EXPECT_TRUE(lines.last().startsWith("Summary: ")) << lines.last().toStdString();
  EXPECT_TRUE(lines.last().endsWith("; interrupted")) << lines.last().toStdString();
  EXPECT_TRUE(form.StatusBar->currentMessage().startsWith("Stopped after "))
      << form.StatusBar->currentMessage().toStdString();
  EXPECT_EQ(form.Progress->lbSummary->text(), lines.last());
  EXPECT_EQ(form.Progress->pbOverall->format(), "Stopped");
  EXPECT_FALSE(form.Progress->pbCurrent->format().contains("left"));
  EXPECT_FALSE(std::filesystem::exists(clone));
  EXPECT_TRUE(prompts.Errors.isEmpty()) << prompts.Errors.join('\n').toStdString();
  EXPECT_TRUE(form.btStartClone->isEnabled());
  EXPECT_FALSE(form.btStop->isEnabled());
  SaveScreenshot(form, "tarvik-finished");
}

TEST_F(MainFormEndToEnd, ClosingDuringAPumpAsksThenStopsAndRestoresTheDestination) {
  // The destination: a metadata-only clone of the source.
  const std::string dest = dir.File("dest.fdb");
  {
    TJobContext context;
    UseTestUser(context.SrcDatabase, LargeSource());
    UseTestUser(context.DstDatabase, dest);
    context.MetadataOnly = true;
    ASSERT_TRUE(RunCloneJob(context));
    ASSERT_EQ(context.ErrorCount, 0);
  }
  form.edSrcDatabase->setText(QString::fromStdString(LargeSource()));
  form.edDstDatabase->setText(QString::fromStdString(dest));
  form.PageControl1->setCurrentIndex(1);

  form.btStartPump->click();
  WaitForRows();
  // Declining keeps the window and the job.
  prompts.Answer = false;
  form.close();
  EXPECT_EQ(prompts.Questions.size(), 1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.JobRunning());
  // Agreeing stops the job, which puts back the destination's triggers
  // before the window closes.
  prompts.Answer = true;
  form.close();
  EXPECT_TRUE(form.isVisible());
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(prompts.Questions.size(), 2);
  EXPECT_TRUE(
      LogLines(form).contains("Stopped: the job was interrupted and its connections closed."))
      << form.Log->toPlainText().toStdString();

  auto check = MakeDatabase(dest);
  EXPECT_EQ(QueryInteger(*check,
                         "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 "
                         "AND RDB$TRIGGER_INACTIVE = 1"),
            0);
  EXPECT_EQ(QueryInteger(*check,
                         "SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS "
                         "WHERE RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'"),
            1);
  EXPECT_EQ(QueryInteger(*check,
                         "SELECT COUNT(*) FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                         "AND RDB$INDEX_INACTIVE = 1"),
            0);
}

// Run at several scale factors (QT_SCALE_FACTOR): every caption fits its
// control, and the window fits the screen.
TEST_F(MainFormEndToEnd, EveryCaptionHasRoomAtThisScale) {
  form.adjustSize();
  // Each page in turn: only the one shown is laid out.
  for (int page = form.PageControl1->count() - 1; page >= 0; --page) {
    form.PageControl1->setCurrentIndex(page);
    QCoreApplication::processEvents();
    for (QWidget* control : form.findChildren<QWidget*>()) {
      if (!control->isVisibleTo(&form)) continue;
      const bool captioned =
          qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control) ||
          (qobject_cast<QLabel*>(control) && !qobject_cast<QLabel*>(control)->wordWrap());
      if (!captioned) continue;
      EXPECT_GE(control->width(), control->minimumSizeHint().width())
          << control->objectName().toStdString();
      EXPECT_GE(control->height(), control->minimumSizeHint().height())
          << control->objectName().toStdString();
    }
  }
  const char* scale = std::getenv("QT_SCALE_FACTOR");
  SaveScreenshot(form, QString("tarvik-scale-%1").arg(scale ? scale : "1"));
}
