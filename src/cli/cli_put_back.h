// The put-back command: gives a destination back what a job that did not
// end (killed, crashed, its machine off) set aside in it for the load.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli_connection.h"

// Registers "put-back DEST" on the application, with the connection
// options. Exit code 0 when nothing was left set aside or everything is
// back, 1 when something could not be put back (its record stays in DEST),
// 2 on an error (another job still changing DEST is one).
class TCliPutBackCommand {
 public:
  explicit TCliPutBackCommand(CLI::App& app);

  bool Parsed() const { return command_->parsed(); }
  int Run() const;

 private:
  CLI::App* command_;
  TCliConnection settings_;
  std::string dest_;
};
