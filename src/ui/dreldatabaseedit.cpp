/*
 * Edits the connection settings of one TDrelDataBase in a dialog. EditDatabase splits the database
 * name into mode, server, port and path and loads the parameters; ComposeDatabaseName joins the
 * parts again. The memo of "name=value" lines is the shared state: a change in the user, password,
 * role or character set field rewrites its line there, and leaving the memo loads the fields from
 * it. The memo shows a password as a mask, which ParamLines swaps back for the text of the
 * password field. The edited database receives values only in OkBtnClick, while TestClick works on
 * a database object of its own.
 */
#include "dreldatabaseedit.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "drel_describe.h"
#include "drelstrings.h"

namespace {

// Parameter names that tie the four fields to their memo lines. IsLineOf compares them without
// regard to case, so a typed "USER_NAME=x" counts as the user_name line.
constexpr const char* kUserName = "user_name";
constexpr const char* kPassword = "password";
constexpr const char* kRoleName = "sql_role_name";
constexpr const char* kCharacterSet = "lc_ctype";

// Whether `line` is a "name=value" line of `name`.
bool IsLineOf(const std::string& line, const std::string& name) {
  // Only the first equals sign splits a line, so a value may contain more of them. A line without
  // one belongs to no name.
  const size_t equals = line.find('=');
  return equals != std::string::npos &&
         EqualsIgnoringAsciiCase(TrimBlanks(std::string_view(line).substr(0, equals)), name);
}

std::string Std(const QString& text) { return text.toStdString(); }
QString QStr(const std::string& text) { return QString::fromStdString(text); }

// The ampersand in a caption makes a shortcut that moves the focus to the buddy widget. The parent
// owns the label.
QLabel* BuddyLabel(QWidget* parent, const char* name, const QString& caption, QWidget* buddy) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

// The first matching line wins, and its value comes back with any blanks it has. An empty result
// means either no such line or a line with nothing after the equals sign.
std::string ParamListValue(const std::vector<std::string>& lines, const std::string& name) {
  for (const auto& line : lines)
    if (IsLineOf(line, name)) return line.substr(line.find('=') + 1);
  return {};
}

// An empty value removes every line of that name. Any other value replaces the first match, the
// same line ParamListValue reads, or is appended when there is none.
void SetParamListValue(std::vector<std::string>& lines, const std::string& name,
                       const std::string& value) {
  if (value.empty()) {
    std::erase_if(lines, [&](const std::string& line) { return IsLineOf(line, name); });
    return;
  }
  const auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& line) { return IsLineOf(line, name); });
  // The part up to the equals sign stays as the user spelled it: with the value ANN,
  // "User_Name=BOB" becomes "User_Name=ANN".
  if (found == lines.end())
    lines.push_back(name + "=" + value);
  else
    *found = found->substr(0, found->find('=') + 1) + value;
}

