/*
 * Tests the database connection dialog by setting its widgets directly and reading back the
 * widgets, the parameter memo and the edited TDrelDataBase. EditDatabase loads a database into the
 * controls; edits then stay in the form until Ok writes them back, and Cancel drops them.
 * Parameters are visible twice, in their own fields and as name=value lines in the memo, and the
 * tests check that the two follow each other while the password stays masked in the memo. The
 * fixture supplies a filled database and records the form's prompts instead of showing them.
 */
#include "dreldatabaseedit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <string>
#include <vector>

#include "testdb.h"
#include "ui_test_support.h"

namespace {

using TLines = std::vector<std::string>;

// Splitting keeps empty parts, so a trailing newline in the memo would show up as an extra empty
// line. The expected lists thus also check that the form leaves none.
TLines MemoLines(const TDrelDatabaseEditForm& form) {
  TLines lines;
  for (const auto& line : form.Parametters->toPlainText().split('\n'))
    lines.push_back(line.toStdString());
  return lines;
}

// The event is sent straight to the memo, so the form's reaction to losing focus runs at once,
// without a visible window or real keyboard focus.
void LeaveMemo(TDrelDatabaseEditForm& form) {
  QFocusEvent leave(QEvent::FocusOut);
  QApplication::sendEvent(form.Parametters, &leave);
}

// The password a test database is given: ISC_PASSWORD when set, so that a
// real server accepts it; the embedded engine ignores it.
std::string TestPassword() {
  const char* password = std::getenv("ISC_PASSWORD");
  return password ? password : "secret-word";
}

// The parameters are given in a fixed order with sql_dialect last, a name that the form has no
// field for in these tests. The expected memo lists depend on that order.
class DatabaseEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database.DatabaseName = "C:\\DATA\\DB.FDB";
    database.SetParams({"password=" + TestPassword(), "user_name=SYSDBA", "sql_role_name=READER",
                        "lc_ctype=WIN1251", "sql_dialect=1"});
    database.SetLibraryName("libfbclient.so.2");
  }

  TDrelDataBase database;
  TPromptRecorder prompts;
  // Declared last because it is built from prompts and, once loaded, points at database. Members
  // are destroyed in reverse order, so the form goes before both.
  TDrelDatabaseEditForm form{nullptr, prompts.Prompts()};
};

}  // namespace

// The names are checked through findChild, which searches by object name, so renaming a widget's
// object breaks this test even if the member keeps its name. No database is loaded: the controls
// must be complete after construction.
TEST(DatabaseEditForm, ControlsCarryTheirNamesAndCaptions) {
  TDrelDatabaseEditForm form;
  EXPECT_EQ(form.objectName(), "DrelDatabaseEditForm");
  EXPECT_EQ(form.windowTitle(), "DREL Database Editor");
  const std::pair<const char*, const char*> labels[] = {{"ModeLbl", "&Mode"},
                                                        {"ServerLbl", "&Server"},
                                                        {"PortLbl", "&Port"},
                                                        {"DatabaseLbl", "&Database name"},
                                                        {"LibraryNameLbl", "&Library name"},
                                                        {"UserNameLbl", "&User Name"},
                                                        {"PasswordLbl", "Pass&word"},
                                                        {"SQLRoleLbl", "SQL &Role"},
                                                        {"CharacterSetLbl", "&Character Set"}};
  for (const auto& [name, caption] : labels) {
    auto* label = form.findChild<QLabel*>(name);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->text(), caption);
  }
  const std::pair<const char*, const char*> buttons[] = {{"Browse", "..."},
                                                         {"BrowseLib", "..."},
                                                         {"OkBtn", "&Ok"},
                                                         {"Test", "&Test"},
                                                         {"CancelBtn", "&Cancel"}};
  for (const auto& [name, caption] : buttons) {
    auto* button = form.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->text(), caption);
  }
  for (const char* name :
       {"ServerName", "PortName", "DatabaseName", "LibraryName", "UserName", "Password", "SQLRole"})
    EXPECT_NE(form.findChild<QLineEdit*>(name), nullptr) << name;
  EXPECT_EQ(form.Password->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form.OkBtn->isDefault());
  EXPECT_NE(form.findChild<QPlainTextEdit*>("Parametters"), nullptr);

  auto* mode = form.findChild<QComboBox*>("Mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_FALSE(mode->isEditable());
  QStringList modes;
  for (int i = 0; i < mode->count(); ++i) modes << mode->itemText(i);
  // The order is part of the contract: other tests pass TConnectionMode values as indexes into
  // this list, for example cmTcpIp to select TCP/IP.
  EXPECT_EQ(modes, QStringList({"[Local]", "TCP/IP", "NamedPipe", "IPX/SPX"}));

  auto* charsets = form.findChild<QComboBox*>("CharacterSet");
  ASSERT_NE(charsets, nullptr);
  // The count has to match before the loop indexes CharacterSetNames. The loop then requires each
  // list position to be the position in that table.
  ASSERT_EQ(charsets->count(), kCharacterSetCount);
  for (int i = 0; i < kCharacterSetCount; ++i)
    EXPECT_EQ(charsets->itemText(i), CharacterSetNames[i]);
}

