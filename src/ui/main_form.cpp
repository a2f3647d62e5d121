/*
 * Builds the main window and runs clone and pump jobs from it without blocking it. A start button
 * leads to RunJob, which copies the controls into Context, locks the input and starts
 * RunOnJobThread on the runner's thread. From there log lines travel through HandOver to
 * AppendLog, while calls that change the window or ask a question go through CallOnWindow and hold
 * the job until they have run. The job thread leaves its result in outcome_, which JobFinished
 * reads on the window's thread once the work has ended. Stopping is a request made through
 * Context.CancelRequested.
 */
#include "main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#ifndef TARVIK_VERSION
// Used when the build does not define the version itself; AboutText shows it.
#define TARVIK_VERSION "unknown"
#endif

#include "dreldatabaseedit.h"
#include "job_summary.h"
#include "progress_view.h"
#include "recent_connections.h"
#include "verify.h"

namespace {

QString QStr(const std::string& text) { return QString::fromStdString(text); }

// Returns the widget it was given, with its own type, so that a control can be created, named and
// assigned in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption, bool checked) {
  auto* box = Named(new QCheckBox(caption, parent), name);
  box->setChecked(checked);
  return box;
}

}  // namespace

// A variable that is set but empty still wins, because only a null pointer leads to the fallback.
std::string AdministratorPassword() {
  const char* password = std::getenv("ISC_PASSWORD");
  return password ? password : kStockAdministratorPassword;
}

// The text is HTML, so the library name is escaped. The three values go into one arg() call, which
// replaces the markers in a single pass: a "%1" inside a library path stays as it is.
QString AboutText(const std::string& clientLibrary) {
  return QString(
             "<p><b>Tarvik %1</b></p><p>Clones and pumps Firebird databases: every schema "
             "object by DDL and every row, or every row into an existing database.</p>"
             "<p>Qt %2<br>Firebird client library: %3</p>")
      .arg(TARVIK_VERSION, qVersion(), QString::fromStdString(clientLibrary).toHtmlEscaped());
}

// Puts "_Clone" before the extension, or at the end when there is none. A dot counts as the start
// of an extension only after the last separator: "C:\data.v1\emp.fdb" gives
// "C:\data.v1\emp_Clone.fdb", while in "/srv/db.d/emp" the dot (7) lies before the separator (9)
// and the result is "/srv/db.d/emp_Clone". The colon is a separator too, for names such as
// "host:alias". An empty source gives "_Clone".
std::string ProposeCloneName(const std::string& source) {
  const size_t separator = source.find_last_of("/\\:");
  const size_t dot = source.rfind('.');
  const bool hasExtension =
      dot != std::string::npos && (separator == std::string::npos || dot > separator);
  const size_t stem = hasExtension ? dot : source.size();
  return source.substr(0, stem) + "_Clone" + source.substr(stem);
}

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), runner_(std::make_unique<TJobRunner>()) {
  setObjectName("MainForm");
  // Both callbacks are in place before any work can start, and the runner calls them on the
  // window's thread, so they may touch widgets directly.
  runner_->OnLines = [this](std::vector<TLogLine>&& lines) { AppendLog(lines); };
  runner_->OnFinished = [this] { JobFinished(); };
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(200);
  connect(progressTimer_, &QTimer::timeout, this, &TMainForm::ShowProgress);
  setWindowTitle("Tarvik - The Famous Firebird Databases Tool");

  for (auto* database : {&Context.SrcDatabase, &Context.DstDatabase})
    database->SetParams({"password=" + AdministratorPassword(), "user_name=SYSDBA"});

  CreateControls();
  ConnectContext();
  FormCreate();
  // The classic client area is 542 x 516 and the smallest window 550 x 500
  // with its frame; the window grows where the platform's font needs room.
  setMinimumSize(minimumSizeHint().expandedTo(QSize(542, 466)));
  resize(sizeHint().expandedTo(QSize(542, 516)));
}

TMainForm::~TMainForm() {
  // Without this request Abandon would wait for the job to run to its normal end.
  if (runner_->Running()) Context.CancelRequested = true;
  // Waits for the job to put back what it changed; the calls it still makes
  // to the window are not run.
  runner_->Abandon();
  // The job's own SetBusy(false) is among the calls no longer run. The override cursor belongs to
  // the whole application and would outlive the window if it were not taken back here.
  SetBusy(false);
}

