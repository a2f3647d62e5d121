// The schema loader: reads every kind of schema object from the system
// tables into the tree, puts tables in foreign-key order and looks nodes up
// by name.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"

// ---------------------------------------------------------------------------
// Firebird 3 reserved words

namespace {

// The words Firebird 3 reserves that the reserved-word table predates.
// Sorted, upper case.
// clang-format off
constexpr std::array<std::string_view, 31> kFirebird3ReservedWords = {
    "BOOLEAN", "CORR", "COVAR_POP", "COVAR_SAMP", "DETERMINISTIC", "FALSE", "LOCALTIME",
    "LOCALTIMESTAMP", "OFFSET", "OVER", "RDB$RECORD_VERSION", "REGR_AVGX", "REGR_AVGY",
    "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY",
    "RETURN", "ROW", "SCROLL", "SIMILAR", "SQLSTATE", "STDDEV_POP", "STDDEV_SAMP", "TRUE",
    "UNKNOWN", "VAR_POP", "VAR_SAMP"};
// clang-format on

}  // namespace

// The limit of 18 is the length of the longest entry, RDB$RECORD_VERSION, so longer names are
// turned away without a search. The name is folded to upper case first, so "true" matches as
// "TRUE" does. The binary search depends on the array staying in byte order: a word inserted out
// of place can make itself or its neighbours unfindable.
bool IsFirebird3ReservedWord(std::string_view name) {
  if (name.empty() || name.size() > 18) return false;
  const std::string upper = AsciiUpper(name);
  return std::binary_search(kFirebird3ReservedWords.begin(), kFirebird3ReservedWords.end(),
                            std::string_view(upper));
}

// ---------------------------------------------------------------------------
// The loader's statements

