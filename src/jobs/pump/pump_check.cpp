#include "pump_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelmetadata_fields.h"
#include "drelmetadata_names.h"
#include "fill_order.h"
#include "fk_cycles.h"
#include "plain_indices.h"

namespace {

// Every column of every user table and view, in one pass over the system
// tables however many tables there are.
constexpr const char* kColumnsSql = R"(
SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME,
       CAST(F.RDB$FIELD_TYPE AS INTEGER), CAST(COALESCE(F.RDB$FIELD_SUB_TYPE, 0) AS INTEGER),
       CAST(COALESCE(F.RDB$FIELD_SCALE, 0) AS INTEGER), CAST(F.RDB$FIELD_LENGTH AS INTEGER),
       CAST(COALESCE(F.RDB$FIELD_PRECISION, 0) AS INTEGER),
       CAST(COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH) AS INTEGER),
       CAST(COALESCE(F.RDB$CHARACTER_SET_ID, -1) AS INTEGER),
       CAST(MAXVALUE(COALESCE(RF.RDB$NULL_FLAG, 0), COALESCE(F.RDB$NULL_FLAG, 0)) AS INTEGER),
       IIF(RF.RDB$DEFAULT_VALUE IS NOT NULL OR F.RDB$DEFAULT_VALUE IS NOT NULL
           OR RF.RDB$IDENTITY_TYPE IS NOT NULL, 1, 0),
       IIF(F.RDB$COMPUTED_BLR IS NOT NULL, 1, 0),
       IIF(R.RDB$VIEW_BLR IS NOT NULL, 1, 0),
       CAST(COALESCE(R.RDB$RELATION_TYPE, 0) AS INTEGER)
FROM RDB$RELATION_FIELDS RF
JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME
JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0
ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION, RF.RDB$FIELD_NAME)";

// The bounds of every array column of a user relation, in dimension order.
constexpr const char* kBoundsSql = R"(
SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME,
       CAST(D.RDB$LOWER_BOUND AS INTEGER), CAST(D.RDB$UPPER_BOUND AS INTEGER)
FROM RDB$RELATION_FIELDS RF
JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME
JOIN RDB$FIELD_DIMENSIONS D ON D.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0
ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, D.RDB$DIMENSION)";

constexpr const char* kCharsetsSql =
    "SELECT CAST(RDB$CHARACTER_SET_ID AS INTEGER), RDB$CHARACTER_SET_NAME FROM RDB$CHARACTER_SETS";

// RDB$FIELD_TYPE values.
enum : int32_t {
  kSmallint = 7,
  kInteger = 8,
  kFloat = 10,
  kChar = 14,
  kBigint = 16,
  kInt128 = 26,
  kDouble = 27,
  kVarchar = 37,
  kCstring = 40,
  kBlob = 261,
};

// One column as a database's system tables hold it. Names are raw.
struct TColumnShape {
  std::string Name;
  int32_t Type = 0;
  int32_t SubType = 0;
  int32_t Scale = 0;  // as stored: 0 or negative
  int32_t Length = 0;
  int32_t Precision = 0;
  int32_t CharLength = 0;
  std::string Charset;  // text columns and blobs with a character set; else empty
  std::string Bounds;   // "[1:10,0:3]" for an array; else empty
  bool NotNull = false;
  bool Defaulted = false;  // a default of its own or its domain's, or an identity
  bool Computed = false;
};

struct TRelationShape {
  bool View = false;
  bool Temporary = false;
  std::vector<TColumnShape> Columns;  // by position

  const TColumnShape* Find(const std::string& name) const {
    for (const TColumnShape& column : Columns)
      if (column.Name == name) return &column;
    return nullptr;
  }
};

using TRelations = std::map<std::string, TRelationShape>;

bool IsText(int32_t type) { return type == kChar || type == kVarchar || type == kCstring; }

