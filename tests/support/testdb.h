// Fixtures shared by the tests: temporary folders and fresh databases made
// by the embedded engine.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "drel.h"
#include "drelmetadata.h"

// A folder that exists for the life of the object.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Points `database` at `path`, with the test user from the environment
// (ISC_USER, ISC_PASSWORD) when set.
void UseTestUser(TDrelDataBase& database, const std::string& path);

// A database component pointed at `path`, with the test user.
std::unique_ptr<TDrelDataBase> MakeDatabase(const std::string& path);

// The integer a singleton SELECT gives, read in a transaction of its own
// (connecting the database first).
int64_t QueryInteger(TDrelDataBase& database, const std::string& sql);

// Creates a new database file and returns the component, connected to it.
std::unique_ptr<TDrelDataBase> CreateTestDatabase(const std::string& path, int pageSize = 8192,
                                                  TCharacterSet charset = csNONE);

// The message of the exception that action raises, or "<nothing raised>".
std::string MessageOf(const std::function<void()>& action);

// The schema of the database at `path`, loaded with the given object kinds.
std::unique_ptr<TMetaDatabase> LoadSchema(const std::string& path,
                                          TOIDDatabases kinds = kAllOIDDatabases);
