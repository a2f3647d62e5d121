#include "cli_put_back.h"

#include <iostream>

#include "cli_jobs.h"

TCliPutBackCommand::TCliPutBackCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "put-back", "Give DEST back what a pump that did not end set aside in it for the load");
  command_->add_option("DEST", dest_, "Destination database")->required();
}

int TCliPutBackCommand::Run() const {
  std::cerr << "put-back: not built yet." << std::endl;
  return kExitError;
}