void TMainForm::CreateControls() {
  QStyle* look = style();
  // Room for a check box's indicator: what sits under a check box lines up
  // with its caption.
  const int indent = look->pixelMetric(QStyle::PM_IndicatorWidth) +
                     look->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);

  GroupBox4 = Named(new QGroupBox("Databases", this), "GroupBox4");
  lbSrcDatabase = Named(new QLabel("Source", GroupBox4), "lbSrcDatabase");
  edSrcDatabase = Named(new QLineEdit(GroupBox4), "edSrcDatabase");
  btSrcRecent = Named(new QPushButton("Recent", GroupBox4), "btSrcRecent");
  btSrcDatabase = Named(new QPushButton("Source ...", GroupBox4), "btSrcDatabase");
  lbDstDatabase = Named(new QLabel("Destination", GroupBox4), "lbDstDatabase");
  edDstDatabase = Named(new QLineEdit(GroupBox4), "edDstDatabase");
  btDstRecent = Named(new QPushButton("Recent", GroupBox4), "btDstRecent");
  btDstDatabase = Named(new QPushButton("Destination ...", GroupBox4), "btDstDatabase");
  lbSrcDatabase->setBuddy(edSrcDatabase);
  lbDstDatabase->setBuddy(edDstDatabase);
  // The menus start empty and are filled by FillRecentMenu each time they are about to open.
  for (QPushButton* recent : {btSrcRecent, btDstRecent}) {
    recent->setToolTip("Connections used before (without their passwords)");
    recent->setMenu(new QMenu(recent));
  }
  Label1 = Named(
      new QLabel("(Beware of database connection options like SQLDialect, Charset, Role Name ...)",
                 GroupBox4),
      "Label1");
  Label1->setWordWrap(true);
  // Borrows the colour of disabled text to make the hint look secondary while the label itself
  // stays enabled.
  QPalette hint = Label1->palette();
  hint.setColor(QPalette::WindowText, hint.color(QPalette::Disabled, QPalette::WindowText));
  Label1->setPalette(hint);
  auto* databases = new QGridLayout(GroupBox4);
  databases->addWidget(lbSrcDatabase, 0, 0);
  databases->addWidget(edSrcDatabase, 0, 1);
  databases->addWidget(btSrcRecent, 0, 2);
  databases->addWidget(btSrcDatabase, 0, 3);
  databases->addWidget(lbDstDatabase, 1, 0);
  databases->addWidget(edDstDatabase, 1, 1);
  databases->addWidget(btDstRecent, 1, 2);
  databases->addWidget(btDstDatabase, 1, 3);
  databases->addWidget(Label1, 2, 1, 1, 3);
  databases->setColumnStretch(1, 1);

  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  // Created without a parent; addTab below gives the page to the tab widget, which then owns it.
  TabSheet1 = Named(new QWidget, "TabSheet1");
  cbReplace = CheckBox(TabSheet1, "cbReplace", "Replace dest. database", false);
  cbMetadataOnly = CheckBox(TabSheet1, "cbMetadataOnly", "Metadata only", false);
  cbIgnoreConstraints =
      CheckBox(TabSheet1, "cbIgnoreConstraints", "Skip indices and relational constraints", false);
  cbInternalNames = CheckBox(TabSheet1, "cbInternalNames", "Force internal names", false);
  cbOverrideSourcePageSize =
      CheckBox(TabSheet1, "cbOverrideSourcePageSize", "Override src. database page size", false);
  cbPageSize = Named(new QComboBox(TabSheet1), "cbPageSize");
  cbSkipGrants = CheckBox(TabSheet1, "cbSkipGrants", "Skip grants", false);
  btStartClone = Named(new QPushButton("Clone", TabSheet1), "btStartClone");
  auto* clone = new QGridLayout(TabSheet1);
  clone->addWidget(cbReplace, 0, 0);
  clone->addWidget(cbMetadataOnly, 1, 0);
  clone->addWidget(cbIgnoreConstraints, 2, 0);
  clone->addWidget(cbInternalNames, 3, 0);
  clone->addWidget(cbOverrideSourcePageSize, 0, 1);
  auto* pageSizeRow = new QHBoxLayout;
  pageSizeRow->addSpacing(indent);
  pageSizeRow->addWidget(cbPageSize, 1);
  clone->addLayout(pageSizeRow, 1, 1);
  auto* grantsRow = new QHBoxLayout;
  grantsRow->addSpacing(indent);
  grantsRow->addWidget(cbSkipGrants, 1);
  clone->addLayout(grantsRow, 2, 1);
  clone->addWidget(btStartClone, 3, 1, Qt::AlignRight | Qt::AlignBottom);
  clone->setColumnStretch(0, 1);
  clone->setRowStretch(4, 1);
  PageControl1->addTab(TabSheet1, "Clone");

  TabSheet2 = Named(new QWidget, "TabSheet2");
  cbEmptyTables = CheckBox(TabSheet2, "cbEmptyTables", "Empty tables", true);
  cbRebuildKeys = CheckBox(TabSheet2, "cbRebuildKeys", "Rebuild keys after the load", false);
  cbRebuildKeys->setToolTip(
      "Drop the primary, unique and foreign keys of the tables filled and make them again "
      "after the rows - faster on large tables, but a row that breaks a key makes the key "
      "fail instead of failing alone. Only with the tables emptied.");
  btStartPump = Named(new QPushButton("Pump", TabSheet2), "btStartPump");
  auto* pump = new QGridLayout(TabSheet2);
  auto* pumpOptions = new QVBoxLayout;
  pumpOptions->addWidget(cbEmptyTables);
  pumpOptions->addWidget(cbRebuildKeys);
  pumpOptions->addStretch();
  pump->addLayout(pumpOptions, 0, 0);
  pump->addWidget(btStartPump, 1, 1, Qt::AlignRight | Qt::AlignBottom);
  pump->setColumnStretch(0, 1);
  pump->setRowStretch(0, 1);
  PageControl1->addTab(TabSheet2, "Pump");
  PageControl1->setCurrentIndex(0);

  GroupBox2 = Named(new QGroupBox("Options", this), "GroupBox2");
  cbFailsafeDataPump = CheckBox(GroupBox2, "cbFailsafeDataPump", "Secure data pump", false);
  cbFailsafeDataPump->setToolTip("Commit after each record - slower");
  lbVerbose = Named(new QLabel("Verbose", GroupBox2), "lbVerbose");
  cbVerbose = Named(new QComboBox(GroupBox2), "cbVerbose");
  // The position of each item is its meaning: ApplyOptions compares the current index with the ll
  // constants, so the items must keep the order of those constants.
  cbVerbose->addItems({"Failures only", "Tables", "Every step"});
  cbVerbose->setCurrentIndex(llTables);
  cbVerbose->setToolTip(
      "What the log shows: only the failed statements and rows; the steps and one line per "
      "table with its rows and seconds; or every step with the row counts as well");
  lbVerbose->setBuddy(cbVerbose);
  cbCloseWhenDone = CheckBox(GroupBox2, "cbCloseWhenDone", "Close after finished", false);
  cbVerify = CheckBox(GroupBox2, "cbVerify", "Verify after the copy", false);
  cbVerify->setToolTip(
      "Compare the two databases when the job ends: schema, generators and every row");
  auto* options = new QVBoxLayout(GroupBox2);
  options->addWidget(cbFailsafeDataPump);
  auto* verbose = new QHBoxLayout;
  verbose->addWidget(lbVerbose);
  verbose->addWidget(cbVerbose, 1);
  options->addLayout(verbose);
  options->addWidget(cbCloseWhenDone);
  options->addWidget(cbVerify);
  options->addStretch();

  Progress = new TProgressView(this);
  btStop = Named(new QPushButton("Stop", this), "btStop");
  btStop->setToolTip("Stop the job at its next step or row; what it switched off is put back");
  // Enabled only by RunJob, and disabled again by StopJob or JobFinished.
  btStop->setEnabled(false);

  Log = Named(new QPlainTextEdit(this), "Log");
  Log->setReadOnly(true);
  // The log only grows and is never edited by hand; an undo history would keep a record of every
  // insertion for nothing.
  Log->setUndoRedoEnabled(false);
  // The system's fixed font; where the platform names none (offscreen,
  // some desktops), a font matched as fixed-pitch rather than the default.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::Monospace, QFont::PreferMatch);
  fixed.setFixedPitch(true);
  Log->setFont(fixed);
  Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  btSaveLog = Named(new QPushButton("Save log...", this), "btSaveLog");
  StatusBar = Named(new QStatusBar(this), "StatusBar");
  StatusBar->setSizeGripEnabled(false);

  // Resizing the window widens the databases, the pages and the log, keeps
  // the options at the right and gives the extra height to the log.
  auto* jobs = new QHBoxLayout;
  jobs->addWidget(PageControl1, 1);
  jobs->addWidget(GroupBox2);
  auto* progress = new QHBoxLayout;
  progress->addWidget(Progress, 1);
  progress->addWidget(btStop, 0, Qt::AlignBottom);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(StatusBar, 1);
  bottom->addWidget(btSaveLog);
  MenuBar = Named(new QMenuBar(this), "MenuBar");
  QMenu* help = MenuBar->addMenu("&Help");
  acAbout = help->addAction("&About Tarvik...");
  acAbout->setObjectName("acAbout");
  // The library name is read when the action is triggered, so a change made in the connection
  // editor shows.
  connect(acAbout, &QAction::triggered, this, [this] {
    if (Prompts.ShowAbout) Prompts.ShowAbout(this, AboutText(Context.SrcDatabase.LibraryName()));
  });

  auto* window = new QVBoxLayout(this);
  window->setMenuBar(MenuBar);
  window->addWidget(GroupBox4);
  window->addLayout(jobs);
  window->addLayout(progress);
  window->addWidget(Log, 1);
  window->addLayout(bottom);

  connect(btSrcDatabase, &QPushButton::clicked, this, &TMainForm::btSrcDatabaseClick);
  connect(btDstDatabase, &QPushButton::clicked, this, &TMainForm::btDstDatabaseClick);
  // textChanged also fires when the program calls setText. The code relies on it: putting a name
  // into an edit writes it into the matching database in Context as well.
  connect(edSrcDatabase, &QLineEdit::textChanged, this, &TMainForm::edSrcDatabaseChange);
  connect(edDstDatabase, &QLineEdit::textChanged, this, &TMainForm::edDstDatabaseChange);
  // toggled, unlike clicked, also fires when the state is changed by code, so the dependent
  // control follows in both cases.
  connect(cbOverrideSourcePageSize, &QCheckBox::toggled, this,
          &TMainForm::cbOverrideSourcePageSizeClick);
  connect(cbEmptyTables, &QCheckBox::toggled, this, &TMainForm::cbEmptyTablesClick);
  connect(btStartClone, &QPushButton::clicked, this, &TMainForm::btStartCloneClick);
  connect(btStartPump, &QPushButton::clicked, this, &TMainForm::btStartPumpClick);
  connect(btStop, &QPushButton::clicked, this, &TMainForm::btStopClick);
  connect(btSaveLog, &QPushButton::clicked, this, &TMainForm::btSaveLogClick);
  connect(btSrcRecent->menu(), &QMenu::aboutToShow, this,
          [this] { FillRecentMenu(btSrcRecent, Context.SrcDatabase, edSrcDatabase); });
  connect(btDstRecent->menu(), &QMenu::aboutToShow, this,
          [this] { FillRecentMenu(btDstRecent, Context.DstDatabase, edDstDatabase); });
}

