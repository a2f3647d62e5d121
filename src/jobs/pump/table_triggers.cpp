/*
 * Reads the table triggers of a database, switches off those on filled tables that have no
 * namesake in the source, and switches them on again. The map that LoadTableTriggers returns has
 * the form DeactivateDestinationTriggers takes, which records in its list what it turned off.
 * ReactivateDestinationTriggers works from that list alone, so the list has to be kept from one
 * call to the other.
 */
#include "table_triggers.h"

#include <fmt/format.h>

#include <set>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelmetadata_names.h"
#include "plain_indices.h"

namespace {

// The join on the table leaves out database triggers, which have no relation name. Triggers that
// carry out a CHECK are left out too, as they belong to their constraint. A NULL inactive flag is
// read as 0, which means active.
constexpr const char* kTriggersSql = R"(
SELECT T.RDB$TRIGGER_NAME, T.RDB$RELATION_NAME, COALESCE(T.RDB$TRIGGER_INACTIVE, 0)
FROM RDB$TRIGGERS T
JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = T.RDB$RELATION_NAME
WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0
  AND R.RDB$VIEW_BLR IS NULL
  AND NOT EXISTS (SELECT 1 FROM RDB$CHECK_CONSTRAINTS C
                  WHERE C.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME)
ORDER BY T.RDB$RELATION_NAME, T.RDB$TRIGGER_NAME)";

}  // namespace

std::map<std::string, TTableTrigger> LoadTableTriggers(TDrelTransaction& transaction) {
  std::map<std::string, TTableTrigger> triggers;
  TDrelQuery query(&transaction);
  query.SetSQLText(kTriggersSql);
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    TTableTrigger trigger{ReadName(row, 0), ReadName(row, 1), row.ReadInteger(2) == 0};
    triggers.emplace(trigger.Name, trigger);
  }
  query.Close(etmStayIn);
  return triggers;
}

std::string DeactivateTriggerText(const std::string& trigger, const TMetaNode& names) {
  return fmt::format("ALTER TRIGGER {} INACTIVE;", names.QuoteName(trigger));
}

TPutBack TriggerPutBack(const std::string& table, const std::string& trigger,
                        const TMetaNode& names, const std::string& step) {
  const std::string name = names.QuoteName(table) + "." + names.QuoteName(trigger);
  return TPutBack{step + ": " + name, "Trigger " + name + " could not be activated",
                  fmt::format("ALTER TRIGGER {} ACTIVE;", names.QuoteName(trigger))};
}

void DeactivateDestinationTriggers(TJobContext& context, const TMetaDatabase& schema,
                                   const std::map<std::string, TTableTrigger>& triggers,
                                   std::vector<TTableTrigger>& switched) {
  const std::set<std::string> filled = FilledTables(context, schema);
  // The names of all source triggers, whatever their table and whether active or not, unquoted so
  // that they compare with the raw names in the map.
  std::set<std::string> source;
  for (int t = 0; t < schema.TableCount(); ++t)
    for (int i = 0; i < schema.Tables(t)->TriggerCount(); ++i)
      source.insert(UnquoteIdentifier(schema.Tables(t)->Triggers(i)->Name));
  for (const auto& [name, trigger] : triggers) {
    // A trigger that is already off must not enter the list, or the put-back would turn it on.
    if (!trigger.Active || source.contains(name) || !filled.contains(trigger.Table)) continue;
    context.LogStep("Inactivating Trigger: %s.%s (only DEST has it)",
                    schema.QuoteName(trigger.Table), schema.QuoteName(name));
    if (SetAside(context, DeactivateTriggerText(name, schema),
                 TriggerPutBack(trigger.Table, name, schema)))
      switched.push_back(trigger);
  }
}

void ReactivateDestinationTriggers(TJobContext& context, const TMetaNode& names,
                                   std::vector<TTableTrigger>& switched) {
  PutBackAll(context, switched, [&names](const TTableTrigger& trigger) {
    return TriggerPutBack(trigger.Table, trigger.Name, names);
  });
}
