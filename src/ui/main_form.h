// The program's main window: the source and destination databases, the
// options of the clone and pump jobs, their start buttons and the job log.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "job_context.h"
#include "job_entries.h"
#include "prompts.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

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

// The destination name proposed for a clone of `source`: "_Clone" put in
// before the extension (the part from the last "." after the last "/", "\"
// or ":"), or at the end when there is none.
std::string ProposeCloneName(const std::string& source);

// The main window. Owns the job context with its connections, supplies its
// callbacks and maps the check boxes to its options. A job runs
// synchronously from its start button; an exception that leaves it is
// shown with Prompts.ShowError and the window stays usable.
class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // A whole job, frame included, run on the window's context.
  using TJobEntry = std::function<void(TJobContext&)>;

  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Enables or disables every button, check box, edit and drop-down list
  // inside `root`, at any depth; labels and the log are left alone.
  void SetControlsEnabled(QWidget* root, bool flag);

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
  QPushButton* btStartPump;
  QGroupBox* GroupBox2;
  QCheckBox* cbFailsafeDataPump;
  QCheckBox* cbVerbose;
  QCheckBox* cbCloseWhenDone;
  QPlainTextEdit* Log;

 private:
  void FormCreate();
  void btSrcDatabaseClick();
  void btDstDatabaseClick();
  void edSrcDatabaseChange();
  void edDstDatabaseChange();
  void cbOverrideSourcePageSizeClick();
  void btStartCloneClick();
  void btStartPumpClick();

  void CreateControls();
  void ConnectContext();
  void EditConnection(TDrelDataBase& database, QLineEdit* edit);
  void ApplyOptions();
  void RunJob(const TJobEntry& job);
  void AppendLogLine(const std::string& text);
  void SetBusy(bool busy);

  bool busy_ = false;
};
