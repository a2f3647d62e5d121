#include "source_catalog.h"

#include <functional>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelmetadata_fields.h"

namespace {

// clang-format off
constexpr const char* kDependenciesSql =
    "SELECT RDB$DEPENDENT_NAME, RDB$DEPENDENT_TYPE, RDB$DEPENDED_ON_NAME, RDB$DEPENDED_ON_TYPE, "
    "RDB$PACKAGE_NAME FROM RDB$DEPENDENCIES";
// What the server doesn't record: the domains of columns and parameters, and
// the columns a parameter takes its type of.
constexpr const char* kColumnDomainsSql =
    "SELECT RDB$RELATION_NAME, RDB$FIELD_SOURCE FROM RDB$RELATION_FIELDS WHERE NOT "
    "(RDB$FIELD_SOURCE STARTING WITH 'RDB$') AND (RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0)";
constexpr const char* kProcedureParametersSql =
    "SELECT RDB$PROCEDURE_NAME, RDB$PACKAGE_NAME, RDB$FIELD_SOURCE, RDB$RELATION_NAME FROM "
    "RDB$PROCEDURE_PARAMETERS WHERE RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0";
constexpr const char* kFunctionArgumentsSql =
    "SELECT RDB$FUNCTION_NAME, RDB$PACKAGE_NAME, RDB$FIELD_SOURCE, RDB$RELATION_NAME FROM "
    "RDB$FUNCTION_ARGUMENTS WHERE RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0";
constexpr const char* kCheckTriggersSql =
    "SELECT CC.RDB$TRIGGER_NAME, CC.RDB$CONSTRAINT_NAME FROM RDB$CHECK_CONSTRAINTS CC JOIN "
    "RDB$RELATION_CONSTRAINTS RC ON RC.RDB$CONSTRAINT_NAME = CC.RDB$CONSTRAINT_NAME WHERE "
    "RC.RDB$CONSTRAINT_TYPE = 'CHECK'";
constexpr const char* kComputedFieldsSql =
    "SELECT RF.RDB$FIELD_SOURCE, RF.RDB$RELATION_NAME FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS "
    "F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE F.RDB$COMPUTED_BLR IS NOT NULL";
constexpr const char* kOwnersSql =
    "SELECT 'T', RDB$RELATION_NAME, RDB$OWNER_NAME FROM RDB$RELATIONS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT 'P', RDB$PROCEDURE_NAME, RDB$OWNER_NAME FROM RDB$PROCEDURES WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL "
    "UNION ALL SELECT 'F', RDB$FUNCTION_NAME, RDB$OWNER_NAME FROM RDB$FUNCTIONS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL "
    "UNION ALL SELECT 'K', RDB$PACKAGE_NAME, RDB$OWNER_NAME FROM RDB$PACKAGES WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT 'G', RDB$GENERATOR_NAME, RDB$OWNER_NAME FROM RDB$GENERATORS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT 'E', RDB$EXCEPTION_NAME, RDB$OWNER_NAME FROM RDB$EXCEPTIONS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT 'D', RDB$FIELD_NAME, RDB$OWNER_NAME FROM RDB$FIELDS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND NOT (RDB$FIELD_NAME STARTING WITH 'RDB$') "
    "UNION ALL SELECT 'C', RDB$COLLATION_NAME, RDB$OWNER_NAME FROM RDB$COLLATIONS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT 'R', RDB$ROLE_NAME, RDB$OWNER_NAME FROM RDB$ROLES WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0";
constexpr const char* kCollationIdsSql =
    "SELECT RDB$COLLATION_NAME, RDB$COLLATION_ID FROM RDB$COLLATIONS WHERE "
    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0";
constexpr const char* kAdministratorsSql =
    "SELECT DISTINCT RDB$USER FROM RDB$USER_PRIVILEGES WHERE RDB$RELATION_NAME = 'RDB$ADMIN' AND "
    "RDB$OBJECT_TYPE = 13 AND RDB$USER_TYPE = 8";
constexpr const char* kSettingsSql =
    "SELECT COALESCE(D.RDB$LINGER, 0), M.MON$SWEEP_INTERVAL, M.MON$RESERVE_SPACE, M.MON$READ_ONLY, "
    "M.MON$OWNER FROM RDB$DATABASE D CROSS JOIN MON$DATABASE M";
// clang-format on

void ForEachRow(TDrelTransaction& transaction, const char* sql,
                const std::function<void(TSQLResult&)>& row) {
  TDrelQuery query(&transaction);
  query.CachedFetch = false;
  query.SetSQLText(sql);
  for (query.Open(); !query.Eof(); query.Next()) row(query.Fields());
  query.Close(etmStayIn);
}

std::string NameOrEmpty(TSQLResult& row, int index) {
  return row.IsNull(index) ? std::string() : ReadName(row, index);
}

// The parameters of routines: their domains and TYPE OF COLUMN tables, as
// needs of the routine's declaration (a package's, for a packaged one).
void AddParameterTypes(TSourceCatalog& catalog, TDrelTransaction& transaction, const char* sql,
                       int headerType) {
  ForEachRow(transaction, sql, [&](TSQLResult& row) {
    const std::string package = NameOrEmpty(row, 1);
    const std::string routine = package.empty() ? ReadName(row, 0) : package;
    const int type = package.empty() ? headerType : otPackageHeader;
    const std::string domain = NameOrEmpty(row, 2);
    if (!domain.empty() && domain.compare(0, 4, "RDB$") != 0)
      catalog.Dependencies.push_back({routine, type, domain, otField, {}});
    const std::string table = NameOrEmpty(row, 3);
    if (!table.empty()) catalog.Dependencies.push_back({routine, type, table, otRelation, {}});
  });
}

}  // namespace

