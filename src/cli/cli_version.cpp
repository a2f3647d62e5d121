#include "cli_version.h"

#include <fmt/format.h>

#include <vector>

#include "drel_statement.h"
#include "drel_transaction.h"

#ifndef TARVIK_VERSION
#define TARVIK_VERSION "unknown"
#endif

namespace {

// The strings of an isc_info_firebird_version answer: the item, its length,
// a count, then each string with a length byte.
std::vector<std::string> InfoStrings(const std::string& buffer) {
  std::vector<std::string> strings;
  if (buffer.size() < 4) return strings;
  const auto length = static_cast<size_t>(static_cast<unsigned char>(buffer[1]) |
                                          (static_cast<unsigned char>(buffer[2]) << 8));
  const size_t end = std::min(buffer.size(), 3 + length);
  size_t position = 4;
  for (int count = static_cast<unsigned char>(buffer[3]); count > 0 && position < end; --count) {
    const size_t size = static_cast<unsigned char>(buffer[position++]);
    strings.push_back(buffer.substr(position, std::min(size, end - position)));
    position += size;
  }
  return strings;
}

}  // namespace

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

  connection.Connect();
  std::string buffer;
  library.DatabaseInfoBuffer(connection.Handle, isc_info_firebird_version, buffer, 256);
  const std::vector<std::string> implementations = InfoStrings(buffer);
  std::string engine;
  {
    TDrelTransaction transaction;
    transaction.SetDataBase(&connection);
    TDrelQuery query(&transaction);
    query.SetSQLText("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
    query.Open();
    engine = query.Fields().ReadString(0);
    query.Close(etmStayIn);
    transaction.Rollback();
  }
  connection.Disconnect();
  text += fmt::format("Server: Firebird {}", engine);
  if (!implementations.empty()) {
    text += " (";
    for (size_t i = 0; i < implementations.size(); ++i)
      text += (i > 0 ? "; " : "") + implementations[i];
    text += ")";
  }
  return text + "\n";
}
