#include "cli_verify.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "cli_output.h"
#include "cli_progress.h"
#include "job_context.h"
#include "job_progress.h"
#include "set_aside_record.h"
#include "verify.h"

namespace {

// Set by Ctrl+C, kill or a closed terminal, and by a log line that could
// not be written: the comparison stops at its next row or step. It changes
// nothing, so there is nothing to put back.
std::atomic<bool> gCancel{false};
// The errno of the first line that could not be written, 0 while all were.
std::atomic<int> gWriteError{0};

extern "C" void OnVerifyInterrupt(int) { gCancel = true; }

// What a pump that did not end left set aside in DEST, as DEST's own record
// says: each is a difference.
std::vector<std::string> ListSetAside(TDrelTransaction& transaction) {
  return SetAsideInDatabase(*transaction.DataBase());
}

// The lines are written with the live line (when there is one) taken off
// the terminal.
void WriteLine(const std::string& line) { WriteOutputLine(line, gWriteError, &gCancel); }

// Compares the two databases and writes the lines; returns 0 when they are
// equal, 1 when they differ, 2 on an error, 130 when interrupted.
int Verify(const std::string& source, const std::string& dest, const TCliConnection& settings,
           TVerifyOptions options, bool quiet) {
  gCancel = false;
  gWriteError = 0;
  InstallInterruptHandlers(OnVerifyInterrupt);
  int code;
  try {
    TDrelDataBase a, b;
    ApplySides(a, source, b, dest, settings);
    for (TDrelDataBase* database : {&a, &b})
      database->AfterConnect = [](TDrelDataBase&) { InstallInterruptHandlers(OnVerifyInterrupt); };
    options.Cancel = &gCancel;
    options.ListSetAside = ListSetAside;
    if (!quiet) options.Progress = WriteLine;
    TJobProgress progress;
    std::unique_ptr<TCliProgressLine> line;
    if (!quiet && isatty(STDERR_FILENO)) {
      options.Meter = &progress;
      line = std::make_unique<TCliProgressLine>(progress);
    }
    const TVerifyResult result = [&] {
      // The line leaves the terminal on every path, before any message.
      struct TTakeOff {
        std::unique_ptr<TCliProgressLine>& Line;
        ~TTakeOff() { Line.reset(); }
      } takeOff{line};
      return VerifyDatabases(a, b, WriteLine, options);
    }();
    code = result.Equal() ? kExitOk : kExitFailures;
    if (!quiet) WriteLine(VerifyResultText(result));
  } catch (const EJobCancelled&) {
    std::fflush(stdout);
    if (!gWriteError) std::cerr << "Interrupted: the comparison was stopped." << std::endl;
    code = kExitInterrupted;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::cerr << error.what() << std::endl;
    code = kExitError;
  }
  std::fflush(stdout);
  if (const int error = gWriteError) {
    std::cerr << "The lines could not be written to standard output (" << std::strerror(error)
              << "): the comparison was stopped." << std::endl;
    code = kExitError;
  }
  return code;
}

// A job that ended (with failures or not) is compared; the exit code is the
// worse of the two.
int AfterJob(int jobCode, const std::string& source, const std::string& dest,
             const TCliConnection& settings, const TVerifyOptions& options, bool quiet) {
  if (jobCode != kExitOk && jobCode != kExitFailures) {
    std::cerr << "Verify skipped: the job did not end." << std::endl;
    return jobCode;
  }
  if (!quiet) WriteLine(fmt::format("Verify: comparing {} with {}", dest, source));
  const int code = Verify(source, dest, settings, options, quiet);
  return code == kExitOk ? jobCode : code;
}

}  // namespace

TCliVerifyCommand::TCliVerifyCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "verify",
      "Compare SOURCE and DEST as their servers store them: every object's system-table\n"
      "records (types, collations, defaults, owners, grantors, states, database settings),\n"
      "the compiled form of views, routines, triggers, checks and defaults, generator\n"
      "values, and every table's rows (count and a fingerprint of their exact bytes and\n"
      "blob segments); each difference is a line, exit code 1 when there is one");
  command_->add_option("SOURCE", source_, "First database")->required();
  command_->add_option("DEST", dest_, "Second database")->required();
  command_->add_flag("--quiet", quiet_, "Write the differences only (and no live line)");
  AddSideOptions(*command_, settings_);
}

int TCliVerifyCommand::Run() const { return Verify(source_, dest_, settings_, {}, quiet_); }

void AddVerifyFlag(CLI::App& command, bool& verify) {
  command.add_flag("--verify", verify,
                   "Compare SOURCE and DEST at the end (see the verify command); exit code 1 "
                   "when they differ");
}

int VerifyAfterClone(int jobCode, const std::string& source, const std::string& dest,
                     const TCliConnection& settings, const TCliCloneOptions& options) {
  if (!options.Verify) return jobCode;
  return AfterJob(
      jobCode, source, dest, settings,
      VerifyOptionsAfterClone(options.MetadataOnly, options.IgnoreConstraints, options.SkipGrants),
      options.Quiet);
}

int VerifyAfterPump(int jobCode, const std::string& source, const std::string& dest,
                    const TCliConnection& settings, const TCliPumpOptions& options) {
  if (!options.Verify) return jobCode;
  return AfterJob(jobCode, source, dest, settings, VerifyOptionsAfterPump(), options.Quiet);
}
