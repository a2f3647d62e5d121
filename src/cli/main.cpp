// tarvik-cli: the command-line front end of Tarvik.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>

#include "cli_connection.h"
#include "drel.h"

namespace {

void AddConnectionOptions(CLI::App& command, TCliConnection& settings) {
  command.add_option("--user", settings.User, "User name (default: ISC_USER)");
  command.add_option("--role", settings.Role, "SQL role to connect with");
  command.add_option("--charset", settings.Charset, "Connection character set");
  command.add_option("--library", settings.Library, "Firebird client library to load");
}

int RunInfo(const std::string& databaseName, const TCliConnection& settings) {
  TDrelDataBase database;
  ApplyConnection(database, databaseName, settings);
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Tarvik: clone and pump Firebird databases.\n"
      "The password is read from ISC_PASSWORD and the user from --user or ISC_USER.",
      "tarvik-cli"};
  app.require_subcommand(1);

  TCliConnection infoSettings;
  std::string infoDatabase;
  auto* info = app.add_subcommand("info", "Print a database's page size, SQL dialect and ODS");
  info->add_option("DATABASE", infoDatabase, "Local path or host[/port]:path")->required();
  AddConnectionOptions(*info, infoSettings);

  CLI11_PARSE(app, argc, argv);
  try {
    if (info->parsed()) return RunInfo(infoDatabase, infoSettings);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 2;
  }
  return 0;
}
