// The keys of the tables a pump fills, dropped for the load and made again
// afterwards (TJobContext::RebuildKeys). A live key makes every inserted
// row update its index and, for a foreign key, look up the referenced row;
// rows that don't arrive in key order make that slow. Made after the load,
// each key is built once from a sort of the rows, as a clone builds them.
// A row that breaks a key then no longer fails on its own: the key that it
// breaks can't be made again, which is a failure naming the key.
#pragma once

#include <string>
#include <vector>

#include "drelmetadata.h"
#include "fk_cycles.h"
#include "job_context.h"

// One primary or unique key as the destination's system tables hold it.
// Names are raw (trailing blanks removed, not quoted).
struct TKeyDefinition {
  std::string Name;
  std::string Table;
  std::string Type;                  // PRIMARY KEY or UNIQUE
  std::vector<std::string> Columns;  // key order
  std::string IndexName;
  bool Descending = false;
  std::string Description;  // of its index ("" without one)

  bool operator==(const TKeyDefinition&) const = default;
};

// Every primary and unique key of the database behind `transaction`,
// ordered by name, read in that transaction (started when needed, left as
// it is).
std::vector<TKeyDefinition> LoadKeys(TDrelTransaction& transaction);

// ALTER TABLE t DROP CONSTRAINT c.
std::string DropKeyText(const TKeyDefinition& key, const TMetaNode& names);
// The ALTER TABLE ... ADD CONSTRAINT that makes the key again exactly: its
// own name (a server-generated INTEG_n included), type, columns, and USING
// [DESC] INDEX with the index's name (an RDB$PRIMARYn one included).
std::string AddKeyText(const TKeyDefinition& key, const TMetaNode& names);

// What makes the key again: "Recreating Primary Key: T.C" (or Unique),
// its AddKeyText and its index's description.
TPutBack KeyPutBack(const TKeyDefinition& key, const TMetaNode& names);

// Drops, one statement each, every foreign key of the destination from or
// to a table the pump fills that is not in `foreign` yet ("Dropping Foreign
// Key: T.C (for the load)"), then the primary and unique keys of those
// tables ("Dropping Primary Key: T.C", "Dropping Unique Key: T.C"). Each key
// is appended to `foreign` or `keys` as soon as it is gone, so a failure or a
// stop half-way leaves there exactly what must be made again. A key that
// can't be dropped is logged and counted, and stays.
void DropKeysForLoad(TJobContext& context, const TMetaDatabase& schema,
                     std::vector<TKeyDefinition>& keys,
                     std::vector<TForeignKeyDefinition>& foreign);

// With keys in `keys`: commits what the destination transaction holds, then
// makes each again ("Recreating Primary Key: T.C", "Recreating Unique Key:
// T.C") and empties the list. A key that the rows now break (or that fails
// otherwise) is a failure naming the key, logged and counted; the others
// are made all the same. A stop asked meanwhile waits until every key was
// tried. Raises only for a failure of the destination itself (or of the
// log), with the keys not yet tried left in `keys`. The foreign keys come
// after, through RecreateForeignKeys.
void RecreateKeys(TJobContext& context, const TMetaNode& names, std::vector<TKeyDefinition>& keys);

// The foreign keys a pump can leave out while it fills the tables, so that
// their indices are built once from the rows instead of row by row. Drops
// ("Dropping Foreign Key: T.C (for the load)") each key of the destination
// between two different tables the pump fills that the source has too
// (same columns, same referenced table and columns) and that is not in
// `dropped` already, appending it to `deferred` as soon as it is gone.
// The source's own key vouches for its rows: each has its parent there.
// Called once the tables are emptied, so that deletions still go through
// the keys (and their cascades).
void DeferForeignKeys(TJobContext& context, const TMetaDatabase& schema,
                      std::vector<TForeignKeyDefinition>& deferred,
                      const std::vector<TForeignKeyDefinition>& dropped);

// Before the pump fills `table`: a key of `deferred` from that table whose
// referenced table did not get every source row (it had a condition, a row
// or the table failed, or it was not filled) is made again now, before the
// rows arrive, so that a row without its parent is refused alone, as with
// live keys. Takes those keys out of `deferred` (they go back there when
// the destination fails meanwhile).
void RecreateForeignKeysBeforeFilling(TJobContext& context, const TMetaDatabase& schema,
                                      const TMetaTable& table,
                                      std::vector<TForeignKeyDefinition>& deferred);
