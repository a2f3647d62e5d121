// The error report dialog, run under the program's own application object
// so that errors leaving event handlers take the real road to it.
#include "exceptionform.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "drelerror.h"
#include "main_form.h"
#include "testdb.h"
#include "ui_test_support.h"

namespace {

// Bounds both the wait inside TDialogWatch and the event loop that pumps for a worker's error;
// 30000 ms is half the 60 s for which the idle thread stays alive.
constexpr int kDialogTimeoutMs = 30000;

// The stack of the error must name this function, not the one catching it.
[[gnu::noinline]] void RaiseMissingTable() { throw EDrelError("Table unknown\r\nCUSTOMERS"); }

// Turns a throw into a handle that keeps the error object alive, with the data it took when
// raised, after the handler has ended. It catches values of any type, so `throw 42` works too; a
// `raise` that returns normally gives a null handle.
std::exception_ptr Raised(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Keeps empty parts, so even an empty text gives one line. An empty list in a test therefore means
// that the inspector never ran.
QStringList Lines(const QString& text) { return text.split('\n'); }

// The first line that starts with `start`, or -1.
qsizetype LineStarting(const QStringList& lines, const QString& start) {
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i].startsWith(start)) return i;
  return -1;
}

// Runs `inspect` on the error dialog once its report is written, then
// closes it. A dialog that never gets there is rejected after a bound, and
// the test fails.
class TDialogWatch {
 public:
  // Construct it before the dialog opens: the dialog runs its own event loop, and only this timer,
  // ticking every 10 ms in that loop, gets control back to the test. The callback holds `this`, so
  // the watch has to stay where it was built.
  explicit TDialogWatch(std::function<void(TExceptionDialog&)> inspect)
      : inspect_(std::move(inspect)) {
    // The bound counts from construction, so time spent before the dialog appears uses it up as
    // well.
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  // The check runs when the scope ends, which is why tests put the watch in a block of its own or
  // in Show and use the captured results afterwards.
  ~TDialogWatch() { EXPECT_TRUE(ran_) << "the error dialog did not show its report"; }
  bool Ran() const { return ran_; }

 private:
  void Poll() {
    TExceptionDialog* dialog = CurrentErrorDialog();
    // After the inspection further ticks do nothing, so one watch serves one dialog; a second
    // dialog opened under the same watch would not be closed by it.
    if (ran_ || !dialog || !dialog->isVisible()) return;
    if (dialog->ReportBuilt()) {
      // Set before the inspector runs, because the inspector may process events and a tick
      // arriving then would otherwise start it again.
      ran_ = true;
      inspect_(*dialog);
      dialog->accept();
    } else if (clock_.elapsed() > kDialogTimeoutMs) {
      // Rejecting leaves `ran_` false, so the destructor reports the failure instead of the test
      // hanging in the dialog's loop.
      dialog->reject();
    }
  }

  std::function<void(TExceptionDialog&)> inspect_;
  QElapsedTimer clock_;
  QTimer timer_;
  bool ran_ = false;
};

// The dialog installed, plain message boxes recorded instead of shown.
class ErrorDialog : public ::testing::Test {
 protected:
  // The recorder captures this fixture, so it may not outlive it; TearDown puts the saved function
  // back.
  void SetUp() override {
    saved_ = ShowPlainError;
    ShowPlainError = [this](const QString& text) { PlainErrors << text; };
    InstallErrorDialog();
  }
  // One test removes the dialog itself, so removal has to work a second time here.
  void TearDown() override {
    RemoveErrorDialog();
    ShowPlainError = saved_;
  }

  // Shows `error` as an unhandled one and inspects the dialog.
  void Show(std::exception_ptr error, std::function<void(TExceptionDialog&)> inspect) {
    // Declared before the call and destroyed after it: the error is handled synchronously, and by
    // the time the call returns the dialog must have been inspected and closed.
    TDialogWatch watch(std::move(inspect));
    HandleApplicationException(error);
  }

  // Texts sent to the plain box in the current test. Each test gets a new fixture, so the list
  // starts empty.
  QStringList PlainErrors;

