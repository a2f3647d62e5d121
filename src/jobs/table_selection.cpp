/*
 * Turns the user's table patterns and row conditions into two lookups keyed by SQL name: the
 * tables whose rows are copied, and the condition on each. ParseTableCondition cuts one written
 * condition into its table and SQL parts. Resolve then works on raw names, because those are what
 * the server matches and returns, and translates to SQL names at the end. Copies and ConditionOf
 * only read what Resolve stored, so it has to run first whenever anything is given.
 */
#include "table_selection.h"

#include <fmt/format.h>

#include <algorithm>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelmetadata_names.h"
#include "drelstrings.h"

namespace {

// The stored names of the source's tables and views that the server finds
// LIKE `pattern`; the pattern goes to the server as a parameter.
const char* const kMatchingTables =
    "SELECT TRIM(TRAILING FROM RDB$RELATION_NAME) FROM RDB$RELATIONS "
    "WHERE TRIM(TRAILING FROM RDB$RELATION_NAME) LIKE CAST(? AS VARCHAR(8191)) ESCAPE '\\'";

}  // namespace

TTableCondition ParseTableCondition(const std::string& text) {
  const std::string example =
      "a row condition is written TABLE:condition, for example \"ORDERS:ORDER_DATE >= "
      "'2024-01-01'\"";
  size_t colon;
  if (!text.empty() && text[0] == '"') {
    size_t end = 1;
    // Stops on a double quote not followed by another, and steps over a doubled one as a pair. For
    // "A""B:C":X > 1 it passes the pair at 2 and 3 and the colon at 5, and stops at 7, so the
    // separator is the colon at 8.
    while (end < text.size() &&
           !(text[end] == '"' && (end + 1 == text.size() || text[end + 1] != '"')))
      end += text[end] == '"' ? 2 : 1;
    if (end >= text.size())
      throw Exception(
          fmt::format("The table name of \"{}\" has no closing double quote: {}.", text, example));
    colon = text.find_first_not_of(" \t", end + 1);
    // Anything but blanks between the closing quote and the colon counts as no colon, so both
    // forms of name share the error below.
    if (colon == std::string::npos || text[colon] != ':') colon = std::string::npos;
  } else {
    colon = text.find(':');
  }
  if (colon == std::string::npos)
    throw Exception(fmt::format("\"{}\" has no colon after the table name: {}.", text, example));
  // Only the separating colon is cut out; later ones, as in a time literal, stay in the condition.
  TTableCondition result{std::string(TrimBlanks(std::string_view(text).substr(0, colon))),
                         std::string(TrimBlanks(std::string_view(text).substr(colon + 1)))};
  if (result.Table.empty())
    throw Exception(fmt::format("\"{}\" names no table: {}.", text, example));
  if (result.Condition.empty())
    throw Exception(fmt::format("\"{}\" has no condition after the colon: {}.", text, example));
  return result;
}

std::vector<std::string> TTableSelection::Resolve(TDrelDataBase& source,
                                                  const TMetaDatabase& schema) {
  // Emptied first so that a repeated call keeps nothing of an earlier choice.
  selected_.clear();
  conditions_.clear();
  // Raw name -> SQL name of every table.
  std::map<std::string, std::string> tables;
  for (int i = 0; i < schema.TableCount(); ++i)
    tables[UnquoteIdentifier(schema.Tables(i)->Name)] = schema.Tables(i)->Name;

  std::vector<std::string> notes;
  std::set<std::string> chosen;  // raw names
  if (Include.empty())
    for (const auto& [raw, sql] : tables) chosen.insert(raw);
  // Conditions alone need no server: their names are looked up in the map.
  if (!Include.empty() || !Exclude.empty()) {
    TDrelTransaction transaction;
    transaction.SetDataBase(&source);
    transaction.SetOptions({tpConcurrency, tpRead});
    TDrelQuery query(&transaction);
    query.CachedFetch = false;
    query.SetSQLText(kMatchingTables);
    auto matching = [&](const std::string& pattern) {
      std::set<std::string> names;
      query.Params().WriteString(0, pattern);
      for (query.Open(); !query.Eof(); query.Next()) {
        const std::string raw = query.Fields().ReadString(0);
        // RDB$RELATIONS also holds views and system tables; only names the schema lists as tables
        // count.
        if (tables.contains(raw)) names.insert(raw);
      }
      // The transaction stays open, as the same query runs again for the next pattern.
      query.Close(etmStayIn);
      if (names.empty()) notes.push_back(fmt::format("No table matches the pattern '{}'", pattern));
      return names;
    };
    for (const std::string& pattern : Include) chosen.merge(matching(pattern));
    // Runs after all the includes, so an exclusion wins whatever the order given: including A% and
    // excluding AB% keeps AA and drops ABC.
    for (const std::string& pattern : Exclude)
      for (const std::string& raw : matching(pattern)) chosen.erase(raw);
    transaction.Commit();
  }
  for (const std::string& raw : chosen) selected_.insert(tables.at(raw));

  for (const TTableCondition& condition : Conditions) {
    // The name as written, else a quoted name's raw form: both match a
    // table's raw name exactly.
    auto found = tables.find(condition.Table);
    if (found == tables.end()) found = tables.find(UnquoteIdentifier(condition.Table));
    if (found == tables.end()) {
      std::string hint;
      for (const auto& [raw, sql] : tables)
        if (AsciiUpper(raw) == AsciiUpper(UnquoteIdentifier(condition.Table)))
          hint = fmt::format(" (did you mean {}?)", sql);
      throw Exception(fmt::format(
          "The source has no table {} for the condition \"{}\"{}; table names are matched "
          "case-sensitively, as stored or in their SQL form. Nothing was changed.",
          condition.Table, condition.Condition, hint));
    }
    const std::string& table = found->second;
    // A condition never adds a table to the selection.
    if (!selected_.contains(table))
      throw Exception(fmt::format(
          "The condition \"{}\" is on table {}, whose rows are not copied (the include and "
          "exclude patterns leave it out). Nothing was changed.",
          condition.Condition, table));
    // The key is the SQL name, so ORDERS and "ORDERS" collide here as one table.
    if (!conditions_.emplace(table, condition.Condition).second)
      throw Exception(fmt::format(
          "Table {} has two conditions; give one, joined with AND if need be. Nothing was "
          "changed.",
          table));
  }
  return notes;
}

bool TTableSelection::Copies(const TMetaTable& table) const {
  return !Given() || selected_.contains(table.Name);
}

std::string TTableSelection::ConditionOf(const TMetaTable& table) const {
  // Looked up by the same SQL spelling that Resolve took from its schema.
  const auto found = conditions_.find(table.Name);
  return found == conditions_.end() ? std::string() : found->second;
}
