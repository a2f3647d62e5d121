// The schema statements of a Firebird 3 database: the objects the node tree
// does not model (collations, PSQL functions, packages, database and DDL
// triggers, descriptions, further grants), read from the system tables and
// written as the DDL that recreates them, and the dependency order of views.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"

// Reads what the node tree has no classes for and turns each row into an entry of Statements, with
// a phase that decides where the script places it. LoadStatements drives the work: it runs one
// query after another through ForEachRow, and the helpers build the text from the columns by
// index. It needs the domains, tables and views to be loaded already, because it also changes
// them: it moves domain checks to a later phase, adjusts NOT NULL columns and reorders the views.
// What DDL can't recreate becomes an entry with a failure message and no text. Entries of one
// phase are written in the order they were added.
std::string CommentText(const std::string& target, const std::string& description) {
  return "COMMENT ON " + target + " IS " + QuotedSqlString(description) + ";";
}

// Looks for string literals that hold a question mark and checks that the compiled form holds the
// same text. If the source has 'caf?' and the compiled form another last character, the literal is
// not found and the result is true; a question mark that was really typed is found in both.
// Question marks outside string literals prove nothing and are passed over.
bool SourceLostCharacters(std::string_view source, std::string_view compiled) {
  for (size_t at = 0; at < source.size(); ++at) {
    const char c = source[at];
    // Comments are not compiled, so a question mark in one can't be compared. A line comment
    // without a line end closes the source.
    if (c == '-' && source.compare(at, 2, "--") == 0) {
      at = source.find('\n', at);
      if (at == std::string_view::npos) return false;
    } else if (c == '/' && source.compare(at, 2, "/*") == 0) {
      at = source.find("*/", at + 2);
      if (at == std::string_view::npos) return false;
      // Stops on the slash, and the loop steps past it.
      ++at;
    } else if (c == '"' || c == '\'') {
      // A quoted name or a string literal; a doubled quote stands for one.
      std::string text;
      // Collects the value as the compiler sees it, with doubled quotes made single: 'it''s ok?'
      // is searched for as it's ok?.
      size_t end = at + 1;
      for (; end < source.size(); ++end) {
        if (source[end] != c) {
          text += source[end];
        } else if (end + 1 < source.size() && source[end + 1] == c) {
          text += c;
          ++end;
        } else {
          break;
        }
      }
      // Quoted names go through the same scan only so that an apostrophe inside one does not open
      // a literal; their text is not compared.
      if (c == '\'' && text.find('?') != std::string::npos &&
          compiled.find(text) == std::string_view::npos) {
        return true;
      }
      // Continues after the closing quote; for an unclosed literal this is the end of the source.
      at = end;
    }
  }
  return false;
}

// Builds the type part of a parameter from columns 8 to 14 of its row. `typed` must already hold
// the type read from the same row, because a plain type is written from it. An empty result means
// that the plain type says everything, and the caller then writes that type itself.
std::string ParameterDeclaration(const TMetaBaseField& typed, TDrelStatement& row) {
  TSQLResult& fields = row.Fields();
  std::string text;
  // A relation name in column 13 means the parameter was declared by a table or view column, named
  // in column 14. This is tested first, since such a row can have a field source as well.
  if (!fields.IsNull(13)) {
    text = "TYPE OF COLUMN " + typed.QuoteName(ReadName(fields, 13)) + "." +
           typed.QuoteName(ReadName(fields, 14));
  } else if (const std::string source = fields.IsNull(8) ? "" : ReadName(fields, 8);
             !source.empty() && !IsGeneratedFieldName(source)) {
    // Mechanism 1 marks TYPE OF, which takes only the type of the domain and not its constraints.
    // For a domain D_SUM it gives TYPE OF D_SUM, otherwise D_SUM alone.
    const bool typeOf = !fields.IsNull(9) && fields.ReadSmallint(9) == 1;
    text = (typeOf ? "TYPE OF " : "") + typed.QuoteName(source);
  }
  const std::string collation = fields.IsNull(11) ? "" : ReadName(fields, 11);
  const bool notNull = !fields.IsNull(10) && fields.ReadSmallint(10) == 1;
  const std::string defaultSource = std::string(TrimBlanks(ReadText(row, 12)));
  // Neither a column nor a named domain: the type is spelled out, but only when something has to
  // follow it.
  if (text.empty()) {
    if (collation.empty() && !notNull && defaultSource.empty()) return {};
    text = typed.GetOwnDdlText(false);
  }
  // PSQL takes NOT NULL before COLLATE.
  if (notNull) text += " NOT NULL";
  if (!collation.empty()) text += " COLLATE " + typed.QuoteName(collation);
  // The default is appended as stored, so its text has to bring its own DEFAULT or equals sign.
  if (!defaultSource.empty()) {
    text += ' ';
    AppendSourceText(text, defaultSource);
  }
  return text;
}