// A connection string with the parts it must split into. The string itself is held in name, which
// serves both as the input and as the trace text of a failure.
struct ConnectionStringCase {
  const char* name;
  TConnectionMode mode;
  const char* server;
  const char* port;
  const char* path;
  const char* composed;  // what the loaded controls compose back to
};

// Each string is loaded, split into mode, server, port and path, and composed again.
// SERVER/3051:C:\DB.FDB, for example, gives TCP/IP, SERVER, 3051 and C:\DB.FDB: the first colon
// ends the server part, and the colon of the drive stays in the path. C:\DATA\DB.FDB also has a
// colon but must load as local, with no server named C.
TEST(DatabaseEditForm, EditDatabaseSplitsTheConnectionStringAndComposesItBack) {
  const ConnectionStringCase cases[] = {
      {"C:\\DATA\\DB.FDB", cmLocal, "", "", "C:\\DATA\\DB.FDB", "C:\\DATA\\DB.FDB"},
      {"/data/db.fdb", cmLocal, "", "", "/data/db.fdb", "/data/db.fdb"},
      {"SERVER:/data/db.fdb", cmTcpIp, "SERVER", "", "/data/db.fdb", "SERVER:/data/db.fdb"},
      {"SERVER/3051:C:\\DB.FDB", cmTcpIp, "SERVER", "3051", "C:\\DB.FDB", "SERVER/3051:C:\\DB.FDB"},
      {"\\\\SERVER\\C:\\DB.FDB", cmNamedPipe, "SERVER", "", "C:\\DB.FDB", "\\\\SERVER\\C:\\DB.FDB"},
      // A port has no place in a named-pipe string.
      {"\\\\SERVER/3051\\C:\\DB.FDB", cmNamedPipe, "SERVER", "3051", "C:\\DB.FDB",
       "\\\\SERVER\\C:\\DB.FDB"},
      {"SERVER@C:\\DB.FDB", cmIpxSpx, "SERVER", "", "C:\\DB.FDB", "SERVER@C:\\DB.FDB"},
      // Without a colon there is no server part at all.
      {"SERVER@/db.fdb", cmLocal, "", "", "SERVER@/db.fdb", "SERVER@/db.fdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDrelDataBase database;
    database.DatabaseName = c.name;
    TDrelDatabaseEditForm form;
    form.EditDatabase(database);
    EXPECT_EQ(form.Database, &database);
    EXPECT_EQ(form.Mode->currentIndex(), c.mode);
    EXPECT_EQ(form.ServerName->text(), c.server);
    EXPECT_EQ(form.PortName->text(), c.port);
    EXPECT_EQ(form.DatabaseName->text(), c.path);
    // A field that doesn't apply to the mode is disabled together with its label, yet may still
    // hold text: the named-pipe case with a port shows 3051 in a disabled field.
    EXPECT_EQ(form.ServerName->isEnabled(), c.mode != cmLocal);
    EXPECT_EQ(form.ServerLbl->isEnabled(), c.mode != cmLocal);
    EXPECT_EQ(form.PortName->isEnabled(), c.mode == cmTcpIp);
    EXPECT_EQ(form.PortLbl->isEnabled(), c.mode == cmTcpIp);
    EXPECT_EQ(form.ComposeDatabaseName(), c.composed);
  }
}

// Two leading backslashes announce a named pipe, but no third one ends the server name, so there
// is no path to split off. The message is compared exactly as the form spells it. FAIL returns
// from the test rather than throwing, so the handler below doesn't see it.
TEST(DatabaseEditForm, NamedPipeWithoutBackslashAfterTheServerIsAnUnknowError) {
  TDrelDataBase database;
  database.DatabaseName = "\\\\SERVER";
  TDrelDatabaseEditForm form;
  try {
    form.EditDatabase(database);
    FAIL() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Unknow error");
  }
}

// Server, port and path stay filled while the mode changes, so the result shows which of them each
// mode uses: local ignores server and port, and two of the remote modes leave out the port.
TEST(DatabaseEditForm, ComposeDatabaseNameUsesThePortOnlyOverTcpIp) {
  const std::pair<TConnectionMode, const char*> cases[] = {
      {cmLocal, "/srv/db.fdb"},
      {cmTcpIp, "host/3051:/srv/db.fdb"},
      {cmNamedPipe, "\\\\host\\/srv/db.fdb"},
      {cmIpxSpx, "host@/srv/db.fdb"},
  };
  TDrelDatabaseEditForm form;
  form.ServerName->setText("host");
  form.PortName->setText("3051");
  form.DatabaseName->setText("/srv/db.fdb");
  for (const auto& [mode, expected] : cases) {
    form.Mode->setCurrentIndex(mode);
    EXPECT_EQ(form.ComposeDatabaseName(), expected) << mode;
  }
  form.Mode->setCurrentIndex(cmTcpIp);
  // Without a port the slash goes as well: host/3051: becomes host: and not host/:.
  form.PortName->clear();
  EXPECT_EQ(form.ComposeDatabaseName(), "host:/srv/db.fdb");
}

TEST_F(DatabaseEditTest, LoadsTheParametersWithThePasswordMaskedInTheMemo) {
  form.EditDatabase(database);
  EXPECT_EQ(form.UserName->text(), "SYSDBA");
  // Comparing inside EXPECT_TRUE keeps the two values out of the failure output, which matters
  // when ISC_PASSWORD holds a real password. The parameter comparison below is written the same
  // way.
  EXPECT_TRUE(form.Password->text().toStdString() == TestPassword());
  EXPECT_EQ(form.SQLRole->text(), "READER");
  EXPECT_EQ(form.CharacterSet->currentText(), "WIN1251");
  EXPECT_EQ(form.LibraryName->text(), "libfbclient.so.2");
  EXPECT_EQ(MemoLines(form), (TLines{"password=********", "user_name=SYSDBA",
                                     "sql_role_name=READER", "lc_ctype=WIN1251", "sql_dialect=1"}));
  // The memo holds the mask, but ParamLines must give the real password back, in the same order as
  // the database's own parameters.
  EXPECT_TRUE(form.ParamLines() == database.Params());
}

// The field edits must reach the memo at once, without LeaveMemo. A changed value keeps the place
// of its line, and clearing a field removes the line.
TEST_F(DatabaseEditTest, EachEditWritesItsValueIntoTheMemo) {
  form.EditDatabase(database);
  form.UserName->setText("ALICE");
  form.SQLRole->clear();
  form.CharacterSet->setCurrentText("WIN9999");  // not a name of the list: nothing changes
  form.CharacterSet->setCurrentText("ISO8859_1");
  form.Password->setText("another-word");
  EXPECT_EQ(MemoLines(form), (TLines{"password=********", "user_name=ALICE", "lc_ctype=ISO8859_1",
                                     "sql_dialect=1"}));
  // The same list as in the memo, except that the mask is replaced by the new password.
  EXPECT_EQ(form.ParamLines(), (TLines{"password=another-word", "user_name=ALICE",
                                       "lc_ctype=ISO8859_1", "sql_dialect=1"}));
  EXPECT_EQ(form.Parametters->toPlainText().indexOf("another-word"), -1);

  // The role's line was removed earlier, so setting a role again appends it after sql_dialect
  // instead of restoring its old place.
  form.UserName->clear();
  form.Password->clear();
  form.SQLRole->setText("WRITER");
  EXPECT_EQ(MemoLines(form),
            (TLines{"lc_ctype=ISO8859_1", "sql_dialect=1", "sql_role_name=WRITER"}));
}

// Edits go the other way here: text typed into the memo reaches the fields when the memo loses
// focus.
TEST_F(DatabaseEditTest, LeavingTheMemoWritesTheEdits) {
  form.EditDatabase(database);
  form.Parametters->setPlainText(
      "USER_NAME=BOB\npassword=typed-word\nlc_ctype=WIN1252\nnum_buffers=200\n");
  LeaveMemo(form);
  // The name typed as USER_NAME must still find the user field, so names match without regard to
  // case, while the memo keeps the spelling as typed.
  EXPECT_EQ(form.UserName->text(), "BOB");
  EXPECT_EQ(form.Password->text(), "typed-word");
  // The new text has no role line, so the READER loaded before must be cleared rather than kept.
  EXPECT_EQ(form.SQLRole->text(), "");
  EXPECT_EQ(form.CharacterSet->currentText(), "WIN1252");
  // The typed password is masked as soon as the memo is left.
  EXPECT_EQ(MemoLines(form),
            (TLines{"USER_NAME=BOB", "password=********", "lc_ctype=WIN1252", "num_buffers=200"}));
  // num_buffers has no field in these checks and must still survive the round trip.
  EXPECT_EQ(form.ParamLines(), (TLines{"USER_NAME=BOB", "password=typed-word", "lc_ctype=WIN1252",
                                       "num_buffers=200"}));

  // The mask keeps the password; removing the line clears it.
  LeaveMemo(form);
  // A second leave reads the mask from the memo. If it were taken for typed text, the password
  // would become eight asterisks.
  EXPECT_EQ(form.Password->text(), "typed-word");
  form.Parametters->setPlainText("USER_NAME=BOB\nlc_ctype=WIN9999");
  LeaveMemo(form);
  EXPECT_EQ(form.Password->text(), "");
  // A character set the list doesn't know stays in the memo as typed.
  EXPECT_EQ(form.CharacterSet->currentIndex(), -1);
  EXPECT_EQ(MemoLines(form), (TLines{"USER_NAME=BOB", "lc_ctype=WIN9999"}));
}

// The fixture's database is a local path, so the expected name can only come from the edited mode,
// server, port and path composed together.
TEST_F(DatabaseEditTest, OkWritesTheConnectionBackIntoTheDatabase) {
  form.EditDatabase(database);
  form.Mode->setCurrentIndex(cmTcpIp);
  form.ServerName->setText("dbhost");
  form.PortName->setText("3051");
  form.DatabaseName->setText("/srv/db.fdb");
  form.LibraryName->setText("/opt/firebird/lib/libfbclient.so");
  form.UserName->setText("ALICE");
  form.OkBtn->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(database.DatabaseName, "dbhost/3051:/srv/db.fdb");
  EXPECT_EQ(database.LibraryName(), "/opt/firebird/lib/libfbclient.so");
  EXPECT_EQ(database.UserName(), "ALICE");
  EXPECT_TRUE(database.PassWord() == TestPassword());
  // Still five parameters: the new user name replaced the old line instead of adding a second one.
  EXPECT_EQ(database.Params().size(), 5u);
}

TEST_F(DatabaseEditTest, CancelLeavesTheDatabaseAsItWas) {
  // A copy taken before the form sees the database, so the later comparison would also catch a
  // change made by loading alone.
  const TLines params = database.Params();
  form.EditDatabase(database);
  form.DatabaseName->setText("/elsewhere.fdb");
  form.UserName->setText("ALICE");
  form.Password->setText("another-word");
  form.LibraryName->setText("other.so");
  form.CancelBtn->click();
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_EQ(database.DatabaseName, "C:\\DATA\\DB.FDB");
  EXPECT_TRUE(database.Params() == params);
  EXPECT_EQ(database.LibraryName(), "libfbclient.so.2");
}

// The database is created with a page size and character set that differ from the helper's
// defaults, so the last line of the report must come from the database itself.
TEST_F(DatabaseEditTest, TestReportsASuccessfulConnectionWithWhatTheDatabaseIs) {
  TTempDir dir;
  const std::string path = dir.File("test.fdb");
  CreateTestDatabase(path, 16384, csWIN1252)->Disconnect();
  TDrelDataBase target;
  target.DatabaseName = path;
  target.SetParams({"password=" + TestPassword(), "user_name=SYSDBA"});
  // The user from the environment, when set, replaces SYSDBA, so the form connects as the same
  // user that created the file.
  if (const char* user = std::getenv("ISC_USER")) target.SetUserName(user);
  form.EditDatabase(target);
  form.Test->click();
  // The recorded errors are printed on failure, since a failed connection would be reported there
  // and not in Messages.
  ASSERT_EQ(prompts.Messages.size(), 1) << prompts.Errors.join('\n').toStdString();
  const QStringList lines = prompts.Messages[0].split('\n');
  ASSERT_EQ(lines.size(), 4) << prompts.Messages[0].toStdString();
  EXPECT_EQ(lines[0], "Connection succeded.");
  // Only the start of the server line is compared, which leaves the build number free to vary.
  EXPECT_TRUE(lines[2].startsWith("Server: Firebird 3.0.")) << lines[2].toStdString();
  EXPECT_EQ(lines[3], "ODS 12.0, page size 16384, dialect 3, character set WIN1252");
  EXPECT_TRUE(prompts.Errors.isEmpty());
  // The test connection must not leave the edited database connected.
  EXPECT_FALSE(target.Connected());
}

// The path is changed in the form alone. The failed connection must report that path, which shows
// that the test uses the current controls, while the database object keeps its old name and no
// file appears at the missing path.
TEST_F(DatabaseEditTest, FailedTestShowsTheServersErrorAndChangesNothing) {
  TTempDir dir;
  const std::string missing = dir.File("missing.fdb");
  form.EditDatabase(database);
  form.DatabaseName->setText(QString::fromStdString(missing));
  form.Test->click();
  ASSERT_EQ(prompts.Errors.size(), 1);
  EXPECT_TRUE(prompts.Errors[0].contains(QString::fromStdString(missing)))
      << prompts.Errors[0].toStdString();
  EXPECT_TRUE(prompts.Messages.isEmpty());
  EXPECT_EQ(database.DatabaseName, "C:\\DATA\\DB.FDB");
  EXPECT_FALSE(database.Connected());
  EXPECT_FALSE(std::filesystem::exists(missing));
}