TDrelDatabaseEditForm::TDrelDatabaseEditForm(QWidget* parent, TPrompts prompts)
    : QDialog(parent), Prompts(std::move(prompts)) {
  setObjectName("DrelDatabaseEditForm");
  setWindowTitle("DREL Database Editor");
  setMinimumSize(350, 330);

  Connection = new QGroupBox("Connection", this);
  Connection->setObjectName("Connection");
  Mode = new QComboBox(Connection);
  Mode->setObjectName("Mode");
  // The order of the items must agree with cmLocal, cmTcpIp, cmNamedPipe and cmIpxSpx, because the
  // current index is compared with those constants and set from them.
  Mode->addItems({"[Local]", "TCP/IP", "NamedPipe", "IPX/SPX"});
  ServerName = new QLineEdit(Connection);
  ServerName->setObjectName("ServerName");
  PortName = new QLineEdit(Connection);
  PortName->setObjectName("PortName");
  PortName->setMaximumWidth(64);
  DatabaseName = new QLineEdit(Connection);
  DatabaseName->setObjectName("DatabaseName");
  Browse = new QPushButton("...", Connection);
  Browse->setObjectName("Browse");
  LibraryName = new QLineEdit(Connection);
  LibraryName->setObjectName("LibraryName");
  BrowseLib = new QPushButton("...", Connection);
  BrowseLib->setObjectName("BrowseLib");
  // Push buttons in a dialog are auto-default unless told otherwise and would take the Enter key
  // while focused; this leaves Enter to the Ok button.
  for (auto* button : {Browse, BrowseLib}) {
    button->setFixedWidth(28);
    button->setAutoDefault(false);
  }
  ModeLbl = BuddyLabel(Connection, "ModeLbl", "&Mode", Mode);
  ServerLbl = BuddyLabel(Connection, "ServerLbl", "&Server", ServerName);
  PortLbl = BuddyLabel(Connection, "PortLbl", "&Port", PortName);
  DatabaseLbl = BuddyLabel(Connection, "DatabaseLbl", "&Database name", DatabaseName);
  LibraryNameLbl = BuddyLabel(Connection, "LibraryNameLbl", "&Library name", LibraryName);

  auto* connectionGrid = new QGridLayout(Connection);
  connectionGrid->setVerticalSpacing(2);
  connectionGrid->addWidget(ModeLbl, 0, 0);
  connectionGrid->addWidget(ServerLbl, 0, 1);
  connectionGrid->addWidget(PortLbl, 0, 2);
  connectionGrid->addWidget(Mode, 1, 0);
  connectionGrid->addWidget(ServerName, 1, 1);
  connectionGrid->addWidget(PortName, 1, 2);
  connectionGrid->addWidget(DatabaseLbl, 2, 0, 1, 3);
  auto* databaseRow = new QHBoxLayout;
  databaseRow->setSpacing(0);
  databaseRow->addWidget(DatabaseName);
  databaseRow->addWidget(Browse);
  connectionGrid->addLayout(databaseRow, 3, 0, 1, 3);
  connectionGrid->addWidget(LibraryNameLbl, 4, 0, 1, 3);
  auto* libraryRow = new QHBoxLayout;
  libraryRow->setSpacing(0);
  libraryRow->addWidget(LibraryName);
  libraryRow->addWidget(BrowseLib);
  connectionGrid->addLayout(libraryRow, 5, 0, 1, 3);
  connectionGrid->setColumnStretch(1, 1);

  UserName = new QLineEdit(this);
  UserName->setObjectName("UserName");
  Password = new QLineEdit(this);
  Password->setObjectName("Password");
  Password->setEchoMode(QLineEdit::Password);
  SQLRole = new QLineEdit(this);
  SQLRole->setObjectName("SQLRole");
  CharacterSet = new QComboBox(this);
  CharacterSet->setObjectName("CharacterSet");
  UserNameLbl = BuddyLabel(this, "UserNameLbl", "&User Name", UserName);
  PasswordLbl = BuddyLabel(this, "PasswordLbl", "Pass&word", Password);
  SQLRoleLbl = BuddyLabel(this, "SQLRoleLbl", "SQL &Role", SQLRole);
  CharacterSetLbl = BuddyLabel(this, "CharacterSetLbl", "&Character Set", CharacterSet);
  auto* userColumn = new QVBoxLayout;
  userColumn->setSpacing(2);
  for (auto [label, edit] : {std::pair<QLabel*, QWidget*>{UserNameLbl, UserName},
                             {PasswordLbl, Password},
                             {SQLRoleLbl, SQLRole},
                             {CharacterSetLbl, CharacterSet}}) {
    edit->setFixedWidth(130);
    userColumn->addWidget(label);
    userColumn->addWidget(edit);
    userColumn->addSpacing(6);
  }
  userColumn->addStretch();

  Parametters = new QPlainTextEdit(this);
  Parametters->setObjectName("Parametters");
  Parametters->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab moves on to the next widget instead of inserting a tab character into a parameter line.
  Parametters->setTabChangesFocus(true);
  // QPlainTextEdit has no editingFinished signal, so eventFilter watches for the loss of focus
  // instead.
  Parametters->installEventFilter(this);
  auto* middleRow = new QHBoxLayout;
  middleRow->addLayout(userColumn);
  middleRow->addWidget(Parametters, 1);

  OkBtn = new QPushButton("&Ok", this);
  OkBtn->setObjectName("OkBtn");
  OkBtn->setDefault(true);
  Test = new QPushButton("&Test", this);
  Test->setObjectName("Test");
  Test->setAutoDefault(false);
  CancelBtn = new QPushButton("&Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setAutoDefault(false);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(OkBtn);
  buttonRow->addStretch();
  buttonRow->addWidget(Test);
  buttonRow->addStretch();
  buttonRow->addWidget(CancelBtn);

  auto* form = new QVBoxLayout(this);
  form->addWidget(Connection);
  form->addLayout(middleRow, 1);
  form->addLayout(buttonRow);

  OpenDialog = new QFileDialog(this);
  OpenDialog->setObjectName("OpenDialog");
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile accepts a name that need not exist on this machine, as with a database path on a
  // server.
  OpenDialog->setFileMode(QFileDialog::AnyFile);

  connect(Mode, &QComboBox::currentIndexChanged, this, &TDrelDatabaseEditForm::ModeChange);
  connect(Browse, &QPushButton::clicked, this, &TDrelDatabaseEditForm::BrowseClick);
  connect(BrowseLib, &QPushButton::clicked, this, &TDrelDatabaseEditForm::BrowseLibClick);
  // textChanged fires for setText as well as for typing, so ParamettersExit and EditDatabase also
  // run these handlers when they change a field.
  for (auto [edit, handler] : {std::pair{UserName, &TDrelDatabaseEditForm::UserNameChange},
                               {Password, &TDrelDatabaseEditForm::PasswordChange},
                               {SQLRole, &TDrelDatabaseEditForm::SQLRoleChange}}) {
    connect(edit, &QLineEdit::textChanged, this, handler);
    connect(edit, &QLineEdit::editingFinished, this, handler);
  }
  connect(CharacterSet, &QComboBox::currentIndexChanged, this,
          &TDrelDatabaseEditForm::CharacterSetChange);
  connect(OkBtn, &QPushButton::clicked, this, &TDrelDatabaseEditForm::OkBtnClick);
  connect(Test, &QPushButton::clicked, this, &TDrelDatabaseEditForm::TestClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  FormCreate();
  // The first mode was selected while the items were added, before the signal was connected, so
  // the enabled states have to be set by a direct call.
  ModeChange();
}

void TDrelDatabaseEditForm::FormCreate() {
  // Item index = ordinal of TCharacterSet.
  const QSignalBlocker blocker(CharacterSet);
  // Adding to an empty combo box selects the first item. Without the blocker, CharacterSetChange
  // would then write an lc_ctype line that nobody chose.
  CharacterSet->clear();
  for (const char* name : CharacterSetNames) CharacterSet->addItem(name);
}

// The event is passed on after the fields are updated, because the memo needs the focus change for
// its own handling.
bool TDrelDatabaseEditForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Parametters && event->type() == QEvent::FocusOut) ParamettersExit();
  return QDialog::eventFilter(watched, event);
}