namespace {

// The queries of the parts of tables and views read the rows of every
// relation at once, the relation's name in their last column and first in
// their order (see TMetaRowRun): a query per relation would cost round
// trips per table, which a schema of thousands of tables over a network
// pays by the minute. Each scans its system tables once.
// clang-format off
constexpr const char* kTriggersSysSql =
    "SELECT T.RDB$TRIGGER_NAME, T.RDB$TRIGGER_SOURCE, T.RDB$TRIGGER_SEQUENCE, T.RDB$TRIGGER_TYPE, "
    "T.RDB$TRIGGER_INACTIVE, T.RDB$SYSTEM_FLAG, T.RDB$RELATION_NAME FROM RDB$TRIGGERS T LEFT JOIN "
    "RDB$CHECK_CONSTRAINTS C ON C.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME WHERE "
    "(T.RDB$RELATION_NAME IS NOT NULL) ORDER BY T.RDB$RELATION_NAME, T.RDB$TRIGGER_NAME";
constexpr const char* kTriggersSql =
    "SELECT T.RDB$TRIGGER_NAME, T.RDB$TRIGGER_SOURCE, T.RDB$TRIGGER_SEQUENCE, T.RDB$TRIGGER_TYPE, "
    "T.RDB$TRIGGER_INACTIVE, T.RDB$SYSTEM_FLAG, T.RDB$RELATION_NAME from RDB$TRIGGERS T left join "
    "RDB$CHECK_CONSTRAINTS C ON C.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME where "
    "((T.RDB$SYSTEM_FLAG = 0) or (T.RDB$SYSTEM_FLAG is null)) and (c.rdb$trigger_name is null) and "
    "(T.RDB$RELATION_NAME IS NOT NULL) order by T.RDB$RELATION_NAME, T.RDB$TRIGGER_NAME";
constexpr const char* kCharsetsSql =
    "SELECT RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$BYTES_PER_CHARACTER FROM "
    "RDB$CHARACTER_SETS";
// The fields queries read the columns of tables or of views, as the
// condition put in their place ({}) chooses.
constexpr const char* kTableRelations = "(REL.RDB$VIEW_BLR IS NULL)";
constexpr const char* kViewRelations = "(REL.RDB$VIEW_BLR IS NOT NULL)";
constexpr const char* kFieldsSql =
    "SELECT FLD.RDB$FIELD_TYPE, FLD.RDB$FIELD_SCALE, FLD.RDB$FIELD_LENGTH, FLD.RDB$FIELD_PRECISION, "
    "FLD.RDB$CHARACTER_SET_ID, FLD.RDB$FIELD_SUB_TYPE, RFR.RDB$FIELD_NAME, FLD.RDB$SEGMENT_LENGTH, "
    "RFR.RDB$NULL_FLAG, RFR.RDB$DEFAULT_SOURCE, FLD.RDB$VALIDATION_SOURCE, FLD.RDB$DIMENSIONS, "
    "RFR.RDB$FIELD_SOURCE, FLD.RDB$COMPUTED_SOURCE, RDB$VALIDATION_SOURCE, RFR.RDB$COLLATION_ID, "
    "FLD.RDB$COLLATION_ID, RFR.RDB$RELATION_NAME FROM RDB$RELATIONS REL, RDB$RELATION_FIELDS RFR, "
    "RDB$FIELDS FLD WHERE (RFR.RDB$FIELD_SOURCE = FLD.RDB$FIELD_NAME) AND (RFR.RDB$RELATION_NAME = "
    "REL.RDB$RELATION_NAME) AND {} ORDER BY RFR.RDB$RELATION_NAME, "
    "RFR.RDB$FIELD_POSITION, RFR.RDB$FIELD_NAME";
// Firebird 3 adds identity columns.
constexpr const char* kFieldsFb3Sql =
    "SELECT FLD.RDB$FIELD_TYPE, FLD.RDB$FIELD_SCALE, FLD.RDB$FIELD_LENGTH, FLD.RDB$FIELD_PRECISION, "
    "FLD.RDB$CHARACTER_SET_ID, FLD.RDB$FIELD_SUB_TYPE, RFR.RDB$FIELD_NAME, FLD.RDB$SEGMENT_LENGTH, "
    "RFR.RDB$NULL_FLAG, RFR.RDB$DEFAULT_SOURCE, FLD.RDB$VALIDATION_SOURCE, FLD.RDB$DIMENSIONS, "
    "RFR.RDB$FIELD_SOURCE, FLD.RDB$COMPUTED_SOURCE, RDB$VALIDATION_SOURCE, RFR.RDB$COLLATION_ID, "
    "FLD.RDB$COLLATION_ID, RFR.RDB$IDENTITY_TYPE, RFR.RDB$GENERATOR_NAME, FLD.RDB$CHARACTER_LENGTH,"
    " RFR.RDB$RELATION_NAME FROM RDB$RELATIONS REL, RDB$RELATION_FIELDS RFR, RDB$FIELDS FLD WHERE "
    "(RFR.RDB$FIELD_SOURCE = FLD.RDB$FIELD_NAME) AND (RFR.RDB$RELATION_NAME = "
    "REL.RDB$RELATION_NAME) AND {} ORDER BY RFR.RDB$RELATION_NAME, "
    "RFR.RDB$FIELD_POSITION, RFR.RDB$FIELD_NAME";
// The key, foreign key and check queries start from the constraints and
// reach the rest through LEFT JOINs, which fix that order. The joins keep
// the rows of inner ones: every constraint has its index, and a missing row
// further on drops the row through the inner joins and conditions after it.
constexpr const char* kKeysSql =
    "SELECT RC.RDB$CONSTRAINT_NAME, IDX.RDB$FIELD_NAME, RC.RDB$INDEX_NAME AS PK_INDEX, "
    "I.RDB$INDEX_TYPE AS PK_INDEX_TYPE, RC.RDB$RELATION_NAME FROM RDB$RELATION_CONSTRAINTS RC LEFT "
    "JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = RC.RDB$INDEX_NAME JOIN RDB$INDEX_SEGMENTS IDX ON "
    "IDX.RDB$INDEX_NAME = RC.RDB$INDEX_NAME WHERE (RC.RDB$CONSTRAINT_TYPE = ?) ORDER BY "
    "RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME, IDX.RDB$FIELD_POSITION";
constexpr const char* kIndicesSql =
    "SELECT IDX.RDB$INDEX_NAME, ISG.RDB$FIELD_NAME, IDX.RDB$UNIQUE_FLAG, IDX.RDB$INDEX_INACTIVE, "
    "IDX.RDB$INDEX_TYPE, IDX.RDB$EXPRESSION_SOURCE, IDX.RDB$RELATION_NAME FROM RDB$INDICES IDX "
    "LEFT JOIN RDB$INDEX_SEGMENTS ISG ON ISG.RDB$INDEX_NAME = IDX.RDB$INDEX_NAME LEFT JOIN "
    "RDB$RELATION_CONSTRAINTS C ON IDX.RDB$INDEX_NAME = C.RDB$INDEX_NAME WHERE "
    "(C.RDB$CONSTRAINT_NAME IS NULL) ORDER BY IDX.RDB$RELATION_NAME, IDX.RDB$INDEX_NAME, "
    "ISG.RDB$FIELD_POSITION";
constexpr const char* kForeignSql =
    "SELECT A.RDB$CONSTRAINT_NAME, B.RDB$UPDATE_RULE, B.RDB$DELETE_RULE, C.RDB$RELATION_NAME AS "
    "FK_TABLE, D.RDB$FIELD_NAME AS FK_FIELD, E.RDB$FIELD_NAME AS ONFIELD, A.RDB$INDEX_NAME AS "
    "FK_INDEX, I.RDB$INDEX_TYPE AS FK_INDEX_TYPE, A.RDB$RELATION_NAME FROM "
    "RDB$RELATION_CONSTRAINTS A LEFT JOIN "
    "RDB$INDICES I ON I.RDB$INDEX_NAME = A.RDB$INDEX_NAME LEFT JOIN RDB$REF_CONSTRAINTS B ON "
    "B.RDB$CONSTRAINT_NAME = A.RDB$CONSTRAINT_NAME LEFT JOIN RDB$RELATION_CONSTRAINTS C ON "
    "C.RDB$CONSTRAINT_NAME = B.RDB$CONST_NAME_UQ JOIN RDB$INDEX_SEGMENTS E ON E.RDB$INDEX_NAME = "
    "A.RDB$INDEX_NAME JOIN RDB$INDEX_SEGMENTS D ON D.RDB$INDEX_NAME = C.RDB$INDEX_NAME AND "
    "D.RDB$FIELD_POSITION = E.RDB$FIELD_POSITION WHERE (A.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY') "
    "ORDER BY A.RDB$RELATION_NAME, A.RDB$CONSTRAINT_NAME, D.RDB$FIELD_POSITION, "
    "E.RDB$FIELD_POSITION";
// A table's checks come in the order of their records, as a search of one
// table's constraints by its index gives them: the record number is the
// upper byte of the record part of the key (its third byte), then its four
// lower bytes, least significant first.
constexpr const char* kChecksSql =
    "SELECT A.RDB$CONSTRAINT_NAME, C.RDB$TRIGGER_SOURCE, A.RDB$RELATION_NAME FROM "
    "RDB$RELATION_CONSTRAINTS A LEFT JOIN RDB$CHECK_CONSTRAINTS B ON B.RDB$CONSTRAINT_NAME = "
    "A.RDB$CONSTRAINT_NAME LEFT JOIN RDB$TRIGGERS C ON C.RDB$TRIGGER_NAME = B.RDB$TRIGGER_NAME "
    "WHERE (A.RDB$CONSTRAINT_TYPE = 'CHECK') AND (C.RDB$TRIGGER_TYPE = 1) ORDER BY "
    "A.RDB$RELATION_NAME, SUBSTRING(A.RDB$DB_KEY FROM 3 FOR 1), SUBSTRING(A.RDB$DB_KEY FROM 8 FOR "
    "1), SUBSTRING(A.RDB$DB_KEY FROM 7 FOR 1), SUBSTRING(A.RDB$DB_KEY FROM 6 FOR 1), "
    "SUBSTRING(A.RDB$DB_KEY FROM 5 FOR 1)";
constexpr const char* kDimensionsSql =
    "SELECT RDB$LOWER_BOUND, RDB$UPPER_BOUND FROM RDB$FIELD_DIMENSIONS DIM WHERE "
    "DIM.RDB$FIELD_NAME = ? ORDER BY DIM.RDB$DIMENSION";
constexpr const char* kDbCharsetSql = "SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE";
constexpr const char* kGrantsSql =
    "SELECT RDB$USER, RDB$GRANTOR, RDB$PRIVILEGE, RDB$GRANT_OPTION, RDB$USER_TYPE, "
    "RDB$RELATION_NAME FROM RDB$USER_PRIVILEGES WHERE (RDB$USER <> RDB$GRANTOR) AND "
    "(RDB$OBJECT_TYPE = ?) AND (RDB$FIELD_NAME IS NULL) ORDER BY RDB$RELATION_NAME, "
    "RDB$GRANT_OPTION, RDB$USER_TYPE, RDB$USER, RDB$GRANTOR";
constexpr const char* kFieldGrantsSql =
    "SELECT RDB$USER, RDB$GRANTOR, RDB$PRIVILEGE, RDB$GRANT_OPTION, RDB$USER_TYPE, RDB$FIELD_NAME, "
    "RDB$RELATION_NAME FROM RDB$USER_PRIVILEGES WHERE (RDB$USER <> RDB$GRANTOR) AND "
    "(RDB$OBJECT_TYPE = ?) AND (RDB$FIELD_NAME IS NOT NULL) ORDER BY RDB$RELATION_NAME, "
    "RDB$PRIVILEGE, RDB$GRANT_OPTION, RDB$USER_TYPE, RDB$USER, RDB$GRANTOR, RDB$FIELD_NAME";

// Firebird 3 grants privileges also to PSQL functions (user type 15) and
// packages (18), which the tree neither holds nor clones: only the grantee
// kinds it knows are read.
constexpr const char* kGrantsFb3Sql =
    "SELECT RDB$USER, RDB$GRANTOR, RDB$PRIVILEGE, RDB$GRANT_OPTION, RDB$USER_TYPE, "
    "RDB$RELATION_NAME FROM RDB$USER_PRIVILEGES WHERE (RDB$USER <> RDB$GRANTOR) AND "
    "(RDB$OBJECT_TYPE = ?) AND (RDB$FIELD_NAME IS NULL) AND (RDB$USER_TYPE IN (1, 2, 5, 8, 13)) "
    "ORDER BY RDB$RELATION_NAME, RDB$GRANT_OPTION, RDB$USER_TYPE, RDB$USER, RDB$GRANTOR";
constexpr const char* kFieldGrantsFb3Sql =
    "SELECT RDB$USER, RDB$GRANTOR, RDB$PRIVILEGE, RDB$GRANT_OPTION, RDB$USER_TYPE, RDB$FIELD_NAME, "
    "RDB$RELATION_NAME FROM RDB$USER_PRIVILEGES WHERE (RDB$USER <> RDB$GRANTOR) AND "
    "(RDB$OBJECT_TYPE = ?) AND (RDB$FIELD_NAME IS NOT NULL) AND "
    "(RDB$USER_TYPE IN (1, 2, 5, 8, 13)) ORDER BY RDB$RELATION_NAME, RDB$PRIVILEGE, "
    "RDB$GRANT_OPTION, RDB$USER_TYPE, RDB$USER, RDB$GRANTOR, RDB$FIELD_NAME";

// The list queries, one per object kind.
constexpr const char* kDomainsSysSql =
    "select RDB$FIELD_TYPE, RDB$FIELD_SCALE, RDB$FIELD_LENGTH, RDB$FIELD_PRECISION, "
    "RDB$CHARACTER_SET_ID, RDB$FIELD_SUB_TYPE, RDB$FIELD_NAME, RDB$SEGMENT_LENGTH, RDB$NULL_FLAG, "
    "RDB$DEFAULT_SOURCE, RDB$VALIDATION_SOURCE, RDB$DIMENSIONS, RDB$COLLATION_ID from RDB$FIELDS";
constexpr const char* kDomainsSql =
    "select RDB$FIELD_TYPE, RDB$FIELD_SCALE, RDB$FIELD_LENGTH, RDB$FIELD_PRECISION, "
    "RDB$CHARACTER_SET_ID, RDB$FIELD_SUB_TYPE, RDB$FIELD_NAME, RDB$SEGMENT_LENGTH, RDB$NULL_FLAG, "
    "RDB$DEFAULT_SOURCE, RDB$VALIDATION_SOURCE, RDB$DIMENSIONS, RDB$COLLATION_ID FROM RDB$FIELDS "
    "WHERE NOT (RDB$FIELD_NAME STARTING WITH 'RDB$')";
// Firebird 3 has system domains outside the RDB$ names (SEC$USER_NAME,
// MON$SEC_DATABASE, ...); they carry the system flag.
constexpr const char* kDomainsFb3Sql =
    "select RDB$FIELD_TYPE, RDB$FIELD_SCALE, RDB$FIELD_LENGTH, RDB$FIELD_PRECISION, "
    "RDB$CHARACTER_SET_ID, RDB$FIELD_SUB_TYPE, RDB$FIELD_NAME, RDB$SEGMENT_LENGTH, RDB$NULL_FLAG, "
    "RDB$DEFAULT_SOURCE, RDB$VALIDATION_SOURCE, RDB$DIMENSIONS, RDB$COLLATION_ID, "
    "RDB$CHARACTER_LENGTH FROM RDB$FIELDS "
    "WHERE NOT (RDB$FIELD_NAME STARTING WITH 'RDB$') AND (RDB$SYSTEM_FLAG <> 1 OR "
    "RDB$SYSTEM_FLAG IS NULL)";
constexpr const char* kGeneratorsSql =
    "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS GEN WHERE (NOT GEN.RDB$GENERATOR_NAME STARTING "
    "WITH 'RDB$') AND (NOT GEN.RDB$GENERATOR_NAME STARTING WITH 'SQL$') AND "
    "((GEN.RDB$SYSTEM_FLAG IS NULL) OR (GEN.RDB$SYSTEM_FLAG <> 1)) ORDER BY GEN.RDB$GENERATOR_NAME";
// Firebird 3 sequences have a start value and a step.
constexpr const char* kGeneratorsFb3Sql =
    "SELECT RDB$GENERATOR_NAME, RDB$INITIAL_VALUE, RDB$GENERATOR_INCREMENT FROM RDB$GENERATORS GEN "
    "WHERE (NOT GEN.RDB$GENERATOR_NAME STARTING WITH 'RDB$') AND (NOT GEN.RDB$GENERATOR_NAME "
    "STARTING WITH 'SQL$') AND ((GEN.RDB$SYSTEM_FLAG IS NULL) OR (GEN.RDB$SYSTEM_FLAG <> 1)) "
    "ORDER BY GEN.RDB$GENERATOR_NAME";
// Each table's name, then its external file.
constexpr const char* kTablesSysSql =
    "SELECT REL.RDB$RELATION_NAME, REL.RDB$EXTERNAL_FILE FROM RDB$RELATIONS REL WHERE REL.RDB$VIEW_BLR IS NULL ORDER BY "
    "REL.RDB$RELATION_NAME";
constexpr const char* kTablesSql =
    "SELECT REL.RDB$RELATION_NAME, REL.RDB$EXTERNAL_FILE FROM RDB$RELATIONS REL WHERE (REL.RDB$SYSTEM_FLAG <> 1 OR "
    "REL.RDB$SYSTEM_FLAG IS NULL) AND (NOT REL.RDB$FLAGS IS NULL) AND (REL.RDB$VIEW_BLR IS NULL) "
    "AND (REL.RDB$SECURITY_CLASS STARTING WITH 'SQL$') ORDER BY REL.RDB$RELATION_NAME";
// Firebird 3 tells global temporary tables by their relation type.
constexpr const char* kTablesFb3Sql =
    "SELECT REL.RDB$RELATION_NAME, REL.RDB$EXTERNAL_FILE, REL.RDB$RELATION_TYPE FROM "
    "RDB$RELATIONS REL WHERE "
    "(REL.RDB$SYSTEM_FLAG <> 1 OR REL.RDB$SYSTEM_FLAG IS NULL) AND (NOT REL.RDB$FLAGS IS NULL) AND "
    "(REL.RDB$VIEW_BLR IS NULL) AND (REL.RDB$SECURITY_CLASS STARTING WITH 'SQL$') ORDER BY "
    "REL.RDB$RELATION_NAME";
constexpr const char* kViewsSql =
    "SELECT REL.RDB$RELATION_NAME, REL.RDB$VIEW_SOURCE FROM RDB$RELATIONS REL WHERE "
    "(REL.RDB$SYSTEM_FLAG <> 1 OR REL.RDB$SYSTEM_FLAG IS NULL) AND (NOT REL.RDB$FLAGS IS NULL) AND "
    "(NOT REL.RDB$VIEW_BLR IS NULL) AND (REL.RDB$SECURITY_CLASS STARTING WITH 'SQL$') ORDER BY "
    "REL.RDB$RELATION_NAME";
constexpr const char* kProceduresSql =
    "SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_SOURCE FROM  RDB$PROCEDURES ORDER BY "
    "RDB$PROCEDURE_NAME";
// The parameter queries start from the parameters: started from the
// procedures, they would scan the parameters once per procedure.
constexpr const char* kProcedureParamsSql =
    "SELECT FS.RDB$FIELD_TYPE, FS.RDB$FIELD_SCALE, FS.RDB$FIELD_LENGTH, FS.RDB$FIELD_PRECISION, "
    "FS.RDB$CHARACTER_SET_ID, FS.RDB$FIELD_SUB_TYPE, PP.RDB$PARAMETER_NAME, FS.RDB$SEGMENT_LENGTH, "
    "PR.RDB$PROCEDURE_NAME FROM RDB$PROCEDURE_PARAMETERS PP JOIN RDB$PROCEDURES PR ON "
    "PR.RDB$PROCEDURE_NAME = PP.RDB$PROCEDURE_NAME LEFT JOIN RDB$FIELDS FS ON FS.RDB$FIELD_NAME = "
    "PP.RDB$FIELD_SOURCE LEFT "
    "JOIN RDB$CHARACTER_SETS CR ON FS.RDB$CHARACTER_SET_ID = CR.RDB$CHARACTER_SET_ID LEFT JOIN "
    "RDB$COLLATIONS CO ON ((FS.RDB$COLLATION_ID = CO.RDB$COLLATION_ID) AND "
    "(FS.RDB$CHARACTER_SET_ID = CO.RDB$CHARACTER_SET_ID)) WHERE (PP.RDB$PARAMETER_TYPE = ?) ORDER "
    "BY PR.RDB$PROCEDURE_NAME, PP.RDB$PARAMETER_NUMBER";
// Firebird 3 lists the procedures of packages among the others; they belong
// to their package (which is not cloned) and may share a name with a
// standalone procedure, so both the list and the parameters leave them out.
constexpr const char* kProceduresFb3Sql =
    "SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_SOURCE FROM  RDB$PROCEDURES WHERE "
    "(RDB$PACKAGE_NAME IS NULL) ORDER BY RDB$PROCEDURE_NAME";
// The Firebird 3 rows go on with what the parameter's declaration says
// beyond its type (see ParameterDeclaration).
constexpr const char* kProcedureParamsFb3Sql =
    "SELECT FS.RDB$FIELD_TYPE, FS.RDB$FIELD_SCALE, FS.RDB$FIELD_LENGTH, FS.RDB$FIELD_PRECISION, "
    "FS.RDB$CHARACTER_SET_ID, FS.RDB$FIELD_SUB_TYPE, PP.RDB$PARAMETER_NAME, FS.RDB$SEGMENT_LENGTH, "
    "PP.RDB$FIELD_SOURCE, PP.RDB$PARAMETER_MECHANISM, PP.RDB$NULL_FLAG, "
    "COALESCE(PC.RDB$COLLATION_NAME, FC.RDB$COLLATION_NAME), "
    "PP.RDB$DEFAULT_SOURCE, PP.RDB$RELATION_NAME, PP.RDB$FIELD_NAME, FS.RDB$CHARACTER_LENGTH, "
    "PR.RDB$PROCEDURE_NAME FROM RDB$PROCEDURE_PARAMETERS PP JOIN RDB$PROCEDURES PR ON "
    "PR.RDB$PROCEDURE_NAME = PP.RDB$PROCEDURE_NAME LEFT JOIN RDB$FIELDS FS ON FS.RDB$FIELD_NAME = "
    "PP.RDB$FIELD_SOURCE LEFT "
    "JOIN RDB$COLLATIONS PC ON ((PC.RDB$COLLATION_ID = PP.RDB$COLLATION_ID) AND "
    "(PC.RDB$CHARACTER_SET_ID = FS.RDB$CHARACTER_SET_ID)) " COLLATE_OF_OWN_FIELD("PP") " WHERE "
    "(PP.RDB$PARAMETER_TYPE = ?) AND (PR.RDB$PACKAGE_NAME IS NULL) AND "
    "(PP.RDB$PACKAGE_NAME IS NULL) ORDER BY PR.RDB$PROCEDURE_NAME, PP.RDB$PARAMETER_NUMBER";
constexpr const char* kExceptionsSql =
    "SELECT RDB$EXCEPTION_NAME, RDB$MESSAGE, RDB$EXCEPTION_NUMBER FROM RDB$EXCEPTIONS ORDER BY "
    "RDB$EXCEPTION_NAME";
constexpr const char* kUDFsSql =
    "SELECT RDB$FUNCTION_NAME, RDB$MODULE_NAME, RDB$ENTRYPOINT, RDB$RETURN_ARGUMENT FROM "
    "RDB$FUNCTIONS WHERE (RDB$SYSTEM_FLAG IS NULL) ORDER BY RDB$FUNCTION_NAME";
constexpr const char* kUDFArgumentsSql =
    "SELECT RDB$FIELD_TYPE, RDB$FIELD_SCALE, RDB$FIELD_LENGTH, RDB$FIELD_PRECISION, "
    "RDB$CHARACTER_SET_ID, RDB$FIELD_SUB_TYPE, RDB$ARGUMENT_POSITION, RDB$MECHANISM FROM "
    "RDB$FUNCTION_ARGUMENTS WHERE RDB$FUNCTION_NAME = ? ORDER BY RDB$ARGUMENT_POSITION";
// Firebird 3 stores declared external functions with system flag 0 and
// keeps PSQL and packaged functions in the same table: a declared external
// function is one with the legacy flag, outside any package.
constexpr const char* kUDFsFb3Sql =
    "SELECT RDB$FUNCTION_NAME, RDB$MODULE_NAME, RDB$ENTRYPOINT, RDB$RETURN_ARGUMENT FROM "
    "RDB$FUNCTIONS WHERE (RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0) AND "
    "(RDB$LEGACY_FLAG = 1) AND (RDB$PACKAGE_NAME IS NULL) ORDER BY RDB$FUNCTION_NAME";
constexpr const char* kUDFArgumentsFb3Sql =
    "SELECT RDB$FIELD_TYPE, RDB$FIELD_SCALE, RDB$FIELD_LENGTH, RDB$FIELD_PRECISION, "
    "RDB$CHARACTER_SET_ID, RDB$FIELD_SUB_TYPE, RDB$ARGUMENT_POSITION, RDB$MECHANISM FROM "
    "RDB$FUNCTION_ARGUMENTS WHERE RDB$FUNCTION_NAME = ? AND (RDB$PACKAGE_NAME IS NULL) ORDER BY "
    "RDB$ARGUMENT_POSITION";
constexpr const char* kRolesSql = "SELECT RDB$ROLE_NAME, RDB$OWNER_NAME FROM RDB$ROLES";
// RDB$ADMIN is a system role that every database already has.
constexpr const char* kRolesFb3Sql =
    "SELECT RDB$ROLE_NAME, RDB$OWNER_NAME FROM RDB$ROLES WHERE (RDB$SYSTEM_FLAG IS NULL OR "
    "RDB$SYSTEM_FLAG = 0)";
// Firebird 3 (ODS 12) is the first to have packages.
constexpr const char* kCurrentUserSql = "SELECT CURRENT_USER FROM RDB$DATABASE";
// Firebird 3 (ODS 12) is the first to have packages.
constexpr const char* kIsFirebird3Sql =
    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'RDB$PACKAGES'";
// clang-format on

// The twelve statements of one load, freed together when it ends.
struct TLoaderStatements {
  explicit TLoaderStatements(TDrelTransaction& transaction) {
    for (auto* query : {&Objects, &Triggers, &Charsets, &Fields, &Keys, &Indices, &Foreign, &Checks,
                        &Dimensions, &DbCharset, &Grants, &FieldGrants}) {
      *query = std::make_unique<TDrelQuery>(&transaction);
      (*query)->CachedFetch = false;
    }
    Charsets->CachedFetch = true;
  }

