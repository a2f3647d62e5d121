#include "cli_jobs.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli_output.h"
#include "cli_progress.h"
#include "cli_report.h"
#include "clone.h"
#include "job_context.h"
#include "job_summary.h"
#include "pump.h"

namespace {

TJobContext* gRunningJob = nullptr;
std::atomic<bool> gInterrupted{false};
// The errno of the first log line that could not be written, 0 while all were.
std::atomic<int> gLogWriteError{0};

// True while a connection is being made: the client library may wait long
// for a server that doesn't answer.
std::atomic<bool> gConnecting{false};

// The database being connected; stays set when the connection failed.
std::atomic<TDrelDataBase*> gConnectingDatabase{nullptr};

// Without --verbose the copier's line every 10,000 rows is left out.
bool gEveryStep = true;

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

// Writes one line of the log. The first write that fails (a closed pipe, a
// full disk) stops the job like an interruption, and the command then ends
// with exit code 2.
void WriteLogLine(const std::string& line) {
  WriteOutputLine(line, gLogWriteError, gRunningJob ? &gRunningJob->CancelRequested : nullptr);
}

// The job's own lines.
void WriteJobLine(const std::string& line) {
  if (!gEveryStep && IsRowCountLine(line)) return;
  WriteLogLine(line);
}

bool AskOnTerminal(const std::string& question) {
  const TCliProgressLine::TAside aside(TCliProgressLine::Current());
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void Prepare(TJobContext& context, const std::string& source, const std::string& dest,
             const TCliConnection& settings, bool quiet, bool verbose) {
  gConnectingDatabase = nullptr;
  ApplySides(context.SrcDatabase, source, context.DstDatabase, dest, settings);
  context.Verbose = !quiet;
  gEveryStep = verbose;
  context.AppendLogLine = WriteJobLine;
  for (auto* database : {&context.SrcDatabase, &context.DstDatabase}) {
    database->BeforeConnect = [](TDrelDataBase& connecting) {
      gConnecting = true;
      gConnectingDatabase = &connecting;
    };
    database->AfterConnect = [](TDrelDataBase&) {
      gConnecting = false;
      gConnectingDatabase = nullptr;
      InstallInterruptHandlers(OnInterrupt);
      if (gInterrupted && gRunningJob) gRunningJob->CancelRequested = true;
    };
  }
  gInterrupted = false;
  gConnecting = false;
  gLogWriteError = 0;
  gRunningJob = &context;
  InstallInterruptHandlers(OnInterrupt);
}

// What a command writes beside its log, and how its job ended.
struct TCliRun {
  std::string Command, Source, Dest;
  bool Quiet = false;
  bool Verbose = false;
  bool ReplaceFiles = false;  // an existing --rejects file may be replaced
  size_t TablesShown = 0;     // tables whose line is written
  std::string ReportFile, RejectsFile;
  nlohmann::ordered_json Options = nlohmann::ordered_json::object();
  std::unique_ptr<TRejectsFile> Rejects;
  std::string Error;  // the message of the error that stopped the job
};

// The summary line's input for a job that ended with `code`.
TSummaryInput SummaryOf(const TJobContext& context, const TCliRun& run, int code) {
  TSummaryInput summary;
  summary.Clone = run.Command == "clone";
  summary.Record = &context.Record;
  if (code == kExitError) summary.Stop = "stopped by an error";
  if (code == kExitInterrupted) summary.Stop = "interrupted";
  if (run.Rejects && run.Rejects->Rows() > 0) summary.RejectsFile = run.RejectsFile;
  summary.ReportFile = run.ReportFile;
  return summary;
}

template <typename Options>
TCliRun MakeRun(const char* command, const std::string& source, const std::string& dest,
                const Options& options) {
  TCliRun run;
  run.Command = command;
  run.Source = source;
  run.Dest = dest;
  run.Quiet = options.Quiet;
  run.Verbose = options.Verbose;
  run.ReplaceFiles = options.Replace;
  run.ReportFile = options.Report;
  run.RejectsFile = options.Rejects;
  return run;
}

// The line of each table through since the last one written.
void ShowTablesThrough(const TJobContext& context, TCliRun& run) {
  const std::vector<TTableRecord>& tables = context.Record.Tables;
  for (; run.TablesShown < tables.size(); ++run.TablesShown)
    WriteLogLine(TableEndText(tables[run.TablesShown]));
}

// Checks the --report and --rejects files, opens the rejects file and sets
// up the progress the log gets: a line for each table through; with
// --verbose, a line for each tenth of a large table when the log goes to a
// file or a pipe.
void PrepareRun(TJobContext& context, TCliRun& run) {
  if (!run.ReportFile.empty()) CheckOutputFile(run.ReportFile, "--report", true);
  if (!run.RejectsFile.empty()) {
    CheckOutputFile(run.RejectsFile, "--rejects", run.ReplaceFiles);
    run.Rejects = std::make_unique<TRejectsFile>(
        run.RejectsFile, run.Dest, context.SrcDatabase.GetParamValue("lc_ctype", "NONE"));
    context.RowRejected = [&context, rejects = run.Rejects.get()](const std::string& block) {
      if (!rejects->Add(block)) context.CancelRequested = true;
    };
  }
  // Tests make "large" small.
  if (const char* rows = std::getenv("TARVIK_PROGRESS_LARGE_ROWS"); rows && *rows)
    context.Progress.LargeTableRows = std::atoll(rows);
  if (!run.Quiet)
    context.Progress.OnTableEnd = [&context, &run] { ShowTablesThrough(context, run); };
  if (run.Verbose && !isatty(STDOUT_FILENO))
    context.Progress.OnTenth = [](const TProgressSnapshot& progress) {
      WriteLogLine(ProgressTenthText(progress));
    };
}

// The message of an error that stopped the job, with the side it came
// from when that is known: the database being connected, or for a clone
// the destination while it is made (the schema phase, once the job began
// to change it); and its SQLSTATE when the server gave one.
std::string StoppedBy(TJobContext& context, const TCliRun& run, const std::exception& error) {
  std::string message = error.what();
  if (const auto* failure = dynamic_cast<const EDrelError*>(&error);
      failure && !failure->SQLState.empty())
    message = "SQLSTATE " + failure->SQLState + ": " + message;
  TDrelDataBase* database = gConnectingDatabase;
  if (!database && run.Command == "clone" && context.Changing &&
      context.Progress.Snapshot().Phase == TJobPhase::Schema)
    database = &context.DstDatabase;
  if (!database) return StopMessage(message);
  return StopMessage(message, database == &context.SrcDatabase ? "SOURCE" : "DEST", database);
}

// Runs `job` and turns its end into an exit code; the whole message of an
// exception goes to standard error. The progress line is drawn meanwhile
// when standard error is a terminal; the summary line follows the log once
// the job has changed anything.
template <typename Job>
int Finish(TJobContext& context, TCliRun& run, Job job) {
  int code;
  std::unique_ptr<TCliProgressLine> line;
  if (!run.Quiet && isatty(STDERR_FILENO))
    line = std::make_unique<TCliProgressLine>(context.Progress);
  try {
    const bool ran = job();
    if (!ran) {
      if (context.LastConnectFailure) std::rethrow_exception(context.LastConnectFailure);
      code = kExitError;
    } else {
      code = context.ErrorCount > 0 ? kExitFailures : kExitOk;
      // Without progress lines the log has no summary: the count goes to
      // standard error.
      if (code == kExitFailures && !context.Verbose)
        std::cerr << context.ErrorCount
                  << " failure(s); the failed statements and rows are in the log." << std::endl;
    }
  } catch (const EJobCancelled&) {
    line.reset();
    if (!gLogWriteError) {
      run.Error = "Interrupted: the job was stopped and its connections closed.";
      WriteErrorLine(StopMessage(run.Error));
    }
    code = kExitInterrupted;
  } catch (const std::exception& error) {
    line.reset();
    run.Error = error.what();
    WriteErrorLine(StoppedBy(context, run, error));
    code = kExitError;
  }
  line.reset();
  if (run.Rejects && !run.Rejects->Close()) {
    WriteErrorLine(
        StopMessage(fmt::format("The rejects file {} could not be written ({}): the "
                                "job was stopped.",
                                run.RejectsFile, std::strerror(run.Rejects->Error()))));
    code = kExitError;
  }
  context.Record.End();
  if (!run.Quiet && !gLogWriteError) ShowTablesThrough(context, run);
  if (!run.Quiet && context.Changing && !gLogWriteError) {
    const std::string summary = SummaryText(SummaryOf(context, run, code));
    WriteLogLine(summary);
    // Someone at the terminal sees how it ended, also with the log in a file.
    if (!isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) WriteErrorLine(summary);
  }
  std::fflush(stdout);
  if (const int error = gLogWriteError) {
    WriteErrorLine(StopMessage(
        fmt::format("The log could not be written to standard output ({}): the job was stopped "
                    "and its connections closed.",
                    std::strerror(error))));
    code = kExitError;
  }
  gRunningJob = nullptr;
  return code;
}

const char* OutcomeOf(int code) {
  switch (code) {
    case kExitOk:
      return "done";
    case kExitFailures:
      return "done with failures";
    case kExitInterrupted:
      return "interrupted";
    default:
      return "stopped by an error";
  }
}

// Writes the report when one was asked for, whatever the end; returns the
// exit code, 2 when the report could not be written.
int EndRun(TJobContext& context, TCliRun& run, int code) {
  if (run.ReportFile.empty()) return code;
  TReportInput report;
  report.Command = run.Command;
  report.Source = run.Source;
  report.Dest = run.Dest;
  report.Options = run.Options;
  context.Record.End();
  report.Record = &context.Record;
  report.Summary = SummaryText(SummaryOf(context, run, code));
  report.Outcome = OutcomeOf(code);
  report.Error = run.Error;
  report.RejectsFile = run.RejectsFile;
  report.ExitCode = code;
  try {
    WriteReport(run.ReportFile, report);
  } catch (const std::exception& error) {
    WriteErrorLine(StopMessage(std::string("The report could not be written: ") + error.what()));
    return kExitError;
  }
  return code;
}

nlohmann::ordered_json ConnectionJson(TDrelDataBase& database, const TCliConnection& settings) {
  return {{"user", database.UserName()},
          {"role", settings.Role},
          {"charset", settings.Charset},
          {"library", settings.Library},
          {"connect_timeout", settings.ConnectTimeout}};
}

}  // namespace

int RunCloneCommand(const std::string& source, const std::string& dest,
                    const TCliConnection& settings, const TCliCloneOptions& options) {
  TJobContext context;
  TCliRun run = MakeRun("clone", source, dest, options);
  try {
    Prepare(context, source, dest, settings, options.Quiet, options.Verbose);
    run.Options = {{"replace", options.Replace},
                   {"metadata_only", options.MetadataOnly},
                   {"ignore_constraints", options.IgnoreConstraints},
                   {"internal_names", options.InternalNames},
                   {"page_size", options.PageSize},
                   {"skip_grants", options.SkipGrants},
                   {"failsafe", options.Failsafe},
                   {"quiet", options.Quiet},
                   {"verbose", options.Verbose},
                   {"keep_partial", options.KeepPartial},
                   {"report", options.Report},
                   {"rejects", options.Rejects},
                   {"connection", ConnectionJson(context.SrcDatabase, settings)}};
    PrepareRun(context, run);
  } catch (const std::exception& error) {
    WriteErrorLine(StopMessage(error.what()));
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
  int code = Finish(context, run, [&] { return declined = !RunCloneJob(context), !declined; });
  if (context.PartialDestinationKept)
    WriteErrorLine("The destination " + dest + " is incomplete: --keep-partial kept it.");
  if (declined) {
    const std::string why = refused ? "it already exists; give --replace to overwrite it."
                                    : "it was kept; nothing was done.";
    run.Error = "The destination " + dest + ": " + why;
    WriteErrorLine(StopMessage(why, "DEST", &context.DstDatabase));
  }
  return EndRun(context, run, code);
}

int RunPumpCommand(const std::string& source, const std::string& dest,
                   const TCliConnection& settings, const TCliPumpOptions& options) {
  TJobContext context;
  TCliRun run = MakeRun("pump", source, dest, options);
  try {
    Prepare(context, source, dest, settings, options.Quiet, options.Verbose);
    run.Options = {{"keep_rows", options.KeepRows},
                   {"rebuild_keys", options.RebuildKeys},
                   {"allow_cascades", options.AllowCascades},
                   {"failsafe", options.Failsafe},
                   {"quiet", options.Quiet},
                   {"verbose", options.Verbose},
                   {"yes", options.Yes},
                   {"replace", options.Replace},
                   {"report", options.Report},
                   {"rejects", options.Rejects},
                   {"connection", ConnectionJson(context.SrcDatabase, settings)}};
    PrepareRun(context, run);
  } catch (const std::exception& error) {
    WriteErrorLine(StopMessage(error.what()));
    return kExitError;
  }
  context.EmptyTablesOption = !options.KeepRows;
  context.RebuildKeys = options.RebuildKeys;
  context.AllowCascades = options.AllowCascades;
  context.FailsafeDataPump = options.Failsafe;
  context.TableSelection = options.Selection;
  // Off a terminal the pump goes on, as scripts expect.
  if (context.EmptyTablesOption && !options.Yes && isatty(STDIN_FILENO) &&
      !AskOnTerminal(
          fmt::format("The pump deletes every row of the tables it fills in {}{}. Go on?", dest,
                      options.Selection.Given() ? " (the tables selected)" : ""))) {
    const std::string why = "its tables were kept; nothing was done (--yes answers for a script).";
    run.Error = "The destination " + dest + ": " + why;
    WriteErrorLine(StopMessage(why, "DEST", &context.DstDatabase));
    return EndRun(context, run, kExitError);
  }
  return EndRun(context, run, Finish(context, run, [&] { return RunPumpJob(context); }));
}
