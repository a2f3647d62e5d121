// The put-back command: gives a destination back what a job that did not
// end (killed, crashed, its machine off) set aside in it for the load.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "cli_connection.h"

// Connects `dest` with `settings` and puts back what a job that did not end
// left set aside in it, writing the lines through `writeLine`; nothing is
// touched when nothing is recorded. Returns 0 when nothing was left or
// everything is back, 1 when something could not be put back (its record
// stays). Raises Exception for an error, another job still changing DEST
// among them.
int PutBackDestination(const std::string& dest, const TCliConnection& settings,
                       const std::function<void(const std::string&)>& writeLine);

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