namespace {

// clang-format off
constexpr const char* kCollationsSql =
    "SELECT C.RDB$COLLATION_NAME, S.RDB$CHARACTER_SET_NAME, C.RDB$COLLATION_ATTRIBUTES, "
    "C.RDB$BASE_COLLATION_NAME, C.RDB$SPECIFIC_ATTRIBUTES FROM RDB$COLLATIONS C JOIN "
    "RDB$CHARACTER_SETS S ON S.RDB$CHARACTER_SET_ID = C.RDB$CHARACTER_SET_ID WHERE "
    "(C.RDB$SYSTEM_FLAG IS NULL OR C.RDB$SYSTEM_FLAG = 0) ORDER BY C.RDB$CHARACTER_SET_ID, "
    "C.RDB$COLLATION_ID DESC";
// A set whose default collation bears the set's own name needs no statement, so only the others
// are selected.
constexpr const char* kCharsetDefaultsSql =
    "SELECT RDB$CHARACTER_SET_NAME, RDB$DEFAULT_COLLATE_NAME FROM RDB$CHARACTER_SETS WHERE "
    "RDB$DEFAULT_COLLATE_NAME <> RDB$CHARACTER_SET_NAME ORDER BY RDB$CHARACTER_SET_NAME";
// For a NOT NULL constraint, RDB$TRIGGER_NAME holds the name of the column, which is why the
// loader reads column 1 as one. Constraints with generated names are returned too; the loader
// needs both sorts.
constexpr const char* kNamedNotNullSql =
    "SELECT RC.RDB$RELATION_NAME, CC.RDB$TRIGGER_NAME, RC.RDB$CONSTRAINT_NAME FROM "
    "RDB$RELATION_CONSTRAINTS RC JOIN RDB$CHECK_CONSTRAINTS CC ON CC.RDB$CONSTRAINT_NAME = "
    "RC.RDB$CONSTRAINT_NAME WHERE RC.RDB$CONSTRAINT_TYPE = 'NOT NULL'";
// Domains whose check reads a table or a view (dependent type 4: a validation).
constexpr const char* kDomainsReadingTablesSql =
    "SELECT DISTINCT RDB$DEPENDENT_NAME FROM RDB$DEPENDENCIES WHERE RDB$DEPENDENT_TYPE = 4 AND "
    "RDB$DEPENDED_ON_TYPE IN (0, 1)";
// Pairs of a view and a view it reads. The server records a dependency for each column used, so
// DISTINCT reduces them to one row a pair.
constexpr const char* kViewDependenciesSql =
    "SELECT DISTINCT RDB$DEPENDENT_NAME, RDB$DEPENDED_ON_NAME FROM RDB$DEPENDENCIES WHERE "
    "RDB$DEPENDENT_TYPE = 1 AND RDB$DEPENDED_ON_TYPE = 1";
// Functions outside packages that are not legacy external functions; those are loaded as TMetaUDF.
// The flags may be NULL, which counts as 0. LoadStatements reads the columns by index, so their
// order matters.
constexpr const char* kFunctionsSql =
    "SELECT RDB$FUNCTION_NAME, RDB$FUNCTION_SOURCE, RDB$RETURN_ARGUMENT, RDB$DETERMINISTIC_FLAG, "
    "RDB$ENGINE_NAME, RDB$ENTRYPOINT FROM RDB$FUNCTIONS WHERE RDB$PACKAGE_NAME IS NULL AND "
    "(RDB$LEGACY_FLAG IS NULL OR RDB$LEGACY_FLAG = 0) AND (RDB$SYSTEM_FLAG IS NULL OR "
    "RDB$SYSTEM_FLAG = 0) ORDER BY RDB$FUNCTION_NAME";
// The columns of a parameter row (see ParameterDeclaration), then the position.
constexpr const char* kFunctionArgumentsSql =
    "SELECT FS.RDB$FIELD_TYPE, FS.RDB$FIELD_SCALE, FS.RDB$FIELD_LENGTH, FS.RDB$FIELD_PRECISION, "
    "FS.RDB$CHARACTER_SET_ID, FS.RDB$FIELD_SUB_TYPE, FA.RDB$ARGUMENT_NAME, FS.RDB$SEGMENT_LENGTH, "
    "FA.RDB$FIELD_SOURCE, FA.RDB$ARGUMENT_MECHANISM, FA.RDB$NULL_FLAG, "
    "COALESCE(PC.RDB$COLLATION_NAME, FC.RDB$COLLATION_NAME), "
    "FA.RDB$DEFAULT_SOURCE, FA.RDB$RELATION_NAME, FA.RDB$FIELD_NAME, FS.RDB$CHARACTER_LENGTH, "
    "FA.RDB$ARGUMENT_POSITION FROM RDB$FUNCTION_ARGUMENTS FA LEFT JOIN RDB$FIELDS FS ON "
    "FS.RDB$FIELD_NAME = FA.RDB$FIELD_SOURCE LEFT JOIN RDB$COLLATIONS PC ON "
    "((PC.RDB$COLLATION_ID = FA.RDB$COLLATION_ID) AND (PC.RDB$CHARACTER_SET_ID = "
    "FS.RDB$CHARACTER_SET_ID)) " COLLATE_OF_OWN_FIELD("FA") " WHERE FA.RDB$FUNCTION_NAME = ? AND "
    "FA.RDB$PACKAGE_NAME IS NULL "
    "ORDER BY FA.RDB$ARGUMENT_POSITION";
// Header, body and validity flag in one row, because the three decide together which statements a
// package gets.
constexpr const char* kPackagesSql =
    "SELECT RDB$PACKAGE_NAME, RDB$PACKAGE_HEADER_SOURCE, RDB$PACKAGE_BODY_SOURCE, "
    "RDB$VALID_BODY_FLAG FROM RDB$PACKAGES WHERE RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0 ORDER BY RDB$PACKAGE_NAME";
// Procedures of an external engine have no PSQL source by nature, so they are not listed as
// lacking one.
constexpr const char* kProceduresWithoutSourceSql =
    "SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE RDB$PACKAGE_NAME IS NULL AND "
    "RDB$PROCEDURE_SOURCE IS NULL AND RDB$ENGINE_NAME IS NULL AND (RDB$SYSTEM_FLAG IS NULL OR "
    "RDB$SYSTEM_FLAG = 0) ORDER BY RDB$PROCEDURE_NAME";
// A trigger without a relation is a database or DDL trigger. Its type is a 64-bit mask, so it is
// fetched as text and parsed by the loader rather than read as a small integer. Sorting by type,
// position and name gives the script a fixed order.
constexpr const char* kDatabaseTriggersSql =
    "SELECT RDB$TRIGGER_NAME, RDB$TRIGGER_SOURCE, RDB$TRIGGER_SEQUENCE, "
    "CAST(RDB$TRIGGER_TYPE AS VARCHAR(24)), RDB$TRIGGER_INACTIVE FROM RDB$TRIGGERS WHERE "
    "RDB$RELATION_NAME IS NULL AND (RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0) ORDER BY "
    "RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_NAME";
// Grants the tree has no place for: on exceptions (7), sequences (14),
// functions (15), packages (18) and DDL privileges (20 and up); to
// functions and packages; roles a user granted to himself (SYSDBA); and the
// administrator role, a system role the roles list leaves out.
constexpr const char* kFurtherGrantsSql =
    "SELECT RDB$USER, RDB$PRIVILEGE, RDB$GRANT_OPTION, RDB$RELATION_NAME, RDB$FIELD_NAME, "
    "RDB$USER_TYPE, RDB$OBJECT_TYPE, RDB$GRANTOR FROM RDB$USER_PRIVILEGES WHERE RDB$GRANTOR IS "
    "NOT NULL AND "
    "(((RDB$OBJECT_TYPE IN (7, 14, 15, 18) OR RDB$OBJECT_TYPE >= 20) AND RDB$USER <> RDB$GRANTOR) "
    "OR (RDB$OBJECT_TYPE IN (0, 5) AND RDB$USER_TYPE IN (15, 18) AND RDB$USER <> RDB$GRANTOR) "
    "OR (RDB$OBJECT_TYPE = 13 AND RDB$USER = RDB$GRANTOR) "
    "OR (RDB$OBJECT_TYPE = 13 AND RDB$RELATION_NAME = 'RDB$ADMIN' AND RDB$USER <> RDB$GRANTOR)) "
    "ORDER BY RDB$OBJECT_TYPE, RDB$RELATION_NAME, RDB$USER_TYPE, RDB$USER, RDB$PRIVILEGE, "
    "RDB$FIELD_NAME";
// clang-format on

// Sources whose text holds a question mark, with their compiled form: the
// kind the failure names, the query (name, source, compiled form).
struct TCompiledSource {
  // LoadStatements also compares this word with "View" to fetch the compiled column expressions,
  // so a change here must be made there too.
  const char* Kind;
  const char* Sql;
};
// clang-format off
const TCompiledSource kCompiledSources[] = {
    {"View", "SELECT RDB$RELATION_NAME, RDB$VIEW_SOURCE, RDB$VIEW_BLR FROM RDB$RELATIONS WHERE "
     "RDB$VIEW_BLR IS NOT NULL AND RDB$VIEW_SOURCE CONTAINING '?' AND "
     "(RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0)"},
    {"Trigger", "SELECT RDB$TRIGGER_NAME, RDB$TRIGGER_SOURCE, RDB$TRIGGER_BLR FROM RDB$TRIGGERS "
     "WHERE RDB$TRIGGER_SOURCE CONTAINING '?' AND (RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0)"},
    {"Procedure", "SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_SOURCE, RDB$PROCEDURE_BLR FROM "
     "RDB$PROCEDURES WHERE RDB$PROCEDURE_SOURCE CONTAINING '?' AND RDB$PACKAGE_NAME IS NULL AND "
     "(RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0)"},
    {"Function", "SELECT RDB$FUNCTION_NAME, RDB$FUNCTION_SOURCE, RDB$FUNCTION_BLR FROM "
     "RDB$FUNCTIONS WHERE RDB$FUNCTION_SOURCE CONTAINING '?' AND RDB$PACKAGE_NAME IS NULL AND "
     "(RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0)"},
};
// Takes the raw view name as its parameter. Columns without an expression have no compiled form
// and are left out.
constexpr const char* kViewColumnsCompiledSql =
    "SELECT F.RDB$COMPUTED_BLR FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
    "RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = ? AND F.RDB$COMPUTED_BLR IS NOT NULL";
// clang-format on

// Runs `sql` (one optional string parameter) and calls `row` on each row.
void ForEachRow(TDrelTransaction& transaction, const char* sql,
                const std::function<void(TDrelQuery&)>& row,
                const std::string* parameter = nullptr) {
  // The query belongs to this call, so a callback may run another ForEachRow in the same
  // transaction, as the function loader does for its arguments.
  TDrelQuery query(&transaction);
  query.CachedFetch = false;
  query.SetSQLText(sql);
  // The parameter is compared with system table names, so it must be the raw name and not the
  // quoted one.
  if (parameter != nullptr) query.Params().WriteString(0, *parameter);
  for (query.Open(); !query.Eof(); query.Next()) row(query);
  // Closes the cursor but stays in the transaction, which the following queries still use.
  query.Close(etmStayIn);
}

// The options of a collation: its pad, case and accent attributes, and its
// own attributes without the ICU version the server adds by itself.
std::string CollationOptions(int16_t attributes, const std::string& specific) {
  // The text starts with a blank because it directly follows the FROM clause. Attributes 3 have
  // bits 1 and 2 set and give PAD SPACE CASE INSENSITIVE; 0 gives NO PAD.
  std::string text = (attributes & 1) != 0 ? " PAD SPACE" : " NO PAD";
  if ((attributes & 2) != 0) text += " CASE INSENSITIVE";
  if ((attributes & 4) != 0) text += " ACCENT INSENSITIVE";
  std::string kept;
  size_t start = 0;
  // Splits the list at semicolons. With <= an empty list still makes one pass with an empty item,
  // which is dropped; after the last item start is one past the size and the loop ends.
  while (start <= specific.size()) {
    size_t end = specific.find(';', start);
    if (end == std::string::npos) end = specific.size();
    const std::string item = specific.substr(start, end - start);
    // The prefix is 13 characters long. From "COLL-VERSION=1;NUMERIC-SORT=1" only NUMERIC-SORT=1
    // is kept; if nothing is kept, no quoted part is written.
    if (!item.empty() && item.compare(0, 13, "COLL-VERSION=") != 0) {
      if (!kept.empty()) kept += ';';
      kept += item;
    }
    start = end + 1;
  }
  if (!kept.empty()) text += " '" + kept + "'";
  return text;
}

// The DDL events of a trigger type, bit n standing for event n.
// clang-format off
constexpr std::array<const char*, 48> kDdlEvents = {
    nullptr, "CREATE TABLE", "ALTER TABLE", "DROP TABLE", "CREATE PROCEDURE", "ALTER PROCEDURE",
    "DROP PROCEDURE", "CREATE FUNCTION", "ALTER FUNCTION", "DROP FUNCTION", "CREATE TRIGGER",
    "ALTER TRIGGER", "DROP TRIGGER", nullptr, nullptr, nullptr, "CREATE EXCEPTION",
    "ALTER EXCEPTION", "DROP EXCEPTION", "CREATE VIEW", "ALTER VIEW", "DROP VIEW", "CREATE DOMAIN",
    "ALTER DOMAIN", "DROP DOMAIN", "CREATE ROLE", "ALTER ROLE", "DROP ROLE", "CREATE INDEX",
    "ALTER INDEX", "DROP INDEX", "CREATE SEQUENCE", "ALTER SEQUENCE", "DROP SEQUENCE",
    "CREATE USER", "ALTER USER", "DROP USER", "CREATE COLLATION", "DROP COLLATION",
    "ALTER CHARACTER SET", "CREATE PACKAGE", "ALTER PACKAGE", "DROP PACKAGE",
    "CREATE PACKAGE BODY", "DROP PACKAGE BODY", "CREATE MAPPING", "ALTER MAPPING",
    "DROP MAPPING"};
// clang-format on
constexpr uint64_t kDatabaseTriggerBit = 0x2000;
// This bit tells a DDL trigger from a database trigger and is not an event itself; its entry in
// kDdlEvents is null.
constexpr uint64_t kDdlTriggerBit = 0x4000;
// Bits 1 to 62 except the database trigger bit. Bit 0 is clear because it selects AFTER, so it has
// to be masked out before comparing.
constexpr uint64_t kAnyDdlStatement = 0x7FFFFFFFFFFFDFFEull;

// The event part of a database or DDL trigger's header; empty for a type
// this program does not know.
std::string TriggerEvent(uint64_t type) {
  // Indexed by the distance from kDatabaseTriggerBit: type 8192 is ON CONNECT and 8194 is ON
  // TRANSACTION START.
  static const char* const kDatabaseEvents[] = {"ON CONNECT", "ON DISCONNECT",
                                                "ON TRANSACTION START", "ON TRANSACTION COMMIT",
                                                "ON TRANSACTION ROLLBACK"};
  if ((type & kDdlTriggerBit) == 0) {
    // For a type below the bit this subtraction wraps to a huge number, so the next line tests the
    // type as well as the index before using the array.
    const uint64_t index = type - kDatabaseTriggerBit;
    return type >= kDatabaseTriggerBit && index < 5 ? kDatabaseEvents[index] : "";
  }
  // From here on it is a DDL trigger. Type 16386 is 0x4000 + 2, so bit 1 alone: BEFORE CREATE
  // TABLE. Type 16389 is 0x4000 + 4 + 1: AFTER ALTER TABLE.
  std::string text = (type & 1) != 0 ? "AFTER " : "BEFORE ";
  // Has to come before the bit loop, which would meet bits without a name and give up.
  if ((type & ~uint64_t{1}) == kAnyDdlStatement) return text + "ANY DDL STATEMENT";
  const uint64_t events = type & ~(kDdlTriggerBit | 1);
  bool first = true;
  for (int bit = 1; bit < 64; ++bit) {
    if ((events & (uint64_t{1} << bit)) == 0) continue;
    // One unknown event empties the whole result, because a header with the known events alone
    // would create a trigger that fires less often than its source.
    if (bit >= static_cast<int>(kDdlEvents.size()) || kDdlEvents[bit] == nullptr) return "";
    if (!first) text += " OR ";
    first = false;
    text += kDdlEvents[bit];
  }
  // A DDL trigger without any event has no valid header either.
  return first ? "" : text;
}

// A grantee as GRANT names it.
std::string GranteeText(const TMetaNode& node, int16_t type, const std::string& user) {
  // PUBLIC is a keyword here; with USER before it or quotes around it, it would name a user.
  if (type == 8 && user == "PUBLIC") return "PUBLIC";
  const char* word = "";
  switch (type) {
    case 1:
      word = "VIEW ";
      break;
    case 2:
      word = "TRIGGER ";
      break;
    case 5:
      word = "PROCEDURE ";
      break;
    case 8:
      word = "USER ";
      break;
    case 13:
      word = "ROLE ";
      break;
    case 15:
      word = "FUNCTION ";
      break;
    case 18:
      word = "PACKAGE ";
      break;
    // A type without a word gives the bare quoted name.
    default:
      break;
  }
  return word + node.QuoteName(user);
}

// What a DDL privilege applies to: SQL$TABLES gives TABLE.
std::string DdlPrivilegeObject(const std::string& name) {
  // The keys are the pseudo object names that DDL privileges are stored under. Generators appear
  // as SEQUENCE, the word the GRANT statement takes. A name not listed gives an empty text, and
  // FurtherGrantText then writes no statement.
  static const std::map<std::string, std::string> kObjects = {
      {"SQL$TABLES", "TABLE"},         {"SQL$VIEWS", "VIEW"},
      {"SQL$PROCEDURES", "PROCEDURE"}, {"SQL$FUNCTIONS", "FUNCTION"},
      {"SQL$PACKAGES", "PACKAGE"},     {"SQL$GENERATORS", "SEQUENCE"},
      {"SQL$DOMAINS", "DOMAIN"},       {"SQL$EXCEPTIONS", "EXCEPTION"},
      {"SQL$ROLES", "ROLE"},           {"SQL$CHARSETS", "CHARACTER SET"},
      {"SQL$COLLATIONS", "COLLATION"}, {"SQL$FILTERS", "FILTER"},
      {"SQL$DATABASE", "DATABASE"}};
  const auto found = kObjects.find(name);
  return found == kObjects.end() ? std::string() : found->second;
}

std::string PrivilegeWord(char privilege) {
  // An unknown letter gives an empty word, which makes FurtherGrantText return nothing.
  switch (privilege) {
    case 'S':
      return "SELECT";
    case 'I':
      return "INSERT";
    case 'U':
      return "UPDATE";
    case 'D':
      return "DELETE";
    case 'R':
      return "REFERENCES";
    case 'X':
      return "EXECUTE";
    case 'G':
      return "USAGE";
    default:
      return "";
  }
}

// The GRANT statement of a row of kFurtherGrantsSql; empty for one this
// program can't write.
std::string FurtherGrantText(const TMetaNode& node, TDrelQuery& query) {
  // Columns are read by their place in kFurtherGrantsSql: grantee, privilege, option, object,
  // column, grantee type, object type, grantor.
  TSQLResult& row = query.Fields();
  const std::string user = ReadName(row, 0);
  const std::string privilege = ReadName(row, 1);
  const int32_t option = row.IsNull(2) ? 0 : row.ReadInteger(2);
  const std::string object = ReadName(row, 3);
  const std::string column = row.IsNull(4) ? "" : ReadName(row, 4);
  const auto userType = static_cast<int16_t>(row.ReadInteger(5));
  const int32_t objectType = row.ReadInteger(6);
  const std::string grantee = GranteeText(node, userType, user);
  const std::string grantedBy = GrantedByText(node, ReadName(row, 7));
  if (privilege.empty()) return {};
  // Object type 13 is a role: the role takes the place of the privilege, and there is no ON part.
  // Option 2 is the admin option here, whereas any other kind of grant treats each option but 0 as
  // the grant option.
  if (objectType == 13) {
    return fmt::format("GRANT {} TO {}{}{};", node.QuoteName(object), grantee,
                       option == 2 ? " WITH ADMIN OPTION" : "", grantedBy);
  }
  const std::string withOption = (option != 0 ? " WITH GRANT OPTION" : "") + grantedBy;
  if (objectType >= 20) {
    const std::string what = DdlPrivilegeObject(object);
    if (what.empty()) return {};
    // Privileges on the database take no ANY. Letter L on SQL$TABLES gives ALTER ANY TABLE, on
    // SQL$DATABASE ALTER DATABASE; letter C gives CREATE TABLE without ANY.
    const bool database = what == "DATABASE";
    std::string verb;
    if (privilege[0] == 'C') verb = "CREATE ";
    if (privilege[0] == 'L') verb = database ? "ALTER " : "ALTER ANY ";
    if (privilege[0] == 'O') verb = database ? "DROP " : "DROP ANY ";
    if (verb.empty()) return {};
    return fmt::format("GRANT {}{} TO {}{};", verb, what, grantee, withOption);
  }
  std::string word = PrivilegeWord(privilege[0]);
  if (word.empty()) return {};
  // A column narrows the privilege, as in UPDATE ("column list") before ON.
  if (!column.empty()) word += " (" + node.QuoteName(column) + ")";
  // Stays empty for object type 0, a table or view, whose name follows ON directly.
  const char* kind = "";
  switch (objectType) {
    case 5:
      kind = "PROCEDURE ";
      break;
    case 7:
      kind = "EXCEPTION ";
      break;
    case 14:
      kind = "SEQUENCE ";
      break;
    case 15:
      kind = "FUNCTION ";
      break;
    case 18:
      kind = "PACKAGE ";
      break;
    default:
      break;
  }
  return fmt::format("GRANT {} ON {}{} TO {}{};", word, kind, node.QuoteName(object), grantee,
                     withOption);
}

// Descriptions: a query giving one or two names and the description, and
// what COMMENT ON calls the object.
struct TCommentSource {
  // A format string: {} marks where LoadStatements puts kUserObject. A brace meant for the server
  // would have to be doubled.
  const char* Sql;
  // Follows COMMENT ON, except that a kind ending in PARAMETER is shortened to that word.
  const char* Kind;
  // The number of name columns, from 0 for the database to 3 for a parameter of a packaged
  // routine. It is also the index of the description, which comes right after the names.
  int Names;
  // An entry needs its own phase only if its objects don't exist yet when the other comments run.
  TSchemaPhase Phase = spComments;
};

// clang-format off
constexpr const char* kUserObject = "(RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG = 0)";
// The order of entries is the order of the comments in the script. Types the server generated for
// columns and generated indices are filtered out by their RDB$ prefix, since a script can't rely
// on those names. COLUMN covers tables and views alike, and external functions are split from the
// others by the legacy flag because COMMENT ON names them differently.
const TCommentSource kCommentSources[] = {
    {"SELECT RDB$DESCRIPTION FROM RDB$DATABASE WHERE RDB$DESCRIPTION IS NOT NULL", "DATABASE", 0},
    {"SELECT RDB$COLLATION_NAME, RDB$DESCRIPTION FROM RDB$COLLATIONS WHERE RDB$DESCRIPTION IS NOT "
     "NULL AND {}", "COLLATION", 1},
    {"SELECT RDB$FIELD_NAME, RDB$DESCRIPTION FROM RDB$FIELDS WHERE RDB$DESCRIPTION IS NOT NULL AND "
     "NOT (RDB$FIELD_NAME STARTING WITH 'RDB$') AND {}", "DOMAIN", 1},
    {"SELECT RDB$GENERATOR_NAME, RDB$DESCRIPTION FROM RDB$GENERATORS WHERE RDB$DESCRIPTION IS NOT "
     "NULL AND {}", "SEQUENCE", 1},
    {"SELECT RDB$EXCEPTION_NAME, RDB$DESCRIPTION FROM RDB$EXCEPTIONS WHERE RDB$DESCRIPTION IS NOT "
     "NULL AND {}", "EXCEPTION", 1},
    {"SELECT RDB$ROLE_NAME, RDB$DESCRIPTION FROM RDB$ROLES WHERE RDB$DESCRIPTION IS NOT NULL AND "
     "{}", "ROLE", 1},
    {"SELECT RDB$RELATION_NAME, RDB$DESCRIPTION FROM RDB$RELATIONS WHERE RDB$DESCRIPTION IS NOT "
     "NULL AND RDB$VIEW_BLR IS NULL AND {}", "TABLE", 1},
    {"SELECT RDB$RELATION_NAME, RDB$DESCRIPTION FROM RDB$RELATIONS WHERE RDB$DESCRIPTION IS NOT "
     "NULL AND RDB$VIEW_BLR IS NOT NULL AND {}", "VIEW", 1},
    {"SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$DESCRIPTION FROM RDB$RELATION_FIELDS WHERE "
     "RDB$DESCRIPTION IS NOT NULL AND {}", "COLUMN", 2},
    {"SELECT RDB$INDEX_NAME, RDB$DESCRIPTION FROM RDB$INDICES WHERE RDB$DESCRIPTION IS NOT NULL "
     "AND NOT (RDB$INDEX_NAME STARTING WITH 'RDB$') AND {}", "INDEX", 1},
    {"SELECT RDB$TRIGGER_NAME, RDB$DESCRIPTION FROM RDB$TRIGGERS WHERE RDB$DESCRIPTION IS NOT NULL "
     "AND RDB$RELATION_NAME IS NOT NULL AND {}", "TRIGGER", 1},
    // Database triggers exist only at the very end.
    {"SELECT RDB$TRIGGER_NAME, RDB$DESCRIPTION FROM RDB$TRIGGERS WHERE RDB$DESCRIPTION IS NOT NULL "
     "AND RDB$RELATION_NAME IS NULL AND {}", "TRIGGER", 1, spDatabaseTriggers},
    {"SELECT RDB$PROCEDURE_NAME, RDB$DESCRIPTION FROM RDB$PROCEDURES WHERE RDB$DESCRIPTION IS NOT "
     "NULL AND RDB$PACKAGE_NAME IS NULL AND {}", "PROCEDURE", 1},
    {"SELECT RDB$PROCEDURE_NAME, RDB$PARAMETER_NAME, RDB$DESCRIPTION FROM "
     "RDB$PROCEDURE_PARAMETERS WHERE RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NULL AND "
     "{}", "PROCEDURE PARAMETER", 2},
    {"SELECT RDB$FUNCTION_NAME, RDB$DESCRIPTION FROM RDB$FUNCTIONS WHERE RDB$DESCRIPTION IS NOT "
     "NULL AND RDB$PACKAGE_NAME IS NULL AND RDB$LEGACY_FLAG = 1 AND {}", "EXTERNAL FUNCTION", 1},
    {"SELECT RDB$FUNCTION_NAME, RDB$DESCRIPTION FROM RDB$FUNCTIONS WHERE RDB$DESCRIPTION IS NOT "
     "NULL AND RDB$PACKAGE_NAME IS NULL AND (RDB$LEGACY_FLAG IS NULL OR RDB$LEGACY_FLAG = 0) AND "
     "{}", "FUNCTION", 1},
    {"SELECT RDB$FUNCTION_NAME, RDB$ARGUMENT_NAME, RDB$DESCRIPTION FROM RDB$FUNCTION_ARGUMENTS "
     "WHERE RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NULL AND RDB$ARGUMENT_NAME IS NOT "
     "NULL AND {}", "FUNCTION PARAMETER", 2},
    {"SELECT RDB$PACKAGE_NAME, RDB$DESCRIPTION FROM RDB$PACKAGES WHERE RDB$DESCRIPTION IS NOT NULL "
     "AND {}", "PACKAGE", 1},
    // Packaged routines and their parameters are named through their package.
    {"SELECT RDB$PACKAGE_NAME, RDB$PROCEDURE_NAME, RDB$DESCRIPTION FROM RDB$PROCEDURES WHERE "
     "RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NOT NULL AND {}", "PROCEDURE", 2},
    {"SELECT RDB$PACKAGE_NAME, RDB$PROCEDURE_NAME, RDB$PARAMETER_NAME, RDB$DESCRIPTION FROM "
     "RDB$PROCEDURE_PARAMETERS WHERE RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NOT NULL "
     "AND {}", "PROCEDURE PARAMETER", 3},
    {"SELECT RDB$PACKAGE_NAME, RDB$FUNCTION_NAME, RDB$DESCRIPTION FROM RDB$FUNCTIONS WHERE "
     "RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NOT NULL AND {}", "FUNCTION", 2},
    {"SELECT RDB$PACKAGE_NAME, RDB$FUNCTION_NAME, RDB$ARGUMENT_NAME, RDB$DESCRIPTION FROM "
     "RDB$FUNCTION_ARGUMENTS WHERE RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NOT NULL "
     "AND RDB$ARGUMENT_NAME IS NOT NULL AND {}", "FUNCTION PARAMETER", 3},
};
// clang-format on

}  // namespace