// Server is enabled for the three remote modes, port for TCP/IP alone. Disabled edits keep their
// text; ComposeDatabaseName leaves out what the mode doesn't use.
void TDrelDatabaseEditForm::ModeChange() {
  const int mode = Mode->currentIndex();
  const bool server = mode != cmLocal;
  const bool port = mode == cmTcpIp;
  ServerName->setEnabled(server);
  ServerLbl->setEnabled(server);
  PortName->setEnabled(port);
  PortLbl->setEnabled(port);
}

// Both browse buttons share one file dialog, which starts from the edit's present text. Cancelling
// leaves the edit unchanged.
void TDrelDatabaseEditForm::BrowseInto(QLineEdit* edit) {
  OpenDialog->selectFile(edit->text());
  if (OpenDialog->exec() != QDialog::Accepted) return;
  const QStringList files = OpenDialog->selectedFiles();
  if (!files.isEmpty()) edit->setText(files.first());
}

void TDrelDatabaseEditForm::BrowseClick() { BrowseInto(DatabaseName); }

void TDrelDatabaseEditForm::BrowseLibClick() { BrowseInto(LibraryName); }

// Returns the lines as shown, with the password still masked; ParamLines gives the real one. An
// empty memo splits into one empty text, which is dropped, so the result is empty. "a" followed by
// two line breaks keeps one empty line after it.
std::vector<std::string> TDrelDatabaseEditForm::MemoLines() const {
  std::vector<std::string> lines;
  const QStringList texts = Parametters->toPlainText().split('\n');
  for (const auto& text : texts) lines.push_back(Std(text));
  // A final line break ends the last line rather than starting another.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// An empty password stays as "password=", so the memo shows that none is set. WriteMemoValue
// relies on the masking here, since it hands over the password in clear.
void TDrelDatabaseEditForm::SetMemoLines(const std::vector<std::string>& lines) {
  QStringList texts;
  for (const auto& line : lines) {
    // Whatever the source of the lines, a password shows only as the mask.
    if (IsLineOf(line, kPassword) && line.find('=') + 1 < line.size())
      texts << QStr(line.substr(0, line.find('=') + 1) + kPasswordMask);
    else
      texts << QStr(line);
  }
  const QString text = texts.join('\n');
  // Rewriting an unchanged text would only move the user's cursor.
  if (text != Parametters->toPlainText()) Parametters->setPlainText(text);
}

// The lines to give to a database. A value other than the mask was typed into the memo and is kept
// as it stands, even if the memo hasn't lost the focus yet.
std::vector<std::string> TDrelDatabaseEditForm::ParamLines() const {
  std::vector<std::string> lines = MemoLines();
  for (auto& line : lines)
    if (IsLineOf(line, kPassword) && line.substr(line.find('=') + 1) == kPasswordMask)
      line = line.substr(0, line.find('=') + 1) + Std(Password->text());
  return lines;
}

// Reads the memo, changes one line and writes everything back, so other lines survive, a masked
// password among them. Clearing a field removes its line.
void TDrelDatabaseEditForm::WriteMemoValue(const std::string& name, const std::string& value) {
  std::vector<std::string> lines = MemoLines();
  SetParamListValue(lines, name, value);
  SetMemoLines(lines);
}

void TDrelDatabaseEditForm::UserNameChange() { WriteMemoValue(kUserName, Std(UserName->text())); }

void TDrelDatabaseEditForm::PasswordChange() { WriteMemoValue(kPassword, Std(Password->text())); }

void TDrelDatabaseEditForm::SQLRoleChange() { WriteMemoValue(kRoleName, Std(SQLRole->text())); }

// Stores the name shown rather than the index. With nothing selected the text is empty and the
// line is removed.
void TDrelDatabaseEditForm::CharacterSetChange() {
  WriteMemoValue(kCharacterSet, Std(CharacterSet->currentText()));
}

void TDrelDatabaseEditForm::ParamettersExit() {
  // Taken once, before the first setText: each changed field runs its handler, which rewrites the
  // memo while this method is still reading values. A parameter without a line empties its field.
  const std::vector<std::string> lines = MemoLines();
  UserName->setText(QStr(ParamListValue(lines, kUserName)));
  // The mask stands for the password already in the edit.
  const std::string password = ParamListValue(lines, kPassword);
  if (password != kPasswordMask) Password->setText(QStr(password));
  SQLRole->setText(QStr(ParamListValue(lines, kRoleName)));
  // Selecting follows the memo without writing it back, so a name the list
  // doesn't know stays in the memo as typed.
  const QSignalBlocker blocker(CharacterSet);
  // An index of -1 shows no selection. It stays when FindCharacterSet throws, so an unknown name
  // is no error here.
  int index = -1;
  try {
    index = FindCharacterSet(ParamListValue(lines, kCharacterSet));
  } catch (const Exception&) {
  }
  CharacterSet->setCurrentIndex(index);
}

// "srv/3050" gives the server "srv" and the port "3050".
void TDrelDatabaseEditForm::SplitServerPart(const std::string& part) {
  const size_t slash = part.find('/');
  if (slash == std::string::npos) {
    ServerName->setText(QStr(part));
    return;
  }
  ServerName->setText(QStr(part.substr(0, slash)));
  PortName->setText(QStr(part.substr(slash + 1)));
}

void TDrelDatabaseEditForm::EditDatabase(TDrelDataBase& database) {
  // Kept as a pointer for OkBtnClick, so the database must outlive its use by this dialog.
  Database = &database;
  const std::string& name = database.DatabaseName;
  int mode = cmLocal;
  // Tested before the colon, since the path behind a pipe name may have a drive letter. From
  // \\srv\C:\data\a.fdb the server is "srv" and the path C:\data\a.fdb. A name with no backslash
  // after the server part raises.
  if (name.find("\\\\") != std::string::npos) {
    mode = cmNamedPipe;
    const std::string rest = name.size() > 2 ? name.substr(2) : std::string();
    const size_t backslash = rest.find('\\');
    if (backslash == std::string::npos) throw Exception("Unknow error");
    SplitServerPart(rest.substr(0, backslash));
    DatabaseName->setText(QStr(rest.substr(backslash + 1)));
  } else if (const size_t colon = name.find(':'); colon != std::string::npos && colon != 1) {
    // A colon in second place is a drive letter: the path stays local.
    const size_t at = name.find('@');
    // In srv/3050:C:\data\a.fdb the first colon is at 8 and there is no @, so the split gives
    // "srv/3050" and C:\data\a.fdb over TCP/IP. In srv@C:\data\a.fdb the @ at 3 wins over the
    // colon at 5 and selects IPX/SPX.
    const size_t split = at != std::string::npos ? at : colon;
    mode = at != std::string::npos ? cmIpxSpx : cmTcpIp;
    SplitServerPart(name.substr(0, split));
    DatabaseName->setText(QStr(name.substr(split + 1)));
  } else {
    DatabaseName->setText(QStr(name));
  }
  Mode->setCurrentIndex(mode);
  // setCurrentIndex signals only when the index changes; the direct call covers a mode that was
  // already selected.
  ModeChange();

  UserName->setText(QStr(database.UserName()));
  Password->setText(QStr(database.PassWord()));
  SQLRole->setText(QStr(database.GetParamValue(kRoleName, "")));
  {
    const QSignalBlocker blocker(CharacterSet);
    // The ordinal serves as the item index because FormCreate filled the list in that order.
    CharacterSet->setCurrentIndex(database.CharacterSet());
  }
  // Has to follow the edits above, whose handlers have been writing lines into the memo; this
  // replaces them with the database's own list.
  SetMemoLines(database.Params());
  LibraryName->setText(QStr(database.LibraryName()));
}

// The reverse of the split in EditDatabase: srv/3050:path for TCP/IP with a port, srv:path without
// one, \\srv\path for a named pipe, srv@path for IPX/SPX, and the bare path for local, where the
// server text is ignored.
std::string TDrelDatabaseEditForm::ComposeDatabaseName() const {
  const std::string server = Std(ServerName->text());
  const std::string path = Std(DatabaseName->text());
  const int mode = Mode->currentIndex();
  const std::string serverPart = mode == cmTcpIp && !PortName->text().isEmpty()
                                     ? server + "/" + Std(PortName->text())
                                     : server;
  switch (mode) {
    case cmTcpIp:
      return serverPart + ":" + path;
    case cmNamedPipe:
      return "\\\\" + serverPart + "\\" + path;
    case cmIpxSpx:
      return serverPart + "@" + path;
    default:
      return path;
  }
}

void TDrelDatabaseEditForm::OkBtnClick() {
  if (Database) {
    Database->DatabaseName = ComposeDatabaseName();
    // ParamLines rather than MemoLines, or the mask would be stored as the password.
    Database->SetParams(ParamLines());
    // Changing the library closes the connection and unloads the old one;
    // an unchanged name keeps both.
    if (Database->LibraryName() != Std(LibraryName->text()))
      Database->SetLibraryName(Std(LibraryName->text()));
  }
  accept();
}

void TDrelDatabaseEditForm::TestClick() {
  // Declared outside the try block so that the text outlives the probe, which is gone before the
  // message is shown.
  std::string facts;
  try {
    // A database of its own, so the edited one stays as it is; leaving the
    // scope disconnects it.
    TDrelDataBase probe;
    // The probe takes what the fields hold now, including changes not yet confirmed with Ok.
    probe.SetLibraryName(Std(LibraryName->text()));
    probe.DatabaseName = ComposeDatabaseName();
    probe.SetParams(ParamLines());
    facts = DatabaseFactsText(DescribeDatabase(probe));
  } catch (...) {
    // Failures of any kind end here and are shown instead of the success message. A prompt that
    // isn't set is skipped.
    if (Prompts.ShowError) Prompts.ShowError(this, CurrentExceptionText());
    return;
  }
  // What the server and the database are, for the user to check before a
  // job.
  if (Prompts.ShowMessage)
    Prompts.ShowMessage(this, "Connection succeded.\n\n" + QString::fromStdString(facts));
}
