/*
 * Takes the foreign keys that form cycles out of the destination and puts them back later.
 * DropCyclicForeignKeys loads every key from the system tables, lets CyclicForeignKeys pick those
 * on a cycle and hands each to DropForeignKey. The caller's `dropped` list links the two halves: a
 * key enters it once its drop succeeds, and RecreateForeignKeys works from that list. Each
 * definition is read in full before the drop, because the statement that makes the key again is
 * built from it alone.
 */
#include "fk_cycles.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "fill_order.h"
#include "put_back.h"

namespace {

// One row per key column, the key's own columns in order and, at the same
// position, the referenced key's.
constexpr const char* kForeignKeysSql = R"(
SELECT RC.RDB$CONSTRAINT_NAME, RC.RDB$RELATION_NAME, REF.RDB$UPDATE_RULE, REF.RDB$DELETE_RULE,
       RI.RDB$RELATION_NAME, I.RDB$INDEX_NAME, COALESCE(I.RDB$INDEX_TYPE, 0),
       S.RDB$FIELD_NAME, RS.RDB$FIELD_NAME, I.RDB$DESCRIPTION
FROM RDB$RELATION_CONSTRAINTS RC
JOIN RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME
JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = RC.RDB$INDEX_NAME
JOIN RDB$INDICES RI ON RI.RDB$INDEX_NAME = I.RDB$FOREIGN_KEY
JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME
JOIN RDB$INDEX_SEGMENTS RS ON RS.RDB$INDEX_NAME = RI.RDB$INDEX_NAME
  AND RS.RDB$FIELD_POSITION = S.RDB$FIELD_POSITION
WHERE RC.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'
ORDER BY RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION)";

// Table and constraint are quoted one by one, so the dot stays a separator between two names.
std::string QualifiedName(const TForeignKeyDefinition& key, const TMetaNode& names) {
  return names.QuoteName(key.Table) + "." + names.QuoteName(key.Name);
}

}  // namespace

std::string ColumnList(const std::vector<std::string>& columns, const TMetaNode& names) {
  std::string list;
  for (const std::string& column : columns) {
    if (!list.empty()) list += ", ";
    list += names.QuoteName(column);
  }
  return list;
}

std::vector<TForeignKeyDefinition> LoadForeignKeys(TDrelTransaction& transaction) {
  std::vector<TForeignKeyDefinition> keys;
  TDrelQuery query(&transaction);
  query.FetchBlobs = true;
  query.SetSQLText(kForeignKeysSql);
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    const std::string name = ReadName(row, 0);
    // The query orders by constraint name and then column position, so the rows of one key are
    // adjacent and a changed name starts the next key. A key over two columns gives two rows but
    // one definition, with two entries in Columns and two in RefColumns. Without that order a key
    // could be split into several.
    if (keys.empty() || keys.back().Name != name) {
      TForeignKeyDefinition& key = keys.emplace_back();
      key.Name = name;
      key.Table = ReadName(row, 1);
      key.UpdateRule = ReadName(row, 2);
      key.DeleteRule = ReadName(row, 3);
      key.RefTable = ReadName(row, 4);
      key.IndexName = ReadName(row, 5);
      // Type 1 is a descending index; the query turns a null type into 0, which reads as
      // ascending.
      key.Descending = row.ReadSmallint(6) == 1;
      query.ReadBlob(9, key.Description);
    }
    keys.back().Columns.push_back(ReadName(row, 7));
    keys.back().RefColumns.push_back(ReadName(row, 8));
  }
  // Closing with etmStayIn leaves the transaction to the caller, which decides when to commit.
  query.Close(etmStayIn);
  return keys;
}

std::vector<TForeignKeyDefinition> CyclicForeignKeys(
    const std::vector<TForeignKeyDefinition>& keys) {
  std::map<std::string, int> tables;
  for (const TForeignKeyDefinition& key : keys) {
    // The size is read before the insertion, so new tables are numbered 0, 1, 2 without gaps, and
    // a table already present keeps its number. The numbers serve as indexes into `edges`, which
    // is therefore sized only after this loop.
    tables.emplace(key.Table, static_cast<int>(tables.size()));
    tables.emplace(key.RefTable, static_cast<int>(tables.size()));
  }
  std::vector<std::vector<int>> edges(tables.size());
  for (const TForeignKeyDefinition& key : keys)
    edges[tables.at(key.Table)].push_back(tables.at(key.RefTable));
  // With keys A to B, B to A and C to A, tables A and B share a component and C has its own. The
  // first two keys are returned; the one from C is not, as it only points into the cycle.
  const std::vector<int> component = StrongComponents(edges);
  std::vector<TForeignKeyDefinition> cyclic;
  for (const TForeignKeyDefinition& key : keys)
    if (OnCycle(component, tables.at(key.Table), tables.at(key.RefTable))) cyclic.push_back(key);
  return cyclic;
}