  std::unique_ptr<TDrelQuery> Objects, Triggers, Charsets, Fields, Keys, Indices, Foreign, Checks,
      Dimensions, DbCharset, Grants, FieldGrants;
};

constexpr int kTablesPerStep = 1000;

// Tells the version from the schema itself by looking for the RDB$PACKAGES table. The query is
// borrowed: its text is replaced, and the cursor is closed before returning so that the caller can
// give it another text.
bool IsFirebird3OrLater(TDrelQuery& query) {
  query.SetSQLText(kIsFirebird3Sql);
  query.Open();
  const bool result = !query.Eof() && query.Fields().ReadInteger(0) > 0;
  query.CloseCursor();
  return result;
}

// The objects of one kind by their names as the system tables hold them.
template <class T>
using TObjectsByName = std::unordered_map<std::string, T*>;

// Opens `query`, whose parameters are written, and hands each of `objects`
// its run of rows (the object's name is in the last column); the rows of
// other objects are passed over. Nothing is read for no objects.
template <class T, class Load>
void LoadRuns(TDrelStatement& query, const TObjectsByName<T>& objects, Load&& load) {
  if (objects.empty()) return;
  for (query.Open(); !query.Eof();) {
    TMetaRowRun run(query, query.Fields().ColumnCount() - 1);
    if (const auto found = objects.find(run.RawName()); found != objects.end()) {
      load(*found->second, run);
    }
    run.Skip();
  }
  query.CloseCursor();
}

}  // namespace

