// The verify command of the command-line front end, and the comparison a
// clone or a pump runs at its end with --verify.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli_connection.h"
#include "cli_jobs.h"

// Registers "verify SOURCE DEST" on the application:
//
//   verify [--quiet] SOURCE DEST    compares schema and rows
//
// with the shared connection options and the per-side ones (--source-user,
// --dest-password-file, ...). Each difference is one line on standard
// output; without --quiet, the tables found equal (as they are compared)
// and a closing line are written too, and a live line is drawn on standard
// error when it is a terminal. Exit code 0 when
// the databases are equal, 1 when they differ, 2 on an error (the message on
// standard error), 130 when interrupted.
class TCliVerifyCommand {
 public:
  explicit TCliVerifyCommand(CLI::App& app);

  // The subcommand and its connection settings, for the shared options.
  CLI::App& Command() { return *command_; }
  TCliConnection& Settings() { return settings_; }

  bool Parsed() const { return command_->parsed(); }
  int Run() const;

 private:
  CLI::App* command_;
  TCliConnection settings_;
  std::string source_;
  std::string dest_;
  bool quiet_ = false;
};

// Adds --verify to a clone or pump command.
void AddVerifyFlag(CLI::App& command, bool& verify);

// With options.Verify, compares SOURCE and DEST once the job ended with
// `jobCode` 0 or 1 (a job that stopped is not compared): a clone everything
// it copied (no rows or generator values after --metadata-only, no keys,
// indices or checks after --ignore-constraints, no grants after
// --skip-grants), a pump the rows of its tables and the generator values,
// and the keys, indices, checks and their states and the trigger states of
// the tables both databases have.
// The lines follow the job's log. Returns the command's exit code: the
// job's when nothing differs, 1 when something does, 2 when the comparison
// failed, 130 when it was interrupted.
int VerifyAfterClone(int jobCode, const std::string& source, const std::string& dest,
                     const TCliConnection& settings, const TCliCloneOptions& options);
int VerifyAfterPump(int jobCode, const std::string& source, const std::string& dest,
                    const TCliConnection& settings, const TCliPumpOptions& options);
