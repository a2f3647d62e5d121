/*
 * Google Test cases that work the main window as a user does, by setting its edits, clicking its
 * buttons and then checking its widgets, its log and the options a job saw. MainFormTest gives a
 * case a window on a temporary folder. The case puts a body into CloneJob or PumpJob, presses a
 * start button and answers events until JobRunning() turns false, because the job has its own
 * thread. Where a modal dialog opens, a TModalWatch must be set before the click, which returns
 * only after the dialog has closed. The last cases check the stored list of recent connections
 * without a window.
 */
#include "main_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dreldatabaseedit.h"
#include "progress_view.h"
#include "recent_connections.h"
#include "testdb.h"
#include "ui_test_support.h"

namespace {

// Every input control of the window, in window order.
const char* const kInputs[] = {"edSrcDatabase",
                               "btSrcRecent",
                               "btSrcDatabase",
                               "edDstDatabase",
                               "btDstRecent",
                               "btDstDatabase",
                               "cbReplace",
                               "cbMetadataOnly",
                               "cbIgnoreConstraints",
                               "cbInternalNames",
                               "cbOverrideSourcePageSize",
                               "cbPageSize",
                               "cbSkipGrants",
                               "btStartClone",
                               "cbEmptyTables",
                               "cbRebuildKeys",
                               "btStartPump",
                               "cbFailsafeDataPump",
                               "cbVerbose",
                               "cbCloseWhenDone",
                               "cbVerify"};

// The colour a log line is written in.
QColor LineColour(const QTextBlock& line) {
  // Reads the first fragment only, so a line is taken to have one colour from end to end.
  return line.begin().fragment().charFormat().foreground().color();
}

// Empty lines are dropped, so a blank line in the log never makes a comparison fail.
QStringList LogLines(const TMainForm& form) {
  return form.Log->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// A job body that logs "step" lines until it is stopped; `putBack` is set
// once it has left, as a job sets back what it changed.
std::function<void(TJobContext&)> StepsUntilStopped(bool& putBack) {
  // The flag is held by reference and written on the job's thread: it must outlive the job, and a
  // test may read it only after the job has ended.
  return [&putBack](TJobContext& c) {
    // The loop below has no exit of its own. It ends when a call on the context throws after a
    // stop was asked for, and this destructor then sets the flag while the stack unwinds.
    struct TPutBack {
      bool& Done;
      ~TPutBack() { Done = true; }
    } guard{putBack};
    for (;;) {
      c.LogLine("step");
      // The pause keeps the loop from flooding the window with lines while it still has to answer
      // the Stop button.
      QThread::msleep(5);
    }
  };
}

// A window on a temporary destination, its message boxes recorded.
class MainFormTest : public ::testing::Test {
 protected:
  // The recorder answers in place of message boxes, which would wait for a click that nobody
  // makes. Neither database file is created here, so the question about replacing the destination
  // comes up only in a test that writes dst.fdb itself.
  void SetUp() override {
    form.Prompts = prompts.Prompts();
    form.edSrcDatabase->setText(QString::fromStdString(dir.File("src.fdb")));
    form.edDstDatabase->setText(QString::fromStdString(dir.File("dst.fdb")));
  }

  // Makes the clone button run the clone frame around `body`.
  void CloneRuns(std::function<void(TJobContext&)> body) {
    // The outer lambda keeps its own copy of the body because CloneJob outlives this call. The
    // inner one borrows body and context for the length of the RunCloneFrame call.
    form.CloneJob = [body](TJobContext& context) { context.RunCloneFrame([&] { body(context); }); };
  }

  // Presses a start button and waits, answering events, until the job on
  // its thread has ended and the window has shown its end.
  void RunToEnd(QPushButton* start) {
    // The click returns while the job may still be running. WaitUntil must go on answering events,
    // since what the job's thread sends to the window arrives through them. A failed ASSERT leaves
    // only this helper, and the calling test goes on.
    start->click();
    ASSERT_TRUE(WaitUntil([&] { return !form.JobRunning(); }));
  }

  // Members are destroyed in reverse order: first the window, which stops a job still running,
  // then the recorder its prompts refer to, and last the folder that holds the databases.
  TTempDir dir;
  TPromptRecorder prompts;
  TMainForm form;
};

}  // namespace

TEST(MainForm, StartsWithTheStockConnectionsAndOptions) {
  TMainForm form;
  EXPECT_EQ(form.objectName(), "MainForm");
  EXPECT_EQ(form.windowTitle(), "Tarvik - The Famous Firebird Databases Tool");
  for (auto* database : {&form.Context.SrcDatabase, &form.Context.DstDatabase}) {
    ASSERT_EQ(database->Params().size(), 2u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, and so the password,
    // when it fails.
    EXPECT_TRUE(database->Params()[0] == "password=" + AdministratorPassword());
    EXPECT_EQ(database->Params()[1], "user_name=SYSDBA");
    EXPECT_EQ(database->LibraryName(), DefaultClientLibrary());
  }
  // findChild searches the whole widget tree by object name. A control that was renamed or removed
  // is reported here by its name, where the tests of the enabled states would dereference a null
  // pointer.
  for (const char* name : kInputs) EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
  EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet1);
  EXPECT_EQ(form.PageControl1->tabText(0), "Clone");
  EXPECT_EQ(form.PageControl1->tabText(1), "Pump");
  EXPECT_EQ(form.cbFailsafeDataPump->toolTip(), "Commit after each record - slower");
  EXPECT_EQ(form.cbVerbose->currentText(), "Tables");
  EXPECT_EQ(form.lbVerbose->text(), "Verbose");
  EXPECT_FALSE(form.cbVerbose->toolTip().isEmpty());
  EXPECT_TRUE(form.cbEmptyTables->isChecked());
  EXPECT_FALSE(form.cbCloseWhenDone->isChecked());
  EXPECT_TRUE(form.Log->isReadOnly());
  // What the font resolves to on this system, whatever fonts it has.
  EXPECT_TRUE(QFontInfo(form.Log->font()).fixedPitch())
      << QFontInfo(form.Log->font()).family().toStdString();
}

TEST(MainForm, AdministratorPasswordComesFromTheEnvironmentOrTheStockValue) {
  const char* saved = std::getenv("ISC_PASSWORD");
  // Copied before the environment changes, because setenv and unsetenv may invalidate the pointer
  // that getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("ISC_PASSWORD", "from-environment", 1);
  EXPECT_TRUE(AdministratorPassword() == "from-environment");
  unsetenv("ISC_PASSWORD");
  EXPECT_TRUE(AdministratorPassword() == kStockAdministratorPassword);
  // The environment belongs to the whole process, so a value that was set before is put back for
  // the tests that follow. If there was none, the unsetenv above has already left it as it was.
  if (saved) setenv("ISC_PASSWORD", previous.c_str(), 1);
}

TEST(MainForm, PageSizeListFollowsTheOverrideBox) {
  TMainForm form;
  QStringList items;
  QList<int> sizes;
  for (int i = 0; i < form.cbPageSize->count(); ++i) {
    items << form.cbPageSize->itemText(i);
    sizes << form.cbPageSize->itemData(i).toInt();
  }
  // The text is only for reading. The number a job gets is in the item data, so the remark behind
  // 4096 does no harm.
  EXPECT_EQ(items, QStringList({"4096 (recommanded)", "8192", "16384", "32768"}));
  EXPECT_EQ(sizes, QList<int>({4096, 8192, 16384, 32768}));
  EXPECT_EQ(form.cbPageSize->currentIndex(), 0);
  EXPECT_FALSE(form.cbPageSize->isEnabled());
  // The box starts unticked, so the first click ticks it and frees the list, and the second takes
  // both back.
  form.cbOverrideSourcePageSize->click();
  EXPECT_TRUE(form.cbPageSize->isEnabled());
  form.cbOverrideSourcePageSize->click();
  EXPECT_FALSE(form.cbPageSize->isEnabled());
}

TEST(MainForm, ProposedCloneNameKeepsTheExtension) {
  // The suffix goes before the last dot of the last name in the path. A slash, a backslash or a
  // colon starts a new name, so the dots in "v1.2" and "server.lan" are no extension and "_Clone"
  // goes to the very end there. In "a.b.fdb" only ".fdb" counts, which gives "a.b_Clone.fdb".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\data\\SHOP.GDB", "C:\\data\\SHOP_Clone.GDB"},
      {"/data/employee.fdb", "/data/employee_Clone.fdb"},
      {"EMPLOYEE", "EMPLOYEE_Clone"},
      {"/data/v1.2/EMPLOYEE", "/data/v1.2/EMPLOYEE_Clone"},
      {"C:\\v1.2\\EMPLOYEE", "C:\\v1.2\\EMPLOYEE_Clone"},
      {"server.lan:employee", "server.lan:employee_Clone"},
      {"server:/db/a.b.fdb", "server:/db/a.b_Clone.fdb"},
      {"", "_Clone"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(ProposeCloneName(source), expected);
}

TEST_F(MainFormTest, HelpAboutNamesTheVersionQtAndTheClientLibrary) {
  ASSERT_NE(form.MenuBar, nullptr);
  EXPECT_EQ(form.MenuBar->actions().value(0)->text(), "&Help");
  form.acAbout->trigger();
  // An ASSERT, because the next line reads the first entry and must not run on an empty list.
  ASSERT_EQ(prompts.Abouts.size(), 1);
  const QString& text = prompts.Abouts[0];
  // Matched by a pattern, so a new version number needs no change here.
  EXPECT_TRUE(QRegularExpression("<b>Tarvik [0-9]+\\.[0-9]+").match(text).hasMatch())
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString("Qt ") + qVersion())) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(DefaultClientLibrary()))) << text.toStdString();
  // During a job too: it changes nothing the job reads.
  EXPECT_TRUE(form.acAbout->isEnabled());
}