// ---------------------------------------------------------------------------
// LoadFromDatabase

void TMetaDatabase::LoadFromDatabase(TDrelTransaction& transaction) {
  TDrelDataBase* database = transaction.DataBase();
  if (database == nullptr) throw Exception("La base de données n'est pas définie.");
  Name = database->DatabaseName;

  // What this load reads once for all its columns serves it alone.
  struct TLoadScope {
    explicit TLoadScope(TMetaDatabase::TLoadCache& cache) : Cache(cache) {
      Cache = {};
      Cache.Active = true;
    }
    ~TLoadScope() { Cache = {}; }
    TMetaDatabase::TLoadCache& Cache;
  } loadScope(Loading);
  TLoaderStatements q(transaction);
  const bool fb3 = IsFirebird3OrLater(*q.Objects);
  q.Objects->SetSQLText(kCurrentUserSql);
  q.Objects->Open();
  GrantingUser = q.Objects->Eof() ? std::string() : ReadName(q.Objects->Fields(), 0);
  q.Objects->CloseCursor();
  SqlDialect = database->InfoValue(isc_info_db_sql_dialect);
  // Names read from here on are put in SQL form for this dialect.
  q.Triggers->SetSQLText(SysInfos ? kTriggersSysSql : kTriggersSql);
  q.Charsets->SetSQLText(kCharsetsSql);
  q.Keys->SetSQLText(kKeysSql);
  q.Indices->SetSQLText(kIndicesSql);
  q.Foreign->SetSQLText(kForeignSql);
  q.Checks->SetSQLText(kChecksSql);
  q.Dimensions->SetSQLText(kDimensionsSql);
  q.DbCharset->SetSQLText(kDbCharsetSql);
  q.Grants->SetSQLText(fb3 ? kGrantsFb3Sql : kGrantsSql);
  q.FieldGrants->SetSQLText(fb3 ? kFieldGrantsFb3Sql : kFieldGrantsSql);
  const char* fieldsSql = fb3 ? kFieldsFb3Sql : kFieldsSql;

  auto wants = [this](TOIDDatabase kind) { return (ObjectKinds & OIDBit(kind)) != 0; };
  auto step = [this](const char* kind, int count) {
    if (OnLoadStep) OnLoadStep(fmt::format("{}: {}", kind, count));
  };
  // Runs the list query with `text`, calling `load` on each row.
  auto forEachObject = [&q](const char* text, auto&& load) {
    q.Objects->SetSQLText(text);
    for (q.Objects->Open(); !q.Objects->Eof(); q.Objects->Next()) load();
  };
  // Adds a node of list `kind` for each row of the list query `text`, filled
  // by its LoadFromQuery, and gives them by name.
  auto listObjects = [&]<class T>(int kind, const char* text, TObjectsByName<T>& byName) {
    ChildLists[kind].NodeList.clear();
    forEachObject(text, [&] {
      T* node = AddChild<T>(kind);
      node->LoadFromQuery(*q.Objects);
      byName.emplace(ReadName(q.Objects->Fields(), 0), node);
    });
  };
  // Folds the rows of the grants or column grants query for objects of
  // `objectType` into each object's grants.
  auto loadGrants = [&](TDrelStatement& query, int32_t objectType, const auto& objects,
                        auto&& load) {
    if (objects.empty()) return;
    query.Params().WriteInteger(0, objectType);
    LoadRuns(query, objects, load);
  };

  // The triggers, grants and column grants of the tables or the views, as
  // asked.
  auto loadTriggersAndGrants = [&](const auto& relations, bool triggers, bool grants,
                                   bool columnGrants) {
    if (triggers) {
      LoadRuns(*q.Triggers, relations,
               [](auto& relation, TMetaRowRun rows) { relation.LoadTriggers(rows); });
    }
    if (grants) loadGrants(*q.Grants, kGrantObjectRelation, relations, LoadObjectGrants);
    if (columnGrants) {
      loadGrants(*q.FieldGrants, kGrantObjectRelation, relations, LoadColumnGrants);
    }
  };

  if (wants(OIDDBCharset)) {
    q.DbCharset->Open();
    DefaultCharset = csNONE;
    if (!q.DbCharset->Eof() && !q.DbCharset->Fields().IsNull(0)) {
      DefaultCharset =
          FindCharacterSet(std::string(TrimTrailingBlanks(q.DbCharset->Fields().ReadString(0))));
    }
    q.DbCharset->Close(etmStayIn);
  }

  if (wants(OIDDomain)) {
    ChildLists[OIDDomain].NodeList.clear();
    const char* text = SysInfos ? kDomainsSysSql : fb3 ? kDomainsFb3Sql : kDomainsSql;
    forEachObject(text, [&] {
      AddChild<TMetaDomain>(OIDDomain)->LoadFromRow(*q.Objects, *q.Charsets, *q.Dimensions);
    });
    step("domains", DomainCount());
  }

  if (wants(OIDGenerator)) {
    ChildLists[OIDGenerator].NodeList.clear();
    std::vector<TMetaGenerator*> generators;
    forEachObject(fb3 ? kGeneratorsFb3Sql : kGeneratorsSql, [&] {
      auto* generator = AddChild<TMetaGenerator>(OIDGenerator);
      generator->Name = generator->QuoteName(ReadName(q.Objects->Fields(), 0));
      generator->LoadSequenceOptions(q.Objects->Fields());
      generators.push_back(generator);
    });
    TMetaGenerator::LoadValues(transaction, generators);
    step("generators", GeneratorCount());
  }

  if (wants(OIDTable)) {
    // The order refers to the tables it replaces.
    SortedTableList.clear();
    TObjectsByName<TMetaTable> tables;
    listObjects(OIDTable, SysInfos ? kTablesSysSql : fb3 ? kTablesFb3Sql : kTablesSql, tables);
    const auto wanted = [this](TOIDTable kind) { return (TableKinds & OIDBit(kind)) != 0; };
    // Keys and indices refer to the columns by position, so they come only
    // with the columns.
    if (wanted(OIDTableField)) {
      q.Fields->SetSQLText(fmt::format(fmt::runtime(fieldsSql), kTableRelations));
      // A schema of thousands of tables shows how far it is.
      int loaded = 0;
      LoadRuns(*q.Fields, tables, [&](TMetaTable& table, TMetaRowRun rows) {
        table.LoadFields(rows, *q.Charsets, *q.Dimensions);
        if (++loaded % kTablesPerStep == 0) step("tables so far", loaded);
      });
      TMetaTableField::LoadIdentityValues(transaction, Loading.PendingIdentities);
      Loading.PendingIdentities.clear();
      // Each kind of key has its own run of the keys query.
      auto loadKeys = [&](const char* constraintType, auto&& load) {
        q.Keys->Params().WriteString(0, constraintType);
        LoadRuns(*q.Keys, tables, load);
      };
      if (wanted(OIDPrimary)) {
        loadKeys("PRIMARY KEY",
                 [](TMetaTable& table, TMetaRowRun rows) { table.LoadPrimary(rows); });
      }
      if (wanted(OIDIndex)) {
        LoadRuns(*q.Indices, tables,
                 [](TMetaTable& table, TMetaRowRun rows) { table.LoadIndices(rows); });
      }
      if (wanted(OIDUnique)) {
        loadKeys("UNIQUE", [](TMetaTable& table, TMetaRowRun rows) { table.LoadUniques(rows); });
      }
    }
    if (wanted(OIDCheck)) {
      LoadRuns(*q.Checks, tables,
               [](TMetaTable& table, TMetaRowRun rows) { table.LoadChecks(rows); });
    }
    loadTriggersAndGrants(tables, wanted(OIDTableTrigger), wanted(OIDTableGrant),
                          wanted(OIDTableFieldGrant));
    step("tables", TableCount());
    // Every table exists before the first foreign key looks its target up.
    if (wanted(OIDTableField) && wanted(OIDForeign)) {
      LoadRuns(*q.Foreign, tables,
               [](TMetaTable& table, TMetaRowRun rows) { table.LoadForeignKeys(rows); });
      int keys = 0;
      for (int i = 0; i < TableCount(); ++i) keys += Tables(i)->ForeignCount();
      step("foreign keys", keys);
    }
  }

  if (wants(OIDView)) {
    TObjectsByName<TMetaView> views;
    listObjects(OIDView, kViewsSql, views);
    const auto wanted = [this](TOIDView kind) { return (ViewKinds & OIDBit(kind)) != 0; };
    if (wanted(OIDViewField)) {
      q.Fields->SetSQLText(fmt::format(fmt::runtime(fieldsSql), kViewRelations));
      LoadRuns(*q.Fields, views, [&](TMetaView& view, TMetaRowRun rows) {
        view.LoadFields(rows, *q.Charsets, *q.Dimensions);
      });
    }
    loadTriggersAndGrants(views, wanted(OIDViewTrigers), wanted(OIDViewGrant),
                          wanted(OIDViewFieldGrant));
    step("views", ViewCount());
  }

  if (wants(OIDProcedure)) {
    TObjectsByName<TMetaProcedure> procedures;
    listObjects(OIDProcedure, fb3 ? kProceduresFb3Sql : kProceduresSql, procedures);
    const auto wanted = [this](TOIDProcedure kind) { return (ProcedureKinds & OIDBit(kind)) != 0; };
    q.Fields->SetSQLText(fb3 ? kProcedureParamsFb3Sql : kProcedureParamsSql);
    // Parameter type 0 gives the inputs, 1 the outputs.
    for (const int16_t parameterType : {int16_t{0}, int16_t{1}}) {
      if (!wanted(parameterType == 0 ? OIDProcFieldIn : OIDProcFieldOut)) continue;
      q.Fields->Params().WriteSmallint(0, parameterType);
      LoadRuns(*q.Fields, procedures, [&](TMetaProcedure& procedure, TMetaRowRun rows) {
        procedure.LoadParameters(rows, parameterType, *q.Charsets, *q.Dimensions);
      });
    }
    if (wanted(OIDProcedureGrant)) {
      loadGrants(
          *q.Grants, kGrantObjectProcedure, procedures,
          [](TMetaProcedure& procedure, TMetaRowRun rows) { procedure.LoadProcedureGrants(rows); });
    }
    step("procedures", ProcedureCount());
  }

  if (wants(OIDException)) {
    ChildLists[OIDException].NodeList.clear();
    forEachObject(kExceptionsSql,
                  [&] { AddChild<TMetaException>(OIDException)->LoadFromQuery(*q.Objects); });
    step("exceptions", ExceptionCount());
  }

  if (wants(OIDUDF)) {
    ChildLists[OIDUDF].NodeList.clear();
    q.Fields->SetSQLText(fb3 ? kUDFArgumentsFb3Sql : kUDFArgumentsSql);
    forEachObject(fb3 ? kUDFsFb3Sql : kUDFsSql, [&] {
      AddChild<TMetaUDF>(OIDUDF)->LoadFromQuery(*q.Objects, *q.Fields, UDFKinds, *q.Dimensions,
                                                *q.Charsets);
    });
    step("external functions", UDFCount());
  }

  if (wants(OIDRole)) {
    TObjectsByName<TMetaRole> roles;
    listObjects(OIDRole, fb3 && !SysInfos ? kRolesFb3Sql : kRolesSql, roles);
    if ((RoleKinds & OIDBit(OIDRoleGrant)) != 0) {
      loadGrants(*q.Grants, kGrantObjectRole, roles,
                 [](TMetaRole& role, TMetaRowRun rows) { LoadRoleGrants(role, rows); });
    }
    step("roles", RoleCount());
  }

  Statements.clear();
  if (fb3 && !SysInfos) {
    LoadStatements(transaction, *q.Charsets, *q.Dimensions);
    step("further statements", static_cast<int>(Statements.size()));
  }
}

