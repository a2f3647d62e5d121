/*
 * Takes the destination's primary, unique and foreign keys out of the way of a load and makes them
 * again from their definitions. The system tables are read into plain structs, and each struct
 * yields both the statement that drops a key and what restores it. The callers' vectors are the
 * shared state: a key enters one once it is dropped and leaves it when it is put back. Foreign
 * keys go before the primary and unique keys they may reference, and must come back after them.
 */
#include "key_rebuild.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "plain_indices.h"
#include "put_back.h"

namespace {

// One row per key column, in key order.
constexpr const char* kKeysSql = R"(
SELECT RC.RDB$CONSTRAINT_NAME, RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_TYPE,
       I.RDB$INDEX_NAME, COALESCE(I.RDB$INDEX_TYPE, 0), S.RDB$FIELD_NAME, I.RDB$DESCRIPTION
FROM RDB$RELATION_CONSTRAINTS RC
JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = RC.RDB$INDEX_NAME
JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME
WHERE RC.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE')
ORDER BY RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION)";

std::string QualifiedName(const std::string& table, const std::string& name,
                          const TMetaNode& names) {
  return names.QuoteName(table) + "." + names.QuoteName(name);
}

// The name alone decides, since a constraint name is unique within one database.
bool Contains(const std::vector<TForeignKeyDefinition>& keys, const TForeignKeyDefinition& key) {
  return std::ranges::any_of(keys, [&](const auto& other) { return other.Name == key.Name; });
}

// The same key between the same columns of the same tables.
bool SameReference(const TForeignKeyDefinition& a, const TForeignKeyDefinition& b) {
  // Names are left out, as source and destination may name the same key differently. Column order
  // counts: (A, B) to (X, Y) does not match (B, A) to (Y, X), and such a key simply stays live.
  return a.Table == b.Table && a.Columns == b.Columns && a.RefTable == b.RefTable &&
         a.RefColumns == b.RefColumns;
}

// Whether every row of `table` in the source is in the destination now:
// the pump filled it without a condition, and no row of it and not the
// table itself failed.
bool FilledWhole(const TJobContext& context, const TMetaDatabase& schema,
                 const std::string& table) {
  // `table` is a raw name while the schema holds the SQL form, hence the unquoting before the
  // comparison.
  const TMetaTable* found = nullptr;
  for (int t = 0; t < schema.TableCount() && !found; ++t)
    if (UnquoteIdentifier(schema.Tables(t)->Name) == table) found = schema.Tables(t);
  if (!found || !context.TableSelection.ConditionOf(*found).empty()) return false;
  const std::string name = found->GetSqlName();
  const TJobRecord& record = context.Record;
  // A table without a record yet gives false, so one that is still to be filled counts as not
  // whole. So does one with 100 rows read and 99 copied.
  const bool filled = std::ranges::any_of(record.Tables, [&](const TTableRecord& copied) {
    return copied.Name == name && copied.RowsCopied == copied.RowsRead;
  });
  return filled && std::ranges::none_of(record.Failures, [&](const TFailureRecord& failure) {
           return failure.Kind != TFailureRecord::TKind::Object && failure.Object == name;
         });
}

const char* Kind(const TKeyDefinition& key) {
  return key.Type == "PRIMARY KEY" ? "Primary Key" : "Unique Key";
}

}  // namespace

// Folds the rows, one per key column, into one entry per key. This relies on the query's order: a
// key on (A, B) arrives as two neighbouring rows, the first creating the entry and adding A, the
// second only adding B.
std::vector<TKeyDefinition> LoadKeys(TDrelTransaction& transaction) {
  std::vector<TKeyDefinition> keys;
  TDrelQuery query(&transaction);
  query.FetchBlobs = true;
  query.SetSQLText(kKeysSql);
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    const std::string name = ReadName(row, 0);
    if (keys.empty() || keys.back().Name != name) {
      TKeyDefinition& key = keys.emplace_back();
      key.Name = name;
      key.Table = ReadName(row, 1);
      key.Type = ReadName(row, 2);
      key.IndexName = ReadName(row, 3);
      // In RDB$INDEX_TYPE 1 means descending; the query has already turned null into 0, which is
      // ascending.
      key.Descending = row.ReadSmallint(4) == 1;
      query.ReadBlob(6, key.Description);
    }
    keys.back().Columns.push_back(ReadName(row, 5));
  }
  query.Close(etmStayIn);
  return keys;
}

// The server drops the constraint's index along with it, which is why TKeyDefinition also keeps
// the index's name, direction and description.
std::string DropKeyText(const TKeyDefinition& key, const TMetaNode& names) {
  return DropConstraintText(key.Table, key.Name, names);
}

std::string AddKeyText(const TKeyDefinition& key, const TMetaNode& names) {
  // Naming the constraint would otherwise give the index the constraint's
  // name instead of the one it had.
  return fmt::format("ALTER TABLE {} ADD CONSTRAINT {} {} ({}) USING {}INDEX {};",
                     names.QuoteName(key.Table), names.QuoteName(key.Name), key.Type,
                     ColumnList(key.Columns, names), key.Descending ? "DESC " : "",
                     names.QuoteName(key.IndexName));
}

