/*
 * Restores in a destination what an unfinished job recorded as set aside, and gives the result as
 * lines and an exit code. Run passes PutBackDestination a callback that prints each line; that
 * function connects, looks for a record and, if there is one, works through it with a
 * TSetAsideRecord. Exceptions pass through it to Run, which prints them and returns kExitError.
 */
#include "cli_put_back.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <iostream>

#include "cli_jobs.h"
#include "cli_output.h"
#include "job_context.h"
#include "set_aside_record.h"

TCliPutBackCommand::TCliPutBackCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "put-back",
      "Give DEST back what a job that did not end (killed, crashed) set aside in it for the\n"
      "load: its triggers, keys, checks, indices and forced writes; nothing else is done");
  // CLI11 keeps a reference to dest_ and fills it while parsing, so this object must stay in place
  // until then.
  command_->add_option("DEST", dest_, "Destination database")->required();
  AddConnectionOptions(*command_, settings_);
}

int PutBackDestination(const std::string& dest, const TCliConnection& settings,
                       const std::function<void(const std::string&)>& writeLine) {
  TJobContext context;
  ApplyConnection(context.DstDatabase, dest, settings);
  context.AppendLogLine = writeLine;
  context.AppendFailureLine = writeLine;
  context.DstDatabase.Connect();
  int code = kExitOk;
  // Nothing recorded: nothing is touched, not even the record's table.
  if (SetAsideInDatabase(context.DstDatabase).empty()) {
    writeLine("Nothing was left set aside in DEST");
  } else {
    TSetAsideRecord record(context);
    record.Begin();
    record.End();
    // With an ErrorCount of 2 the line says "2 thing(s)" and the exit code is 1; an exception
    // leaves before this point.
    if (context.ErrorCount > 0) {
      writeLine(
          fmt::format("--- {} thing(s) could not be put back: DEST keeps the record of them ---",
                      context.ErrorCount));
      code = kExitFailures;
    } else {
      writeLine("Everything is back in DEST");
    }
  }
  context.DstDatabase.Disconnect();
  return code;
}

int TCliPutBackCommand::Run() const {
  std::atomic<int> writeError{0};
  int code;
  try {
    code = PutBackDestination(dest_, settings_, [&writeError](const std::string& line) {
      // No stop flag is given: a closed pipe ends the printing but not the put-back, and the error
      // is reported at the end.
      WriteOutputLine(line, writeError, nullptr);
    });
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::cerr << error.what() << std::endl;
    code = kExitError;
  }
  // This replaces even a code of 0 or 1, because the lines that explain it did not all arrive.
  if (const int error = writeError) {
    std::cerr << "The lines could not be written to standard output (" << std::strerror(error)
              << ")." << std::endl;
    code = kExitError;
  }
  return code;
}
