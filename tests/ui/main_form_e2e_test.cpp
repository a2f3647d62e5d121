// The main window driven as a user drives it: a real clone of the employee
// sample database from the Clone button, and a clone whose source is missing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dreldatabaseedit.h"
#include "isql.h"
#include "main_form.h"
#include "testdb.h"
#include "ui_test_support.h"

namespace {

// Processes events until the log shows "done :)" or `timeoutMs` passes.
bool WaitForDone(TMainForm& form, int timeoutMs = 120000) {
  QElapsedTimer clock;
  clock.start();
  while (!form.Log->toPlainText().split('\n').contains("done :)")) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// A shown window whose message boxes are recorded, with "Close after
// finished" checked.
class MainFormEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The embedded engine runs the clone as this user.
    setenv("ISC_USER", "SYSDBA", 0);
    form.Prompts = prompts.Prompts();
    form.cbCloseWhenDone->setChecked(true);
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

  TTempDir dir;
  TPromptRecorder prompts;
  TMainForm form;
};

}  // namespace

TEST_F(MainFormEndToEnd, CloneOfTheEmployeeSampleLogsItsStepsAndClosesTheWindow) {
  const std::string source = dir.File("employee.fdb");
  const std::string clone = dir.File("employee_Clone.fdb");
  MakeEmployeeDatabase(source);
  ChooseSource(source);
  EXPECT_EQ(form.edSrcDatabase->text().toStdString(), source);
  EXPECT_EQ(AcceptProposedDestination().toStdString(), clone);
  EXPECT_EQ(form.edDstDatabase->text().toStdString(), clone);

  form.btStartClone->click();
  ASSERT_TRUE(WaitForDone(form)) << form.Log->toPlainText().toStdString();

  EXPECT_TRUE(prompts.Errors.isEmpty()) << prompts.Errors.join('\n').toStdString();
  EXPECT_TRUE(std::filesystem::exists(clone));
  const QString log = form.Log->toPlainText();
  for (const char* step : {"Create database (page_size 8192)", "Create Table: EMPLOYEE",
                           "Filling Table: EMPLOYEE", "Create Primary: "})
    EXPECT_TRUE(log.contains(step)) << step;
  EXPECT_TRUE(log.trimmed().endsWith("done :)"));
  EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormEndToEnd, CloneOfAMissingSourceShowsTheServerErrorAndKeepsTheWindow) {
  const std::string source = dir.File("missing.fdb");
  ChooseSource(source);
  EXPECT_EQ(AcceptProposedDestination().toStdString(), dir.File("missing_Clone.fdb"));

  form.btStartClone->click();
  QElapsedTimer clock;
  clock.start();
  while (prompts.Errors.isEmpty() && clock.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  ASSERT_EQ(prompts.Errors.size(), 1);
  EXPECT_TRUE(prompts.Errors[0].contains("missing.fdb")) << prompts.Errors[0].toStdString();
  EXPECT_FALSE(form.Log->toPlainText().contains("done :)"));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.btStartClone->isEnabled());
}
