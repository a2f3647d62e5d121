// The error report dialog: the program-wide display of errors that no code
// catches. It shows the message with the error icon and, on request, a
// details report (the exception, where it was raised, the recorded stacks
// of the threads, the system, the loaded modules and the focused controls)
// that Ctrl+C copies to the clipboard.
//
// Qt has no application-wide exception event: TErrorReportingApplication
// catches what leaves an event handler in notify() and hands it to
// HandleApplicationException, and windows that catch their own errors can
// pass them on with ShowErrorInDialog.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "drelerror.h"

class QFrame;
class QPlainTextEdit;
class QPushButton;

// The thread an error was reported from, for errors of other threads.
struct TThreadErrorRecord {
  uint64_t ThreadId = 0;
  QString ThreadName;
};

// The dialog itself; ShowExceptionDialog creates, shows and frees it.
class TExceptionDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TExceptionDialog(QWidget* parent = nullptr);
  ~TExceptionDialog() override;

  // Separator lines of the report: 78 hyphens.
  virtual int ReportSeparatorLen() const { return 78; }
  virtual QChar ReportSeparatorChar() const { return QLatin1Char('-'); }

  // The text Ctrl+C copies: the message, an empty line and the report.
  QString ReportText() const;
  // The height of the dialog's client area collapsed (0 until known) and,
  // with the report shown, the last one used.
  int CollapsedHeight() const { return collapsedHeight_; }
  int ExpandedClientHeight() const { return expandedClientHeight_; }
  bool DetailsVisible() const { return detailsVisible_; }
  // True once the report has been written into DetailsMemo.
  bool ReportBuilt() const { return reportBuilt_; }

  QPlainTextEdit* TextLabel;
  QPushButton* OkBtn;
  QPushButton* DetailsBtn;
  QFrame* BevelDetails;
  QPlainTextEdit* DetailsMemo;

  uint64_t ThreadId = 0;
  QPointer<QWidget> LastActiveControl;

 signals:
  void ReportReady();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend void ShowExceptionDialog(std::exception_ptr error, const TThreadErrorRecord* thread);

  void FormCreate();
  void FormShow();
  void FormResize();
  bool FormKeyDown(QKeyEvent* event);
  void DetailsBtnClick();
  void CopyReportToClipboard();
  void BuildReport();
  void SetDetailsVisible(bool visible);
  void UpdateTextLabelScrollBars();
  void PlaceControls();

  bool detailsVisible_ = true;
  bool reportBuilt_ = false;
  int collapsedHeight_ = 0;
  int expandedClientHeight_ = 0;
  // The error's recorded stack, named; empty when it carries none.
  std::vector<TStackFrame> raisedFrames_;
  TStackTrace raisedStack_;
};

// Sets up the dialog as the display of unhandled errors and starts the
// recording of call stacks; RemoveErrorDialog undoes both.
void InstallErrorDialog();
void RemoveErrorDialog();
bool ErrorDialogInstalled();

// Shows `error` in the dialog, or in the plain message box while a dialog
// is already on screen. Run on the user-interface thread.
void HandleApplicationException(std::exception_ptr error);
// Reports `error` from any thread: the calling thread is recorded and the
// display runs on the user-interface thread.
void HandleThreadException(std::exception_ptr error);
// Creates the dialog for `error` (with the reporting thread, or none for
// the main thread), shows it modally and frees it.
void ShowExceptionDialog(std::exception_ptr error, const TThreadErrorRecord* thread = nullptr);

// The dialog on screen, if any.
TExceptionDialog* CurrentErrorDialog();
// True while a dialog is being shown; a second error then goes to the
// plain message box.
bool ShowingError();

// The plain display of an error: a modal critical message box with the
// text. Tests may replace it so that nothing waits for a click.
extern std::function<void(const QString& text)> ShowPlainError;

// The message the dialog shows for `error`: its text with a full stop
// ensured, or its class name when it is no exception.
QString ExceptionMessage(std::exception_ptr error);

// A prompt for windows that catch their own errors (TPrompts::ShowError):
// inside a handler it shows the exception being handled in the dialog,
// elsewhere `text` in the plain box.
void ShowErrorInDialog(QWidget* parent, const QString& text);

// The application object of the desktop program: an exception that leaves
// an event handler goes to HandleApplicationException while the dialog is
// installed, else to the plain message box.
class TErrorReportingApplication : public QApplication {
 public:
  TErrorReportingApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
