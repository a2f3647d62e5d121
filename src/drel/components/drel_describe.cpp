/*
 * Gathers a connected database's version, layout and character set into one struct, then turns
 * that struct into text. DescribeDatabase asks the client library for info items first and runs a
 * single SQL query for the rest. The two text functions work on the filled struct alone, so they
 * need no connection.
 */
#include "drel_describe.h"

#include <fmt/format.h>

#include <algorithm>

#include "drel_statement.h"
#include "drel_transaction.h"

namespace {

// The strings of an isc_info_firebird_version answer: the item, its length,
// a count, then each string with a length byte.
std::vector<std::string> InfoStrings(const std::string& buffer) {
  std::vector<std::string> strings;
  if (buffer.size() < 4) return strings;
  // The length is little-endian, low byte first: bytes 42 and 1 give 42 + 256 = 298. The casts
  // keep bytes above 127 from turning negative.
  const auto length = static_cast<size_t>(static_cast<unsigned char>(buffer[1]) |
                                          (static_cast<unsigned char>(buffer[2]) << 8));
  // The length counts from byte 3, after the item and length bytes; a 298-byte answer in a
  // 256-byte buffer ends at 256, not 301.
  const size_t end = std::min(buffer.size(), 3 + length);
  size_t position = 4;
  for (int count = static_cast<unsigned char>(buffer[3]); count > 0 && position < end; --count) {
    const size_t size = static_cast<unsigned char>(buffer[position++]);
    // A string cut off by the end is kept shortened, and the step past it then ends the loop.
    strings.push_back(buffer.substr(position, std::min(size, end - position)));
    position += size;
  }
  return strings;
}

}  // namespace

TDrelDatabaseFacts DescribeDatabase(TDrelDataBase& database) {
  TDrelDatabaseFacts facts;
  database.Connect();
  std::string buffer;
  database.ClientLibrary().DatabaseInfoBuffer(database.Handle, isc_info_firebird_version, buffer,
                                              256);
  facts.Implementations = InfoStrings(buffer);
  facts.OdsMajor = database.InfoValue(isc_info_ods_version);
  facts.OdsMinor = database.InfoValue(isc_info_ods_minor_version);
  facts.PageSize = database.InfoValue(isc_info_page_size);
  facts.Dialect = database.InfoValue(isc_info_db_sql_dialect);
  TDrelTransaction transaction;
  transaction.SetDataBase(&database);
  TDrelQuery query(&transaction);
  query.SetSQLText(
      "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION'), TRIM(RDB$CHARACTER_SET_NAME) "
      "FROM RDB$DATABASE");
  query.Open();
  facts.Engine = query.Fields().ReadString(0);
  facts.CharacterSet = query.Fields().ReadString(1);
  query.Close(etmStayIn);
  // The query only reads, so rolling back loses nothing.
  transaction.Rollback();
  // A database created without a default set has NONE.
  if (facts.CharacterSet.empty()) facts.CharacterSet = "NONE";
  return facts;
}

std::string ServerVersionText(const TDrelDatabaseFacts& facts) {
  std::string text = "Firebird " + facts.Engine;
  // Without implementation strings the parentheses are left out too.
  if (!facts.Implementations.empty()) {
    text += " (";
    for (size_t i = 0; i < facts.Implementations.size(); ++i)
      text += (i > 0 ? "; " : "") + facts.Implementations[i];
    text += ")";
  }
  return text;
}

std::string DatabaseFactsText(const TDrelDatabaseFacts& facts) {
  return fmt::format("Server: {}\nODS {}.{}, page size {}, dialect {}, character set {}",
                     ServerVersionText(facts), facts.OdsMajor, facts.OdsMinor, facts.PageSize,
                     facts.Dialect, facts.CharacterSet);
}