void DropKeysForLoad(TJobContext& context, const TMetaDatabase& schema,
                     std::vector<TKeyDefinition>& keys,
                     std::vector<TForeignKeyDefinition>& foreign) {
  const std::set<std::string> filled = FilledTables(context, schema);
  // This commit ends what the transaction held, so both lists come from a new one; the commit
  // after them ends the reading before the first key is dropped.
  context.DstTransaction.Commit();
  const std::vector<TForeignKeyDefinition> foreignKeys = LoadForeignKeys(context.DstTransaction);
  const std::vector<TKeyDefinition> ownKeys = LoadKeys(context.DstTransaction);
  context.DstTransaction.Commit();
  // The foreign keys first: a key that one references can't be dropped.
  for (const TForeignKeyDefinition& key : foreignKeys) {
    // One filled end is enough. A key from a table that is not filled to one that is must go too,
    // or the referenced primary or unique key could not be dropped below.
    if (!filled.contains(key.Table) && !filled.contains(key.RefTable)) continue;
    if (!Contains(foreign, key)) DropForeignKey(context, schema, key, "for the load", foreign);
  }
  for (const TKeyDefinition& key : ownKeys) {
    if (!filled.contains(key.Table)) continue;
    context.LogStep("Dropping %s: %s", Kind(key), QualifiedName(key.Table, key.Name, schema));
    // Listed only when the drop succeeded: a key that is still there would fail on being added
    // again.
    if (SetAside(context, DropKeyText(key, schema), KeyPutBack(key, schema))) keys.push_back(key);
  }
}

// The first text is also the step name under which the pump plans this build, so the wording
// belongs here alone. The description needs a statement of its own because ADD CONSTRAINT can't
// carry it.
TPutBack KeyPutBack(const TKeyDefinition& key, const TMetaNode& names) {
  const std::string name = QualifiedName(key.Table, key.Name, names);
  return TPutBack{std::string("Recreating ") + Kind(key) + ": " + name,
                  std::string(Kind(key)) + " " + name + " could not be recreated",
                  AddKeyText(key, names),
                  CommentOnIndexText(key.IndexName, key.Description, names)};
}

// The pump calls this after the rows and again when it fails; keys already tried have left the
// list, so the second call takes up only the rest.
void RecreateKeys(TJobContext& context, const TMetaNode& names, std::vector<TKeyDefinition>& keys) {
  PutBackAll(context, keys, [&names](const TKeyDefinition& key) { return KeyPutBack(key, names); });
}

void DeferForeignKeys(TJobContext& context, const TMetaDatabase& schema,
                      std::vector<TForeignKeyDefinition>& deferred,
                      const std::vector<TForeignKeyDefinition>& dropped) {
  const std::set<std::string> filled = FilledTables(context, schema);
  const std::vector<TForeignKeyDefinition> sourceKeys = LoadForeignKeys(context.SrcTransaction);
  context.DstTransaction.Commit();
  const std::vector<TForeignKeyDefinition> keys = LoadForeignKeys(context.DstTransaction);
  context.DstTransaction.Commit();
  for (const TForeignKeyDefinition& key : keys) {
    // Stricter than DropKeysForLoad: primary and unique keys stay live here, so no foreign key has
    // to go. Both ends must be filled, and a key within one table is left alone.
    if (key.Table == key.RefTable || !filled.contains(key.Table) ||
        !filled.contains(key.RefTable) || Contains(dropped, key))
      continue;
    // Without the same key in the source, its rows may lack their parents.
    if (std::ranges::none_of(sourceKeys, [&](const auto& own) { return SameReference(own, key); }))
      continue;
    DropForeignKey(context, schema, key, "for the load", deferred);
  }
}

void RecreateForeignKeysBeforeFilling(TJobContext& context, const TMetaDatabase& schema,
                                      const TMetaTable& table,
                                      std::vector<TForeignKeyDefinition>& deferred) {
  const std::string name = UnquoteIdentifier(table.Name);
  std::vector<TForeignKeyDefinition> now;
  // The predicate also moves the keys: each is copied to `now` before it returns true, and
  // erase_if asks once per element.
  std::erase_if(deferred, [&](const TForeignKeyDefinition& key) {
    if (key.Table != name || FilledWhole(context, schema, key.RefTable)) return false;
    now.push_back(key);
    return true;
  });
  if (now.empty()) return;
  context.LogFmt(
      "Not every row of the tables it references was copied: the foreign keys of %s "
      "are made again before its rows",
      table.GetSqlName());
  try {
    RecreateForeignKeys(context, schema, now);
  } catch (...) {
    // What is left in `now` exists nowhere else, so it must return to `deferred` for the pump's
    // own failure path to make it again.
    deferred.insert(deferred.end(), now.begin(), now.end());
    throw;
  }
}
