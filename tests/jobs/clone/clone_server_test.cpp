// A clone into a database on a server, which takes no attachment as the
// source's other users.
#include <gtest/gtest.h>

#include <string>

#include "clone.h"
#include "isql.h"
#include "job_compare.h"
#include "testdb.h"
#include "testserver.h"

namespace {

TEST(CloneOnServer, AnOwnerItCantReproduceIsAFailureNamingTheObject) {
  const auto server = TestServer();
  if (!server) GTEST_SKIP() << "no test server (scripts/fbserver.sh start)";
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, "GRANT CREATE TABLE TO ALICE; GRANT CREATE SEQUENCE TO ALICE; COMMIT; CONNECT '" +
                      source +
                      "' USER ALICE; CREATE TABLE ORDERS (ID INTEGER); INSERT INTO ORDERS VALUES "
                      "(1); CREATE SEQUENCE S_ORDER; COMMIT;");

  TLines log;
  TJobContext context;
  UseDatabases(context, source, server->Path(dir.File("copy.fdb")), log);
  context.DstDatabase.SetUserName(server->User);
  context.DstDatabase.SetPassWord(server->Password);
  ASSERT_TRUE(RunCloneJob(context));
  EXPECT_EQ(context.ErrorCount, 2);
  const std::string why =
      "the destination is on a server, which lets no one in as another user without his password";
  for (const char* object : {"Table ORDERS", "Sequence S_ORDER"}) {
    const std::string line = std::string("Owner of ") + object +
                             " is ALICE in SOURCE; the copy's owner is " + server->User + ": " +
                             why;
    EXPECT_NE(FindLine(log, line), -1) << ::testing::PrintToString(log);
  }
  // The objects and their rows are there all the same.
  EXPECT_NE(FindLine(log, "Filling Table: ORDERS"), -1);
  // Nothing of the password in the log.
  for (const std::string& line : log)
    EXPECT_EQ(line.find(server->Password), std::string::npos) << line;
}

}  // namespace
