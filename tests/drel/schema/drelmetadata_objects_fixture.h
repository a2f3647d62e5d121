// Round trips through the embedded engine for the schema object tests: build
// a source database with isql, load its schema, run our DDL on another
// database and compare what the server holds in both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drel.h"
#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"
#include "isql.h"
#include "testdb.h"

// Creates an empty database at `path` and, when given, runs an isql script on
// it (the script may use SET TERM).
inline void CreateDatabaseWithScript(const std::string& path, const std::string& script = {}) {
  CreateTestDatabase(path);  // the component disconnects when it goes
  if (!script.empty()) RunIsql(path, script);
}

// Runs each statement in its own transaction, committed, as the clone job
// does, through a connection in `dialect`. A statement the server refuses is
// a test failure naming the statement; the others still run.
inline void RunStatements(const std::string& path, const std::vector<std::string>& statements,
                          int dialect = 3) {
  auto database = MakeDatabase(path);
  database->SetSQLDialect(dialect);
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  for (const std::string& statement : statements) {
    try {
      transaction.ExecuteImmediate(statement);
      transaction.Commit();
    } catch (const Exception& error) {
      ADD_FAILURE() << "The server refused:\n" << statement << "\n" << error.Message();
      try {
        transaction.Rollback();
      } catch (const Exception&) {
        // Nothing was active.
      }
    }
  }
}

// The output of an isql query script on a database, rows one column per
// line (SET LIST ON), so that it compares between two databases.
inline std::string QueryLines(const std::string& path, const std::string& query) {
  return RunIsql(path, "SET LIST ON;\n" + query + "\n");
}
