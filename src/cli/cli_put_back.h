// The put-back command: gives a destination back what a pump that did not
// end set aside in it for the load.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli_connection.h"

// Registers "put-back DEST" on the application.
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