// The user relations of the database behind `transaction` with their
// columns, read in that transaction (started when needed, left as it is).
TRelations LoadRelations(TDrelTransaction& transaction) {
  std::map<int32_t, std::string> charsets;
  TDrelQuery query(&transaction);
  query.SetSQLText(kCharsetsSql);
  for (query.Open(); !query.Eof(); query.Next())
    charsets[query.Fields().ReadInteger(0)] = ReadName(query.Fields(), 1);
  query.Close(etmStayIn);

  TRelations relations;
  query.SetSQLText(kColumnsSql);
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    TRelationShape& relation = relations[ReadName(row, 0)];
    TColumnShape& column = relation.Columns.emplace_back();
    column.Name = ReadName(row, 1);
    column.Type = row.ReadInteger(2);
    column.SubType = row.ReadInteger(3);
    column.Scale = row.ReadInteger(4);
    column.Length = row.ReadInteger(5);
    column.Precision = row.ReadInteger(6);
    column.CharLength = row.ReadInteger(7);
    const int32_t charset = row.ReadInteger(8);
    if (IsText(column.Type) || (column.Type == kBlob && column.SubType == 1)) {
      const auto name = charsets.find(charset);
      column.Charset = name != charsets.end() ? name->second : std::to_string(charset);
    }
    column.NotNull = row.ReadInteger(9) != 0;
    column.Defaulted = row.ReadInteger(10) != 0;
    column.Computed = row.ReadInteger(11) != 0;
    relation.View = row.ReadInteger(12) != 0;
    const int32_t type = row.ReadInteger(13);
    relation.Temporary = type == 4 || type == 5;
  }
  query.Close(etmStayIn);

  query.SetSQLText(kBoundsSql);
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& row = query.Fields();
    auto relation = relations.find(ReadName(row, 0));
    if (relation == relations.end()) continue;
    for (TColumnShape& column : relation->second.Columns) {
      if (column.Name != ReadName(row, 1)) continue;
      column.Bounds += column.Bounds.empty() ? "[" : ",";
      column.Bounds += fmt::format("{}:{}", row.ReadInteger(2), row.ReadInteger(3));
    }
  }
  query.Close(etmStayIn);
  for (auto& [name, relation] : relations)
    for (TColumnShape& column : relation.Columns)
      if (!column.Bounds.empty()) column.Bounds += "]";
  return relations;
}

// Bytes of an exact number's storage; 0 for any other type.
int ExactWidth(int32_t type) {
  switch (type) {
    case kSmallint:
      return 2;
    case kInteger:
      return 4;
    case kBigint:
      return 8;
    case kInt128:
      return 16;
    default:
      return 0;
  }
}

// The type names of a declaration, by RDB$FIELD_TYPE.
constexpr std::pair<int32_t, const char*> kTypeNames[] = {
    {kSmallint, "SMALLINT"},
    {kInteger, "INTEGER"},
    {kBigint, "BIGINT"},
    {kInt128, "INT128"},
    {kFloat, "FLOAT"},
    {kDouble, "DOUBLE PRECISION"},
    {12, "DATE"},
    {13, "TIME"},
    {35, "TIMESTAMP"},
    {23, "BOOLEAN"},
    {24, "DECFLOAT(16)"},
    {25, "DECFLOAT(34)"},
    {28, "TIME WITH TIME ZONE"},
    {29, "TIMESTAMP WITH TIME ZONE"},
    {kChar, "CHAR"},
    {kVarchar, "VARCHAR"},
    {kCstring, "CSTRING"},
    {kBlob, "BLOB SUB_TYPE"},
};

// The column's type as a declaration writes it.
std::string TypeText(const TColumnShape& column) {
  std::string text = fmt::format("type {}", column.Type);
  for (const auto& [type, name] : kTypeNames)
    if (type == column.Type) text = name;
  if ((ExactWidth(column.Type) > 0 || column.Type == kDouble) &&
      (column.Scale != 0 || column.SubType == 1 || column.SubType == 2))
    text = fmt::format("{}({},{})", column.SubType == 2 ? "DECIMAL" : "NUMERIC", column.Precision,
                       -column.Scale);
  else if (IsText(column.Type))
    text += fmt::format("({})", column.CharLength);
  else if (column.Type == kBlob)
    text += fmt::format(" {}", column.SubType);
  if (!column.Bounds.empty()) text += " " + column.Bounds;
  if (!column.Charset.empty()) text += " CHARACTER SET " + column.Charset;
  return text;
}

// Whether every character of `source` has a place in `dest`. UTF8 holds
// every character of a set that defines its characters; NONE and OCTETS
// define none, so their bytes only go where they stay bytes of the same set.
bool CharsetHolds(const std::string& source, const std::string& dest) {
  if (source == dest) return true;
  return dest == "UTF8" && source != "NONE" && source != "OCTETS";
}

// Whether a column of `dest` takes every value a column of `source` can
// hold, unchanged. Firebird bounds an exact number by its storage, not by
// its declared precision, so an exact number fits one of the same scale
// stored at least as wide; a FLOAT fits a DOUBLE PRECISION; a text fits one
// of its own kind at least as long in characters whose character set holds
// its characters. Text blobs are written as they are read, byte for byte,
// so theirs must be the same. Anything else must be the same type.
bool Holds(const TColumnShape& source, const TColumnShape& dest) {
  if (source.Bounds != dest.Bounds) return false;
  const bool array = !source.Bounds.empty();
  const int sourceWidth = ExactWidth(source.Type), destWidth = ExactWidth(dest.Type);
  if (!array && sourceWidth > 0 && destWidth > 0)
    return source.Scale == dest.Scale && destWidth >= sourceWidth;
  if (!array && source.Type == kFloat && dest.Type == kDouble && dest.Scale == 0) return true;
  if (source.Type != dest.Type) return false;
  if (IsText(source.Type)) {
    if (array)
      return source.Length == dest.Length && source.CharLength == dest.CharLength &&
             source.Charset == dest.Charset;
    return dest.CharLength >= source.CharLength && CharsetHolds(source.Charset, dest.Charset);
  }
  if (source.Type == kBlob) return source.SubType == dest.SubType && source.Charset == dest.Charset;
  return source.Scale == dest.Scale && source.Length == dest.Length;
}

