// tarvik-cli: the command-line front end of Tarvik.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cli_connection.h"
#include "cli_jobs.h"
#include "cli_output.h"
#include "cli_put_back.h"
#include "cli_script.h"
#include "cli_selection.h"
#include "cli_verify.h"
#include "cli_version.h"
#include "drel.h"
#include "job_context.h"

namespace {

// The caller owns the database object, so it outlives an exception thrown here and main's handler
// can still pass it to StopMessage. Nothing is caught in this function; a failed connection or
// request goes straight to main, which picks the exit code.
int RunInfo(TDrelDataBase& database, const std::string& databaseName,
            const TCliConnection& settings) {
  ApplyConnection(database, databaseName, settings);
  // The four values are read before the first line is printed, so a request that fails leaves
  // standard output empty rather than half filled.
  const int pageSize = database.InfoValue(isc_info_page_size);
  const int dialect = database.InfoValue(isc_info_db_sql_dialect);
  const int odsMajor = database.InfoValue(isc_info_ods_version);
  const int odsMinor = database.InfoValue(isc_info_ods_minor_version);
  fmt::print("Database: {}\n", databaseName);
  fmt::print("Page size: {}\n", pageSize);
  fmt::print("SQL dialect: {}\n", dialect);
  fmt::print("ODS version: {}.{}\n", odsMajor, odsMinor);
  database.Disconnect();
  return 0;
}

// --report and --rejects, for clone and pump.
void AddOutputFileOptions(CLI::App& command, std::string& report, std::string& rejects) {
  command
      .add_option("--report", report,
                  "Write a JSON report to FILE at the end, whatever the end: the options (never a "
                  "password), per table the rows read, copied and failed and its seconds, every "
                  "failure, the summary and the exit code (e.g. --report run.json)")
      ->type_name("FILE");
  command
      .add_option("--rejects", rejects,
                  "Write every row that failed to FILE as an INSERT isql can replay once the "
                  "cause is fixed, its error as a comment above it (e.g. --rejects rejects.sql, "
                  "then isql-fb -i rejects.sql DEST)")
      ->type_name("FILE");
}

// --quiet and --verbose, for clone and pump.
void AddLevelOptions(CLI::App& command, bool& quiet, bool& verbose) {
  // The flag's pointer is kept because excludes() below needs the option itself. Giving both flags
  // then fails in the parser, before a job starts.
  auto* quietFlag = command.add_flag(
      "--quiet", quiet,
      "No progress, no summary: log only the failed statements and rows, with their errors");
  command
      .add_flag("--verbose", verbose,
                "Log every step as it runs, a line every 10,000 rows of a table and, when the "
                "log goes to a file or a pipe, one for each tenth of a large table")
      ->excludes(quietFlag);
}

// The commands, one line each, for a command line that names none.
std::string CommandList(const CLI::App& app) {
  std::string text = "Usage: tarvik-cli COMMAND [OPTIONS] (tarvik-cli COMMAND --help for one)\n";
  // Keys must equal the names the subcommands are registered under. A command missing here is
  // still listed, with the first line of its own description instead.
  static const std::map<std::string, std::string> kShort = {
      {"info", "Print a database's page size, SQL dialect and ODS version"},
      {"clone", "Create DEST as a copy of SOURCE: every schema object by DDL, every row"},
      {"pump", "Copy every row of SOURCE into the existing DEST of the same schema"},
      {"verify", "Compare SOURCE and DEST: schema, generator values and rows"},
      {"script", "Write the schema script of SOURCE, or of a saved schema stream"},
      {"save-schema", "Write the schema of SOURCE to FILE as a schema stream"},
      {"put-back", "Give DEST back what a pump that did not end set aside"}};
  // With a filter argument, even an empty one, CLI11 returns the registered subcommands; the call
  // without arguments returns only the parsed ones, which would be none here.
  for (const CLI::App* command : app.get_subcommands({})) {
    const auto known = kShort.find(command->get_name());
    std::string description = known != kShort.end() ? known->second : command->get_description();
    // Cuts a multi-line description to its first line. Without a newline find() gives npos and
    // substr keeps the whole text.
    description = description.substr(0, description.find('\n'));
    text += fmt::format("  {:<12} {}\n", command->get_name(), description);
  }
  return text;
}

// How many single-letter edits make `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Levenshtein distance with one row of the table kept: after round i, row[j] is the distance
  // from the first i bytes of `a` to the first j bytes of `b`. Bytes are compared as they are, so
  // a difference in case costs an edit.
  std::vector<size_t> row(b.size() + 1);
  // Round 0: an empty prefix of `a` becomes j bytes of `b` by j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` carries the previous round's row[j - 1], which the inner loop has overwritten by
    // the time it is needed. It must be taken before row[0] becomes i, the cost of deleting i
    // bytes.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The cheapest of deleting from `a`, inserting from `b`, or replacing (free when the bytes
      // match). For "klone" and "clone" the first cell is min(2, 2, 0 + 1) = 1, and the four
      // matching letters carry that 1 down the diagonal to the result.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "unknown command 'klone' (did you mean 'clone'?)" for a first argument
// that is no option and no command; "" when it is one.
std::string UnknownCommand(const CLI::App& app, const std::string& word) {
  // Options and an empty word are left to the parser, so a line starting with --version or --help
  // passes through.
  if (word.empty() || word[0] == '-') return "";
  std::string nearest;
  // The comparison below is strict, so a suggestion needs at most 2 edits: "pumps" is 1 from
  // "pump" and gets one, "foo" is 3 from "info" and gets none. On a tie the command registered
  // first stays.
  size_t distance = 3;  // more edits than this is no near miss
  for (const CLI::App* command : app.get_subcommands({})) {
    // An exact match ends the search at once, whatever near miss was noted before it.
    if (command->check_name(word)) return "";
    if (const size_t d = EditDistance(word, command->get_name()); d < distance)
      distance = d, nearest = command->get_name();
  }
  std::string text = fmt::format("unknown command '{}'", word);
  if (!nearest.empty()) return text + fmt::format(" (did you mean '{}'?)", nearest);
  return text + "; tarvik-cli alone lists the commands.";
}

// The exit codes described here are those the kExit constants give; a change to either has to be
// made in both.
constexpr const char* kFooter =
    "Databases are Firebird connection strings: a local path (opened by the embedded\n"
    "engine) or host[/port]:path. The user comes from --user or ISC_USER, the password\n"
    "from --password-file or the ISC_PASSWORD variable, never from the command line;\n"
    "without either, a server that asks for one gets it from a prompt on a terminal.\n"
    "A job's --source-... and --dest-... options set one side only.\n\n"
    "Exit codes: 0 done, 1 done with failures (the summary line counts them) or,\n"
    "for verify and --verify, databases that differ (each difference is a line),\n"
    "2 stopped by an error (the whole message on standard error; a failure of DEST\n"
    "itself or of writing the log is one), 130 interrupted (Ctrl+C, kill, a closed\n"
    "terminal): the job stops at its next step or row after putting back what it\n"
    "switched off.\n\n"
    "tarvik-cli --version [DATABASE] prints Tarvik's version, the client library's and,\n"
    "with a database, its server's.";

}  // namespace

