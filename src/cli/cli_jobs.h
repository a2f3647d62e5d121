// The clone and pump commands of the command-line front end.
#pragma once

#include <string>

#include "cli_connection.h"
#include "table_selection.h"

struct TCliCloneOptions {
  bool Replace = false;
  bool MetadataOnly = false;
  bool IgnoreConstraints = false;
  bool InternalNames = false;
  int PageSize = 0;  // 0: the source's
  bool SkipGrants = false;
  bool Failsafe = false;
  bool Quiet = false;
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

// Both commands: the log on standard output (with one line per tenth of a
// large table when it goes to a file or a pipe), an updating progress line
// on standard error when that is a terminal (neither with --quiet), the
// summary line after the log, and the --report and --rejects files.
int RunCloneCommand(const std::string& source, const std::string& dest,
                    const TCliConnection& settings, const TCliCloneOptions& options);
int RunPumpCommand(const std::string& source, const std::string& dest,
                   const TCliConnection& settings, const TCliPumpOptions& options);