// ---------------------------------------------------------------------------
// Lookups

int TMetaDatabase::FindTableIndex(const std::string& sqlName) const {
  // The comparison is exact, case and quotes included, so the caller must pass the name in the
  // form GetSqlName() returns. There is no "not found" index: a miss throws.
  for (int i = 0; i < TableCount(); ++i) {
    if (Tables(i)->GetSqlName() == sqlName) return i;
  }
  throw Exception(fmt::format("Table \"{}\" not found.", sqlName));
}

bool TMetaDatabase::RemoveTable(const std::string& rawName) {
  auto& tables = ChildLists[OIDTable].NodeList;
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    if (UnquoteIdentifier((*it)->Name) != rawName) continue;
    for (int t = 0; t < TableCount(); ++t)
      for (int k = 0; k < Tables(t)->ForeignCount(); ++k)
        if (Tables(t)->Foreign(k)->RefTable() == it->get() && Tables(t) != it->get()) return false;
    SortedTableList.clear();
    tables.erase(it);
    return true;
  }
  return false;
}

bool TMetaDatabase::RemoveDomain(const std::string& rawName) {
  auto& domains = ChildLists[OIDDomain].NodeList;
  const auto found = std::find_if(domains.begin(), domains.end(), [&](const auto& domain) {
    return UnquoteIdentifier(domain->Name) == rawName;
  });
  if (found == domains.end()) return false;
  const int index = static_cast<int>(found - domains.begin());
  for (int t = 0; t < TableCount(); ++t)
    for (int f = 0; f < Tables(t)->FieldCount(); ++f)
      if (Tables(t)->Fields(f)->DomainIndex == index) return false;
  domains.erase(found);
  // The columns count their domains by position.
  for (int t = 0; t < TableCount(); ++t)
    for (int f = 0; f < Tables(t)->FieldCount(); ++f)
      if (Tables(t)->Fields(f)->DomainIndex > index) --Tables(t)->Fields(f)->DomainIndex;
  return true;
}

