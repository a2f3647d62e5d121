/*
 * Finds the destination's CHECK constraints that read other rows, drops those on tables the pump
 * fills and adds them again from their saved text. DropReadingChecks loads the definitions, then
 * hands each drop to SetAside together with the statement that undoes it. The list of dropped
 * checks is what links it to RecreateChecks, so the same list must reach that call after the load;
 * a check missing from it is not added again there.
 */
#include "reading_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "fk_cycles.h"
#include "plain_indices.h"

namespace {

// The check's trigger before an insert (type 1) carries its text; its
// dependencies name what the condition reads: another table (0), a view
// (1), a procedure (5), a package (18, 19).
constexpr const char* kChecksSql = R"(
SELECT RC.RDB$CONSTRAINT_NAME, RC.RDB$RELATION_NAME, T.RDB$TRIGGER_SOURCE,
       CAST((SELECT COUNT(*) FROM RDB$DEPENDENCIES D
        WHERE D.RDB$DEPENDENT_NAME = T.RDB$TRIGGER_NAME
          AND (D.RDB$DEPENDED_ON_TYPE IN (1, 5, 18, 19)
               OR (D.RDB$DEPENDED_ON_TYPE = 0
                   AND D.RDB$DEPENDED_ON_NAME <> RC.RDB$RELATION_NAME))) AS INTEGER)
FROM RDB$RELATION_CONSTRAINTS RC
JOIN RDB$CHECK_CONSTRAINTS CC ON CC.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME
JOIN RDB$TRIGGERS T ON T.RDB$TRIGGER_NAME = CC.RDB$TRIGGER_NAME AND T.RDB$TRIGGER_TYPE = 1
WHERE RC.RDB$CONSTRAINT_TYPE = 'CHECK'
ORDER BY RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME)";

// A subquery on its own table shows no dependency of its own.
bool HasSubquery(const std::string& source) {
  std::string upper(source);
  std::ranges::transform(upper, upper.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Looks for the bare letters, so a column named SELECTED or a string literal counts too; such a
  // check is merely dropped and added again.
  return upper.find("SELECT") != std::string::npos;
}

std::string QualifiedName(const TCheckDefinition& check, const TMetaNode& names) {
  return names.QuoteName(check.Table) + "." + names.QuoteName(check.Name);
}

}  // namespace

std::vector<TCheckDefinition> LoadReadingChecks(TDrelTransaction& transaction) {
  std::vector<TCheckDefinition> checks;
  TDrelQuery query(&transaction);
  query.FetchBlobs = true;
  query.SetSQLText(kChecksSql);
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    TCheckDefinition check{ReadName(row, 0), ReadName(row, 1), ""};
    query.ReadBlob(2, check.Source);
    // Without its text there is nothing to add the check again with, so it is left in place.
    if (check.Source.empty()) continue;
    // CHECK (QTY <= (SELECT MAX(QTY) FROM T)) on T itself has a dependency count of 0, because the
    // query does not count the check's own table; the text search finds it.
    if (row.ReadInteger(3) > 0 || HasSubquery(check.Source)) checks.push_back(check);
  }
  query.Close(etmStayIn);
  return checks;
}

std::string AddCheckText(const TCheckDefinition& check, const TMetaNode& names) {
  // Source brings its own CHECK keyword and parentheses, so only the constraint's name goes before
  // it.
  return fmt::format("ALTER TABLE {} ADD CONSTRAINT {} {};", names.QuoteName(check.Table),
                     names.QuoteName(check.Name), check.Source);
}

TPutBack CheckPutBack(const TCheckDefinition& check, const TMetaNode& names) {
  const std::string name = QualifiedName(check, names);
  return TPutBack{"Recreating Check: " + name, "Check " + name + " could not be recreated",
                  AddCheckText(check, names)};
}

void DropReadingChecks(TJobContext& context, const TMetaDatabase& schema,
                       std::vector<TCheckDefinition>& dropped) {
  const std::set<std::string> filled = FilledTables(context, schema);
  context.DstTransaction.Commit();
  const std::vector<TCheckDefinition> checks = LoadReadingChecks(context.DstTransaction);
  // Ends the transaction that read the system tables before the first ALTER TABLE; the loop works
  // from the list in memory.
  context.DstTransaction.Commit();
  for (const TCheckDefinition& check : checks) {
    if (!filled.contains(check.Table)) continue;
    context.LogStep("Dropping Check: %s (reads other rows)", QualifiedName(check, schema));
    if (SetAside(context, DropConstraintText(check.Table, check.Name, schema),
                 CheckPutBack(check, schema)))
      dropped.push_back(check);
  }
}

void RecreateChecks(TJobContext& context, const TMetaNode& names,
                    std::vector<TCheckDefinition>& dropped) {
  PutBackAll(context, dropped,
             [&names](const TCheckDefinition& check) { return CheckPutBack(check, names); });
}