TEST_F(MainFormTest, DatabaseEditsNameTheDatabases) {
  // Setting the text is enough: the context must follow each edit without a button being pressed,
  // and a host prefix stays part of the name.
  form.edSrcDatabase->setText("/data/a.fdb");
  form.edDstDatabase->setText("host:/data/b.fdb");
  EXPECT_EQ(form.Context.SrcDatabase.DatabaseName, "/data/a.fdb");
  EXPECT_EQ(form.Context.DstDatabase.DatabaseName, "host:/data/b.fdb");
}

TEST_F(MainFormTest, DestinationButtonProposesANameThatCancelKeeps) {
  form.edSrcDatabase->setText("C:\\data\\SHOP.GDB");
  // A name is proposed only while the destination is empty, so the one from SetUp has to go first.
  form.edDstDatabase->clear();
  // A character set other than the default shows that the proposal takes over this setting along
  // with the name.
  form.Context.SrcDatabase.SetCharacterSet(csWIN1252);
  QString shown;
  // The handler runs while the click below is still inside the dialog. It has to close the dialog,
  // or the click would not return.
  TModalWatch watch([&](QWidget* modal) {
    auto* editor = qobject_cast<TDrelDatabaseEditForm*>(modal);
    ASSERT_NE(editor, nullptr);
    shown = editor->DatabaseName->text();
    EXPECT_EQ(editor->CharacterSet->currentText(), "WIN1252");
    // Typed and then cancelled: this text must be lost, while the name proposed before the dialog
    // opened stays in the edit and in the context.
    editor->DatabaseName->setText("ignored.fdb");
    editor->CancelBtn->click();
  });
  form.btDstDatabase->click();
  EXPECT_TRUE(watch.Handled());
  EXPECT_EQ(shown, "C:\\data\\SHOP_Clone.GDB");
  EXPECT_EQ(form.edDstDatabase->text(), "C:\\data\\SHOP_Clone.GDB");
  EXPECT_EQ(form.Context.DstDatabase.DatabaseName, "C:\\data\\SHOP_Clone.GDB");
  EXPECT_EQ(form.Context.DstDatabase.CharacterSet(), csWIN1252);
}