// True when the singleton select `sql` on `transaction` returns a row.
bool AnyRow(TDrelTransaction& transaction, const std::string& sql) {
  TDrelQuery query(&transaction);
  query.SetSQLText(sql);
  query.Open();
  const bool any = !query.Eof();
  query.Close(etmStayIn);
  return any;
}

// Whether SOURCE's rows of `table` that the pump copies hold a NULL in
// `column`. A condition that fails here fails in the copy too, where it is
// reported: here it counts as no NULL.
bool SourceHoldsNull(TJobContext& context, const TMetaTable& table, const std::string& column) {
  std::string sql = "SELECT 1 FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM " + table.GetSqlName() +
                    " WHERE " + table.QuoteName(column) + " IS NULL";
  const std::string condition = context.TableSelection.ConditionOf(table);
  // On lines of its own, so that a comment at its end ends there.
  if (!condition.empty()) sql += " AND (\n" + condition + "\n)";
  sql += ")";
  try {
    return AnyRow(context.SrcTransaction, sql);
  } catch (const Exception&) {
    return false;
  }
}

// The differences that keep DEST's `dest` from taking SOURCE's rows of
// `table`, appended to `lines`.
void CompareTable(TJobContext& context, const TMetaTable& table, const TRelationShape& source,
                  const TRelationShape* dest, std::vector<std::string>& lines) {
  const std::string name = table.GetSqlName();
  if (dest == nullptr) {
    lines.push_back(fmt::format("DEST: there is no table {} (SOURCE has it)", name));
    return;
  }
  if (dest->View) {
    lines.push_back(fmt::format("DEST: {} is a view, not a table (SOURCE: a table)", name));
    return;
  }
  if (dest->Temporary) {
    lines.push_back(fmt::format(
        "DEST: table {} is a global temporary table (SOURCE: a persistent table)", name));
    return;
  }
  std::set<std::string> fed;
  for (const TColumnShape& column : source.Columns) {
    if (column.Computed) continue;
    fed.insert(column.Name);
    const std::string columnName = name + "." + table.QuoteName(column.Name);
    const TColumnShape* target = dest->Find(column.Name);
    if (target == nullptr) {
      lines.push_back(fmt::format("DEST: table {} has no column {} (SOURCE: {})", name,
                                  table.QuoteName(column.Name), TypeText(column)));
    } else if (target->Computed) {
      lines.push_back(fmt::format("DEST: column {} is computed and can't be filled (SOURCE: {})",
                                  columnName, TypeText(column)));
    } else if (!Holds(column, *target)) {
      lines.push_back(fmt::format("DEST: column {} is {}, which can't hold SOURCE's {}", columnName,
                                  TypeText(*target), TypeText(column)));
    } else if (target->NotNull && !column.NotNull && SourceHoldsNull(context, table, column.Name)) {
      lines.push_back(
          fmt::format("DEST: column {} is NOT NULL (SOURCE: rows hold NULL in it)", columnName));
    }
  }
  for (const TColumnShape& column : dest->Columns) {
    if (column.Computed || fed.contains(column.Name) || !column.NotNull || column.Defaulted)
      continue;
    lines.push_back(fmt::format(
        "DEST: column {}.{} is NOT NULL without a default, and SOURCE has no column to fill it",
        name, table.QuoteName(column.Name)));
  }
}

std::string QualifiedKey(const TForeignKeyDefinition& key, const TMetaNode& names) {
  return names.QuoteName(key.Table) + "." + names.QuoteName(key.Name);
}

bool Cascades(const TForeignKeyDefinition& key) {
  return key.DeleteRule == "CASCADE" || key.DeleteRule == "SET NULL" ||
         key.DeleteRule == "SET DEFAULT";
}

// Whether DEST's table of `key` holds a row that references a row of its
// referenced table (a row with a NULL in a key column references none).
bool ReferencingRows(TJobContext& context, const TForeignKeyDefinition& key,
                     const TMetaNode& names) {
  std::string referencing;
  for (const std::string& column : key.Columns)
    referencing += (referencing.empty() ? "" : " AND ") + names.QuoteName(column) + " IS NOT NULL";
  return AnyRow(context.DstTransaction, "SELECT 1 FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM " +
                                            names.QuoteName(key.Table) + " WHERE " + referencing +
                                            ")");
}

