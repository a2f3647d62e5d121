/*
 * Switches the destination's plain indices off for a load and on again afterwards. A system table
 * query finds them, FilledTables narrows them to the tables being copied, and each becomes a pair
 * of ALTER INDEX statements. The `switched` vector links the two halves: an index is added only
 * after it was switched off, and reactivation works from that list alone.
 */
#include "plain_indices.h"

#include <fmt/format.h>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelmetadata_names.h"
#include "put_back.h"

namespace {

// Null flags count as 0. Indices already inactive are left out, so the pump doesn't activate them
// at the end. The foreign key test is needed on its own because such an index is usually not
// unique.
constexpr const char* kPlainIndicesSql = R"(
SELECT I.RDB$INDEX_NAME, I.RDB$RELATION_NAME
FROM RDB$INDICES I
WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0
  AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0
  AND COALESCE(I.RDB$UNIQUE_FLAG, 0) = 0
  AND I.RDB$FOREIGN_KEY IS NULL
  AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS C
                  WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME)
ORDER BY I.RDB$RELATION_NAME, I.RDB$INDEX_NAME)";

std::string QualifiedName(const TPlainIndex& index, const TMetaNode& names) {
  return names.QuoteName(index.Table) + "." + names.QuoteName(index.Name);
}

}  // namespace

// Names are unquoted so that they compare equal to the raw ones read from the system tables; the
// key code uses the same set.
std::set<std::string> FilledTables(const TJobContext& context, const TMetaDatabase& schema) {
  std::set<std::string> filled;
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    if (!table.IsTemporary() && context.TableSelection.Copies(table))
      filled.insert(UnquoteIdentifier(table.Name));
  }
  return filled;
}

std::vector<TPlainIndex> LoadPlainIndices(TDrelTransaction& transaction) {
  std::vector<TPlainIndex> indices;
  TDrelQuery query(&transaction);
  query.SetSQLText(kPlainIndicesSql);
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    // The braces depend on the member order Name, Table matching the selected columns; both are
    // strings, so a swap would still compile.
    indices.push_back({ReadName(row, 0), ReadName(row, 1)});
  }
  query.Close(etmStayIn);
  return indices;
}

// No table is named because index names are unique in the whole database.
std::string DeactivateIndexText(const TPlainIndex& index, const TMetaNode& names) {
  return fmt::format("ALTER INDEX {} INACTIVE;", names.QuoteName(index.Name));
}

std::string ActivateIndexText(const TPlainIndex& index, const TMetaNode& names) {
  return fmt::format("ALTER INDEX {} ACTIVE;", names.QuoteName(index.Name));
}

void DeactivatePlainIndices(TJobContext& context, const TMetaDatabase& schema,
                            std::vector<TPlainIndex>& switched) {
  const std::set<std::string> filled = FilledTables(context, schema);
  context.DstTransaction.Commit();
  const std::vector<TPlainIndex> indices = LoadPlainIndices(context.DstTransaction);
  context.DstTransaction.Commit();
  for (const TPlainIndex& index : indices) {
    if (!filled.contains(index.Table)) continue;
    const std::string name = QualifiedName(index, schema);
    context.LogStep("Inactivating Index: %s", name);
    try {
      // This raises when the statement fails, so the next line runs only for an index that is
      // really inactive.
      SetAsideOrRaise(context, DeactivateIndexText(index, schema), IndexPutBack(index, schema));
      switched.push_back(index);
    } catch (const Exception& error) {
      // A failure of the destination itself ends the load; a refusal of this one index does not.
      if (IsDatabaseFailure(error)) {
        context.LogFailure(error.Message(), DeactivateIndexText(index, schema));
        throw;
      }
      // Nothing is lost: the index is kept up to date row by row instead.
      context.LogFmt("Index %s stays active during the load: %s", name, error.Message());
    }
  }
}

// No description statement is given, unlike for a key: ALTER INDEX leaves the index and its
// description in place.
TPutBack IndexPutBack(const TPlainIndex& index, const TMetaNode& names) {
  const std::string name = QualifiedName(index, names);
  return TPutBack{"Activating Index: " + name, "Index " + name + " could not be activated",
                  ActivateIndexText(index, names)};
}

// Each put-back is built from the list entry when its turn comes, so nothing but `switched` has to
// survive the load.
void ReactivatePlainIndices(TJobContext& context, const TMetaNode& names,
                            std::vector<TPlainIndex>& switched) {
  PutBackAll(context, switched,
             [&names](const TPlainIndex& index) { return IndexPutBack(index, names); });
}
