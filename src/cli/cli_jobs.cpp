#include "cli_jobs.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "clone.h"
#include "job_context.h"
#include "pump.h"

namespace {

TJobContext* gRunningJob = nullptr;
std::atomic<bool> gInterrupted{false};
// The errno of the first log line that could not be written, 0 while all were.
std::atomic<int> gLogWriteError{0};

// True while a connection is being made: the client library may wait long
// for a server that doesn't answer.
std::atomic<bool> gConnecting{false};

// Ctrl+C, kill and a closed terminal all stop the job at its next step or
// row; later signals change nothing, so that the cleanup (triggers back on,
// connections closed) always finishes. During a connect made before the job
// changed anything, there is nothing to clean up: the process ends at once.
extern "C" void OnInterrupt(int) {
  gInterrupted = true;
  if (gRunningJob) {
    gRunningJob->CancelRequested = true;
    if (gConnecting && !gRunningJob->Changing) {
      static const char kMessage[] = "Interrupted while connecting: nothing was changed.\n";
      [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      _exit(kExitInterrupted);
    }
  }
}

// The client library installs its own handlers when it first attaches;
// ours go back in after every attachment. A closed pipe on standard output
// is a failed write of the log, not a signal that ends the process.
void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// Writes one line of the log. The first write that fails (a closed pipe, a
// full disk) stops the job like an interruption, and the command then ends
// with exit code 2.
void WriteLogLine(const std::string& line) {
  if (gLogWriteError) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    gLogWriteError = errno ? errno : EIO;
    if (gRunningJob) gRunningJob->CancelRequested = true;
  }
}

bool AskOnTerminal(const std::string& question) {
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void Prepare(TJobContext& context, const std::string& source, const std::string& dest,
             const TCliConnection& settings, bool quiet) {
  ApplySides(context.SrcDatabase, source, context.DstDatabase, dest, settings);
  context.Verbose = !quiet;
  context.AppendLogLine = WriteLogLine;
  for (auto* database : {&context.SrcDatabase, &context.DstDatabase}) {
    database->BeforeConnect = [](TDrelDataBase&) { gConnecting = true; };
    database->AfterConnect = [](TDrelDataBase&) {
      gConnecting = false;
      InstallInterruptHandlers();
      if (gInterrupted && gRunningJob) gRunningJob->CancelRequested = true;
    };
  }
  gInterrupted = false;
  gConnecting = false;
  gLogWriteError = 0;
  gRunningJob = &context;
  InstallInterruptHandlers();
}

// Runs `job` and turns its end into an exit code; the whole message of an
// exception goes to standard error.
template <typename Job>
int Finish(TJobContext& context, Job job) {
  int code;
  try {
    const bool ran = job();
    if (!ran) {
      if (context.LastConnectFailure) std::rethrow_exception(context.LastConnectFailure);
      code = kExitError;
    } else {
      code = context.ErrorCount > 0 ? kExitFailures : kExitOk;
      // Without progress lines the log has no summary, and row failures
      // leave no line at all.
      if (code == kExitFailures && !context.Verbose)
        std::cerr << context.ErrorCount << " failure(s); run without --quiet for the details."
                  << std::endl;
    }
  } catch (const EJobCancelled&) {
    std::fflush(stdout);
    if (!gLogWriteError)
      std::cerr << "Interrupted: the job was stopped and its connections closed." << std::endl;
    code = kExitInterrupted;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::cerr << error.what() << std::endl;
    code = kExitError;
  }
  std::fflush(stdout);
  if (const int error = gLogWriteError) {
    std::cerr << "The log could not be written to standard output (" << std::strerror(error)
              << "): the job was stopped and its connections closed." << std::endl;
    code = kExitError;
  }
  gRunningJob = nullptr;
  return code;
}

}  // namespace

int RunCloneCommand(const std::string& source, const std::string& dest,
                    const TCliConnection& settings, const TCliCloneOptions& options) {
  TJobContext context;
  try {
    Prepare(context, source, dest, settings, options.Quiet);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return kExitError;
  }
  context.Replace = options.Replace;
  context.MetadataOnly = options.MetadataOnly;
  context.IgnoreConstraints = options.IgnoreConstraints;
  context.ForceInternalNames = options.InternalNames;
  context.OverridePageSize = options.PageSize > 0;
  if (options.PageSize > 0) context.PageSizeChoice = options.PageSize;
  context.SkipGrants = options.SkipGrants;
  context.KeepPartial = options.KeepPartial;
  context.FailsafeDataPump = options.Failsafe;
  context.TableSelection = options.Selection;
  bool refused = false;
  context.ConfirmReplace = [&](const std::string& question) {
    if (isatty(STDIN_FILENO)) return AskOnTerminal(question);
    refused = true;
    return false;
  };
  bool declined = false;
  const int code = Finish(context, [&] { return declined = !RunCloneJob(context), !declined; });
  if (context.PartialDestinationKept)
    std::cerr << "The destination " << dest << " is incomplete: --keep-partial kept it."
              << std::endl;
  if (declined)
    std::cerr << (refused ? "The destination " + dest +
                                " already exists; give --replace to overwrite it."
                          : std::string("The destination was kept; nothing was done."))
              << std::endl;
  return code;
}

int RunPumpCommand(const std::string& source, const std::string& dest,
                   const TCliConnection& settings, const TCliPumpOptions& options) {
  TJobContext context;
  try {
    Prepare(context, source, dest, settings, options.Quiet);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return kExitError;
  }
  context.EmptyTablesOption = !options.KeepRows;
  context.FailsafeDataPump = options.Failsafe;
  context.TableSelection = options.Selection;
  return Finish(context, [&] { return RunPumpJob(context); });
}