TEST_F(MainFormTest, DestinationButtonKeepsATypedName) {
  // The source gets a different character set so that csNONE at the end proves nothing was copied
  // to a destination that already had a name.
  form.Context.SrcDatabase.SetCharacterSet(csWIN1252);
  TModalWatch watch([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  form.btDstDatabase->click();
  EXPECT_TRUE(watch.Handled());
  EXPECT_EQ(form.edDstDatabase->text().toStdString(), dir.File("dst.fdb"));
  EXPECT_EQ(form.Context.DstDatabase.CharacterSet(), csNONE);
}

TEST_F(MainFormTest, SourceButtonShowsTheNameTheEditorComposed) {
  TModalWatch watch([](QWidget* modal) {
    auto* editor = qobject_cast<TDrelDatabaseEditForm*>(modal);
    ASSERT_NE(editor, nullptr);
    // In this mode the editor joins server and file with a colon, so "dbhost" and "/srv/shop.fdb"
    // come back as "dbhost:/srv/shop.fdb".
    editor->Mode->setCurrentIndex(cmTcpIp);
    editor->ServerName->setText("dbhost");
    editor->DatabaseName->setText("/srv/shop.fdb");
    editor->OkBtn->click();
  });
  form.btSrcDatabase->click();
  EXPECT_TRUE(watch.Handled());
  EXPECT_EQ(form.edSrcDatabase->text(), "dbhost:/srv/shop.fdb");
  EXPECT_EQ(form.Context.SrcDatabase.DatabaseName, "dbhost:/srv/shop.fdb");
}

TEST_F(MainFormTest, UnreadableConnectionStringIsReportedWithoutOpeningTheEditor) {
  // As characters this is \\SERVER, a server name with no path behind it, which cannot be split
  // into the fields of the editor.
  form.edSrcDatabase->setText("\\\\SERVER");
  // No dialog is expected. Should one open all the same, the handler rejects it, so the test fails
  // at Handled() and does not hang in the click.
  TModalWatch watch([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); }, 200);
  form.btSrcDatabase->click();
  EXPECT_EQ(prompts.Errors, QStringList{"Unknow error"});
  EXPECT_FALSE(watch.Handled());
  EXPECT_EQ(form.edSrcDatabase->text(), "\\\\SERVER");
}

TEST_F(MainFormTest, CheckBoxesBecomeTheJobOptions) {
  // One value for all the options, so a single comparison also catches an option that landed in
  // the wrong field.
  struct TSeen {
    bool Verbose, CloseWhenDone, FailsafeDataPump, Replace, MetadataOnly, IgnoreConstraints,
        OverridePageSize, ForceInternalNames, SkipGrants, EmptyTablesOption;
    int PageSizeChoice;
    bool operator==(const TSeen&) const = default;
  };
  TSeen seen{};
  // Assigned without the clone frame, since this job only copies its options. It writes to a local
  // on the job's thread, which is read after RunToEnd has returned.
  form.CloneJob = [&](TJobContext& c) {
    seen = {c.Verbose,      c.CloseWhenDone,     c.FailsafeDataPump, c.Replace,
            c.MetadataOnly, c.IgnoreConstraints, c.OverridePageSize, c.ForceInternalNames,
            c.SkipGrants,   c.EmptyTablesOption, c.PageSizeChoice};
  };
  RunToEnd(form.btStartClone);
  // In a new window only the log level, which counts as verbose, and the emptying of tables are
  // on, and the page size is the first of the list. The extra parentheses keep the commas between
  // the braces from splitting the macro's argument.
  EXPECT_TRUE(
      (seen == TSeen{true, false, false, false, false, false, false, false, false, true, 4096}));

  form.cbVerbose->setCurrentIndex(TMainForm::llFailures);
  // A click inverts a box. Eight of them start unticked and become true, while cbEmptyTables
  // starts ticked and becomes false, so every option differs from the first run.
  for (auto* box : {form.cbCloseWhenDone, form.cbFailsafeDataPump, form.cbReplace,
                    form.cbMetadataOnly, form.cbIgnoreConstraints, form.cbOverrideSourcePageSize,
                    form.cbInternalNames, form.cbSkipGrants, form.cbEmptyTables})
    box->click();
  // Index 2 is the third size, 16384.
  form.cbPageSize->setCurrentIndex(2);
  // The same function behind the other button shows that both buttons hand over the options in the
  // same way.
  form.PumpJob = form.CloneJob;
  RunToEnd(form.btStartPump);
  EXPECT_TRUE((seen == TSeen{false, true, true, true, true, true, true, true, true, false, 16384}));
}

TEST_F(MainFormTest, RebuildingKeysIsOfferedOnlyWithTheTablesEmptied) {
  bool rebuild = false, empty = false;
  form.PumpJob = [&](TJobContext& c) {
    rebuild = c.RebuildKeys;
    empty = c.EmptyTablesOption;
  };
  EXPECT_TRUE(form.cbRebuildKeys->isEnabled());
  EXPECT_FALSE(form.cbRebuildKeys->isChecked());
  form.cbRebuildKeys->click();
  // Ticked and enabled, the box reaches the job. Both flags are written by the job, so they tell
  // what it got and not what the window shows.
  RunToEnd(form.btStartPump);
  EXPECT_TRUE(rebuild && empty);

  // Kept rows: the box stays ticked but greyed, also after a job, and asks
  // nothing of the job.
  form.cbEmptyTables->click();
  EXPECT_FALSE(form.cbRebuildKeys->isEnabled());
  RunToEnd(form.btStartPump);
  EXPECT_FALSE(rebuild || empty);
  // The end of a job enables the inputs again, and this box must not be swept along while the rows
  // are kept.
  EXPECT_FALSE(form.cbRebuildKeys->isEnabled());
  EXPECT_TRUE(form.cbRebuildKeys->isChecked());

  form.cbEmptyTables->click();
  EXPECT_TRUE(form.cbRebuildKeys->isEnabled());
}

TEST_F(MainFormTest, InputIsDisabledDuringAJobAndEnabledAfterIt) {
  // The pump frame connects both databases before its body runs.
  CreateTestDatabase(dir.File("src.fdb"), 4096)->Disconnect();
  // Disconnected at once, so that the files exist but this test holds no connection to them when
  // the pump opens them.
  CreateTestDatabase(dir.File("dst.fdb"), 4096)->Disconnect();
  // The clone frame deletes the destination, so the pump runs first.
  for (const bool pump : {true, false}) {
    for (const bool overridden : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "pump " << pump << ", override " << overridden);
      form.cbOverrideSourcePageSize->setChecked(overridden);
      std::vector<std::string> enabledDuringJob;
      bool logEnabled = false, stopEnabled = false, busy = false;
      // The call with BlockingQueuedConnection has the window's thread read the widgets while the
      // job waits, so the states are those in the middle of a job and the locals are filled before
      // the job goes on. From the window's own thread the same call would deadlock.
      const auto body = [&] {
        // The job runs on its own thread: the window is read on its own.
        QMetaObject::invokeMethod(
            &form,
            [&] {
              for (const char* name : kInputs)
                if (form.findChild<QWidget*>(name)->isEnabled()) enabledDuringJob.push_back(name);
              logEnabled = form.Log->isEnabled();
              stopEnabled = form.btStop->isEnabled();
              // overrideCursor() is null when no cursor is set, so it is tested before its shape
              // is read.
              busy = QApplication::overrideCursor() &&
                     QApplication::overrideCursor()->shape() == Qt::BusyCursor;
            },
            Qt::BlockingQueuedConnection);
        form.Context.LogLine("working");
      };
      // Both jobs are set anew in each round because they refer to locals of that round.
      form.CloneJob = [&](TJobContext& c) { c.RunCloneFrame(body); };
      form.PumpJob = [&](TJobContext& c) { c.RunPumpFrame(body); };
      EXPECT_FALSE(form.btStop->isEnabled());
      RunToEnd(pump ? form.btStartPump : form.btStartClone);
      EXPECT_TRUE(prompts.Errors.isEmpty()) << prompts.Errors.join("\n").toStdString();
      EXPECT_EQ(LogLines(form), QStringList({"working", "done :)"}));
      // The text after << is evaluated only when the check fails, so front() is never called on an
      // empty vector.
      EXPECT_TRUE(enabledDuringJob.empty()) << enabledDuringJob.front();
      EXPECT_TRUE(logEnabled);
      EXPECT_TRUE(stopEnabled);
      EXPECT_FALSE(form.btStop->isEnabled());
      EXPECT_TRUE(form.btSaveLog->isEnabled());
      EXPECT_TRUE(form.Label1->isEnabled());
      EXPECT_TRUE(busy);
      // Override cursors form a stack. A null here means that the job's end took back what its
      // start had set.
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      for (const char* name : kInputs) {
        // The page size list depends on the override box and not on the job alone, so it is
        // checked by itself after the loop.
        if (std::string(name) == "cbPageSize") continue;
        EXPECT_TRUE(form.findChild<QWidget*>(name)->isEnabled()) << name;
      }
      EXPECT_EQ(form.cbPageSize->isEnabled(), overridden);
    }
  }
}

