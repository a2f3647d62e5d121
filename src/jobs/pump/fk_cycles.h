// Foreign keys that stand in the way of a pump: those that reference their
// own table and those that close a cycle of tables referencing each other.
// No order of the tables lets such rows be deleted or inserted one table at a
// time, so the pump drops these keys from the destination while it empties
// and fills the tables, and re-creates them afterwards.
#pragma once

#include <string>
#include <vector>

#include "drelmetadata.h"
#include "job_context.h"
#include "put_back.h"

// One foreign key as the destination's system tables hold it. Names are raw
// (trailing blanks removed, not quoted).
struct TForeignKeyDefinition {
  std::string Name;
  std::string Table;
  std::vector<std::string> Columns;  // key order
  std::string RefTable;
  std::vector<std::string> RefColumns;  // aligned with Columns
  std::string UpdateRule;               // as stored: RESTRICT, CASCADE, SET NULL, ...
  std::string DeleteRule;
  std::string IndexName;
  bool Descending = false;
  std::string Description;  // of its index ("" without one)

  bool operator==(const TForeignKeyDefinition&) const = default;
};

// Every foreign key of the database behind `transaction`, ordered by name,
// read in that transaction (started when needed, left as it is).
std::vector<TForeignKeyDefinition> LoadForeignKeys(TDrelTransaction& transaction);

// The keys of `keys` whose table and referenced table are one table, or lie
// on one cycle of references (one strongly connected component of the graph
// of `keys`), in the order given.
std::vector<TForeignKeyDefinition> CyclicForeignKeys(
    const std::vector<TForeignKeyDefinition>& keys);

// The columns as a statement lists them: "A, B", each written through
// `names`.
std::string ColumnList(const std::vector<std::string>& columns, const TMetaNode& names);

// ALTER TABLE t DROP CONSTRAINT c, for any constraint of a table. Names
// are written through `names` (quoted as the schema quotes them).
std::string DropConstraintText(const std::string& table, const std::string& constraint,
                               const TMetaNode& names);
// The same for a foreign key.
std::string DropForeignKeyText(const TForeignKeyDefinition& key, const TMetaNode& names);
// The ALTER TABLE ... ADD CONSTRAINT that makes the key again exactly: its
// own name (a server-generated INTEG_n included), columns, referenced table
// and columns, rules other than the default RESTRICT, and USING [DESC] INDEX
// with the index's name (an RDB$FOREIGNn one included).
std::string AddForeignKeyText(const TForeignKeyDefinition& key, const TMetaNode& names);

// COMMENT ON INDEX i IS '<description>' ("" without a description), the
// text a literal with its quotes doubled.
std::string CommentOnIndexText(const std::string& index, const std::string& description,
                               const TMetaNode& names);

// What makes the key again: "Recreating Foreign Key: T.C", its
// AddForeignKeyText and its index's description.
TPutBack ForeignKeyPutBack(const TForeignKeyDefinition& key, const TMetaNode& names);

// Reads the destination's foreign keys and drops those of CyclicForeignKeys,
// one statement each, logging "Dropping Foreign Key: T.C (in a cycle)" or
// "(references its own table)". Each key is appended to `dropped` as soon as
// it is gone, so a failure or a stop half-way leaves there exactly what must
// be re-created. A key that can't be dropped is logged and counted, and
// stays.
void DropCyclicForeignKeys(TJobContext& context, const TMetaNode& names,
                           std::vector<TForeignKeyDefinition>& dropped);

// Drops one key, logging "Dropping Foreign Key: T.C (<why>)", and appends
// it to `dropped` once it is gone. A key that can't be dropped is logged
// and counted, and stays.
void DropForeignKey(TJobContext& context, const TMetaNode& names, const TForeignKeyDefinition& key,
                    const std::string& why, std::vector<TForeignKeyDefinition>& dropped);

// With keys in `dropped`: commits what the destination transaction holds,
// then re-creates the keys, logging "Recreating Foreign Key: T.C" for each,
// and empties the list. A key that the rows now break (or that fails
// otherwise) is a failure naming the key, logged and counted; the others are
// made all the same. A stop asked meanwhile waits until every key was tried.
// Raises only for a failure of the destination itself (or of the log), with
// the keys not yet tried left in `dropped`.
void RecreateForeignKeys(TJobContext& context, const TMetaNode& names,
                         std::vector<TForeignKeyDefinition>& dropped);