std::string DropConstraintText(const std::string& table, const std::string& constraint,
                               const TMetaNode& names) {
  return fmt::format("ALTER TABLE {} DROP CONSTRAINT {};", names.QuoteName(table),
                     names.QuoteName(constraint));
}

std::string DropForeignKeyText(const TForeignKeyDefinition& key, const TMetaNode& names) {
  return DropConstraintText(key.Table, key.Name, names);
}

std::string AddForeignKeyText(const TForeignKeyDefinition& key, const TMetaNode& names) {
  std::string text = fmt::format(
      "ALTER TABLE {} ADD CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({})",
      names.QuoteName(key.Table), names.QuoteName(key.Name), ColumnList(key.Columns, names),
      names.QuoteName(key.RefTable), ColumnList(key.RefColumns, names));
  // RESTRICT is what the server stores when no rule is given.
  if (key.DeleteRule != "RESTRICT") text += " ON DELETE " + key.DeleteRule;
  // The stored rule goes into the statement word for word, so SET NULL becomes " ON UPDATE SET
  // NULL".
  if (key.UpdateRule != "RESTRICT") text += " ON UPDATE " + key.UpdateRule;
  // Naming the constraint would otherwise give the index the constraint's
  // name instead of the one it had.
  text += fmt::format(" USING {}INDEX {};", key.Descending ? "DESC " : "",
                      names.QuoteName(key.IndexName));
  return text;
}

std::string CommentOnIndexText(const std::string& index, const std::string& description,
                               const TMetaNode& names) {
  // An empty text tells the caller that there is no comment to restore.
  if (description.empty()) return "";
  std::string literal;
  for (const char c : description) {
    literal += c;
    // A quote is added a second time, so that owner's becomes owner''s and does not end the
    // literal early.
    if (c == '\'') literal += c;
  }
  return fmt::format("COMMENT ON INDEX {} IS '{}';", names.QuoteName(index), literal);
}

// Bundles the step's log line, the failure text, the statement that makes the key and the one that
// restores its index's description.
TPutBack ForeignKeyPutBack(const TForeignKeyDefinition& key, const TMetaNode& names) {
  const std::string name = QualifiedName(key, names);
  return TPutBack{"Recreating Foreign Key: " + name,
                  "Foreign Key " + name + " could not be recreated", AddForeignKeyText(key, names),
                  CommentOnIndexText(key.IndexName, key.Description, names)};
}

void DropCyclicForeignKeys(TJobContext& context, const TMetaNode& names,
                           std::vector<TForeignKeyDefinition>& dropped) {
  // Whatever the caller left pending in the destination is made permanent here. The keys are then
  // read, and the second commit ends that reading before the first drop; the list is a copy in
  // memory and outlives it.
  context.DstTransaction.Commit();
  const std::vector<TForeignKeyDefinition> keys = LoadForeignKeys(context.DstTransaction);
  context.DstTransaction.Commit();
  // The choice is made once, from all the keys, before anything is dropped. Both keys of a pair A
  // to B and B to A go, although dropping one would already open the cycle.
  for (const TForeignKeyDefinition& key : CyclicForeignKeys(keys))
    DropForeignKey(context, names, key,
                   key.Table == key.RefTable ? "references its own table" : "in a cycle", dropped);
}

void DropForeignKey(TJobContext& context, const TMetaNode& names, const TForeignKeyDefinition& key,
                    const std::string& why, std::vector<TForeignKeyDefinition>& dropped) {
  // Logged before the attempt, so the step is already named if the drop fails.
  context.LogStep("Dropping Foreign Key: %s (%s)", QualifiedName(key, names), why);
  // The put-back is made before the drop and passed along with it. Only a true result adds the key
  // to the list; adding a key that is still in place would have it created a second time.
  if (SetAside(context, DropForeignKeyText(key, names), ForeignKeyPutBack(key, names)))
    dropped.push_back(key);
}

void RecreateForeignKeys(TJobContext& context, const TMetaNode& names,
                         std::vector<TForeignKeyDefinition>& dropped) {
  // The keys are checked against the rows, which go in first.
  PutBackAll(context, dropped,
             [&names](const TForeignKeyDefinition& key) { return ForeignKeyPutBack(key, names); });
}