 private:
  std::function<void(const QString&)> saved_;
};

struct TMessageCase {
  const char* Name;
  std::function<void()> Raise;
  const char* Expected;
};

}  // namespace

TEST(ExceptionMessage, EndsWithOneFullStopAndPlatformLineBreaks) {
  // Breaks are unified first and trailing ones dropped before the stop is added: "server says\r\n"
  // becomes "server says.", not a stop on a line of its own. A text that already ends in a stop
  // gets no second one. A thrown int carries no text, so its type name stands in, giving "int.".
  const TMessageCase cases[] = {
      {"no full stop", [] { throw Exception("Cannot connect"); }, "Cannot connect."},
      {"full stop kept", [] { throw Exception("Done."); }, "Done."},
      {"line breaks", [] { throw EDrelError("one\r\ntwo\rthree"); }, "one\ntwo\nthree."},
      {"trailing break", [] { throw EDrelError("server says\r\n"); }, "server says."},
      {"standard exception", [] { throw std::runtime_error("plain"); }, "plain."},
      {"no exception object", [] { throw 42; }, "int."},
  };
  for (const TMessageCase& test : cases)
    EXPECT_EQ(ExceptionMessage(Raised(test.Raise)).toStdString(), test.Expected) << test.Name;
}

TEST(ExceptionTracking, RecordsStacksOnlyWhileOn) {
  // Sets a known state first, since tracking may have been left on before this test.
  StopExceptionTracking();
  try {
    RaiseMissingTable();
  } catch (const Exception& error) {
    EXPECT_EQ(error.StackTrace().Count, 0);
  }
  StartExceptionTracking();
  try {
    RaiseMissingTable();
  } catch (const Exception& error) {
    // The error carries the raw stack from the throw; function and file names are looked up only
    // here. Entry 0 has to be the function that threw, without frames of the error's own
    // construction above it.
    const std::vector<TStackFrame> frames = ResolveStackTrace(error.StackTrace());
    // Fatal, because the next checks index the first frame.
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames[0].Function.find("RaiseMissingTable") != std::string::npos)
        << frames[0].Function;
    EXPECT_EQ(frames[0].File, "exceptionform_test.cpp");
  }
  StopExceptionTracking();
}

