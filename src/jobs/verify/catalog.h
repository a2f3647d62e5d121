// What a database's system tables store about its objects, read with our
// own queries (one per system table, set-based) and compared attribute by
// attribute. The DDL writer takes no part: a definition that it renders
// wrongly, or an object that it recreates in another form, still shows.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TDrelTransaction;

// What LoadCatalog reads.
struct TCatalogScope {
  // Every object and its attributes, database settings among them.
  bool Schema = true;
  // Keys, foreign keys, indices and checks (with Schema, or on their own).
  bool Constraints = true;
  // Grants (with Schema).
  bool Grants = true;
  // The current values of generators and identity columns.
  bool GeneratorValues = true;
  // Without Schema: the keys, indices and checks of the tables (with their
  // states) and the triggers' states, nothing else.
  bool TableObjects = false;
  // The shapes of the tables, for reading their rows.
  bool Shapes = false;
};

// What reading a table's rows needs: its columns that hold values (not
// computed), in their order, and its primary key's columns.
struct TTableShape {
  std::vector<std::string> Columns;     // raw names
  std::vector<std::string> PrimaryKey;  // raw names, in key order
  bool Temporary = false;               // a global temporary table: no rows to compare
};

// One object: the line that names it and what the server stores about it,
// attribute name to value. An empty attribute name is the object's state
// or value ("active", "15"); names ending in "compiled form" hold the hash
// of a BLR blob.
struct TCatalogObject {
  std::string Label;
  std::string Table;  // the table or view it belongs to, "" for none
  std::map<std::string, std::string> Attributes;
  // False for what every database has (the character sets): not counted
  // among the objects compared.
  bool Counts = true;
};

// Objects by rank (the kind's place in the report) and key. A key names an
// object the same way in a database and in its copy: the names the server
// makes up (INTEG_n, RDB$PRIMARYn, RDB$n domains, CHECK_n triggers) are
// replaced by what they belong to ("Primary key of T", "Column T.C").
struct TCatalog {
  std::map<std::pair<int, std::string>, TCatalogObject> Objects;
  std::set<std::string> Tables;  // the tables and views, by name
  // With TCatalogScope::Shapes: the tables (not views), by raw name.
  std::map<std::string, TTableShape> Shapes;
};

// Reads the catalog of the transaction's database. Raises what the server
// raises.
TCatalog LoadCatalog(TDrelTransaction& transaction, const TCatalogScope& scope);

// Drops the objects that belong to a table not in `tables` (TableObjects
// scope); those of no table (generators) stay.
void KeepTableObjects(TCatalog& catalog, const std::set<std::string>& tables);

// Compares two catalogs; calls `difference` once for each difference:
//   "Missing in DEST: View V", "Only in DEST: Index IX",
//   "Column ORDERS.NOTE: collation UNICODE_CI in SOURCE, UTF8 in DEST",
//   "Procedure P: compiled form differs",
//   "View V: source differs: line 2: `...` in SOURCE, `...` in DEST".
// Returns the number of objects compared (those of both sides counted once).
int CompareCatalogs(const TCatalog& a, const TCatalog& b, const std::string& nameA,
                    const std::string& nameB,
                    const std::function<void(const std::string&)>& difference);
