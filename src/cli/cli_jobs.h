// The clone and pump commands of the command-line front end.
#pragma once

#include <string>

#include "cli_connection.h"
#include "table_selection.h"

struct TCliCloneOptions {
  bool Replace = false;  // also of an existing --rejects file
  bool MetadataOnly = false;
  bool IgnoreConstraints = false;
  bool InternalNames = false;
  int PageSize = 0;  // 0: the source's
  bool SkipGrants = false;
  bool Failsafe = false;
  bool Quiet = false;
  bool Verbose = false;  // every step and every 10,000 rows
  bool KeepPartial = false;
  std::string Report;         // --report FILE
  std::string Rejects;        // --rejects FILE
  TTableSelection Selection;  // --include, --exclude, --where
  bool Verify = false;        // compare SOURCE and DEST at the end (cli_verify.h)
};

struct TCliPumpOptions {
  bool KeepRows = false;
  bool RebuildKeys = false;
  bool AllowCascades = false;  // --allow-cascades
  bool Failsafe = false;
  bool Quiet = false;
  bool Verbose = false;       // every step and every 10,000 rows
  bool Yes = false;           // empty DEST's tables without asking on a terminal
  bool Replace = false;       // overwrite an existing --rejects file
  std::string Report;         // --report FILE
  std::string Rejects;        // --rejects FILE
  TTableSelection Selection;  // --include, --exclude, --where
  bool Verify = false;        // compare SOURCE and DEST at the end (cli_verify.h)
};

// Exit codes of a job command.
inline constexpr int kExitOk = 0;        // normal end, no failure counted
inline constexpr int kExitFailures = 1;  // normal end with failures
inline constexpr int kExitError = 2;     // ended by an exception, or refused
inline constexpr int kExitInterrupted = 130;

// Both commands: the log on standard output with a line for each table
// through (its rows and seconds); with --verbose also a line every 10,000
// rows and, when it goes to a file or a pipe, one per tenth of a large
// table. An updating progress line on standard error when that is a
// terminal; the summary line after the log, also on standard error when
// that is a terminal and standard output is not (none of these with
// --quiet); the --report and --rejects files.
int RunCloneCommand(const std::string& source, const std::string& dest,
                    const TCliConnection& settings, const TCliCloneOptions& options);
int RunPumpCommand(const std::string& source, const std::string& dest,
                   const TCliConnection& settings, const TCliPumpOptions& options);
