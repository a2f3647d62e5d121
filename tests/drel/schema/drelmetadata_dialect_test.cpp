// Dialect 1 databases: names are never quoted (a quoted name is a string
// there) and scaled doubles, stored without a precision, keep their scale.
// The schema is loaded from a real dialect 1 database and recreated in
// another one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drel.h"
#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"
#include "drelmetadata_objects_fixture.h"
#include "isql.h"
#include "testdb.h"

namespace {

// The dialect is set before the caller connects or creates, because it is fixed for a database at
// creation and governs how names and literals are read on a connection.
std::unique_ptr<TDrelDataBase> DialectOneDatabase(const std::string& path) {
  auto database = MakeDatabase(path);
  database->SetSQLDialect(1);
  return database;
}

// Compares what the server stored rather than the declared text. GEN_ID with an increment of 0
// reads the value without changing it; it is LEVEL's value in each row, while the generator names
// come from the row itself.
constexpr const char* kColumnsSql =
    "SET LIST ON;\n"
    "SELECT RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SCALE, F.RDB$FIELD_SUB_TYPE "
    "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
    "WHERE RF.RDB$RELATION_NAME = 'AMOUNTS' ORDER BY RF.RDB$FIELD_POSITION;\n"
    "SELECT RDB$GENERATOR_NAME, GEN_ID(LEVEL, 0) AS LEVEL_VALUE FROM RDB$GENERATORS WHERE "
    "RDB$SYSTEM_FLAG = 0 ORDER BY 1;\n";

// A NUMERIC with more than 9 digits is stored here as a double, which keeps the scale but not the
// precision. The text then uses 15 digits, or the scale if that is larger: NUMERIC(18,4) returns
// as (15,4) and NUMERIC(18,17) as (17,17).
TEST(DialectOne, NamesStayUnquotedAndScaledDoublesKeepTheirScale) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  const std::string copy = dir.File("copy.fdb");
  DialectOneDatabase(source)->CreateDatabase(4096);
  DialectOneDatabase(copy)->CreateDatabase(4096);
  RunStatements(source,
                {
                    "CREATE TABLE AMOUNTS (WIDE NUMERIC(18,4), FINE NUMERIC(18,17), "
                    "PLAIN NUMERIC(15,2), SMALL NUMERIC(9,2), WHOLE DECIMAL(18,3))",
                    // Keywords that are no reserved words name objects in dialect 1.
                    "CREATE GENERATOR LEVEL",
                    "SET GENERATOR LEVEL TO 42",
                    "CREATE GENERATOR GEN_A",
                },
                1);

  auto schema = std::make_unique<TMetaDatabase>();
  {
    auto database = DialectOneDatabase(source);
    TDrelTransaction transaction;
    transaction.SetDataBase(database.get());
    schema->LoadFromDatabase(transaction);
    transaction.Commit();
  }
  EXPECT_EQ(schema->SqlDialect, 1);
  std::vector<std::string> statements;
  for (int i = 0; i < schema->GeneratorCount(); ++i) {
    statements.push_back(schema->Generators(i)->GetCreateText());
    statements.push_back(schema->Generators(i)->GetSetValueText());
  }
  for (int i = 0; i < schema->TableCount(); ++i) {
    statements.push_back(schema->Tables(i)->GetOwnDdlText(false));
  }
  // Only fragments are searched for. A quoted LEVEL would not match the first two.
  const char* const expected[] = {"CREATE GENERATOR LEVEL;", "SET GENERATOR LEVEL TO 42;",
                                  "FINE NUMERIC(17,17)", "WIDE NUMERIC(15,4)"};
  std::string all;
  for (const std::string& statement : statements) all += statement + "\n";
  for (const char* text : expected)
    EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
  // The differing precisions must not matter: type, scale and sub type have to agree.
  RunStatements(copy, statements, 1);
  EXPECT_EQ(RunIsql(copy, kColumnsSql), RunIsql(source, kColumnsSql));
}

}  // namespace