// The foreign keys of DEST that stand in the way of emptying the tables the
// pump fills, appended to `lines`:
// - from a table the pump does not fill, a key whose ON DELETE rule
//   (CASCADE, SET NULL, SET DEFAULT) would change that table's rows, unless
//   cascades are allowed; and, whatever is allowed, a key without such a
//   rule whose table holds rows that reference the emptied table, so that
//   its deletion would fail;
// - between two tables the pump fills, a key without such a rule that the
//   pump keeps while it empties them (not on a cycle, not dropped for the
//   load) when the referenced table is emptied first and the other table
//   holds rows that reference it: that deletion would fail too.
// A rule that would change rows refuses whether or not such rows exist yet:
// on a live database they may arrive before the deletion does.
void CompareForeignKeys(TJobContext& context, const TMetaDatabase& schema,
                        std::vector<std::string>& lines) {
  const std::set<std::string> emptied = FilledTables(context, schema);
  // Tables are emptied from the last of the fill order to the first.
  std::map<std::string, size_t> position;
  for (const TMetaTable* table : FillOrder(schema))
    position.emplace(UnquoteIdentifier(table->Name), position.size());
  const std::vector<TForeignKeyDefinition> keys = LoadForeignKeys(context.DstTransaction);
  const std::vector<TForeignKeyDefinition> cyclic = CyclicForeignKeys(keys);
  for (const TForeignKeyDefinition& key : keys) {
    if (!emptied.contains(key.RefTable)) continue;
    const std::string parent = schema.QuoteName(key.RefTable);
    const std::string child = schema.QuoteName(key.Table);
    if (emptied.contains(key.Table)) {
      if (Cascades(key) || context.RebuildKeys || position[key.Table] > position[key.RefTable] ||
          std::find(cyclic.begin(), cyclic.end(), key) != cyclic.end() ||
          !ReferencingRows(context, key, schema))
        continue;
      lines.push_back(fmt::format(
          "DEST: table {} holds rows that reference table {} through foreign key {} (ON DELETE "
          "{}), and the pump empties {} first: its deletion would fail",
          child, parent, QualifiedKey(key, schema), key.DeleteRule, parent));
    } else if (Cascades(key) && context.AllowCascades && context.RebuildKeys) {
      // Allowed, but dropped for the load with the key it references, the
      // key would not run its rule, nor could it be made again over the
      // rows left.
      lines.push_back(fmt::format(
          "DEST: foreign key {} of table {}, which the pump does not fill, references table {} "
          "(ON DELETE {}): with --rebuild-keys it is dropped for the load and its rule does not "
          "run; pump without --rebuild-keys",
          QualifiedKey(key, schema), child, parent, key.DeleteRule));
    } else if (Cascades(key)) {
      if (context.AllowCascades) continue;
      const char* effect = key.DeleteRule == "CASCADE"    ? "delete"
                           : key.DeleteRule == "SET NULL" ? "set to NULL"
                                                          : "set to their default";
      lines.push_back(fmt::format(
          "DEST: emptying table {} would {} rows of table {}, which the pump does not fill, "
          "through foreign key {} (ON DELETE {}); --allow-cascades accepts it",
          parent, effect, child, QualifiedKey(key, schema), key.DeleteRule));
    } else if (ReferencingRows(context, key, schema)) {
      lines.push_back(fmt::format(
          "DEST: table {}, which the pump does not fill, holds rows that reference table {} "
          "through foreign key {} (ON DELETE {}): emptying {} would fail",
          child, parent, QualifiedKey(key, schema), key.DeleteRule, parent));
    }
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

void RefuseReadOnlyDestination(TJobContext& context) {
  if (context.DstDatabase.InfoValue(isc_info_db_read_only) != 0)
    throw Exception("DEST: the database is read-only; the pump can't write to it");
}

void CheckPumpDestination(TJobContext& context, TMetaDatabase& schema) {
  RefuseReadOnlyDestination(context);

  const TRelations sourceRelations = LoadRelations(context.SrcTransaction);
  const TRelations destRelations = LoadRelations(context.DstTransaction);
  std::vector<std::string> lines;
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    if (table.IsTemporary() || !context.TableSelection.Copies(table)) continue;
    const std::string raw = UnquoteIdentifier(table.Name);
    const auto source = sourceRelations.find(raw);
    if (source == sourceRelations.end()) continue;
    const auto dest = destRelations.find(raw);
    CompareTable(context, table, source->second,
                 dest == destRelations.end() ? nullptr : &dest->second, lines);
  }
  if (context.EmptyTablesOption) CompareForeignKeys(context, schema, lines);
  context.DstTransaction.Commit();
  if (!lines.empty()) throw Exception(JoinLines(lines));
}
