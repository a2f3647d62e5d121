// Reading databases through Firebird's own isql, so that tests compare what
// the server holds rather than our own texts.
#pragma once

#include <string>

// Runs isql on a local database (embedded engine) with `script` as input and
// the connection in UTF8; returns standard output. Throws std::runtime_error
// when isql fails to start or exits with an error.
std::string RunIsql(const std::string& databasePath, const std::string& script);

// `isql -x` of a database with the names the server generates (INTEG_n,
// RDB$n, RDB$PRIMARYn, RDB$FOREIGNn, SQL$n), the CREATE DATABASE comment and
// the owner comments normalised, so that a source and its copy compare equal.
std::string ExtractSchema(const std::string& databasePath);

// Replaces the server-generated names in a text as ExtractSchema does.
std::string NormaliseGeneratedNames(std::string text);

// Creates Firebird's employee sample database at `path` (embedded).
void MakeEmployeeDatabase(const std::string& path);