// Call it once the domains, tables and views are in the tree, because it looks them up and edits
// them. Most blocks depend on ObjectKinds, but the source check and the comments at the end run
// for every load. `charsets` and `dimensions` serve only the types of function arguments.
void TMetaDatabase::LoadStatements(TDrelTransaction& transaction, TDrelStatement& charsets,
                                   TDrelStatement& dimensions) {
  // An entry with text has an empty failure. `psql` says that the text holds semicolons of its
  // own, so that the isql script switches its terminator for that section.
  auto add = [this](TSchemaPhase phase, const char* caption, const std::string& name,
                    std::string text, bool psql = false) {
    Statements.push_back({phase, caption, name, std::move(text), {}, psql});
  };
  // The empty text is what marks a failure: the script writer then puts the message in a comment
  // instead of a statement.
  auto fail = [this](TSchemaPhase phase, const char* caption, const std::string& name,
                     std::string why) {
    Statements.push_back({phase, caption, name, {}, std::move(why), false});
  };
  // Kinds of the tree stand for related statements too: domains for collations, procedures for
  // functions and packages, tables for database triggers, roles for the further grants.
  auto wants = [this](TOIDDatabase kind) { return (ObjectKinds & OIDBit(kind)) != 0; };

  if (wants(OIDDomain)) {
    ForEachRow(transaction, kCollationsSql, [&](TDrelQuery& query) {
      TSQLResult& row = query.Fields();
      const std::string name = QuoteName(ReadName(row, 0));
      // The server stores the module collation a collation comes from, also
      // for one made from a user collation (which may bear that very name):
      // the new one is made from the module's, with the attributes written here.
      const std::string from = "EXTERNAL ('" + ReadName(row, 3) + "')";
      // NULL attributes count as 0 and so are written as NO PAD.
      const int16_t attributes = row.IsNull(2) ? int16_t{0} : row.ReadSmallint(2);
      add(spCollations, "Create Collation", name,
          fmt::format("CREATE COLLATION {} FOR {} FROM {}{};", name, QuoteName(ReadName(row, 1)),
                      from, CollationOptions(attributes, ReadText(query, 4))));
    });
    // Runs after the collations and in the same phase, because a default may be one of those just
    // created.
    ForEachRow(transaction, kCharsetDefaultsSql, [&](TDrelQuery& query) {
      const std::string charset = QuoteName(ReadName(query.Fields(), 0));
      add(spCollations, "Set Default Collation", charset,
          fmt::format("ALTER CHARACTER SET {} SET DEFAULT COLLATION {};", charset,
                      QuoteName(ReadName(query.Fields(), 1))));
    });
    // A domain whose check reads a table gets it with the other checks,
    // once the rows it reads are in.
    ForEachRow(transaction, kDomainsReadingTablesSql, [&](TDrelQuery& query) {
      const std::string name = QuoteName(ReadName(query.Fields(), 0));
      for (int i = 0; i < DomainCount(); ++i) {
        TMetaDomain& domain = *Domains(i);
        // Both names are in their quoted SQL form. A domain whose check is empty has nothing to
        // move.
        if (domain.GetSqlName() != name || domain.CheckText.empty()) continue;
        add(spAfterData, "Add Domain Check", name,
            fmt::format("ALTER DOMAIN {} ADD {};", name, domain.CheckText));
        // Cleared only after its text went into the statement; left in place, the check would be
        // held by the domain and by the later ALTER DOMAIN at once.
        domain.CheckText.clear();
      }
    });
  }

  if (wants(OIDTable)) {
    // Keyed by the quoted name, the form in which the rows below are compared. The pointers lead
    // to the tree's own tables, so changes made through them stay.
    std::map<std::string, TMetaTable*> tables;
    for (int t = 0; t < TableCount(); ++t) tables.emplace(Tables(t)->GetSqlName(), Tables(t));
    // Every column with a NOT NULL constraint of its own; a user's name for
    // one is kept.
    std::set<std::pair<std::string, std::string>> constrained;
    ForEachRow(transaction, kNamedNotNullSql, [&](TDrelQuery& query) {
      TSQLResult& row = query.Fields();
      const std::string constraint = ReadName(row, 2);
      const std::string table = QuoteName(ReadName(row, 0));
      const std::string column = QuoteName(ReadName(row, 1));
      // Recorded before the name is looked at, as a constraint with a generated name still shows
      // that the column has one of its own.
      constrained.emplace(table, column);
      if (IsGeneratedConstraintName(constraint)) return;
      const auto found = tables.find(table);
      // The query covers the whole database, so a row may belong to a table that is not in the
      // tree.
      if (found == tables.end()) return;
      for (int f = 0; f < found->second->FieldCount(); ++f) {
        TMetaTableField& field = *found->second->Fields(f);
        if (field.GetSqlName() == column) field.NotNullName = QuoteName(constraint);
      }
    });
    // A column of a NOT NULL domain in a primary key made with its table is
    // marked not null by the server without a constraint of its own:
    // written NOT NULL, it would get one; added later, the key marks
    // nothing. So the table is made with a key of its own on such columns,
    // dropped at once.
    for (const auto& [name, table] : tables) {
      // This needs the complete set from the query above. Names are in the same quoted form on
      // both sides; a mismatch would make a constrained column look as if it had no constraint.
      for (int f = 0; f < table->FieldCount(); ++f) {
        TMetaTableField& field = *table->Fields(f);
        const TMetaDomain* domain = field.GetDomain();
        if (field.NotNull && domain && domain->NotNull &&
            !constrained.contains({name, field.GetSqlName()})) {
          // The column is no longer written as NOT NULL by itself; KeyNotNull records that the
          // temporary key has to mark it instead.
          field.NotNull = false;
          field.KeyNotNull = true;
        }
      }
      // The key that marks them is dropped once the table exists.
      if (const std::string key = table->KeyNotNullName(); !key.empty())
        add(spAfterTables, "Drop Key", key,
            fmt::format("ALTER TABLE {} DROP CONSTRAINT {};", name, key));
    }
  }

  if (wants(OIDView)) {
    // Each view after the views it reads, the others keeping their order.
    std::multimap<std::string, std::string> reads;
    ForEachRow(transaction, kViewDependenciesSql, [&](TDrelQuery& query) {
      // Maps a view to each view it reads, so one key can have several entries.
      reads.emplace(QuoteName(ReadName(query.Fields(), 0)), QuoteName(ReadName(query.Fields(), 1)));
    });
    auto& views = ChildLists[OIDView].NodeList;
    std::vector<std::unique_ptr<TMetaNode>> ordered;
    std::set<std::string> placed;
    std::set<std::string> visiting;
    // Places view i after everything it reads, depth first. With views A, B, C where A reads C,
    // placing A first moves C, then A, and B follows: C, A, B.
    std::function<void(size_t)> place = [&](size_t i) {
      // Views already placed were moved out and left a null pointer behind, so every access to a
      // slot has to test it.
      if (!views[i]) return;
      const std::string name = views[i]->GetSqlName();
      // Names are not taken out of this set again, so a view is expanded once at most and the
      // recursion ends.
      if (!visiting.insert(name).second) return;  // a cycle: the server would not have it
      auto [begin, end] = reads.equal_range(name);
      for (auto it = begin; it != end; ++it) {
        for (size_t k = 0; k < views.size(); ++k) {
          if (views[k] && views[k]->GetSqlName() == it->second) place(k);
        }
      }
      // The slot is tested again because the recursion above may have moved views. `name` is a
      // copy and stays valid after the move.
      if (views[i] && placed.insert(name).second) ordered.push_back(std::move(views[i]));
    };
    for (size_t i = 0; i < views.size(); ++i) place(i);
    // Whatever was not placed is appended, so that no view is lost when the list is replaced.
    for (auto& view : views)
      if (view) ordered.push_back(std::move(view));
    views = std::move(ordered);
  }

  if (wants(OIDProcedure)) {
    ForEachRow(transaction, kFunctionsSql, [&](TDrelQuery& functions) {
      TSQLResult& row = functions.Fields();
      const std::string rawName = ReadName(row, 0);
      const std::string name = QuoteName(rawName);
      const std::string source = std::string(TrimBlanks(ReadText(functions, 1)));
      // A NULL return position counts as 0, the position compared with each argument row below.
      const int16_t returnPosition = row.IsNull(2) ? int16_t{0} : row.ReadSmallint(2);
      const bool deterministic = !row.IsNull(3) && row.ReadSmallint(3) == 1;
      const std::string engine = row.IsNull(4) ? "" : ReadName(row, 4);
      const std::string entryPoint = row.IsNull(5) ? "" : ReadText(functions, 5);
      std::string arguments;
      std::string returns;
      ForEachRow(
          transaction, kFunctionArgumentsSql,
          [&](TDrelQuery& query) {
            // A temporary used only to turn a row into text; it names the database as its owner
            // but is not added to a child list.
            TMetaProcInField argument(this);
            argument.LoadFromRow(query, charsets, dimensions);
            // Column 16 is the argument's position. The row at the return position is the result:
            // only its type is used, and it does not join the argument list.
            if (query.Fields().ReadSmallint(16) == returnPosition) {
              returns = argument.Declaration.empty() ? argument.GetOwnDdlText(false)
                                                     : argument.Declaration;
              return;
            }
            // The separator goes before each argument, so no comma is left after the last.
            arguments += arguments.empty() ? "\r\n   " : ",\r\n   ";
            arguments += argument.GetDdlText(false);
          },
          &rawName);
      // CREATE and ALTER below share this header, so both declare the same signature. Without
      // arguments the brackets are left out.
      const std::string header = fmt::format(
          "FUNCTION {}{}{}\r\nRETURNS {}{}", name, arguments.empty() ? "" : " (",
          arguments.empty() ? "" : arguments + ")", returns, deterministic ? " DETERMINISTIC" : "");
      // A function of an external engine has no PSQL body, so one statement creates it completely
      // and no second phase is needed.
      if (!engine.empty()) {
        add(spAfterTables, "Create Function", name,
            fmt::format("CREATE {}\r\nEXTERNAL NAME '{}' ENGINE {};", header, entryPoint,
                        QuoteName(engine)));
        return;
      }
      // Made first with a body that returns null, so that other objects can refer to it before its
      // real code, which may need them, is compiled.
      add(spAfterTables, "Create Empty Function", name,
          "CREATE " + header + "\r\nAS\r\nbegin\r\n  return null;\r\nend;", true);
      // The empty function stays in the script, and the failure tells that its code is absent.
      if (source.empty()) {
        fail(spBodies, "Alter Function", name,
             fmt::format("Function {} has no source text: its code can't be recreated.", name));
        return;
      }
      std::string body = "ALTER " + header + "\r\nAS\r\n";
      AppendSourceText(body, source);
      add(spBodies, "Alter Function", name, body + ";", true);
    });

    ForEachRow(transaction, kPackagesSql, [&](TDrelQuery& query) {
      const std::string name = QuoteName(ReadName(query.Fields(), 0));
      const std::string header = std::string(TrimBlanks(ReadText(query, 1)));
      const std::string body = std::string(TrimBlanks(ReadText(query, 2)));
      // Without a header there is nothing a body could belong to, so the row ends here.
      if (header.empty()) {
        fail(spAfterTables, "Create Package", name,
             fmt::format("Package {} has no source text: it can't be recreated.", name));
        return;
      }
      std::string text = fmt::format("CREATE PACKAGE {}\r\nAS\r\n", name);
      AppendSourceText(text, header);
      add(spAfterTables, "Create Package", name, text + ";", true);
      // A package may consist of its header alone.
      if (body.empty()) return;
      text = fmt::format("CREATE PACKAGE BODY {}\r\nAS\r\n", name);
      AppendSourceText(text, body);
      // Written in a later phase than the header: other objects need only the header, while the
      // body may use any of them.
      add(spBodies, "Create Package Body", name, text + ";", true);
      // A body the source marks invalid (its header changed after it) can't
      // be made invalid by DDL: made from its source, it is either refused
      // or valid, and so not as the source has it.
      TSQLResult& row = query.Fields();
      // Only 0 marks the body as invalid, NULL does not. The failure comes in addition to the
      // CREATE statement above, which stays in the list.
      if (!row.IsNull(3) && row.ReadSmallint(3) == 0) {
        fail(spBodies, "Create Package Body", name,
             fmt::format("Package body {} is marked invalid in the source (its header changed "
                         "after it): the copy can't have it as it is.",
                         name));
      }
    });

    ForEachRow(transaction, kProceduresWithoutSourceSql, [&](TDrelQuery& query) {
      const std::string name = QuoteName(ReadName(query.Fields(), 0));
      // WriteProcedureCode passes over procedures with an empty source, so this entry is what
      // reports them; their empty versions are still created.
      fail(spBodies, "Alter Procedure", name,
           fmt::format("Procedure {} has no source text: its code can't be recreated.", name));
    });
  }

  if (wants(OIDTable)) {
    ForEachRow(transaction, kDatabaseTriggersSql, [&](TDrelQuery& query) {
      TSQLResult& row = query.Fields();
      const std::string name = QuoteName(ReadName(row, 0));
      const std::string source = std::string(TrimBlanks(ReadText(query, 1)));
      // The type arrives as decimal text and needs 64 bits, which stoull gives it.
      const std::string event = TriggerEvent(std::stoull(ReadName(row, 3)));
      // Either gap makes the statement impossible; when both apply, the message names the event.
      if (event.empty() || source.empty()) {
        fail(spDatabaseTriggers, "Create Database Trigger", name,
             fmt::format("Trigger {} {}: it can't be recreated.", name,
                         event.empty() ? "fires on an event this program does not know"
                                       : "has no source text"));
        return;
      }
      // For example CREATE TRIGGER T ACTIVE ON CONNECT POSITION 0. The stored source follows with
      // its own AS.
      std::string text =
          fmt::format("CREATE TRIGGER {} {} {} POSITION {}\r\n", name,
                      row.ReadSmallint(4) != 0 ? "INACTIVE" : "ACTIVE", event, row.ReadSmallint(2));
      AppendSourceText(text, source);
      // The last phase of the script, since a DDL trigger created earlier would fire on the
      // statements after it.
      add(spDatabaseTriggers, "Create Database Trigger", name, text + ";", true);
    });
  }

  if (wants(OIDRole)) {
    ForEachRow(transaction, kFurtherGrantsSql, [&](TDrelQuery& query) {
      const std::string text = FurtherGrantText(*this, query);
      // A row that gives no text adds no entry. The entry bears the name of the object the grant
      // is on, not of the grantee.
      if (!text.empty()) add(spGrants, "Grant", QuoteName(ReadName(query.Fields(), 3)), text);
    });
  }

  // A client whose character set could not carry a character made the
  // server write '?' for it in the stored source, while the compiled form
  // kept it: recreated from the source, the object would behave otherwise.
  for (const TCompiledSource& kind : kCompiledSources) {
    ForEachRow(transaction, kind.Sql, [&](TDrelQuery& query) {
      const std::string rawName = ReadName(query.Fields(), 0);
      std::string compiled = ReadText(query, 2);
      // A view compiles the expressions of its columns apart.
      if (std::string_view(kind.Kind) == "View") {
        // The expressions are appended to the view's own compiled form, so a literal counts as
        // kept if it turns up in either.
        ForEachRow(
            transaction, kViewColumnsCompiledSql,
            [&](TDrelQuery& columns) { compiled += ReadText(columns, 0); }, &rawName);
      }
      // The query only preselects sources with a question mark somewhere; most of the decision is
      // made here, by literals.
      if (!SourceLostCharacters(ReadText(query, 1), compiled)) return;
      const std::string name = QuoteName(rawName);
      // The object is still created from its source; this entry only adds a warning in the
      // comments section.
      fail(spComments, "Check Source", name,
           fmt::format("{} {}: its source text has lost characters (written '?') that only its "
                       "compiled form holds; the copy made from the source would differ.",
                       kind.Kind, name));
    });
  }

  for (const TCommentSource& source : kCommentSources) {
    // The format string is known only at run time, hence fmt::runtime. The database entry has no
    // placeholder, and fmt ignores the unused argument.
    const std::string sql = fmt::format(fmt::runtime(source.Sql), kUserObject);
    ForEachRow(transaction, sql.c_str(), [&](TDrelQuery& query) {
      TSQLResult& row = query.Fields();
      std::string target = source.Kind;
      std::string kind = source.Kind;
      // Both kinds of routine parameter are PARAMETER to COMMENT ON.
      if (kind.ends_with(" PARAMETER")) target = "PARAMETER";
      std::string name;
      // Joins the quoted names with dots; with three names this gives package.routine.parameter.
      for (int i = 0; i < source.Names; ++i) {
        if (i > 0) name += '.';
        name += QuoteName(ReadName(row, i));
      }
      // The database has no name of its own, so its statement reads COMMENT ON DATABASE IS and the
      // entry is listed as DATABASE.
      if (!name.empty()) target += " " + name;
      add(source.Phase, "Comment On", name.empty() ? std::string("DATABASE") : name,
          CommentText(target, ReadText(query, source.Names)));
    });
  }
}
