#include "main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "dreldatabaseedit.h"

namespace {

QString QStr(const std::string& text) { return QString::fromStdString(text); }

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

std::string AdministratorPassword() {
  const char* password = std::getenv("ISC_PASSWORD");
  return password ? password : kStockAdministratorPassword;
}

std::string ProposeCloneName(const std::string& source) {
  const size_t separator = source.find_last_of("/\\:");
  const size_t dot = source.rfind('.');
  const bool hasExtension =
      dot != std::string::npos && (separator == std::string::npos || dot > separator);
  const size_t stem = hasExtension ? dot : source.size();
  return source.substr(0, stem) + "_Clone" + source.substr(stem);
}

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  setObjectName("MainForm");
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

TMainForm::~TMainForm() { SetBusy(false); }

void TMainForm::CreateControls() {
  GroupBox4 = Named(new QGroupBox("Databases", this), "GroupBox4");
  edSrcDatabase = Named(new QLineEdit(GroupBox4), "edSrcDatabase");
  btSrcDatabase = Named(new QPushButton("Source ...", GroupBox4), "btSrcDatabase");
  edDstDatabase = Named(new QLineEdit(GroupBox4), "edDstDatabase");
  btDstDatabase = Named(new QPushButton("Destination ...", GroupBox4), "btDstDatabase");
  Label1 = Named(
      new QLabel("(Beware of database connection options like SQLDialect, Charset, Role Name ...)",
                 GroupBox4),
      "Label1");
  QPalette hint = Label1->palette();
  hint.setColor(QPalette::WindowText, hint.color(QPalette::Disabled, QPalette::WindowText));
  Label1->setPalette(hint);
  auto* databases = new QGridLayout(GroupBox4);
  databases->addWidget(edSrcDatabase, 0, 0);
  databases->addWidget(btSrcDatabase, 0, 1);
  databases->addWidget(edDstDatabase, 1, 0);
  databases->addWidget(btDstDatabase, 1, 1);
  databases->addWidget(Label1, 2, 0, 1, 2);
  databases->setColumnStretch(0, 1);

  PageControl1 = Named(new QTabWidget(this), "PageControl1");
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
  clone->setVerticalSpacing(4);
  clone->addWidget(cbReplace, 0, 0);
  clone->addWidget(cbMetadataOnly, 1, 0);
  clone->addWidget(cbIgnoreConstraints, 2, 0);
  clone->addWidget(cbInternalNames, 3, 0);
  clone->addWidget(cbOverrideSourcePageSize, 0, 1);
  auto* pageSizeRow = new QHBoxLayout;
  pageSizeRow->addSpacing(18);
  pageSizeRow->addWidget(cbPageSize, 1);
  clone->addLayout(pageSizeRow, 1, 1);
  auto* grantsRow = new QHBoxLayout;
  grantsRow->addSpacing(18);
  grantsRow->addWidget(cbSkipGrants, 1);
  clone->addLayout(grantsRow, 2, 1);
  clone->addWidget(btStartClone, 3, 1, Qt::AlignRight | Qt::AlignBottom);
  clone->setColumnStretch(0, 1);
  clone->setRowStretch(4, 1);
  PageControl1->addTab(TabSheet1, "Clone");

  TabSheet2 = Named(new QWidget, "TabSheet2");
  cbEmptyTables = CheckBox(TabSheet2, "cbEmptyTables", "Empty tables", true);
  btStartPump = Named(new QPushButton("Pump", TabSheet2), "btStartPump");
  auto* pump = new QGridLayout(TabSheet2);
  pump->addWidget(cbEmptyTables, 0, 0, Qt::AlignLeft | Qt::AlignTop);
  pump->addWidget(btStartPump, 1, 1, Qt::AlignRight | Qt::AlignBottom);
  pump->setColumnStretch(0, 1);
  pump->setRowStretch(0, 1);
  PageControl1->addTab(TabSheet2, "Pump");
  PageControl1->setCurrentIndex(0);

  GroupBox2 = Named(new QGroupBox("Options", this), "GroupBox2");
  cbFailsafeDataPump = CheckBox(GroupBox2, "cbFailsafeDataPump", "Secure data pump", false);
  cbFailsafeDataPump->setToolTip("Commit after each record - slower");
  cbVerbose = CheckBox(GroupBox2, "cbVerbose", "Verbose", true);
  cbCloseWhenDone = CheckBox(GroupBox2, "cbCloseWhenDone", "Close after finished", false);
  auto* options = new QVBoxLayout(GroupBox2);
  options->addWidget(cbFailsafeDataPump);
  options->addWidget(cbVerbose);
  options->addWidget(cbCloseWhenDone);
  options->addStretch();

  Log = Named(new QPlainTextEdit(this), "Log");
  Log->setReadOnly(true);
  Log->setUndoRedoEnabled(false);
  Log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  // Resizing the window widens the databases, the pages and the log, keeps
  // the options at the right and gives the extra height to the log.
  auto* jobs = new QHBoxLayout;
  jobs->addWidget(PageControl1, 1);
  jobs->addWidget(GroupBox2);
  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(8, 8, 8, 8);
  window->setSpacing(6);
  window->addWidget(GroupBox4);
  window->addLayout(jobs);
  window->addWidget(Log, 1);

  connect(btSrcDatabase, &QPushButton::clicked, this, &TMainForm::btSrcDatabaseClick);
  connect(btDstDatabase, &QPushButton::clicked, this, &TMainForm::btDstDatabaseClick);
  connect(edSrcDatabase, &QLineEdit::textChanged, this, &TMainForm::edSrcDatabaseChange);
  connect(edDstDatabase, &QLineEdit::textChanged, this, &TMainForm::edDstDatabaseChange);
  connect(cbOverrideSourcePageSize, &QCheckBox::toggled, this,
          &TMainForm::cbOverrideSourcePageSizeClick);
  connect(btStartClone, &QPushButton::clicked, this, &TMainForm::btStartCloneClick);
  connect(btStartPump, &QPushButton::clicked, this, &TMainForm::btStartPumpClick);
}

void TMainForm::ConnectContext() {
  Context.ClearLog = [this] { Log->clear(); };
  Context.AppendLogLine = [this](const std::string& text) { AppendLogLine(text); };
  Context.ProcessEvents = [] { QCoreApplication::processEvents(); };
  Context.EnableInput = [this](bool enabled) {
    SetControlsEnabled(this, enabled);
    if (enabled) cbOverrideSourcePageSizeClick();
  };
  Context.SetBusy = [this](bool busy) { SetBusy(busy); };
  Context.ConfirmReplace = [this](const std::string& text) {
    return Prompts.Confirm && Prompts.Confirm(this, QStr(text));
  };
  Context.RequestClose = [this] { close(); };
}

void TMainForm::FormCreate() {
  cbPageSize->clear();
  int selected = -1;
  for (const auto& entry : PageSizes) {
    const QString caption = *entry.Caption ? QString("%1 (%2)").arg(entry.Size).arg(entry.Caption)
                                           : QString::number(entry.Size);
    cbPageSize->addItem(caption, entry.Size);
    if (entry.Size == 4096) selected = cbPageSize->count() - 1;
  }
  cbPageSize->setCurrentIndex(selected >= 0 ? selected : 1);
  cbOverrideSourcePageSizeClick();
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
    edDstDatabase->setText(QStr(ProposeCloneName(edSrcDatabase->text().toStdString())));
    Context.DstDatabase.SetCharacterSet(Context.SrcDatabase.CharacterSet());
  }
  EditConnection(Context.DstDatabase, edDstDatabase);
}

