// The schema commands of the command-line front end: the schema script of a
// database or of a saved schema stream, and saving the stream.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>

#include "cli_connection.h"

// Registers "script" and "save-schema" on the application and runs the one
// the command line chose.
//
//   script [--internal-names] SOURCE      the script of a database
//   script [--internal-names] --from-stream FILE
//                                         the script of a saved stream
//   save-schema SOURCE FILE               the schema stream of a database
//
// The script goes to standard output in the form isql replays (SET TERM
// around procedures and triggers), as UTF8 text: the source is read through
// a UTF8 connection whatever --charset says elsewhere, so that
// `isql -ch UTF8` gets every name, default, check, source and message
// intact. A stream saved by save-schema carries that UTF8 text too.
class TCliSchemaCommands {
 public:
  explicit TCliSchemaCommands(CLI::App& app);

  bool Parsed() const;
  // Runs the parsed command; the whole message of a failure goes to
  // standard error. Returns the exit code (0 done, 2 failed).
  int Run() const;

 private:
  CLI::App* script_;
  CLI::App* saveSchema_;
  TCliConnection settings_;
  std::string source_;
  std::string streamFile_;
  std::string saveFile_;
  bool internalNames_ = false;
  bool replace_ = false;
};

// The script of the database at `connectionString`, read through a UTF8
// connection, in isql form.
std::string DatabaseScript(const std::string& connectionString, const TCliConnection& settings,
                           bool internalNames);
// The schema stream of the database at `connectionString` (UTF8 connection).
std::string DatabaseStream(const std::string& connectionString, const TCliConnection& settings);
// The script, in isql form, of a schema stream. Raises Exception when the
// bytes are not one whole schema stream.
std::string StreamScript(const std::string& streamBytes, bool internalNames);

// True when the file starts with a Firebird database header page.
bool IsFirebirdDatabase(const std::filesystem::path& path);
// Writes `bytes` to `path` through a new file in the same folder that takes
// the name once complete. Refuses (Exception) a path that is not a regular
// file or is a Firebird database, and an existing file unless `replace`.
void WriteStreamFile(const std::string& path, const std::string& bytes, bool replace);