int TMetaDatabase::FindDomainIndex(const std::string& sqlName) const {
  // Same contract as FindTableIndex: an exact match on the SQL form, the first hit wins, and a
  // miss throws.
  for (int i = 0; i < DomainCount(); ++i) {
    if (Domains(i)->GetSqlName() == sqlName) return i;
  }
  throw Exception(fmt::format("Domain {} not found.", sqlName));
}

// ---------------------------------------------------------------------------
// Dependency order

namespace {

// Ready when each foreign key references the table itself or a table already placed.
bool IsReady(const TMetaTable& table, const std::vector<TMetaTable*>& placed) {
  for (int k = 0; k < table.ForeignCount(); ++k) {
    const TMetaTable* target = table.Foreign(k)->RefTable();
    // A table that refers to itself, such as an employee with a manager, would otherwise wait for
    // its own placement and be reported as a cycle.
    if (target == &table) continue;
    // Targets are compared by address, so a key whose target is not in the database's table list
    // keeps its table from becoming ready.
    if (std::find(placed.begin(), placed.end(), target) == placed.end()) return false;
  }
  return true;
}

}  // namespace

// Builds the order so that referenced tables come before those that refer to them. The list counts
// as current while its size equals TableCount(), so code that changes tables or foreign keys
// without changing the count must clear SortedTableList, as LoadFromDatabase does. With no tables
// the result is 0 at once.
int TMetaDatabase::SortedTableCount() {
  if (static_cast<int>(SortedTableList.size()) == TableCount()) {
    return static_cast<int>(SortedTableList.size());
  }
  SortedTableList.clear();
  std::vector<TMetaTable*> pending;
  for (int i = 0; i < TableCount(); ++i) {
    TMetaTable* table = Tables(i);
    // Tables without foreign keys depend on nothing and go first, in list order. They are the
    // usual starting point for the sweeps below.
    if (table->ForeignCount() == 0) {
      SortedTableList.push_back(table);
    } else {
      pending.push_back(table);
    }
  }
  size_t position = 0;
  // The number of tables still pending when the current sweep began; 0 marks the first sweep. Take
  // A referring to B, B to C, and C to none: C is placed first and A, B are pending. The first
  // sweep passes over A and places B, the second places A, giving C, B, A.
  size_t remembered = 0;
  while (!pending.empty()) {
    if (position >= pending.size()) {
      // A whole sweep that placed nothing means the remaining tables wait on one another. For A
      // and B referring to each other, the first sweep ends with 2 pending and records 2; the
      // second ends with 2 again and throws.
      if (remembered > 0 && remembered == pending.size()) {
        // Left half-built, so the next call tries again rather than
        // handing out a partial order.
        SortedTableList.clear();
        throw EDrelError("Cycle detected, I can't do anything for bad databases designers :-)");
      }
      remembered = pending.size();
      position = 0;
    }
    TMetaTable* table = pending[position];
    if (IsReady(*table, SortedTableList)) {
      SortedTableList.push_back(table);
      // Erasing moves the next table into this slot, so position stays put; advancing it here
      // would skip that table until the next sweep.
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(position));
    } else {
      ++position;
    }
  }
  return static_cast<int>(SortedTableList.size());
}

TMetaTable* TMetaDatabase::SortedTables(int position) {
  // May build the order, which is why the method is not const and why it can also throw the cycle
  // error.
  const int count = SortedTableCount();
  // Tested while still signed: -1 converted to size_t would become a huge index.
  if (position < 0 || position >= count) {
    throw EDrelError(fmt::format("Indice de liste hors limites ({})", position));
  }
  return SortedTableList[static_cast<size_t>(position)];
}