TEST_F(MainFormTest, LogShowsEveryLineAndFollowsTheLast) {
  // Shown so that the log gets a real height, on which the range of its scroll bar depends.
  form.show();
  CloneRuns([](TJobContext& c) {
    for (int i = 0; i < 200; ++i) c.LogFmt("line %d", i);
    // One call with a Windows line break inside must give two log lines without a stray carriage
    // return.
    c.AppendLogLine("first\r\nsecond");
  });
  RunToEnd(form.btStartClone);
  const QStringList lines = LogLines(form);
  // 200 numbered lines, two from the split text and the closing "done :)" make 203.
  ASSERT_EQ(lines.size(), 203);
  EXPECT_EQ(lines[0], "line 0");
  EXPECT_EQ(lines.mid(200), QStringList({"first", "second", "done :)"}));
  auto* scroll = form.Log->verticalScrollBar();
  // Without something to scroll, the next check would hold at 0 == 0 and prove nothing.
  EXPECT_GT(scroll->maximum(), 0);
  EXPECT_EQ(scroll->value(), scroll->maximum());

  // The next job starts on a clean log.
  CloneRuns([](TJobContext&) {});
  RunToEnd(form.btStartClone);
  EXPECT_EQ(LogLines(form), QStringList{"done :)"});
}