void TMainForm::ApplyOptions() {
  Context.Verbose = cbVerbose->isChecked();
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
}

void TMainForm::RunJob(const TJobEntry& job) {
  ApplyOptions();
  try {
    job(Context);
  } catch (...) {
    if (Prompts.ShowError) Prompts.ShowError(this, CurrentExceptionText());
  }
}

void TMainForm::btStartCloneClick() { RunJob(CloneJob); }

void TMainForm::btStartPumpClick() { RunJob(PumpJob); }

void TMainForm::AppendLogLine(const std::string& text) {
  QString line = QStr(text);
  line.replace("\r\n", "\n").replace('\r', '\n');
  Log->appendPlainText(line);
  Log->verticalScrollBar()->setValue(Log->verticalScrollBar()->maximum());
}

void TMainForm::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TMainForm::SetControlsEnabled(QWidget* root, bool flag) {
  for (QObject* child : root->children()) {
    auto* control = qobject_cast<QWidget*>(child);
    // Labels stay as they are, and the tab bar only switches pages.
    if (!control || qobject_cast<QLabel*>(control) || qobject_cast<QTabBar*>(control)) continue;
    if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
        qobject_cast<QComboBox*>(control))
      control->setEnabled(flag);
    else
      SetControlsEnabled(control, flag);
  }
}