std::string ObjectKey(char kind, const std::string& name) {
  return std::string(1, kind) + ":" + name;
}

TSourceCatalog ReadSourceCatalog(TDrelTransaction& transaction) {
  TSourceCatalog catalog;
  ForEachRow(transaction, kDependenciesSql, [&](TSQLResult& row) {
    catalog.Dependencies.push_back({ReadName(row, 0), row.ReadSmallint(1), ReadName(row, 2),
                                    row.ReadSmallint(3), NameOrEmpty(row, 4)});
  });
  ForEachRow(transaction, kColumnDomainsSql, [&](TSQLResult& row) {
    catalog.Dependencies.push_back({ReadName(row, 0), otRelation, ReadName(row, 1), otField, {}});
  });
  AddParameterTypes(catalog, transaction, kProcedureParametersSql, otProcedureHeader);
  AddParameterTypes(catalog, transaction, kFunctionArgumentsSql, otFunctionHeader);
  ForEachRow(transaction, kCheckTriggersSql,
             [&](TSQLResult& row) { catalog.CheckOfTrigger[ReadName(row, 0)] = ReadName(row, 1); });
  ForEachRow(transaction, kComputedFieldsSql, [&](TSQLResult& row) {
    catalog.TableOfComputedField[ReadName(row, 0)] = ReadName(row, 1);
  });
  ForEachRow(transaction, kOwnersSql, [&](TSQLResult& row) {
    const std::string owner = NameOrEmpty(row, 2);
    if (!owner.empty()) catalog.Owners[ObjectKey(ReadName(row, 0)[0], ReadName(row, 1))] = owner;
  });
  ForEachRow(transaction, kCollationIdsSql, [&](TSQLResult& row) {
    catalog.CollationIds[ReadName(row, 0)] = row.ReadSmallint(1);
  });
  ForEachRow(transaction, kAdministratorsSql,
             [&](TSQLResult& row) { catalog.Administrators.push_back(ReadName(row, 0)); });
  ForEachRow(transaction, kSettingsSql, [&](TSQLResult& row) {
    catalog.Settings.Linger = row.ReadInteger(0);
    catalog.Settings.SweepInterval = row.ReadInteger(1);
    catalog.Settings.NoReserve = row.ReadSmallint(2) == 0;
    catalog.Settings.ReadOnly = row.ReadSmallint(3) != 0;
    catalog.DatabaseOwner = NameOrEmpty(row, 4);
  });
  return catalog;
}
