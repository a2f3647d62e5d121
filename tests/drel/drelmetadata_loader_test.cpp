#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"
#include "isql.h"
#include "testdb.h"

namespace {

// The message of the exception that action raises.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& error) {
    return error.Message();
  }
  return "<nothing raised>";
}

// A database built by isql from a script, loaded into a schema tree.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override { path = dir.File("loader.fdb"); }

  // Creates the database and runs script on it through isql.
  void Make(const std::string& script, TCharacterSet charset = csNONE) {
    CreateTestDatabase(path, 8192, charset).reset();
    if (!script.empty()) RunIsql(path, script);
  }

  // Loads the database into a new tree, with the options `configure` sets,
  // in a transaction that is rolled back afterwards.
  std::unique_ptr<TMetaDatabase> Load(
      const std::function<void(TMetaDatabase&)>& configure = nullptr) {
    auto schema = std::make_unique<TMetaDatabase>();
    if (configure) configure(*schema);
    auto database = MakeDatabase(path);
    TDrelTransaction transaction;
    transaction.SetDataBase(database.get());
    try {
      schema->LoadFromDatabase(transaction);
    } catch (...) {
      transaction.Rollback();
      throw;
    }
    transaction.Rollback();
    return schema;
  }

  TTempDir dir;
  std::string path;
};

std::vector<std::string> TableNames(const TMetaDatabase& schema) {
  std::vector<std::string> names;
  for (int i = 0; i < schema.TableCount(); ++i) names.push_back(schema.Tables(i)->Name);
  return names;
}

std::vector<std::string> SortedNames(TMetaDatabase& schema) {
  std::vector<std::string> names;
  for (int i = 0; i < schema.SortedTableCount(); ++i) names.push_back(schema.SortedTables(i)->Name);
  return names;
}

std::vector<std::string> DomainNames(const TMetaDatabase& schema) {
  std::vector<std::string> names;
  for (int i = 0; i < schema.DomainCount(); ++i) names.push_back(schema.Domains(i)->Name);
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

TEST_F(Loader, AnEmptyDatabaseLoadsEightEmptyLists) {
  Make("");
  auto schema = Load();
  EXPECT_EQ(schema->Name, path);
  EXPECT_EQ(schema->DefaultCharset, csNONE);
  for (int list = 0; list < schema->ChildListCount(); ++list) {
    EXPECT_EQ(schema->GetChildCount(list), 0) << "list " << list;
  }
  EXPECT_EQ(schema->ChildListCount(), 8);
  EXPECT_EQ(schema->SortedTableCount(), 0);
}