TEST_F(ErrorDialog, ShowsTheMessageWithItsFullStopAndTheDesignedControls) {
  Show(Raised(RaiseMissingTable), [](TExceptionDialog& dialog) {
    EXPECT_EQ(dialog.TextLabel->toPlainText(), "Table unknown\nCUSTOMERS.");
    // Without a display name of its own, Qt falls back to the application name that main sets.
    EXPECT_EQ(dialog.windowTitle(),
              QGuiApplication::applicationDisplayName() + " - application error");
    EXPECT_EQ(dialog.OkBtn->text(), "&OK");
    EXPECT_TRUE(dialog.OkBtn->isDefault());
    EXPECT_EQ(dialog.DetailsBtn->text(), "&Details >>");
    EXPECT_TRUE(dialog.DetailsBtn->isEnabled());
    EXPECT_EQ(dialog.DetailsBtn->toolTip(), "Show or hide additional information");
    EXPECT_EQ(dialog.TextLabel->toolTip(), "Use Ctrl+C to copy the report to the clipboard");
    EXPECT_TRUE(dialog.TextLabel->isReadOnly());
    EXPECT_EQ(dialog.DetailsMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
  });
}

TEST_F(ErrorDialog, MessageGetsAScrollBarOnlyWhenItsLinesDoNotFit) {
  struct TCase {
    QString Message;
    Qt::ScrollBarPolicy Expected;
  };
  // Both texts have 36 characters per line, so only the number of lines differs: one against
  // twelve. The size printed on failure, 36 or 432, tells which case it was.
  const TCase cases[] = {
      {"Lock conflict on no wait transaction", Qt::ScrollBarAlwaysOff},
      {QString("violation of FOREIGN KEY constraint\n").repeated(12), Qt::ScrollBarAlwaysOn},
  };
  for (const TCase& test : cases) {
    Show(Raised([&] { throw Exception(test.Message.toStdString()); }),
         [&](TExceptionDialog& dialog) {
           EXPECT_EQ(dialog.TextLabel->verticalScrollBarPolicy(), test.Expected)
               << test.Message.size();
         });
  }
}

TEST_F(ErrorDialog, SecondErrorWhileOpenGoesToThePlainBox) {
  Show(Raised(RaiseMissingTable), [this](TExceptionDialog& dialog) {
    EXPECT_TRUE(ShowingError());
    // Raised from inside the inspector, so the first dialog is still open and its loop running.
    // The call must return without opening another dialog, which nothing here would close.
    HandleApplicationException(Raised([] { throw Exception("Second failure"); }));
    EXPECT_EQ(PlainErrors, QStringList{"Second failure."});
    EXPECT_EQ(CurrentErrorDialog(), &dialog);
  });
  EXPECT_FALSE(ShowingError());
  EXPECT_EQ(CurrentErrorDialog(), nullptr);
  // With the dialog closed the next error gets a dialog again.
  Show(Raised([] { throw Exception("Third failure"); }), [](TExceptionDialog& dialog) {
    EXPECT_EQ(dialog.TextLabel->toPlainText(), "Third failure.");
  });
  // Still the one text from before: the third error did not also go to the plain box.
  EXPECT_EQ(PlainErrors.size(), 1);
}

TEST_F(ErrorDialog, HidingAndShowingTheReportKeepsTheSizes) {
  Show(Raised(RaiseMissingTable), [](TExceptionDialog& dialog) {
    // Collapsed, the dialog ends at the line above the report.
    EXPECT_FALSE(dialog.DetailsVisible());
    EXPECT_EQ(dialog.CollapsedHeight(), dialog.BevelDetails->y());
    EXPECT_EQ(dialog.height(), dialog.CollapsedHeight());
    EXPECT_EQ(dialog.minimumHeight(), dialog.CollapsedHeight());
    // Equal minimum and maximum fix the height while collapsed; only the width can change.
    EXPECT_EQ(dialog.maximumHeight(), dialog.CollapsedHeight());
    EXPECT_FALSE(dialog.DetailsMemo->isEnabled());

    dialog.DetailsBtn->click();
    EXPECT_TRUE(dialog.DetailsVisible());
    EXPECT_EQ(dialog.DetailsBtn->text(), "<< &Details");
    // The height of the first expansion, before the user has chosen one.
    EXPECT_EQ(dialog.height(), 255);
    EXPECT_EQ(dialog.minimumHeight(), dialog.CollapsedHeight() + 100);
    // QRect's bottom() is the last pixel inside, hence the + 1: the report ends at 252, leaving a
    // margin of 3 below it.
    EXPECT_EQ(dialog.DetailsMemo->geometry().bottom() + 1, 255 - 3);
    EXPECT_TRUE(dialog.DetailsMemo->isEnabled());

    // A size unlike the initial one, to tell remembering from resetting: collapsing must keep the
    // width of 500, and expanding again must bring back 320 rather than 255.
    dialog.resize(500, 320);
    dialog.DetailsBtn->click();
    EXPECT_EQ(dialog.DetailsBtn->text(), "&Details >>");
    EXPECT_EQ(dialog.size(), QSize(500, dialog.CollapsedHeight()));
    EXPECT_EQ(dialog.OkBtn->geometry().right() + 1, 500 - 5);

    dialog.DetailsBtn->click();
    EXPECT_EQ(dialog.size(), QSize(500, 320));
    EXPECT_EQ(dialog.DetailsMemo->geometry().bottom() + 1, 320 - 3);
    EXPECT_EQ(dialog.DetailsMemo->geometry().right() + 1, 500 - 7);
  });
}

TEST_F(ErrorDialog, CtrlCCopiesMessageEmptyLineAndReport) {
  Show(Raised(RaiseMissingTable), [](TExceptionDialog& dialog) {
    dialog.DetailsBtn->click();
    // The report's own selection does not take the key from the dialog.
    dialog.DetailsMemo->selectAll();
    // Emptied first so that text left from earlier cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(dialog.DetailsMemo, Qt::Key_C, Qt::ControlModifier);
    const QString expected = "Table unknown\nCUSTOMERS.\n\n" + dialog.DetailsMemo->toPlainText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    EXPECT_TRUE(expected.contains("\n\nException class: EDrelError\n"));
  });
}

TEST_F(ErrorDialog, ReportSectionsComeInOrderWithTheirHeadings) {
  QWidget window;
  window.setObjectName("CustomerWindow");
  auto* edit = new QLineEdit(&window);
  edit->setObjectName("edCustomer");
  window.show();
  // The window has to be active before setFocus, or the edit would only be noted as its focus
  // child and focusWidget() would not return it. The controls section starts from the focused
  // control and goes up to its window.
  QApplication::setActiveWindow(&window);
  edit->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), edit);

  QStringList report;
  Show(Raised(RaiseMissingTable),
       [&](TExceptionDialog& dialog) { report = Lines(dialog.DetailsMemo->toPlainText()); });
  ASSERT_FALSE(report.isEmpty());

  const QString separator(78, '-');
  // Line beginnings in order, not the full report: lines between them are allowed. The message
  // takes two entries because its line break splits it, and each separator entry uses up one
  // separator line.
  const QStringList expectedOrder = {
      "Exception class: EDrelError",
      "Exception message: Table unknown",
      "CUSTOMERS.",
      "Exception address: ",
      separator,
      "Stack list, generated ",
      separator,
      "System   : ",
      "Processor: ",
      "Memory: ",
      "Display  : ",
      separator,
      "List of loaded modules:",
      separator,
      "Active Controls hierarchy:",
      "QLineEdit \"edCustomer\"",
      "QWidget \"CustomerWindow\"",
      separator,
  };
  // Index just past the last match, so every search starts after the previous one and a repeated
  // heading cannot match the same line twice.
  qsizetype at = 0;
  for (const QString& start : expectedOrder) {
    while (at < report.size() && !report[at].startsWith(start)) ++at;
    // Fatal: `at` would stay at the end and every later heading would fail too.
    ASSERT_LT(at, report.size()) << "missing or out of order: " << start.toStdString();
    ++at;
  }
  EXPECT_EQ(at, report.size()) << "nothing may follow the controls' separator";

  // The index cannot be -1 here, since the walk above has already found this line.
  const QString processor = report[LineStarting(report, "Processor: ")];
  EXPECT_TRUE(
      QRegularExpression(
          R"(^Processor: .*, .*, \d+ MHz( \[FDIV Bug\]| MMXex| MMX| S?SSE\w*| AVX| 3DNow!(ex)?| 64 bits| DEP)*$)")
          .match(processor)
          .hasMatch())
      << processor.toStdString();
  EXPECT_TRUE(report.contains(QRegularExpression(R"(^Memory: [1-9]\d*; free \d+$)")));
  EXPECT_TRUE(report.contains(QRegularExpression(R"(^Display  : \d+x\d+ pixels, \d+ bpp$)")));
  EXPECT_TRUE(report.contains(
      QRegularExpression(R"(^System   : Linux .+, Version: \d+\.\d+, Build: [0-9a-f]+, ".*"$)")));

  // Modules by load address, each with its version line.
  const qsizetype first = report.indexOf("List of loaded modules:") + 1;
  const QRegularExpression moduleLine(R"(^\[([0-9a-f]{8,})\] (.+)$)");
  qulonglong previous = 0;
  bool sawQt = false;
  // Each module takes two lines, so a step of two lands on address lines and then on the closing
  // separator. A module with a missing version line would shift the steps and fail the match
  // below.
  for (qsizetype i = first; report[i] != separator; i += 2) {
    const QRegularExpressionMatch match = moduleLine.match(report[i]);
    ASSERT_TRUE(match.hasMatch()) << report[i].toStdString();
    const qulonglong address = match.captured(1).toULongLong(nullptr, 16);
    // Strictly greater, so a module listed twice fails as well as one out of order.
    EXPECT_GT(address, previous);
    previous = address;
    if (match.captured(2).contains("libQt6Widgets")) {
      sawQt = true;
      EXPECT_TRUE(report[i + 1].startsWith(" 6.")) << report[i + 1].toStdString();
    }
  }
  // Without this a list that is empty or lacks the Qt module would pass, as the version check runs
  // only when that module is met.
  EXPECT_TRUE(sawQt);
}

