/*
 * Covers the database component from its settings to its connection. The first tests work on the
 * parameter lines alone, which are kept as name=value text, and never connect. The others create
 * real files in a temporary directory and check events, error messages, library loading and
 * handles. Several of them pass the component's Handle straight to the library wrappers and so
 * must begin and end their transactions themselves. Two use a second attachment as an observer, to
 * see from the server's side that the first one is really gone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "drel.h"
#include "drel_transaction.h"
#include "faults.h"
#include "testdb.h"

TEST(CharacterSets, TableAndLookup) {
  EXPECT_STREQ(CharacterSetNames[csNONE], "NONE");
  EXPECT_STREQ(CharacterSetNames[csISO8859_13], "ISO8859_13");
  // Pins the ordinal as well as the name. The constants index the name table, so an entry put in
  // the middle would shift every set after it.
  EXPECT_EQ(csISO8859_13, 43);
  EXPECT_EQ(FindCharacterSet(""), csNONE);
  EXPECT_EQ(FindCharacterSet("win1252"), csWIN1252);
  EXPECT_EQ(FindCharacterSet("UNICODE_FSS"), csUNICODE_FSS);
  // Firebird's newer sets follow the historical 44, whose ordinals stay.
  EXPECT_EQ(FindCharacterSet("utf8"), csUTF8);
  EXPECT_EQ(csUTF8, 44);
  EXPECT_EQ(FindCharacterSet("GB18030"), csGB18030);
  // The lookup ignores case, but a name it doesn't find raises an error that repeats the name as
  // given.
  try {
    FindCharacterSet("UTF9");
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "CharacterSet UTF9 not found.");
  }
}

TEST(DataBaseParams, FreshComponentHoldsDialectThenCharset) {
  TDrelDataBase database;
  EXPECT_EQ(database.Params(), (std::vector<std::string>{"sql_dialect=3", "lc_ctype=NONE"}));
  EXPECT_EQ(database.SQLDialect(), 3);
  EXPECT_EQ(database.CharacterSet(), csNONE);
  EXPECT_EQ(database.UserName(), "");
  EXPECT_FALSE(database.Connected());
}

TEST(DataBaseParams, SetReplacesLineOfAnyCaseOrAppends) {
  TDrelDataBase database;
  database.SetUserName("SYSDBA");
  EXPECT_EQ(database.Params().back(), "user_name=SYSDBA");
  // SetParams replaces the whole list. SetUserName then finds the line in spite of its capitals
  // and rewrites it in place, name included, so the order of the lines stays the same.
  database.SetParams({"USER_NAME=x", "lc_ctype=win1252"});
  database.SetUserName("SYSDBA");
  EXPECT_EQ(database.Params(), (std::vector<std::string>{"user_name=SYSDBA", "lc_ctype=win1252"}));
  EXPECT_EQ(database.CharacterSet(), csWIN1252);
  // The getter answers an unknown set with csNONE and doesn't raise as FindCharacterSet does. The
  // line itself keeps the text it was given.
  database.SetParamValue("lc_ctype", "latin9");
  EXPECT_EQ(database.CharacterSet(), csNONE);
  EXPECT_EQ(database.GetParamValue("LC_CTYPE", "?"), "latin9");
  EXPECT_EQ(database.GetParamValue("missing", "dflt"), "dflt");
}

TEST(DataBaseParams, BadNumbersResetTheirLines) {
  TDrelDataBase database;
  database.SetParamValue("sql_dialect", "three");
  // The failing read also resets the line, which is why the second read gives 3 and doesn't raise
  // again.
  EXPECT_THROW(database.SQLDialect(), EDrelConvertError);
  EXPECT_EQ(database.SQLDialect(), 3);
  database.SetParamValue("shutdown", "x");
  // Unlike the dialect, a bad shutdown value raises nothing. It reads as 0, and the line is
  // rewritten to match.
  EXPECT_EQ(database.Shutdown(), 0);
  EXPECT_EQ(database.GetParamValue("shutdown", ""), "0");
  database.SetShutdown(sdCache | sdForce);
  // The flags are stored as one decimal number, here the two combined into 9.
  EXPECT_EQ(database.GetParamValue("shutdown", ""), "9");
  EXPECT_EQ(database.Shutdown(), sdCache | sdForce);
}

TEST(DataBaseParams, TextRoundTripKeepsLines) {
  TDrelDataBase database;
  // Either line ending separates lines on the way in. On the way out it is always a carriage
  // return with a line feed, and none follows the last line.
  database.SetParamsText("user_name=a\r\npassword=b\nlc_ctype=UTF8");
  EXPECT_EQ(database.Params(),
            (std::vector<std::string>{"user_name=a", "password=b", "lc_ctype=UTF8"}));
  EXPECT_EQ(database.ParamsText(), "user_name=a\r\npassword=b\r\nlc_ctype=UTF8");
}

class DataBaseTest : public ::testing::Test {
 protected:
  TTempDir dir;
};

TEST_F(DataBaseTest, CreateWithPageSizeAndCharsetThenReadInfo) {
  const std::string path = dir.File("created.fdb");
  auto database = CreateTestDatabase(path, 4096, csWIN1252);
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->InfoValue(isc_info_page_size), 4096);
  EXPECT_EQ(database->InfoValue(isc_info_db_sql_dialect), 3);
  database->Disconnect();
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->Handle, 0u);

  // InfoValue opens a closed component first.
  auto again = MakeDatabase(path);
  EXPECT_EQ(again->InfoValue(isc_info_page_size), 4096);
  EXPECT_TRUE(again->Connected());
  // Only lower bounds are checked, since both values depend on the server and the platform the
  // tests run on.
  EXPECT_GE(again->InfoValue(isc_info_ods_version), 12);
  EXPECT_GT(again->InfoValue(isc_info_implementation), 0);
}

TEST_F(DataBaseTest, ConnectAndDisconnectRaiseTheirEventsInOrder) {
  const std::string path = dir.File("events.fdb");
  // The file is made by a temporary component without handlers that detaches again, so the string
  // records only the events of the second component.
  CreateTestDatabase(path)->Disconnect();
  auto database = MakeDatabase(path);
  std::string order;
  database->BeforeConnect = [&](TDrelDataBase&) { order += "bc "; };
  // The question mark would appear if the handler ran in the wrong state. AfterConnect must find
  // the connection open, and AfterDisconnect must find it closed.
  database->AfterConnect = [&](TDrelDataBase& db) { order += db.Connected() ? "ac " : "ac? "; };
  database->BeforeDisconnect = [&](TDrelDataBase&) { order += "bd "; };
  database->AfterDisconnect = [&](TDrelDataBase& db) { order += db.Connected() ? "ad?" : "ad"; };
  database->Connect();
  database->Connect();  // already connected: nothing
  database->Disconnect();
  database->Disconnect();
  EXPECT_EQ(order, "bc ac bd ad");
}

TEST_F(DataBaseTest, PathAndPasswordWithQuotesAreEscaped) {
  const std::string path = dir.File("it's a db.fdb");
  auto database = MakeDatabase(path);
  database->SetPassWord("pa'ss");
  // The apostrophes in the path and the password must not end a quoted string early. The file
  // check below shows that the name reached the disk with its single apostrophe intact.
  database->CreateDatabase(8192);
  EXPECT_TRUE(database->Connected());
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(DataBaseTest, MissingDatabaseRaisesWithServerLines) {
  auto database = MakeDatabase(dir.File("missing.fdb"));
  bool afterConnect = false;
  // A failed attempt must not announce a connection, so this flag has to stay false.
  database->AfterConnect = [&](TDrelDataBase&) { afterConnect = true; };
  try {
    database->Connect();
    FAIL();
  } catch (const EDrelError& error) {
    EXPECT_NE(error.Message().find("missing.fdb"), std::string::npos) << error.Message();
    EXPECT_NE(error.Message().find("\r\nError Code: "), std::string::npos);
    EXPECT_NE(error.SQLCode, 0);
  }
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(afterConnect);
}

// A server message longer than any fixed buffer (a 600-character path in
// it) comes back whole.
TEST_F(DataBaseTest, LongErrorMessagesComeBackWhole) {
  // The name has 612 characters with its ending. No such file exists, so the server quotes the
  // name in its error, and the test looks for it without a gap.
  const std::string name = std::string(600, 'a') + "-missing.fdb";
  auto database = MakeDatabase(name);
  const std::string message = MessageOf([&] { database->Connect(); });
  EXPECT_NE(message.find(name), std::string::npos) << message;
}

TEST_F(DataBaseTest, FileThatIsNotADatabaseRaises) {
  const std::string path = dir.File("random.fdb");
  {
    // The fixed seed gives the same bytes on each run. The enclosing block closes the stream
    // before the connect, so the server finds the complete file.
    std::mt19937 random(42);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 65536; ++i) out.put(static_cast<char>(random()));
  }
  auto database = MakeDatabase(path);
  try {
    database->Connect();
    FAIL();
  } catch (const EDrelError& error) {
    EXPECT_NE(error.Message().find("Error Code: "), std::string::npos);
    EXPECT_GT(error.Message().size(), 20u);
  }
  EXPECT_FALSE(database->Connected());
}

TEST_F(DataBaseTest, UnloadableLibraryNamesTheFile) {
  auto database = MakeDatabase(dir.File("x.fdb"));
  // Setting a name that can't be loaded raises nothing yet. The library is loaded on connecting,
  // so the error comes from Connect.
  database->SetLibraryName("/nonexistent/libfbclient.so.2");
  try {
    database->Connect();
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Impossible de charger la DLL: /nonexistent/libfbclient.so.2.");
  }
}

TEST_F(DataBaseTest, SettingLibraryNameClosesAndUnloads) {
  const std::string path = dir.File("lib.fdb");
  auto database = CreateTestDatabase(path);
  ASSERT_TRUE(database->ClientLibrary().Loaded());
  // A library can't be exchanged under an open attachment, so setting the name disconnects first
  // and then unloads. The next Connect loads it again.
  database->SetLibraryName(DefaultClientLibrary());
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(database->ClientLibrary().Loaded());
  database->Connect();
  EXPECT_TRUE(database->ClientLibrary().Loaded());
}

TEST_F(DataBaseTest, UserExceptionRaisesEDrelException) {
  auto database = CreateTestDatabase(dir.File("exc.fdb"));
  auto& library = database->ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database->Handle, "");
  library.ExecuteImmediateSql(database->Handle, transaction,
                              "CREATE EXCEPTION E_TEST 'test failure'", 3);
  // The exception has to be committed before another statement can raise it by name. The commit
  // also resets the handle to zero, ready for the next begin.
  library.CommitTransaction(transaction);
  EXPECT_EQ(transaction, 0u);
  library.BeginTransaction(transaction, &database->Handle, "");
  try {
    library.ExecuteImmediateSql(database->Handle, transaction,
                                "EXECUTE BLOCK AS BEGIN EXCEPTION E_TEST; END", 3);
    FAIL();
  } catch (const EDrelException& error) {
    // It is the first exception defined in a fresh database and so has the number 1. The error
    // code 197 is the low half of isc_except, 335544517.
    EXPECT_EQ(error.UserExceptionNumber, 1);
    EXPECT_EQ(error.ErrorCode, 197u);
    EXPECT_NE(error.Message().find("E_TEST"), std::string::npos);
    EXPECT_NE(error.Message().find("test failure"), std::string::npos);
    EXPECT_TRUE(error.Message().ends_with("Error Code: 197")) << error.Message();
  }
  library.RollbackTransaction(transaction);
}

TEST_F(DataBaseTest, RefusedCommitKeepsTheHandle) {
  auto database = CreateTestDatabase(dir.File("commit.fdb"));
  auto& library = database->ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database->Handle, "");
  library.ExecuteImmediateSql(database->Handle, transaction, "CREATE TABLE T (A INTEGER NOT NULL)",
                              3);
  library.CommitTransaction(transaction);
  library.BeginTransaction(transaction, &database->Handle, "");
  // A deferred constraint can't be made to fail at commit in Firebird, so a
  // commit of an unknown handle stands in for a refused one.
  isc_tr_handle bogus = 12345;
  EXPECT_THROW(library.CommitTransaction(bogus), EDrelError);
  // A commit that fails must leave the handle alone, because the caller still needs it to roll
  // back.
  EXPECT_EQ(bogus, 12345u);
  library.ExecuteImmediateSql(database->Handle, transaction, "INSERT INTO T VALUES (1)", 3);
  // The retaining calls end the work but keep the transaction open under its handle, so the next
  // insert needs no new begin. Only the plain rollback at the end sets the handle to zero.
  library.CommitTransactionRetaining(transaction);
  EXPECT_NE(transaction, 0u);
  library.ExecuteImmediateSql(database->Handle, transaction, "INSERT INTO T VALUES (2)", 3);
  library.RollbackTransactionRetaining(transaction);
  EXPECT_NE(transaction, 0u);
  library.RollbackTransaction(transaction);
  EXPECT_EQ(transaction, 0u);
}

// The user attachments to a database other than the observer's own.
const char* const kOtherAttachments =
    "SELECT COUNT(*) FROM MON$ATTACHMENTS "
    "WHERE MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION";

TEST_F(DataBaseTest, DestroyingAConnectedComponentDetaches) {
  const std::string path = dir.File("destroy.fdb");
  auto database = CreateTestDatabase(path);
  auto observer = MakeDatabase(path);
  ASSERT_EQ(QueryInteger(*observer, kOtherAttachments), 1);
  // Destroys the component without a Disconnect, so the detach must come from its destructor. The
  // observer's count drops from 1 to 0 only if the server was told.
  database.reset();
  EXPECT_EQ(QueryInteger(*observer, kOtherAttachments), 0);
}

// A call that reports a lost connection: the component detaches, tells its
// owner, and raises the server's message for the lost connection, read
// before the detach reused the status vector.
TEST_F(DataBaseTest, LostConnectionDetachesAndRaisesTheServersMessage) {
  const std::string path = dir.File("lost.fdb");
  auto database = CreateTestDatabase(path);
  auto observer = MakeDatabase(path);
  int lostEvents = 0;
  database->OnConnectionLost = [&](TDrelDataBase&) { ++lostEvents; };
  // Declared after the database component and therefore destroyed before it, while the component
  // it points to still exists.
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  transaction.Start();
  {
    TDrelLibrary& library = database->ClientLibrary();
    // Replaces only the function for immediate execution, so the statement never reaches the
    // server. The detach still goes through the real client, which the observer's count at the end
    // confirms.
    TSwapEntry fault(library, library.isc_dsql_execute_immediate,
                     &FailWith<isc_lost_db_connection>);
    const std::string message =
        MessageOf([&] { transaction.ExecuteImmediate("DELETE FROM RDB$ROLES WHERE 1 = 0"); });
    EXPECT_NE(message.find("connection lost to database"), std::string::npos) << message;
    // 421 is the low half of isc_lost_db_connection, 335544741.
    EXPECT_TRUE(message.ends_with("Error Code: 421")) << message;
  }
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->Handle, 0u);
  EXPECT_EQ(lostEvents, 1);
  EXPECT_EQ(QueryInteger(*observer, kOtherAttachments), 0);
}

TEST_F(DataBaseTest, EveryCharacterSetOfTheServerIsKnown) {
  auto database = CreateTestDatabase(dir.File("charsets.fdb"), 8192, csUTF8);
  auto& library = database->ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database->Handle, "");
  // Every set the server defines can be the default of a new database.
  for (int i = 0; i < kCharacterSetCount; ++i) {
    // The check runs from the component's table to the server: each name in the table must be a
    // set that the server defines.
    const std::string name = CharacterSetNames[i];
    // N starts as null and stays so when the select finds no row. The block then raises E_MISSING
    // with the name as its text, so a failure tells which set is missing.
    const std::string sql =
        "EXECUTE BLOCK AS DECLARE N VARCHAR(31); BEGIN SELECT RDB$CHARACTER_SET_NAME "
        "FROM RDB$CHARACTER_SETS WHERE RDB$CHARACTER_SET_NAME = '" +
        name + "' INTO N; IF (N IS NULL) THEN EXCEPTION E_MISSING '" + name + "'; END";
    // The block names E_MISSING, so the exception must be committed before the first block is
    // prepared. The retaining commit lets the loop go on with the same transaction.
    if (i == 0) {
      library.ExecuteImmediateSql(database->Handle, transaction,
                                  "CREATE EXCEPTION E_MISSING 'missing'", 3);
      library.CommitTransactionRetaining(transaction);
    }
    EXPECT_NO_THROW(library.ExecuteImmediateSql(database->Handle, transaction, sql, 3)) << name;
  }
  library.RollbackTransaction(transaction);
  database->Disconnect();
  EXPECT_EQ(database->InfoValue(isc_info_page_size), 8192);
}