void TMainForm::ConnectContext() {
  // The job runs on its own thread: its lines are handed to the window's
  // thread without waiting, and what changes the window runs there while
  // the job waits.
  Context.ClearLog = [this] { runner_->CallOnWindow([this] { Log->clear(); }); };
  Context.AppendLogLine = [this](const std::string& text) {
    // everyStep_ is read here without a lock: ApplyOptions sets it before the thread starts, and
    // RunJob does nothing while one runs. Failure lines take the other callback and are not
    // filtered.
    if (!everyStep_ && IsRowCountLine(text)) return;
    runner_->HandOver({text, false});
  };
  Context.Progress.OnTableEnd = [this] { ShowTablesThrough(); };
  Context.AppendFailureLine = [this](const std::string& text) { runner_->HandOver({text, true}); };
  Context.EnableInput = [this](bool enabled) {
    runner_->CallOnWindow([this, enabled] {
      // Enabling works on all input controls alike, so the ones that depend on a check box must be
      // set again right after it.
      SetControlsEnabled(this, enabled);
      if (enabled) ShowDependentStates();
    });
  };
  Context.SetBusy = [this](bool busy) { runner_->CallOnWindow([this, busy] { SetBusy(busy); }); };
  Context.ConfirmReplace = [this](const std::string& text) {
    // The reference capture is sound because CallOnWindow returns only after the call has run or
    // been refused. If the runner is being abandoned, or no Confirm prompt is set, the value stays
    // false and the answer counts as a no.
    bool agreed = false;
    runner_->CallOnWindow([&] { agreed = Prompts.Confirm && Prompts.Confirm(this, QStr(text)); });
    return agreed;
  };
  // The window closes once the job and its comparison are over.
  Context.RequestClose = [this] { closeWhenDone_ = true; };
}