TEST_F(ErrorDialog, RecordedStackNamesTheFunctionThatRaised) {
  QStringList report;
  Show(Raised(RaiseMissingTable),
       [&](TExceptionDialog& dialog) { report = Lines(dialog.DetailsMemo->toPlainText()); });
  const qsizetype stack = LineStarting(report, "Stack list, generated ");
  ASSERT_GE(stack, 0);
  ASSERT_LT(stack + 1, report.size());
  const QString top = report[stack + 1];
  EXPECT_TRUE(top.contains("RaiseMissingTable()")) << top.toStdString();
  // The error's constructor must not show up as the top frame.
  EXPECT_FALSE(top.contains("EDrelError")) << top.toStdString();
  EXPECT_TRUE(top.contains("exceptionform_test.cpp:")) << top.toStdString();
  // The address line names the same place.
  const qsizetype address = LineStarting(report, "Exception address: ");
  ASSERT_GE(address, 0);
  // Lower-cased because the stack lines write addresses in lower case: a value of 00AB12CD must
  // match a top line starting "[00ab12cd]".
  const QString value = report[address].mid(QString("Exception address: ").size()).toLower();
  EXPECT_TRUE(top.startsWith("[" + value + "]")) << top.toStdString();
}

TEST_F(ErrorDialog, ErrorOfAnotherThreadNamesItAndListsTheOtherThreadsStacks) {
  // The main thread and an idle worker each raised one earlier.
  (void)Raised(RaiseMissingTable);
  std::mutex lock;
  std::condition_variable changed;
  // Both flags are read and written under `lock`. `idleRaised` tells the main thread that the
  // worker's error has been raised, `release` lets the worker end.
  bool idleRaised = false, release = false;
  std::thread idle([&] {
    pthread_setname_np(pthread_self(), "tarvik-idle");
    (void)Raised([] { throw Exception("idle thread failure"); });
    std::unique_lock guard(lock);
    idleRaised = true;
    changed.notify_all();
    // Keeps the thread alive while the report is built, since its stack is to be listed. The
    // predicate covers spurious wake-ups and a release that came before the wait.
    changed.wait_for(guard, std::chrono::seconds(60), [&] { return release; });
  });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return idleRaised; }));
  }

  QStringList report;
  {
    TDialogWatch watch(
        [&](TExceptionDialog& dialog) { report = Lines(dialog.DetailsMemo->toPlainText()); });
    std::thread worker([] {
      pthread_setname_np(pthread_self(), "tarvik-worker");
      try {
        throw EDrelError("worker failure");
      } catch (...) {
        HandleThreadException(std::current_exception());
      }
    });
    // Joining before any event is processed works only because the handler queues the display and
    // returns; if it waited for the dialog, both threads would block for good.
    worker.join();
    // The display is queued to this thread, where the dialog runs its own
    // loop until the watch closes it.
    QElapsedTimer clock;
    clock.start();
    // The clock ends the loop when no dialog is ever queued; the watch then reports the failure.
    while (!watch.Ran() && clock.elapsed() < kDialogTimeoutMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  {
    std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  // Joined before the mutex, condition and flags go out of scope, as the thread uses them by
  // reference.
  idle.join();

  // The failing thread's own stack comes first, then the main thread's, then the idle one's, each
  // of the latter two under its caption.
  const QStringList expectedOrder = {
      "Exception class: EDrelError",
      "Exception message: worker failure.",
      "Thread: tarvik-worker",
      "Stack list, generated ",
      "Call stack for main thread",
      "Stack list, generated ",
      "Call stack for thread tarvik-idle",
      "Stack list, generated ",
      "System   : ",
  };
  qsizetype at = 0;
  for (const QString& start : expectedOrder) {
    while (at < report.size() && !report[at].startsWith(start)) ++at;
    ASSERT_LT(at, report.size()) << "missing or out of order: " << start.toStdString();
    ++at;
  }
  // For an error from another thread, the thread's name is given and no address line.
  EXPECT_EQ(LineStarting(report, "Exception address: "), -1);
}

TEST_F(ErrorDialog, ErrorLeavingAnEventHandlerReachesTheDialog) {
  // A handler that fails for its event, posted as the event loop would
  // deliver it. (A widget's input handler works the same way, but Qt's own
  // frames between it and the application object then leak their events.)
  struct TFailingHandler : QObject {
    bool event(QEvent* event) override {
      if (event->type() == QEvent::User) throw EDrelError("Handler failed");
      return QObject::event(event);
    }
  } handler;
  QString message;
  {
    TDialogWatch watch(
        [&](TExceptionDialog& dialog) { message = dialog.TextLabel->toPlainText(); });
    // The posted event belongs to Qt, which deletes it, unlike the stack event passed to sendEvent
    // below.
    QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&handler);
  }
  EXPECT_EQ(message, "Handler failed.");

  // Without the dialog installed the plain box takes it.
  RemoveErrorDialog();
  QEvent event(QEvent::User);
  // False because the handler threw: the application object catches the error and reports the
  // event as not handled.
  EXPECT_FALSE(QCoreApplication::sendEvent(&handler, &event));
  EXPECT_EQ(PlainErrors, QStringList{"Handler failed."});
}

TEST_F(ErrorDialog, JobErrorInTheMainWindowShowsTheServersMessageAndNoPassword) {
  TTempDir dir;
  const std::string missing = dir.File("missing.fdb");
  const std::string password = "Pw-4817-never-shown";
  TMainForm form;
  // Sends the window's job errors to the dialog under test instead of its usual prompt.
  form.Prompts.ShowError = ShowErrorInDialog;
  form.edSrcDatabase->setText(QString::fromStdString(missing));
  form.edDstDatabase->setText(QString::fromStdString(dir.File("dst.fdb")));
  // The password has to be in the connection parameters when the connection fails, or its absence
  // from the report would prove nothing.
  form.Context.SrcDatabase.SetParams({"password=" + password, "user_name=SYSDBA"});
  // The clone job's first step: reading the source's schema connects it.
  form.CloneJob = [](TJobContext& context) {
    context.RunCloneFrame([&] { context.SrcDatabase.Connect(); });
  };
  form.show();

  QString message, report;
  {
    TDialogWatch watch([&](TExceptionDialog& dialog) {
      dialog.DetailsBtn->click();
      message = dialog.TextLabel->toPlainText();
      report = dialog.ReportText();
    });
    form.btStartClone->click();
    // Keeps events running until the job has ended, so the dialog can open and the watch can close
    // it within this block.
    ASSERT_TRUE(WaitUntil([&] { return !form.JobRunning(); }));
  }
  EXPECT_TRUE(message.contains("I/O error")) << message.toStdString();
  EXPECT_TRUE(message.contains(QString::fromStdString(missing))) << message.toStdString();
  EXPECT_TRUE(report.contains("Exception class: EDrelError"));
  EXPECT_FALSE(report.contains(QString::fromStdString(password)));
  // A failed job must leave the window ready to start another.
  EXPECT_TRUE(form.btStartClone->isEnabled());
}

// The platform variable is set before the application object exists, because Qt reads it while
// constructing that object; the final 0 keeps a value the caller has already set. The application
// has to be this class, since errors leaving event handlers are caught there.
int main(int argc, char** argv) {
  // Never open a window on a real display, even when listing the tests.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TErrorReportingApplication application(argc, argv);
  QApplication::setApplicationName("Tarvik tests");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
