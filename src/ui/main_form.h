// The program's main window: the source and destination databases, the
// options of the clone and pump jobs, their start buttons and the job log.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job_context.h"
#include "job_entries.h"
#include "job_runner.h"
#include "prompts.h"

class QAction;
class QCheckBox;
class QMenuBar;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class TProgressView;

// The application's name, shown where the system names the program.
inline constexpr const char* kApplicationTitle = "Tarvik - The Famous Firebird Database Tool";

// The administrator password a new connection starts with when ISC_PASSWORD
// is not set: the stock password of a fresh server installation.
inline constexpr const char* kStockAdministratorPassword = "masterkey";  // stock default
// ISC_PASSWORD when set, else kStockAdministratorPassword.
std::string AdministratorPassword();

// One entry of the page-size list.
struct TPageSize {
  int Size;
  const char* Caption;  // may be empty
};
inline constexpr TPageSize PageSizes[] = {
    {4096, "recommanded"}, {8192, ""}, {16384, ""}, {32768, ""}};

// What Help > About says: Tarvik's version, what it does, the Qt it runs
// on and the Firebird client library it would load.
QString AboutText(const std::string& clientLibrary);

// The destination name proposed for a clone of `source`: "_Clone" put in
// before the extension (the part from the last "." after the last "/", "\"
// or ":"), or at the end when there is none.
std::string ProposeCloneName(const std::string& source);

// The main window. Owns the job context with its connections, supplies its
// callbacks and maps the check boxes to its options.
//
// A job runs on a thread of its own from its start button, so the window
// answers while it runs: the log fills as the job writes it, the progress
// bars and the status bar follow the job's progress, and Stop (or closing
// the window, once the user agrees) stops it at its next step or row as
// Ctrl+C stops the command line. At the end the log and the status bar
// show the summary line; with "Verify after the copy" the two databases
// are compared first. An exception that ends a job is written to the log
// and shown with Prompts.ShowError, and the window stays usable.
class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // A whole job, frame included, run on the job's thread.
  using TJobEntry = std::function<void(TJobContext&)>;

  explicit TMainForm(QWidget* parent = nullptr);
  // Stops a running job and waits for it to put back what it changed.
  ~TMainForm() override;

  // Enables or disables every button, check box, edit and drop-down list
  // inside `root`, at any depth; labels, the log, Stop and "Save log..."
  // are left alone.
  void SetControlsEnabled(QWidget* root, bool flag);

  bool JobRunning() const;
  // Asks the running job to stop at its next step or row.
  void StopJob();
  // Writes the whole log to `path`; returns why it could not, "" when it
  // could.
  QString SaveLog(const QString& path) const;
  // The colour of the lines that report a failure.
  static QColor FailureColour();

  TJobContext Context;
  TJobEntry CloneJob = StartCloneJob;
  TJobEntry PumpJob = StartPumpJob;
  TPrompts Prompts = MessageBoxPrompts();

  QGroupBox* GroupBox4;
  QLineEdit* edSrcDatabase;
  QPushButton* btSrcDatabase;
  QLineEdit* edDstDatabase;
  QPushButton* btDstDatabase;
  QLabel* Label1;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QCheckBox* cbReplace;
  QCheckBox* cbMetadataOnly;
  QCheckBox* cbIgnoreConstraints;
  QCheckBox* cbInternalNames;
  QCheckBox* cbOverrideSourcePageSize;
  QComboBox* cbPageSize;
  QCheckBox* cbSkipGrants;
  QPushButton* btStartClone;
  QWidget* TabSheet2;
  QCheckBox* cbEmptyTables;
  QCheckBox* cbRebuildKeys;
  QPushButton* btStartPump;
  QGroupBox* GroupBox2;
  QCheckBox* cbFailsafeDataPump;
  // How much the log shows, as the command line's output levels: failures
  // only (--quiet), the steps and a line per table (its default), or every
  // step with the copier's row counts (--verbose).
  enum TLogLevel { llFailures, llTables, llEveryStep };
  QLabel* lbVerbose;
  QComboBox* cbVerbose;
  QCheckBox* cbCloseWhenDone;
  QCheckBox* cbVerify;
  QLabel* lbSrcDatabase;
  QPushButton* btSrcRecent;
  QLabel* lbDstDatabase;
  QPushButton* btDstRecent;
  TProgressView* Progress;
  QPushButton* btStop;
  QPlainTextEdit* Log;
  QPushButton* btSaveLog;
  QStatusBar* StatusBar;
  QMenuBar* MenuBar;
  QAction* acAbout;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void btSrcDatabaseClick();
  void btDstDatabaseClick();
  void edSrcDatabaseChange();
  void edDstDatabaseChange();
  void cbOverrideSourcePageSizeClick();
  void cbEmptyTablesClick();
  // Enables the controls that depend on another one's state.
  void ShowDependentStates();
  void btStartCloneClick();
  void btStartPumpClick();
  void btStopClick();
  void btSaveLogClick();

  void CreateControls();
  void ConnectContext();
  void EditConnection(TDrelDataBase& database, QLineEdit* edit);
  void ApplyOptions();
  void FillRecentMenu(QPushButton* button, TDrelDataBase& database, QLineEdit* edit);
  void RunJob(const TJobEntry& job, bool clone);
  // The job's thread: the job, its summary line and the comparison.
  void RunOnJobThread(const TJobEntry& job, bool clone, bool verify);
  void VerifyAfterJob(bool clone);
  void JobFinished();
  void ShowProgress();
  void AppendLog(const std::vector<TLogLine>& lines);
  // The job's thread: the line of each table through since the last one
  // written.
  void ShowTablesThrough();
  void SetBusy(bool busy);

  // How the last job ended; written on the job's thread, read once it ended.
  struct TOutcome {
    bool Cancelled = false;
    QString Error;               // the message of the error that stopped it
    std::exception_ptr Failure;  // and the error itself
    QString Summary;             // its summary line, "" when it changed nothing
  };

  bool busy_ = false;
  std::unique_ptr<TJobRunner> runner_;
  QTimer* progressTimer_;
  TOutcome outcome_;
  bool everyStep_ = false;                  // the log level of the job running is llEveryStep
  size_t tablesShown_ = 0;                  // job thread: tables whose line is written
  bool stopAsked_ = false;                  // Stop was pressed during this job
  bool closeAfterStop_ = false;             // the window closes once the job stopped
  std::atomic<bool> closeWhenDone_{false};  // the job asked to close the window
};
