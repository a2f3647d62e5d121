/*
 * Finds the foreign keys through which a table references itself, directly or by way of other
 * tables, and runs the statements that drop them and add them again. Keys read from the system
 * tables become a graph with tables as nodes and an edge from each referencing table to the one it
 * references; a key whose two ends share a strongly connected component is cyclic. FillOrder
 * applies the same test to the schema's metadata to sort its tables. The caller's `dropped` list
 * links the two halves: a key enters it once its drop has succeeded, and RecreateForeignKeys works
 * from it.
 */
#include "fk_cycles.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "put_back.h"

namespace {

// One row per key column, the key's own columns in order and, at the same
// position, the referenced key's.
constexpr const char* kForeignKeysSql = R"(
SELECT RC.RDB$CONSTRAINT_NAME, RC.RDB$RELATION_NAME, REF.RDB$UPDATE_RULE, REF.RDB$DELETE_RULE,
       RI.RDB$RELATION_NAME, I.RDB$INDEX_NAME, COALESCE(I.RDB$INDEX_TYPE, 0),
       S.RDB$FIELD_NAME, RS.RDB$FIELD_NAME
FROM RDB$RELATION_CONSTRAINTS RC
JOIN RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME
JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = RC.RDB$INDEX_NAME
JOIN RDB$INDICES RI ON RI.RDB$INDEX_NAME = I.RDB$FOREIGN_KEY
JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME
JOIN RDB$INDEX_SEGMENTS RS ON RS.RDB$INDEX_NAME = RI.RDB$INDEX_NAME
  AND RS.RDB$FIELD_POSITION = S.RDB$FIELD_POSITION
WHERE RC.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'
ORDER BY RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION)";

// The strongly connected component of each node of a directed graph
// (Tarjan's algorithm). Nodes are 0 .. count - 1; `edges` holds the targets
// of each node.
std::vector<int> Components(const std::vector<std::vector<int>>& edges) {
  const int count = static_cast<int>(edges.size());
  // In `index` -1 means not visited yet; otherwise it is the order of the visit. `low` is the
  // smallest index known to be reachable among the nodes still on the stack.
  std::vector<int> component(count, -1), index(count, -1), low(count, 0);
  std::vector<int> stack;
  std::vector<bool> onStack(count, false);
  int next = 0, components = 0;
  // A std::function because the lambda calls itself; the recursion goes as deep as the longest
  // chain of references followed. With edges 0->1, 1->2, 2->1, node 2 finds 1 on the stack and
  // gets low 1, so 1 closes component 0 with both nodes, and 0 then forms component 1 alone.
  std::function<void(int)> visit = [&](int node) {
    index[node] = low[node] = next++;
    stack.push_back(node);
    onStack[node] = true;
    for (const int target : edges[node]) {
      if (index[target] < 0) {
        visit(target);
        low[node] = std::min(low[node], low[target]);
      } else if (onStack[target]) {
        // A visited target that has left the stack belongs to a finished component with no path
        // back to this node, so it must not lower `low`.
        low[node] = std::min(low[node], index[target]);
      }
    }
    // A lower value means that this node reaches an earlier one; it stays on the stack for that
    // node's component to collect.
    if (low[node] != index[node]) return;
    int member;
    do {
      member = stack.back();
      stack.pop_back();
      onStack[member] = false;
      component[member] = components;
    } while (member != node);
    ++components;
  };
  // One start may not reach the whole graph, so each node still unvisited begins a search of its
  // own.
  for (int node = 0; node < count; ++node)
    if (index[node] < 0) visit(node);
  return component;
}

// Whether a key from table `from` to table `to` is on a cycle: both are one
// table or in one component.
bool OnCycle(const std::vector<int>& component, int from, int to) {
  // The answer holds for an existing edge from -> to: within one component there is also a path
  // back from `to`, so the edge closes a cycle.
  return from == to || component[from] == component[to];
}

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
  query.SetSQLText(kForeignKeysSql);
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    const std::string name = ReadName(row, 0);
    // The query sorts by constraint name, so a key's rows are adjacent and comparing with the last
    // key is enough. A key of two columns gives two rows: the first creates the entry, the second
    // only adds its column pair.
    if (keys.empty() || keys.back().Name != name) {
      TForeignKeyDefinition& key = keys.emplace_back();
      key.Name = name;
      key.Table = ReadName(row, 1);
      key.UpdateRule = ReadName(row, 2);
      key.DeleteRule = ReadName(row, 3);
      key.RefTable = ReadName(row, 4);
      key.IndexName = ReadName(row, 5);
      // Firebird marks a descending index with type 1; the query turns a null type into 0, which
      // is ascending.
      key.Descending = row.ReadSmallint(6) == 1;
    }
    keys.back().Columns.push_back(ReadName(row, 7));
    keys.back().RefColumns.push_back(ReadName(row, 8));
  }
  query.Close(etmStayIn);
  return keys;
}

std::vector<TForeignKeyDefinition> CyclicForeignKeys(
    const std::vector<TForeignKeyDefinition>& keys) {
  std::map<std::string, int> tables;
  for (const TForeignKeyDefinition& key : keys) {
    // The size is taken before the insertion, so a new table gets the next free number and a known
    // one keeps its own. For keys A->B, B->A and B->C the numbers are A 0, B 1, C 2; A and B share
    // a component, so the first two keys are returned and B->C is not.
    tables.emplace(key.Table, static_cast<int>(tables.size()));
    tables.emplace(key.RefTable, static_cast<int>(tables.size()));
  }
  std::vector<std::vector<int>> edges(tables.size());
  for (const TForeignKeyDefinition& key : keys)
    edges[tables.at(key.Table)].push_back(tables.at(key.RefTable));
  const std::vector<int> component = Components(edges);
  std::vector<TForeignKeyDefinition> cyclic;
  for (const TForeignKeyDefinition& key : keys)
    if (OnCycle(component, tables.at(key.Table), tables.at(key.RefTable))) cyclic.push_back(key);
  return cyclic;
}