void TMainForm::FormCreate() {
  cbPageSize->clear();
  int selected = -1;
  for (const auto& entry : PageSizes) {
    // An empty caption shows the bare number, otherwise the caption follows in parentheses. The
    // size also goes in as the item's data, which is what ApplyOptions reads, so the text can
    // change freely.
    const QString caption = *entry.Caption ? QString("%1 (%2)").arg(entry.Size).arg(entry.Caption)
                                           : QString::number(entry.Size);
    cbPageSize->addItem(caption, entry.Size);
    if (entry.Size == 4096) selected = cbPageSize->count() - 1;
  }
  // 4096 is preselected; if the table holds no such size, the second entry is taken.
  cbPageSize->setCurrentIndex(selected >= 0 ? selected : 1);
  ShowDependentStates();
}

void TMainForm::edSrcDatabaseChange() {
  Context.SrcDatabase.DatabaseName = edSrcDatabase->text().toStdString();
}

void TMainForm::edDstDatabaseChange() {
  Context.DstDatabase.DatabaseName = edDstDatabase->text().toStdString();
}

void TMainForm::cbOverrideSourcePageSizeClick() {
  cbPageSize->setEnabled(cbOverrideSourcePageSize->isChecked());
}

// Keeping the destination's rows leaves no room for rebuilding its keys.
void TMainForm::cbEmptyTablesClick() { cbRebuildKeys->setEnabled(cbEmptyTables->isChecked()); }