// Registers the commands, checks the first word, parses, then runs the one command chosen and
// returns its exit code. CLI11 keeps references to the variables the options fill, so these have
// to live in main's scope until the parse is over, and the commands read them afterwards.
int main(int argc, char** argv) {
  // The client reads file names in the character set of the user's locale
  // (as isql does); without it, a path with non-ASCII letters can't be opened.
  std::setlocale(LC_CTYPE, "");
  CLI::App app{"Tarvik: clone and pump Firebird databases.", "tarvik-cli"};
  // Zero commands must be accepted, or a bare call and --version alone would fail in the parser
  // and never reach their own handling below. Two commands on one line are a parse error.
  app.require_subcommand(0, 1);
  app.footer(kFooter);
  std::string versionDatabase;
  // The value is optional: without one versionDatabase stays empty, and VersionText stops after
  // the client library's line without opening a database.
  auto* version = app.add_option("--version", versionDatabase,
                                 "Print Tarvik's version and the client library's; with DATABASE "
                                 "also its server's (e.g. --version employee.fdb)")
                      ->expected(0, 1)
                      ->type_name("[DATABASE]");

  TCliConnection infoSettings;
  std::string infoDatabase;
  auto* info = app.add_subcommand("info", "Print a database's page size, SQL dialect and ODS");
  info->add_option("DATABASE", infoDatabase, "Local path or host[/port]:path")->required();
  AddConnectionOptions(*info, infoSettings);

  TCliConnection cloneSettings;
  TCliCloneOptions cloneOptions;
  std::string cloneSource, cloneDest;
  auto* clone = app.add_subcommand(
      "clone",
      "Create DEST as a copy of SOURCE: every schema object by DDL, in dependency order, and\n"
      "every row, copied between the tables and their constraints");
  clone->add_option("SOURCE", cloneSource, "Source database")->required();
  clone->add_option("DEST", cloneDest, "Database file to create")->required();
  clone->add_flag("--replace", cloneOptions.Replace,
                  "Overwrite an existing DEST without asking, and an existing --rejects FILE");
  clone->add_flag("--metadata-only", cloneOptions.MetadataOnly,
                  "Copy no rows; generators stay at their start values");
  clone->add_flag("--ignore-constraints", cloneOptions.IgnoreConstraints,
                  "Create no keys, foreign keys, indices or checks");
  clone->add_flag("--internal-names", cloneOptions.InternalNames,
                  "Also write the index names the server generated");
  // The accepted sizes come from the job's own table, so the two can't drift apart. Another size
  // is refused by the parser, before any database is opened.
  clone
      ->add_option("--page-size", cloneOptions.PageSize,
                   "Page size of DEST (default: the source's)")
      ->check(CLI::IsMember(std::vector<int>(std::begin(TJobContext::kPageSizes),
                                             std::end(TJobContext::kPageSizes))));
  clone->add_flag("--skip-grants", cloneOptions.SkipGrants, "Apply no grants");
  clone->add_flag("--keep-partial", cloneOptions.KeepPartial,
                  "Keep DEST when the clone stops early (by default it is dropped)");
  clone->add_flag("--failsafe", cloneOptions.Failsafe, "Commit after every row");
  AddLevelOptions(*clone, cloneOptions.Quiet, cloneOptions.Verbose);
  AddOutputFileOptions(*clone, cloneOptions.Report, cloneOptions.Rejects);
  AddVerifyFlag(*clone, cloneOptions.Verify);
  AddConnectionOptions(*clone, cloneSettings);
  // Fills the same settings object as the shared options above, so the job and the comparison
  // after it receive both sides' settings in one value.
  AddSideOptions(*clone, cloneSettings);
  AddSelectionOptions(*clone, cloneOptions.Selection);

  TCliConnection pumpSettings;
  TCliPumpOptions pumpOptions;
  std::string pumpSource, pumpDest;
  auto* pump = app.add_subcommand(
      "pump",
      "Copy every row of SOURCE into the existing DEST of the same schema: generators\n"
      "brought level, triggers off during the copy, tables emptied first");
  pump->add_option("SOURCE", pumpSource, "Source database")->required();
  pump->add_option("DEST", pumpDest, "Existing destination database")->required();
  pump->add_flag("--keep-rows", pumpOptions.KeepRows, "Keep the rows already in DEST");
  pump->add_flag("--failsafe", pumpOptions.Failsafe, "Commit after every row");
  pump->add_flag("--rebuild-keys", pumpOptions.RebuildKeys,
                 "Drop DEST's primary, unique and foreign keys of the tables filled for the\n"
                 "load and make them again after it (faster; a row that breaks a key then\n"
                 "fails the key, not the row); not with --keep-rows");
  pump->add_flag("--allow-cascades", pumpOptions.AllowCascades,
                 "Empty DEST's tables even when their foreign keys' ON DELETE rules then delete\n"
                 "or change rows of tables the pump does not fill");
  pump->add_flag("--yes", pumpOptions.Yes,
                 "Empty DEST's tables without asking (on a terminal the pump asks first;\n"
                 "off one it never asks)");
  pump->add_flag("--replace", pumpOptions.Replace, "Overwrite an existing --rejects FILE");
  AddLevelOptions(*pump, pumpOptions.Quiet, pumpOptions.Verbose);
  AddOutputFileOptions(*pump, pumpOptions.Report, pumpOptions.Rejects);
  AddVerifyFlag(*pump, pumpOptions.Verify);
  AddConnectionOptions(*pump, pumpSettings);
  AddSideOptions(*pump, pumpSettings);
  AddSelectionOptions(*pump, pumpOptions.Selection);

  // The constructor binds the options to the object's own members, so the object must stay in
  // place until it has run. It adds the per-side options itself; the shared ones are added on the
  // next line.
  TCliVerifyCommand verifyCommand(app);
  AddConnectionOptions(verifyCommand.Command(), verifyCommand.Settings());

  TCliSchemaCommands schemaCommands(app);

  TCliPutBackCommand putBackCommand(app);

  // Has to follow every registration, since a command added later would be reported as unknown.
  // Only the first argument is looked at; the parser judges the rest.
  if (argc > 1) {
    if (const std::string unknown = UnknownCommand(app, argv[1]); !unknown.empty()) {
      std::cerr << TerminalSafe(StopMessage(unknown)) << std::endl;
      return kExitError;
    }
  }
  try {
    // CLI11 reports --help as a ParseError too, so nothing after the handler runs for it. app.exit
    // prints the help or the message, and any non-zero code it returns becomes kExitError.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help ends with 0; a mistaken command line with the error code.
    return app.exit(error) == 0 ? kExitOk : kExitError;
  }
  // The count is tested because an empty versionDatabase can't tell "--version" from no option at
  // all. When a command is given as well, the command runs and --version is ignored.
  if (version->count() > 0 && app.get_subcommands().empty()) {
    try {
      // The text is complete before anything is written, so a failure leaves only the error
      // message. Default connection settings are used, as the connection options belong to the
      // commands.
      std::cout << VersionText(versionDatabase, TCliConnection{}) << std::flush;
      return kExitOk;
    } catch (const std::exception& error) {
      std::cerr << TerminalSafe(StopMessage(error.what())) << std::endl;
      return kExitError;
    }
  }
  // The list goes to standard error with a failing code, so a script that forgot the command
  // doesn't take it for output.
  if (app.get_subcommands().empty()) {
    std::cerr << CommandList(app) << std::flush;
    return kExitError;
  }
  // At most one command can be parsed, so the order of these tests doesn't matter.
  if (schemaCommands.Parsed()) return schemaCommands.Run();
  if (verifyCommand.Parsed()) return verifyCommand.Run();
  if (putBackCommand.Parsed()) return putBackCommand.Run();
  // The clone runs while the arguments are evaluated, so it has ended before the comparison
  // starts. Without --verify its code comes back unchanged; with it, a job code of 1 and equal
  // databases give 1, a job code of 0 and a difference also 1, and a job code of 2 skips the
  // comparison and stays 2.
  if (clone->parsed())
    return VerifyAfterClone(RunCloneCommand(cloneSource, cloneDest, cloneSettings, cloneOptions),
                            cloneSource, cloneDest, cloneSettings, cloneOptions);
  if (pump->parsed())
    return VerifyAfterPump(RunPumpCommand(pumpSource, pumpDest, pumpSettings, pumpOptions),
                           pumpSource, pumpDest, pumpSettings, pumpOptions);
  // Declared outside the try block so that it still exists in the handler that hands it to
  // StopMessage.
  TDrelDataBase infoDatabaseComponent;
  try {
    if (info->parsed()) return RunInfo(infoDatabaseComponent, infoDatabase, infoSettings);
  } catch (const EJobCancelled&) {
    // Ctrl+C at a password prompt.
    std::cerr << StopMessage("Interrupted.") << std::endl;
    return kExitInterrupted;
  } catch (const std::exception& error) {
    std::cerr << TerminalSafe(StopMessage(error.what(), "", &infoDatabaseComponent)) << std::endl;
    return kExitError;
  }
  // Each command registered above has its branch and a line without one has already returned, so
  // only a newly added command lacking a branch would end here, with 0 and nothing done.
  return 0;
}
