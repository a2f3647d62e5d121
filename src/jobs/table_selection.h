// Which tables' rows a clone or a pump copies, and which of their rows.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "drel.h"
#include "drelmetadata.h"

// A condition on the rows of one table: the user's own SQL, appended to the
// copier's select of that table as its WHERE clause.
struct TTableCondition {
  std::string Table;      // as the user wrote it: SQL form or raw name
  std::string Condition;  // SQL
};

// Splits "TABLE:condition". A table name that begins with a double quote
// runs to its closing quote (a doubled quote inside stands for one), so that
// it may hold a colon; any other name runs to the first colon. Raises
// Exception when there is no colon after the name or no condition.
TTableCondition ParseTableCondition(const std::string& text);

// The choice of tables and rows a job copies. With nothing given, every
// table is copied whole.
//
// Include and Exclude hold SQL LIKE patterns on the tables' names as stored
// (upper case unless created quoted), with a backslash making the next
// character literal (LIKE ... ESCAPE '\'): with no Include every table is
// included, and an excluded table is never copied. The source's server
// matches them, with the pattern as a parameter, never in the SQL text.
//
// A clone still creates every object; the selection only decides whose rows
// are copied, and for a pump which tables are emptied first.
class TTableSelection {
 public:
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  std::vector<TTableCondition> Conditions;

  // True when anything is chosen: a pattern or a condition.
  bool Given() const { return !Include.empty() || !Exclude.empty() || !Conditions.empty(); }

  // Matches the patterns and the conditions' table names against the tables
  // of `schema`, loaded from `source` (connected): the patterns by the
  // source's server, on a transaction of its own. Raises Exception, before
  // anything else is done, for a condition on a table the source does not
  // have (a table name is matched case-sensitively against its SQL form or
  // its raw name), on a table the patterns leave out, or on a table named
  // twice. Returns a line for each pattern that matches no table.
  std::vector<std::string> Resolve(TDrelDataBase& source, const TMetaDatabase& schema);

  // Whether the rows of `table` are copied, and the condition on them (""
  // for every row): every table's rows when nothing is Given, else as
  // Resolve found (nothing before it ran).
  bool Copies(const TMetaTable& table) const;
  std::string ConditionOf(const TMetaTable& table) const;

 private:
  std::set<std::string> selected_;                 // SQL names of the tables copied
  std::map<std::string, std::string> conditions_;  // SQL name -> condition
};