// Has to follow each SetControlsEnabled(this, true), which would otherwise leave the page size and
// "Rebuild keys" enabled with their check boxes saying no.
void TMainForm::ShowDependentStates() {
  cbOverrideSourcePageSizeClick();
  cbEmptyTablesClick();
}

// Lets the user edit the connection in place, then shows the resulting name. The result of exec()
// is not needed: the editor writes to the database only on OK, so after a cancel the edit gets the
// name it already had. An error while loading or editing is shown and leaves the edit alone.
void TMainForm::EditConnection(TDrelDataBase& database, QLineEdit* edit) {
  try {
    TDrelDatabaseEditForm editor(this, Prompts);
    editor.EditDatabase(database);
    editor.exec();
  } catch (...) {
    if (Prompts.ShowError) Prompts.ShowError(this, CurrentExceptionText());
    return;
  }
  edit->setText(QStr(database.DatabaseName));
}

void TMainForm::btSrcDatabaseClick() { EditConnection(Context.SrcDatabase, edSrcDatabase); }

void TMainForm::btDstDatabaseClick() {
  if (edDstDatabase->text().isEmpty()) {
    // setText triggers edDstDatabaseChange, so the proposed name is already in Context.DstDatabase
    // when the editor loads from it. The character set is taken over only in this case; a
    // destination that already has a name keeps its own.
    edDstDatabase->setText(QStr(ProposeCloneName(edSrcDatabase->text().toStdString())));
    Context.DstDatabase.SetCharacterSet(Context.SrcDatabase.CharacterSet());
  }
  EditConnection(Context.DstDatabase, edDstDatabase);
}

// Copies the controls into Context on the window's thread before the job starts, because the job
// thread must not read widgets. The level "Tables", for example, gives Verbose true and everyStep_
// false: steps are logged, but AppendLogLine drops the row counts.
void TMainForm::ApplyOptions() {
  Context.Verbose = cbVerbose->currentIndex() != llFailures;
  everyStep_ = cbVerbose->currentIndex() == llEveryStep;
  Context.CloseWhenDone = cbCloseWhenDone->isChecked();
  Context.FailsafeDataPump = cbFailsafeDataPump->isChecked();
  Context.Replace = cbReplace->isChecked();
  Context.MetadataOnly = cbMetadataOnly->isChecked();
  Context.IgnoreConstraints = cbIgnoreConstraints->isChecked();
  Context.OverridePageSize = cbOverrideSourcePageSize->isChecked();
  Context.PageSizeChoice = cbPageSize->currentData().toInt();
  Context.ForceInternalNames = cbInternalNames->isChecked();
  Context.SkipGrants = cbSkipGrants->isChecked();
  Context.EmptyTablesOption = cbEmptyTables->isChecked();
  // Unticking "Empty tables" disables the rebuild box but leaves its tick, so both have to be
  // checked here.
  Context.RebuildKeys = cbEmptyTables->isChecked() && cbRebuildKeys->isChecked();
}