std::string DropForeignKeyText(const TForeignKeyDefinition& key, const TMetaNode& names) {
  return fmt::format("ALTER TABLE {} DROP CONSTRAINT {};", names.QuoteName(key.Table),
                     names.QuoteName(key.Name));
}

std::string AddForeignKeyText(const TForeignKeyDefinition& key, const TMetaNode& names) {
  // The clauses are appended in the order Firebird's grammar expects: columns, referenced table,
  // rules, then USING INDEX. A descending key with cascading deletes ends in "ON DELETE CASCADE
  // USING DESC INDEX" and the index name.
  std::string text = fmt::format(
      "ALTER TABLE {} ADD CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({})",
      names.QuoteName(key.Table), names.QuoteName(key.Name), ColumnList(key.Columns, names),
      names.QuoteName(key.RefTable), ColumnList(key.RefColumns, names));
  // RESTRICT is what the server stores when no rule is given.
  if (key.DeleteRule != "RESTRICT") text += " ON DELETE " + key.DeleteRule;
  if (key.UpdateRule != "RESTRICT") text += " ON UPDATE " + key.UpdateRule;
  // Naming the constraint would otherwise give the index the constraint's
  // name instead of the one it had.
  text += fmt::format(" USING {}INDEX {};", key.Descending ? "DESC " : "",
                      names.QuoteName(key.IndexName));
  return text;
}

std::vector<TMetaTable*> FillOrder(const TMetaDatabase& schema) {
  const int count = schema.TableCount();
  // Tables are matched by address, not by name, so a referenced table counts only when it is one
  // of the schema's own objects.
  std::map<const TMetaTable*, int> position;
  for (int t = 0; t < count; ++t) position.emplace(schema.Tables(t), t);
  // The tables each table references, keys to tables outside the schema
  // left out.
  std::vector<std::vector<int>> edges(count);
  for (int t = 0; t < count; ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int k = 0; k < table.ForeignCount(); ++k) {
      const auto found = position.find(table.Foreign(k)->RefTable());
      if (found != position.end()) edges[t].push_back(found->second);
    }
  }
  const std::vector<int> component = Components(edges);
  // Only references between different components are kept. They can't form a cycle, since tables
  // on one would share a component.
  std::vector<std::vector<int>> needed(count);
  for (int t = 0; t < count; ++t)
    for (const int target : edges[t])
      if (!OnCycle(component, t, target)) needed[t].push_back(target);

  // As SortedTables places them: the tables that need none first, in schema
  // order, then passes over the others until each is placed.
  std::vector<TMetaTable*> order;
  std::vector<bool> placed(count, false);
  std::vector<int> pending;
  for (int t = 0; t < count; ++t) {
    // A table whose keys are all to itself or on a cycle still goes to `pending`, but with nothing
    // needed it is placed the first time it is reached.
    if (schema.Tables(t)->ForeignCount() == 0) {
      order.push_back(schema.Tables(t));
      placed[t] = true;
    } else {
      pending.push_back(t);
    }
  }
  // The references that remain are acyclic, so each pass places one at least.
  size_t at = 0;
  // Erasing moves the next table into slot `at`, so the index advances only past a table that must
  // wait. If A references B, B references C and C has no keys, C comes first; A waits, B is
  // placed, the index wraps to 0 and A follows: C, B, A.
  while (!pending.empty()) {
    if (at >= pending.size()) at = 0;
    const int t = pending[at];
    if (std::all_of(needed[t].begin(), needed[t].end(), [&](int n) { return placed[n]; })) {
      order.push_back(schema.Tables(t));
      placed[t] = true;
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      ++at;
    }
  }
  return order;
}

void DropCyclicForeignKeys(TJobContext& context, const TMetaNode& names,
                           std::vector<TForeignKeyDefinition>& dropped) {
  // Ending the transaction on both sides of the read lets the keys be loaded in a fresh one, and
  // the first drop start with no read pending.
  context.DstTransaction.Commit();
  const std::vector<TForeignKeyDefinition> keys = LoadForeignKeys(context.DstTransaction);
  context.DstTransaction.Commit();
  for (const TForeignKeyDefinition& key : CyclicForeignKeys(keys))
    DropForeignKey(context, names, key,
                   key.Table == key.RefTable ? "references its own table" : "in a cycle", dropped);
}

void DropForeignKey(TJobContext& context, const TMetaNode& names, const TForeignKeyDefinition& key,
                    const std::string& why, std::vector<TForeignKeyDefinition>& dropped) {
  context.LogStep("Dropping Foreign Key: %s (%s)", QualifiedName(key, names), why);
  // RunDdl swallows an ordinary failure after counting it, so an unchanged count is the sign that
  // the drop was committed. When RunDdl raises instead, the key isn't added either.
  const int errors = context.ErrorCount;
  context.RunDdl(DropForeignKeyText(key, names));
  if (context.ErrorCount == errors) dropped.push_back(key);
}

void RecreateForeignKeys(TJobContext& context, const TMetaNode& names,
                         std::vector<TForeignKeyDefinition>& dropped) {
  // The keys are checked against the rows, which go in first.
  PutBackAll(context, dropped, [&names](const TForeignKeyDefinition& key) {
    const std::string name = QualifiedName(key, names);
    // The fields are filled by position: the step's log line, the message for a failure, then the
    // statement.
    return TPutBack{"Recreating Foreign Key: " + name,
                    "Foreign Key " + name + " could not be recreated",
                    AddForeignKeyText(key, names)};
  });
}
