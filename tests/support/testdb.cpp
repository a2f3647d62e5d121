/*
 * Gives the tests temporary folders, database components for local files and small helpers to
 * query a database, load its schema or catch an error message. MakeDatabase is the common base: it
 * sets the path and the user from the environment without connecting, and CreateTestDatabase and
 * LoadSchema build on it. A global GoogleTest environment shuts the engine down after the last
 * test.
 */
#include "testdb.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "drel_transaction.h"

TTempDir::TTempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("tarvik-test-" + std::to_string(random()));
    // create_directory returns false when the folder already exists, so a name in use leads to
    // another number; other failures throw and end the loop.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TTempDir::~TTempDir() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, error);
}

void UseTestUser(TDrelDataBase& database, const std::string& path) {
  database.DatabaseName = path;
  if (const char* user = std::getenv("ISC_USER")) database.SetUserName(user);
  if (const char* password = std::getenv("ISC_PASSWORD")) database.SetPassWord(password);
}

std::unique_ptr<TDrelDataBase> MakeDatabase(const std::string& path) {
  auto database = std::make_unique<TDrelDataBase>();
  UseTestUser(*database, path);
  return database;
}

// The statement must give one row with one column, because the XSQLDA describes a single 64-bit
// output and no cursor is opened.
int64_t QueryInteger(TDrelDataBase& database, const std::string& sql) {
  database.Connect();
  TDrelLibrary& library = database.ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database.Handle, "");
  int64_t value = -1;
  short indicator = 0;
  XSQLDA out{};
  out.version = SQLDA_VERSION1;
  out.sqln = out.sqld = 1;
  // Adding 1 to the type marks the column as nullable, which is why an indicator variable is
  // supplied.
  out.sqlvar[0].sqltype = SQL_INT64 + 1;
  out.sqlvar[0].sqllen = sizeof value;
  out.sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
  out.sqlvar[0].sqlind = &indicator;
  {
    // The status vector belongs to the library object, so the lock is held until the result has
    // been checked. It is released before the commit.
    std::lock_guard lock(library.CallLock);
    library.CheckError(library.isc_dsql_exec_immed2(
        library.StatusVector, &database.Handle, &transaction, 0, sql.c_str(), 3, nullptr, &out));
  }
  library.CommitTransaction(transaction);
  return value;
}

std::unique_ptr<TDrelDataBase> CreateTestDatabase(const std::string& path, int pageSize,
                                                  TCharacterSet charset) {
  auto database = MakeDatabase(path);
  database->SetCharacterSet(charset);
  database->CreateDatabase(pageSize);
  return database;
}

namespace {

// Stops the embedded engine's threads before the process exits, so that
// leak checkers see a quiet process.
class TEngineShutdown : public ::testing::Environment {
 public:
  void TearDown() override {
    // RTLD_NOLOAD gives a handle only if the client library is already in the process, so a run
    // that used no database doesn't load it here. The dlclose gives that extra reference back.
    void* library = dlopen(DefaultClientLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return;
    using TShutdown = int (*)(unsigned int, int);
    if (auto shutdown = reinterpret_cast<TShutdown>(dlsym(library, "fb_shutdown")))
      shutdown(10000, fb_shutrsn_app_stopped);
    dlclose(library);
  }
};

// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the environment and deletes it.
const auto* const kEngineShutdown = ::testing::AddGlobalTestEnvironment(new TEngineShutdown);

}  // namespace

// Only Exception and types derived from it are turned into text; anything else passes through to
// the test.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& error) {
    return error.Message();
  }
  return "<nothing raised>";
}

// The transaction and the database are locals that end with this function, so callers get a schema
// without a live connection behind it.
std::unique_ptr<TMetaDatabase> LoadSchema(const std::string& path, TOIDDatabases kinds) {
  auto database = MakeDatabase(path);
  auto schema = std::make_unique<TMetaDatabase>();
  schema->ObjectKinds = kinds;
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  schema->LoadFromDatabase(transaction);
  transaction.Rollback();
  return schema;
}