void TMainForm::FillRecentMenu(QPushButton* button, TDrelDataBase& database, QLineEdit* edit) {
  QMenu* menu = button->menu();
  // The list is loaded again at each opening, so connections added by RunJob appear without
  // further notice. clear() also deletes the old actions, which the menu owns.
  menu->clear();
  const std::vector<TRecentConnection> recent = TRecentConnections().Load();
  if (recent.empty()) menu->addAction("(none yet)")->setEnabled(false);
  for (const TRecentConnection& connection : recent) {
    QAction* action = menu->addAction(TRecentConnections::Caption(connection));
    // The connection is captured by value since the loaded list is gone when the action fires. The
    // database is a member of Context and the edit a child of the window, so a reference and a
    // pointer are enough for them.
    connect(action, &QAction::triggered, this, [&database, edit, connection] {
      ApplyRecentConnection(connection, database);
      edit->setText(QStr(connection.DatabaseName));
    });
  }
}

bool TMainForm::JobRunning() const { return runner_->Running(); }

// Prepares a run and starts it. The options are read, the state of the last run is reset and the
// meter cleared before the timer and the thread start, so neither can see old values.
void TMainForm::RunJob(const TJobEntry& job, bool clone) {
  // A start that arrives while work is running is ignored, whatever state the buttons are in.
  if (runner_->Running()) return;
  ApplyOptions();
  // The destination ends first in the list, the source second.
  TRecentConnections().AddAll(
      {RecentConnectionOf(Context.SrcDatabase), RecentConnectionOf(Context.DstDatabase)});
  // Nothing the job reads may change while it runs.
  SetControlsEnabled(this, false);
  outcome_ = {};
  stopAsked_ = false;
  closeAfterStop_ = false;
  closeWhenDone_ = false;
  tablesShown_ = 0;
  // No reading of the job before may show while this one starts.
  Context.Progress.Reset();
  Progress->Clear();
  StatusBar->setToolTip("");
  StatusBar->showMessage(clone ? "Clone started" : "Pump started");
  btStop->setEnabled(true);
  progressTimer_->start();
  // Read here, on the window's thread, and passed by value, since the comparison runs on the job's
  // thread.
  const bool verify = cbVerify->isChecked();
  runner_->Start([this, job, clone, verify] { RunOnJobThread(job, clone, verify); });
}

// Runs on the job's thread: the job first, then its closing log lines and summary, then the
// comparison if one was asked for. It touches no widget and reaches the window only through the
// runner. What the job raises is turned into an outcome instead of leaving this method.
void TMainForm::RunOnJobThread(const TJobEntry& job, bool clone, bool verify) {
  TOutcome outcome;
  bool ended = false;
  try {
    job(Context);
    // A job can return normally and still have recorded a failed connection; raising it here sends
    // it through the same handler as other errors.
    if (Context.LastConnectFailure) std::rethrow_exception(Context.LastConnectFailure);
    ended = true;
  } catch (const EJobCancelled&) {
    outcome.Cancelled = true;
  } catch (...) {
    outcome.Error = CurrentExceptionText();
    // The pointer keeps the exception alive beyond this handler, so JobFinished can raise it again
    // on the window's thread.
    outcome.Failure = std::current_exception();
  }
  // Cleared so that the next run does not report this failure again.
  Context.LastConnectFailure = nullptr;
  // Lists tables recorded since the last call, so that their lines stand above the error and the
  // summary.
  ShowTablesThrough();
  if (!outcome.Error.isEmpty()) runner_->HandOver({outcome.Error.toStdString(), true});
  if (outcome.Cancelled)
    runner_->HandOver({"Stopped: the job was interrupted and its connections closed.", true});
  // The summary follows the log of a job that changed anything, as on the
  // command line.
  if (Context.Changing) {
    TSummaryInput summary;
    summary.Clone = clone;
    summary.Record = &Context.Record;
    if (outcome.Cancelled) summary.Stop = "interrupted";
    if (!outcome.Error.isEmpty()) summary.Stop = "stopped by an error";
    Context.Record.End();
    const std::string text = SummaryText(summary);
    outcome.Summary = QStr(text);
    runner_->HandOver({text, false});
  }
  // Stored without a lock, which is enough because JobFinished reads it only after this work has
  // returned. It is set before the comparison, so the comparison's result does not change how the
  // job is said to have ended.
  outcome_ = outcome;
  // A comparison makes sense only if the job ran through and changed something; after a declined
  // question there is no copy to compare.
  if (verify && ended && Context.Changing) VerifyAfterJob(clone);
}

