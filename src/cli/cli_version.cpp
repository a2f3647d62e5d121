#include "cli_version.h"

#include <fmt/format.h>

#include "drel_describe.h"

#ifndef TARVIK_VERSION
#define TARVIK_VERSION "unknown"
#endif

std::string VersionText(const std::string& database, const TCliConnection& settings) {
  std::string text = fmt::format("Tarvik {}\n", TARVIK_VERSION);
  TDrelDataBase connection;
  ApplyConnection(connection, database, settings);
  TDrelLibrary& library = connection.ClientLibrary();
  library.Load(connection.LibraryName());
  char client[256] = {};
  library.isc_get_client_version(client);
  // The string names the Firebird version; the major and minor numbers the
  // library gives are its own (6.3 for a Firebird 3 client).
  text += fmt::format("Client library: {} ({})\n", connection.LibraryName(), client);
  if (database.empty()) return text;

  const TDrelDatabaseFacts facts = DescribeDatabase(connection);
  connection.Disconnect();
  text += "Server: " + ServerVersionText(facts) + "\n";
  return text;
}