TEST_F(MainFormTest, JobEndedByAnExceptionIsShownAndTheWindowStaysUsable) {
  // The real message boxes take the place of the recorder here, so the test covers the box the
  // user sees, and the watch below has to close it.
  form.Prompts = MessageBoxPrompts();
  form.show();
  // Ticked from the start: a failed job must leave the window open in spite of it, so that the
  // error can be read.
  form.cbCloseWhenDone->setChecked(true);
  CloneRuns([](TJobContext& c) {
    c.LogLine("loading");
    throw Exception("Schema could not be read");
  });
  QString shown;
  TModalWatch watch([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  RunToEnd(form.btStartClone);
  EXPECT_TRUE(watch.Handled());
  EXPECT_EQ(shown, "Schema could not be read");
  // The error is in the log too, marked as a failure.
  EXPECT_EQ(LogLines(form), QStringList({"loading", "Schema could not be read"}));
  // The message is the last line of the log, so the last block carries its colour.
  EXPECT_EQ(LineColour(form.Log->document()->lastBlock()), TMainForm::FailureColour());
  EXPECT_TRUE(form.isVisible());
  for (const char* name : kInputs) {
    if (std::string(name) == "cbPageSize") continue;
    EXPECT_TRUE(form.findChild<QWidget*>(name)->isEnabled()) << name;
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A normal end then closes the window as asked.
  CloneRuns([](TJobContext& c) { c.LogLine("loading"); });
  // The box for closing is still ticked from above, so this job, which ends well, hides the
  // window. The form object lives on, and its log can still be read.
  RunToEnd(form.btStartClone);
  EXPECT_EQ(LogLines(form), QStringList({"loading", "done :)"}));
  EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, CancellingTheReplaceQuestionKeepsTheDestinationAndTheLog) {
  form.Prompts = MessageBoxPrompts();
  const std::string destination = dir.File("dst.fdb");
  // The temporary stream closes at the end of the statement, so the file is on disk before the job
  // starts. Its existence is what brings up the question.
  std::ofstream(destination) << "previous";
  form.Log->setPlainText("previous job");
  // The bars of a job before, which must not come back.
  form.Context.Progress.SetPhase(TJobPhase::Keys);
  form.Context.Progress.BeginStep("Create Index: IX_PREVIOUS");
  form.Progress->Show(form.Context.Progress.Snapshot());
  bool ran = false;
  CloneRuns([&](TJobContext&) { ran = true; });
  QString question;
  TModalWatch watch([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    question = box->text();
    box->button(QMessageBox::Cancel)->click();
  });
  RunToEnd(form.btStartClone);
  EXPECT_TRUE(watch.Handled());
  EXPECT_EQ(question, "Destination file already exist, delete ?");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(std::filesystem::exists(destination));
  // A refused job leaves the old log in place, while the progress bars and the status bar go back
  // to "Not started" and drop the step shown before.
  EXPECT_EQ(form.Log->toPlainText(), "previous job");
  EXPECT_EQ(form.Progress->pbOverall->value(), 0);
  EXPECT_EQ(form.Progress->pbOverall->format(), "Not started");
  EXPECT_EQ(form.Progress->pbCurrent->format(), "");
  EXPECT_EQ(form.StatusBar->currentMessage(), "Not started");

  // OK runs the job, which drops the old database once it has read the
  // source; the question itself removes nothing.
  prompts.Answer = true;
  // The body set by CloneRuns is still in place, so this run differs only in the answer, which the
  // recorder now gives without a box.
  form.Prompts = prompts.Prompts();
  RunToEnd(form.btStartClone);
  EXPECT_EQ(prompts.Questions, QStringList{"Destination file already exist, delete ?"});
  EXPECT_TRUE(ran);
  EXPECT_TRUE(std::filesystem::exists(destination));
}

TEST_F(MainFormTest, FailedStatementsAndRowsStandOutInTheLog) {
  for (const bool verbose : {true, false}) {
    SCOPED_TRACE(verbose ? "verbose" : "not verbose");
    // The combo box sets the level before the job starts, and the same three calls are then logged
    // at both levels.
    form.cbVerbose->setCurrentIndex(verbose ? TMainForm::llTables : TMainForm::llFailures);
    CloneRuns([](TJobContext& c) {
      c.LogLine("Create Table: T");
      c.LogFailure("Table T already exists", "CREATE TABLE T (A INTEGER)");
      c.LogLine("Create Table: U");
    });
    RunToEnd(form.btStartClone);
    QStringList plain, failed;
    // Walks the blocks of the document and not its plain text, because the colour that tells a
    // failure from a plain line is kept in the block. Each line goes into one of the two lists, in
    // log order.
    for (QTextBlock line = form.Log->document()->begin(); line.isValid(); line = line.next())
      (LineColour(line) == TMainForm::FailureColour() ? failed : plain) << line.text();
    if (verbose) {
      EXPECT_EQ(plain, QStringList({"Create Table: T", "Create Table: U", "done :)"}));
      // At this level the statement and its error come inside a frame, and the count of errors at
      // the end has the failure colour too.
      EXPECT_EQ(failed,
                QStringList({"--- failed ---", "CREATE TABLE T (A INTEGER)", "---  exception  ---",
                             "Table T already exists", "--------------", "--- 1 error(s) ! ---"}));
    } else {
      EXPECT_TRUE(plain.isEmpty()) << plain.join('\n').toStdString();
      // Only the statement and its message are left: the frame, the count and "done :)" are
      // dropped with the steps.
      EXPECT_EQ(failed, QStringList({"CREATE TABLE T (A INTEGER)", "Table T already exists"}));
    }
  }
}

// The three levels of the log, as the command line's: failures only, the
// steps with one line per table through, every step with the row counts.
TEST_F(MainFormTest, VerboseLevelsAreTheCommandLinesOutputLevels) {
  // The same job is run at each level, so the lists differ only by what the level lets through.
  // The failed row is in all three, the count of pumped records only in the last.
  struct TCase {
    TMainForm::TLogLevel Level;
    QStringList Lines;
  } cases[] = {
      {TMainForm::llFailures, {"Row A failed"}},
      {TMainForm::llTables,
       {"Filling Table: A", "Row A failed", "A: 2 rows copied in 0.50 s", "Filling Table: B",
        "B: 0 rows copied in 0.00 s", "done :)"}},
      {TMainForm::llEveryStep,
       {"Filling Table: A", "Pumped 10000 records", "Row A failed", "A: 2 rows copied in 0.50 s",
        "Filling Table: B", "B: 0 rows copied in 0.00 s", "done :)"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Level);
    form.cbVerbose->setCurrentIndex(test.Level);
    // Two tables as the copier runs them: the first one's end is told, the
    // second one's by the next phase.
    CloneRuns([](TJobContext& c) {
      c.Progress.BeginTables({"A", "B"});
      c.Progress.BeginTable(0, "A");
      c.LogStep("Filling Table: %s", "A");
      // The closing line of a table takes its numbers from this entry: 2 rows and 0.5 seconds are
      // shown as "A: 2 rows copied in 0.50 s". The line comes after the failed row, when the
      // table's end is told, and not when the entry is added.
      c.Record.Tables.push_back({.Name = "A", .RowsCopied = 2, .Seconds = 0.5});
      c.LogLine("Pumped 10000 records");
      c.AppendFailureLine("Row A failed");
      c.Progress.EndTable();
      c.Progress.BeginTable(1, "B");
      c.LogStep("Filling Table: %s", "B");
      // Left at its defaults, the entry gives "B: 0 rows copied in 0.00 s", so a table without
      // rows is reported as well.
      c.Record.Tables.push_back({.Name = "B"});
      c.Progress.SetPhase(TJobPhase::Keys);
    });
    RunToEnd(form.btStartClone);
    QStringList lines = LogLines(form);
    // Summary lines are taken out before comparing, as the expected lists do not hold them.
    lines.removeIf([](const QString& line) { return line.startsWith("Summary: "); });
    EXPECT_EQ(lines, test.Lines) << lines.join('\n').toStdString();
  }
}

TEST_F(MainFormTest, SaveLogWritesTheWholeLogWhereTheUserChose) {
  form.show();
  form.Log->setPlainText("first line\nsecond line");
  const std::string file = dir.File("job.log");
  const std::string folder = dir.File("folder");
  std::filesystem::create_directory(folder);
  // A file with other content, to show that saving replaces it and does not append.
  std::ofstream(dir.File("old.log")) << "an older log";
  struct TCase {
    std::string Target;  // "" : the user cancels
    bool Saved;
  } cases[] = {{"", false}, {file, true}, {dir.File("old.log"), true}, {folder, false}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Target);
    // The recorder goes on collecting from case to case, so the errors are cleared to belong to
    // this one.
    prompts.Errors.clear();
    prompts.SaveAs = QString::fromStdString(test.Target);
    form.btSaveLog->click();
    if (test.Saved) {
      std::ifstream saved(test.Target);
      const std::string text((std::istreambuf_iterator<char>(saved)), {});
      // The saved text ends with a line break that the log itself does not have.
      EXPECT_EQ(text, "first line\nsecond line\n");
      EXPECT_TRUE(prompts.Errors.isEmpty());
    } else if (!test.Target.empty()) {
      ASSERT_EQ(prompts.Errors.size(), 1);
      // A folder as the target must end in a message, and the folder itself must still be there
      // afterwards.
      EXPECT_TRUE(prompts.Errors[0].contains("not a file")) << prompts.Errors[0].toStdString();
      EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
  }
  // One suggestion for each of the four cases: the user is asked for a file every time, the
  // cancelled and the failed one included.
  EXPECT_EQ(prompts.SaveSuggestions.size(), 4);
}

TEST_F(MainFormTest, StopEndsTheJobAtItsNextStep) {
  form.show();
  // Stopped while the job runs, and at once, before its frame has begun.
  for (const bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce ? "at once" : "while it runs");
    bool putBack = false;
    CloneRuns(StepsUntilStopped(putBack));
    EXPECT_FALSE(form.btStop->isEnabled());
    // Clicked directly and not through RunToEnd, because Stop has to be pressed before the job has
    // ended.
    form.btStartClone->click();
    EXPECT_TRUE(form.btStop->isEnabled());
    if (!atOnce) {
      // A "step" line in the log proves that the loop is running. Without this wait, Stop comes
      // before any event has been answered.
      ASSERT_TRUE(WaitUntil([&] { return LogLines(form).contains("step"); }));
    }
    form.btStop->click();
    // Greyed as soon as it is pressed, while the job may still be on its way to its next step.
    EXPECT_FALSE(form.btStop->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !form.JobRunning(); }, 10000));
    // Expected in both rounds: even a job stopped at once enters its body and leaves it through
    // the guard.
    EXPECT_TRUE(putBack);
    EXPECT_EQ(LogLines(form).last(),
              "Stopped: the job was interrupted and its connections closed.");
    EXPECT_EQ(LineColour(form.Log->document()->lastBlock()), TMainForm::FailureColour());
    EXPECT_TRUE(form.StatusBar->currentMessage().startsWith("Stopped"))
        << form.StatusBar->currentMessage().toStdString();
    EXPECT_EQ(form.Progress->pbOverall->format(), "Stopped");
    // A stop is the user's own wish, so it is told in the log and the status bar but brings up no
    // error box.
    EXPECT_TRUE(prompts.Errors.isEmpty());
    EXPECT_TRUE(form.btStartClone->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST_F(MainFormTest, ClosingDuringAJobAsksAndClosesOnlyOnceItStopped) {
  form.show();
  bool putBack = false;
  CloneRuns(StepsUntilStopped(putBack));
  form.btStartClone->click();
  ASSERT_TRUE(WaitUntil([&] { return LogLines(form).contains("step"); }));
  prompts.Answer = false;
  form.close();
  EXPECT_EQ(prompts.Questions,
            QStringList{"A job is running. Stop it and close the window when it has stopped?"});
  // Gives a stop or a close that was wrongly set off time to show itself before the two checks.
  QTest::qWait(100);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.JobRunning());

  prompts.Answer = true;
  form.close();
  // close() has only asked the job to stop. The window must stay until the job's end is reported,
  // which needs events that have not been answered yet.
  EXPECT_TRUE(form.isVisible());
  ASSERT_TRUE(WaitUntil([&] { return !form.JobRunning(); }, 10000));
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(putBack);
  // One question was refused and one accepted. The close that follows the job's end must not ask a
  // third time.
  EXPECT_EQ(prompts.Questions.size(), 2);
}

TEST_F(MainFormTest, DestroyingTheWindowDuringAJobStopsItFirst) {
  // Declared outside the inner block, because the job still writes to it while the window is being
  // destroyed.
  bool putBack = false;
  {
    // A window of its own, since the fixture's one cannot be destroyed in the middle of a test.
    // CloneRuns serves only that one, so the clone frame is written out below.
    TMainForm doomed;
    doomed.Prompts = prompts.Prompts();
    doomed.CloneJob = [&](TJobContext& c) {
      c.RunCloneFrame([&] { StepsUntilStopped(putBack)(c); });
    };
    doomed.edDstDatabase->setText(QString::fromStdString(dir.File("doomed.fdb")));
    doomed.btStartClone->click();
    ASSERT_TRUE(WaitUntil([&] { return doomed.Log->toPlainText().contains("step"); }));
  }
  // True only if the destructor waited until the job had left its body, and did not just ask it to
  // stop.
  EXPECT_TRUE(putBack);
}

TEST_F(MainFormTest, RecentConnectionsAreOfferedAgainWithoutTheirPasswords) {
  // The settings are stored outside the window, so entries left by other jobs would shift the
  // positions checked below.
  QSettings(kSettingsOrganisation, kSettingsApplication).clear();
  form.Context.SrcDatabase.SetParams(
      {"password=secret-word", "user_name=ALICE", "sql_role_name=READER"});
  // The key in capitals checks that a password is left out however its key is written.
  form.Context.DstDatabase.SetParams({"user_name=BOB", "PASSWORD=other-word"});
  CloneRuns([](TJobContext&) {});
  RunToEnd(form.btStartClone);

  // The settings file holds no password.
  QSettings settings(kSettingsOrganisation, kSettingsApplication);
  settings.sync();
  std::ifstream stored(settings.fileName().toStdString());
  const std::string text((std::istreambuf_iterator<char>(stored)), {});
  // Finding the user name first proves that the file was written and read. On an empty text the
  // two searches for passwords would succeed without meaning anything.
  EXPECT_NE(text.find("ALICE"), std::string::npos) << settings.fileName().toStdString();
  EXPECT_EQ(text.find("secret-word"), std::string::npos);
  EXPECT_EQ(text.find("other-word"), std::string::npos);

  // A new window offers both; choosing one keeps the password it has.
  TMainForm next;
  next.Context.DstDatabase.SetParams({"password=kept", "user_name=SYSDBA"});
  // The menu is filled when it is about to open. Sending the signal by hand fills it without
  // showing a popup that would wait for input.
  emit next.btDstRecent->menu()->aboutToShow();
  const QList<QAction*> actions = next.btDstRecent->menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  // The destination of the job comes before its source, and the user name stands in brackets
  // behind the database.
  EXPECT_EQ(actions[0]->text().toStdString(), dir.File("dst.fdb") + " (BOB)");
  EXPECT_EQ(actions[1]->text().toStdString(), dir.File("src.fdb") + " (ALICE)");
  // Picks the former source in the destination's menu: both sides share one list.
  actions[1]->trigger();
  EXPECT_EQ(next.edDstDatabase->text().toStdString(), dir.File("src.fdb"));
  EXPECT_EQ(next.Context.DstDatabase.DatabaseName, dir.File("src.fdb"));
  EXPECT_EQ(next.Context.DstDatabase.UserName(), "ALICE");
  EXPECT_EQ(next.Context.DstDatabase.Role(), "READER");
  // The user and the role come from the entry, which has no password, so the one already in the
  // context must survive the change.
  EXPECT_EQ(next.Context.DstDatabase.PassWord(), "kept");
}

TEST(RecentConnections, KeepTheLastEightMostRecentFirst) {
  QSettings(kSettingsOrganisation, kSettingsApplication).clear();
  const TRecentConnections recent;
  EXPECT_TRUE(recent.Load().empty());
  // Ten are added but eight kept, so 0 and 1 fall out and the list reads 9 down to 2.
  for (int i = 0; i < 10; ++i) recent.Add({"/db/" + std::to_string(i) + ".fdb", "", {}});
  recent.Add({"/db/5.fdb", "", {}});      // used again: first, once
  recent.Add({"", "", {"user_name=X"}});  // no database: not kept
  std::vector<std::string> names;
  for (const TRecentConnection& connection : recent.Load())
    names.push_back(connection.DatabaseName);
  // Adding 5 again moved it to the front and pushed nothing out: 9 to 6 and 4 to 2 follow in their
  // old order.
  EXPECT_EQ(names, (std::vector<std::string>{"/db/5.fdb", "/db/9.fdb", "/db/8.fdb", "/db/7.fdb",
                                             "/db/6.fdb", "/db/4.fdb", "/db/3.fdb", "/db/2.fdb"}));
}

TEST(RecentConnections, AddingSeveralAtOnceLeavesWhatAddingThemInTurnLeaves) {
  const TRecentConnections recent;
  const auto database = [](int i) -> TRecentConnection {
    return {"/db/" + std::to_string(i) + ".fdb", "", {}};
  };
  const struct {
    const char* Name;
    int Stored;  // databases 0 to Stored - 1 in the list before
    std::vector<TRecentConnection> Added;
  } cases[] = {
      {"two new ones", 3, {database(10), database(11)}},
      {"two stored ones", 5, {database(1), database(3)}},
      {"the same one twice", 3, {database(10), database(10)}},
      {"one without a database", 3, {database(10), {"", "", {"user_name=X"}}}},
      {"onto a full list", 8, {database(0), database(11)}},
      {"onto an empty list", 0, {database(10), database(11)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Builds the same starting list for both ways of adding, so that a difference can come only
    // from the adding itself.
    const auto store = [&] {
      QSettings(kSettingsOrganisation, kSettingsApplication).clear();
      for (int i = 0; i < c.Stored; ++i) recent.Add(database(i));
    };
    store();
    for (const TRecentConnection& connection : c.Added) recent.Add(connection);
    // The result of single adds is the yardstick. On the full list, 7 down to 0, adding 0 moves it
    // to the front and adding 11 pushes out 1, which leaves 11, 0, 7, 6, 5, 4, 3, 2.
    const std::vector<TRecentConnection> inTurn = recent.Load();
    store();
    recent.AddAll(c.Added);
    // Compares whole lists, so the order, the limit, a repeated entry and one without a database
    // must all come out as with single adds.
    EXPECT_EQ(recent.Load(), inTurn);
  }
}