// Compares the databases, still on the job's thread, and reports only to the log. Differences, and
// a closing line that tells of any, are handed over as failure lines and appear in the failure
// colour. Errors are caught here and become log lines too, so a failed comparison does not turn a
// finished job into a failed one.
void TMainForm::VerifyAfterJob(bool clone) {
  const auto line = [this](const std::string& text) { runner_->HandOver({text, false}); };
  const auto difference = [this](const std::string& text) { runner_->HandOver({text, true}); };
  line("Verify: comparing " + Context.DstDatabase.DatabaseName + " with " +
       Context.SrcDatabase.DatabaseName);
  TVerifyOptions options =
      clone ? VerifyOptionsAfterClone(Context.MetadataOnly, Context.IgnoreConstraints,
                                      Context.SkipGrants)
            : VerifyOptionsAfterPump();
  // The comparison watches the same flag as the job, so Stop and closing the window work here too.
  options.Cancel = &Context.CancelRequested;
  if (Context.Verbose) options.Progress = line;
  try {
    const TVerifyResult result =
        VerifyDatabases(Context.SrcDatabase, Context.DstDatabase, difference, options);
    runner_->HandOver({VerifyResultText(result), !result.Equal()});
  } catch (const EJobCancelled&) {
    difference("Verify: stopped; the comparison did not end.");
  } catch (...) {
    difference("Verify failed: " + CurrentExceptionText().toStdString());
  }
}

// Called by the runner on the window's thread after the last lines were delivered. Undoes what
// RunJob set up, shows how the job ended and closes the window if that was asked for.
void TMainForm::JobFinished() {
  progressTimer_->stop();
  btStop->setEnabled(false);
  SetControlsEnabled(this, true);
  ShowDependentStates();
  // Has no effect when the job has already switched the busy state off.
  SetBusy(false);
  // A clear end: finished, stopped or failed, the whole summary below the
  // bars; a job that changed nothing (a declined question) did not start.
  using TEnd = TProgressView::TEnd;
  // The order of the tests matters: a job that failed before it changed anything counts as failed,
  // not as one that never started.
  const TEnd end = !outcome_.Error.isEmpty() ? TEnd::Failed
                   : outcome_.Cancelled      ? TEnd::Stopped
                   : Context.Changing        ? TEnd::Finished
                                             : TEnd::NotStarted;
  const TProgressSnapshot last = Context.Progress.Snapshot();
  Progress->Finish(end, last, outcome_.Summary);
  StatusBar->setToolTip(outcome_.Summary);
  QString state = TProgressView::EndCaption(end);
  if (end != TEnd::NotStarted && last.Elapsed > 0)
    state += QString(" after %1").arg(QStr(DurationText(last.Elapsed)));
  StatusBar->showMessage(state);
  if (outcome_.Failure && Prompts.ShowError) {
    // Shown while the error is handled, so that the error report sees it
    // (its class and where it was raised).
    try {
      std::rethrow_exception(outcome_.Failure);
    } catch (...) {
      Prompts.ShowError(this, outcome_.Error);
    }
  }
  // Comes last, after an error has been shown. close() passes through closeEvent, which accepts
  // only when the runner is no longer running.
  if (closeAfterStop_ || closeWhenDone_) close();
}

// Logs the tables recorded since the last call. tablesShown_ is the index of the next one to
// print, so repeated calls print no table twice: with 3 shown and 5 recorded, entries 3 and 4 are
// printed and the index becomes 5. RunJob sets it back to 0.
void TMainForm::ShowTablesThrough() {
  if (!Context.Verbose) return;
  const std::vector<TTableRecord>& tables = Context.Record.Tables;
  for (; tablesShown_ < tables.size(); ++tablesShown_)
    runner_->HandOver({TableEndText(tables[tablesShown_]), false});
}

void TMainForm::ShowProgress() {
  // A timer event still due after the work has ended must not overwrite the final state.
  if (!runner_->Running()) return;
  // A stop asked before the job's frame began is asked again once it runs.
  if (stopAsked_) Context.CancelRequested = true;
  const QString status = Progress->Show(Context.Progress.Snapshot()).Status;
  StatusBar->showMessage(stopAsked_ ? "Stopping... " + status : status);
}

// Asks the job to stop and returns at once; the end arrives later through JobFinished. A second
// request does nothing.
void TMainForm::StopJob() {
  if (!runner_->Running() || stopAsked_) return;
  stopAsked_ = true;
  Context.CancelRequested = true;
  btStop->setEnabled(false);
  StatusBar->showMessage("Stopping...");
}

