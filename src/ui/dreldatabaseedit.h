// The connection editor: a modal dialog that edits one database's
// connection string, client library and connection parameters.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "drel.h"
#include "prompts.h"

class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The connection modes of the Mode list, in item order.
enum TConnectionMode { cmLocal, cmTcpIp, cmNamedPipe, cmIpxSpx };

// The value of the first "name=value" line whose name matches `name`
// (letter case and surrounding blanks ignored); empty when there is none.
std::string ParamListValue(const std::vector<std::string>& lines, const std::string& name);
// Gives the first matching line the value, appends a line when none matches,
// and removes the matching lines when the value is empty.
void SetParamListValue(std::vector<std::string>& lines, const std::string& name,
                       const std::string& value);

// Edits a TDrelDataBase in place. EditDatabase loads the dialog from the
// database; only OK writes back to it. Test tries a connection with the
// values on screen on a database of its own and shows what the server and
// the database are (version, ODS, page size, dialect, character set).
//
// The parameter memo never shows the password: its password line carries a
// mask while the password itself lives in the masked Password edit. The
// four parameter edits and the memo stay in step both ways.
class TDrelDatabaseEditForm : public QDialog {
  Q_OBJECT

 public:
  // What the memo shows in place of a password.
  static constexpr const char* kPasswordMask = "********";

  explicit TDrelDatabaseEditForm(QWidget* parent = nullptr, TPrompts prompts = MessageBoxPrompts());

  // Loads the dialog from `database`, which must outlive the dialog. Raises
  // Exception "Unknow error" for a named-pipe string with no backslash after
  // the server.
  void EditDatabase(TDrelDataBase& database);
  // The connection string of the mode, server, port and path on screen.
  std::string ComposeDatabaseName() const;
  // The memo's parameter lines with the password in clear.
  std::vector<std::string> ParamLines() const;

  TDrelDataBase* Database = nullptr;
  TPrompts Prompts;

  QGroupBox* Connection;
  QLabel* ModeLbl;
  QComboBox* Mode;
  QLabel* ServerLbl;
  QLineEdit* ServerName;
  QLabel* PortLbl;
  QLineEdit* PortName;
  QLabel* DatabaseLbl;
  QLineEdit* DatabaseName;
  QPushButton* Browse;
  QLabel* LibraryNameLbl;
  QLineEdit* LibraryName;
  QPushButton* BrowseLib;
  QLabel* UserNameLbl;
  QLineEdit* UserName;
  QLabel* PasswordLbl;
  QLineEdit* Password;
  QLabel* SQLRoleLbl;
  QLineEdit* SQLRole;
  QLabel* CharacterSetLbl;
  QComboBox* CharacterSet;
  QPlainTextEdit* Parametters;
  QPushButton* OkBtn;
  QPushButton* Test;
  QPushButton* CancelBtn;
  QFileDialog* OpenDialog;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void ModeChange();
  void BrowseClick();
  void BrowseLibClick();
  void UserNameChange();
  void PasswordChange();
  void SQLRoleChange();
  void CharacterSetChange();
  void ParamettersExit();
  void OkBtnClick();
  void TestClick();

  void SplitServerPart(const std::string& part);
  void BrowseInto(QLineEdit* edit);
  std::vector<std::string> MemoLines() const;
  void SetMemoLines(const std::vector<std::string>& lines);
  // Writes one value into the memo, masked when it is the password.
  void WriteMemoValue(const std::string& name, const std::string& value);
};