void TMainForm::btStartCloneClick() { RunJob(CloneJob, true); }

void TMainForm::btStartPumpClick() { RunJob(PumpJob, false); }

void TMainForm::btStopClick() { StopJob(); }

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!runner_->Running()) {
    event->accept();
    return;
  }
  // The window stays until the job has put back what it changed.
  event->ignore();
  // The user has already agreed to stop and close, so the question is not asked again.
  if (closeAfterStop_) return;
  if (Prompts.Confirm &&
      Prompts.Confirm(this,
                      "A job is running. Stop it and close the window when it has stopped?")) {
    // JobFinished reads this flag and closes the window once the job has returned.
    closeAfterStop_ = true;
    StopJob();
  }
}

QColor TMainForm::FailureColour() { return QColor(0xC0, 0x10, 0x10); }

void TMainForm::AppendLog(const std::vector<TLogLine>& lines) {
  QTextCharFormat plain;
  QTextCharFormat failure;
  failure.setForeground(FailureColour());
  // A cursor of its own leaves the user's selection in the log alone, and it can insert although
  // the widget is read-only.
  QTextCursor cursor(Log->document());
  cursor.movePosition(QTextCursor::End);
  // Groups the whole batch into one edit, so the layout is updated once rather than for each
  // insertion.
  cursor.beginEditBlock();
  for (const TLogLine& line : lines) {
    QString text = QStr(line.Text);
    // The pair is replaced first; otherwise "a\r\nb" would become three paragraphs, with an empty
    // one in the middle.
    text.replace("\r\n", "\n").replace('\r', '\n');
    // Each line of the text is a paragraph of its own.
    const QStringList parts = text.split('\n');
    for (const QString& part : parts) {
      // An empty document already has one block, so the first text goes into it instead of below a
      // blank line.
      if (!Log->document()->isEmpty()) cursor.insertBlock();
      cursor.insertText(part, line.Failure ? failure : plain);
    }
  }
  cursor.endEditBlock();
  // Done after the edit block has closed, when the scroll bar's range covers the new lines.
  Log->verticalScrollBar()->setValue(Log->verticalScrollBar()->maximum());
}

// Writes the log as UTF-8 and returns an empty string on success, otherwise the message to show.
QString TMainForm::SaveLog(const QString& path) const {
  const QFileInfo target(path);
  if (target.exists() && !target.isFile())
    return QString("%1 is a folder or a device, not a file: the log was not saved.").arg(path);
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
  // save leaves an existing file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
    return QString("The log could not be saved to %1: %2").arg(path, file.errorString());
  QString text = Log->toPlainText();
  if (!text.isEmpty()) text += '\n';
  file.write(text.toUtf8());
  // commit() also fails when an earlier write did, so the result of write() needs no check of its
  // own.
  if (!file.commit())
    return QString("The log could not be saved to %1: %2").arg(path, file.errorString());
  return {};
}

void TMainForm::btSaveLogClick() {
  if (!Prompts.SaveFileName) return;
  const QString path = Prompts.SaveFileName(this, "Save log", "tarvik.log");
  // An empty path means that the user cancelled the file dialog.
  if (path.isEmpty()) return;
  const QString error = SaveLog(path);
  if (!error.isEmpty() && Prompts.ShowError) Prompts.ShowError(this, error);
}

// The pointer says a job works in the background while the window still
// takes clicks (Stop among them).
void TMainForm::SetBusy(bool busy) {
  // Override cursors form a stack, so each set needs exactly one restore. This check keeps them
  // paired although the job, JobFinished and the destructor may all switch the state off.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::BusyCursor);
  else
    QApplication::restoreOverrideCursor();
}

// Walks the widget tree and switches buttons, edits and combo boxes. Other widgets, such as group
// boxes and pages, are not switched themselves but searched, so their labels keep their look and
// the log can still be scrolled during a job.
void TMainForm::SetControlsEnabled(QWidget* root, bool flag) {
  for (QObject* child : root->children()) {
    // Children that are not widgets, such as layouts and the timer, give null here and are
    // skipped.
    auto* control = qobject_cast<QWidget*>(child);
    // Labels stay as they are, the tab bar only switches pages, and Stop
    // and "Save log..." serve during a job.
    if (!control || qobject_cast<QLabel*>(control) || qobject_cast<QTabBar*>(control) ||
        control == btStop || control == btSaveLog)
      continue;
    if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
        qobject_cast<QComboBox*>(control))
      control->setEnabled(flag);
    else
      SetControlsEnabled(control, flag);
  }
}
