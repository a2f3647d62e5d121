/*
 * Reads the metadata of a Firebird database from its system tables into a catalog of labelled
 * objects, and reports how two such catalogs differ. Query turns each SQL result into text
 * records. TBuilder names an object by a rank and a readable key, and files the record's columns
 * as its attributes. Keys avoid names and numbers the server makes up, so that a database and its
 * restored copy can be matched object by object. The builder's steps share the catalog and the
 * array bounds, which must be loaded before columns, domains and parameters. CompareCatalogs then
 * walks two finished catalogs in key order and hands each difference to a callback as a sentence.
 */
#include "catalog.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <vector>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelstrings.h"

namespace {

// ---------------------------------------------------------------------------
// Reading the system tables

// One row of a system-table query: its columns by alias. Aliases that begin
// with '#' serve to build keys and labels; the others are attributes.
struct TRecord {
  // A NULL text or blob has no entry here, while a NULL SMALLINT, INTEGER or BIGINT is stored as
  // "0" by Query.
  std::map<std::string, std::string> Values;
  // Returns a copy, and "" for an alias that isn't there, without adding it. NULL, an empty text
  // and a misspelt alias therefore look the same to a caller.
  std::string operator[](const std::string& column) const {
    const auto found = Values.find(column);
    return found == Values.end() ? std::string() : found->second;
  }
  // True for a NULL number too, since that was stored as "0"; the test suits texts, names and
  // blobs.
  bool Has(const std::string& column) const { return !(*this)[column].empty(); }
};

// Matches by suffix, so "default compiled form" and "trigger 1 compiled form" count as well. The
// alias chosen in the SQL thus decides two things: that Query hashes the blob, and that
// CompareCatalogs reports a difference without showing the values.
bool IsCompiledForm(const std::string& alias) { return alias.ends_with("compiled form"); }

// Padded to 16 digits: 255 gives "00000000000000ff". The text is thus non-empty whatever the hash.
std::string Hex(uint64_t hash) { return fmt::format("{:016x}", hash); }

// Runs `sql` and returns its rows: CHAR values without their padding,
// blobs read whole, BLR blobs as the hash of their bytes; NULL gives "".
std::vector<TRecord> Query(TDrelTransaction& transaction, const std::string& sql) {
  TDrelQuery query(&transaction);
  query.SetDataBase(transaction.DataBase());
  query.CachedFetch = false;
  query.FetchBlobs = false;
  query.OnError = etmStayIn;
  query.SetSQLText(sql);
  std::vector<TRecord> rows;
  std::vector<std::string> aliases;
  for (query.Open(); !query.Eof(); query.Next()) {
    TSQLResult& fields = query.Fields();
    // The aliases are the same for every row, so they are read from the descriptor once, at the
    // first row. A result without rows leaves the list empty and unused.
    if (aliases.empty()) {
      for (int c = 0; c < fields.ColumnCount(); ++c) {
        const XSQLVAR& var = fields.Area()->sqlvar[c];
        aliases.emplace_back(var.aliasname, static_cast<size_t>(var.aliasname_length));
      }
    }
    TRecord& row = rows.emplace_back();
    for (int c = 0; c < fields.ColumnCount(); ++c) {
      if (fields.IsNull(c)) {
        // A flag or a number left NULL reads as 0, as a restore writes it.
        const int type = fields.Area()->sqlvar[c].sqltype & ~1;
        // The low bit of sqltype only says whether the column may be NULL, and is masked off
        // above: 497 and 496 both compare as SQL_LONG.
        if (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64)
          row.Values[aliases[c]] = "0";
        // Other types get no entry, so the attribute is absent from the object instead of being
        // empty.
        continue;
      }
      std::string value;
      if (fields.IsBlobColumn(c)) {
        query.ReadBlob(c, value);
        // The hash stands in for binary content that couldn't be printed. An empty blob also gets
        // a hash, so Has() on a compiled form tells NULL from not NULL; LoadRelations uses that to
        // recognise views.
        if (IsCompiledForm(aliases[c])) value = Hex(XXH3_64bits(value.data(), value.size()));
      } else {
        // CHAR values come padded to their declared length. Without the trimming, names from CHAR
        // columns would carry blanks into the keys and fail to match as map keys.
        value = std::string(TrimTrailingBlanks(fields.ReadString(c)));
      }
      row.Values[aliases[c]] = std::move(value);
    }
  }
  query.Close(etmStayIn);
  return rows;
}

// ---------------------------------------------------------------------------
// Names the server makes up

const std::regex& GeneratedPattern() {
  // Compiled once, at the first call. It is used with regex_match, so the whole name must fit:
  // "INTEG_12" and "RDB$7" do, "CHECK_LIMIT" and "MY_INTEG_12" don't.
  static const std::regex pattern(
      R"((INTEG_|RDB\$PRIMARY|RDB\$FOREIGN|RDB\$INDEX_|RDB\$|CHECK_)[0-9]+)");
  return pattern;
}

// An empty name counts as made up, so a parameter without a field source is described by its own
// attributes and not by the name of a domain.
bool IsGenerated(const std::string& name) {
  return name.empty() || std::regex_match(name, GeneratedPattern());
}

// A name as compared: a made-up one reads as its prefix and "#", so that
// two made-up names are equal and a made-up one differs from a given one.
std::string NameValue(const std::string& name) {
  // "INTEG_12" and "INTEG_40" both become "INTEG_#", while a given name such as "PK_ORDERS1" keeps
  // its digit, because it fails IsGenerated. An empty name stays empty.
  static const std::regex digits(R"([0-9]+$)");
  return IsGenerated(name) ? std::regex_replace(name, digits, "#") : name;
}

// Puts a text on one line, drops its leading blanks and cuts it to at most `limit` bytes, dots
// included. The limit must be at least 3, as `limit - 3` is unsigned; the callers pass 60 and 100.
std::string Shorten(std::string text, size_t limit) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  const size_t first = text.find_first_not_of(' ');
  // A text of nothing but blanks has no first character to keep and is erased whole.
  text.erase(0, first == std::string::npos ? text.size() : first);
  // With a limit of 60, a text of 61 bytes keeps its first 57 and gets "...", while one of exactly
  // 60 stays whole.
  if (text.size() > limit) text = text.substr(0, limit - 3) + "...";
  return text;
}

// ---------------------------------------------------------------------------
// Types

// The type of a field (a domain, a column's own field, a parameter's) from
// its columns of RDB$FIELDS, as one readable value; the raw columns are
// taken off the record.
std::string TypeText(TRecord& row) {
  // Each raw column is erased as it is read, whether or not it had a value, so a second call on
  // the same record yields an empty text.
  auto take = [&row](const char* column) {
    std::string value = row[column];
    row.Values.erase(column);
    return value;
  };
  const std::string type = take("#type"), subtype = take("#subtype"), length = take("#length"),
                    scale = take("#scale"), precision = take("#precision"),
                    characters = take("#character length");
  // Holds when the record has no type column left. A NULL type isn't empty here: Query stored it
  // as "0", and it comes out as "type 0".
  if (type.empty()) return {};
  static const std::map<std::string, std::string> kNames = {{"7", "SMALLINT"},
                                                            {"8", "INTEGER"},
                                                            {"9", "QUAD"},
                                                            {"10", "FLOAT"},
                                                            {"12", "DATE"},
                                                            {"13", "TIME"},
                                                            {"14", "CHAR"},
                                                            {"16", "BIGINT"},
                                                            {"23", "BOOLEAN"},
                                                            {"24", "DECFLOAT(16)"},
                                                            {"25", "DECFLOAT(34)"},
                                                            {"26", "INT128"},
                                                            {"27", "DOUBLE PRECISION"},
                                                            {"28", "TIME WITH TIME ZONE"},
                                                            {"29", "TIMESTAMP WITH TIME ZONE"},
                                                            {"35", "TIMESTAMP"},
                                                            {"37", "VARCHAR"},
                                                            {"40", "CSTRING"},
                                                            {"261", "BLOB"}};
  // The codes are looked up as text, as Query delivers them. An unknown one is kept as "type N",
  // so that two different unknown types still compare as different.
  const auto name = kNames.find(type);
  std::string text = name == kNames.end() ? "type " + type : name->second;
  // Only the character types show a length. Type 37 with length 80 and 20 characters gives
  // "VARCHAR(20) of 80 bytes"; type 14 with 10 and 10 gives plain "CHAR(10)", as the byte count
  // would add nothing.
  if (type == "14" || type == "37" || type == "40")
    text += fmt::format("({})", characters.empty() ? length : characters) +
            (characters.empty() || characters == length ? "" : " of " + length + " bytes");
  // NULL and 0 are both left out here and in the next two lines, so they can't show up as a
  // difference. Type 16 with subtype 1, precision 18 and scale -2 reads "BIGINT sub_type 1
  // precision 18 scale -2".
  if (!subtype.empty() && subtype != "0") text += " sub_type " + subtype;
  if (!precision.empty() && precision != "0") text += " precision " + precision;
  if (!scale.empty() && scale != "0") text += " scale " + scale;
  return text;
}

// The columns of RDB$FIELDS F (charset CS, collation FC) that describe a
// field; the type columns are combined by TypeText.
const char* const kFieldColumns =
    "F.RDB$FIELD_TYPE AS \"#type\", F.RDB$FIELD_SUB_TYPE AS \"#subtype\", "
    "F.RDB$FIELD_LENGTH AS \"#length\", F.RDB$FIELD_SCALE AS \"#scale\", "
    "F.RDB$FIELD_PRECISION AS \"#precision\", F.RDB$CHARACTER_LENGTH AS \"#character length\", "
    "CS.RDB$CHARACTER_SET_NAME AS \"character set\", FC.RDB$COLLATION_NAME AS \"field collation\", "
    "F.RDB$SEGMENT_LENGTH AS \"segment length\", F.RDB$DIMENSIONS AS \"dimensions\", "
    "F.RDB$NULL_FLAG AS \"field not null\", F.RDB$DEFAULT_VALUE AS \"field default compiled "
    "form\", "
    "F.RDB$DEFAULT_SOURCE AS \"field default\", F.RDB$VALIDATION_BLR AS \"check compiled form\", "
    "F.RDB$VALIDATION_SOURCE AS \"check\", F.RDB$COMPUTED_BLR AS \"computed compiled form\", "
    "F.RDB$COMPUTED_SOURCE AS \"computed by\", F.RDB$EXTERNAL_LENGTH AS \"external length\", "
    "F.RDB$EXTERNAL_TYPE AS \"external type\", F.RDB$EXTERNAL_SCALE AS \"external scale\" ";
// Goes after a FROM clause that has RDB$FIELDS under the alias F. The joins are outer ones so that
// a field without a character set keeps its row. A collation's id is unique only within its
// character set, so both ids must match, or one field would yield several rows.
const char* const kFieldJoins =
    " LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID"
    " LEFT JOIN RDB$COLLATIONS FC ON FC.RDB$COLLATION_ID = F.RDB$COLLATION_ID"
    " AND FC.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID";

// ---------------------------------------------------------------------------
// Building the catalog

enum TRank : int {
  // The rank is the first part of an object's key, so the order of these values is the order in
  // which CompareCatalogs reports: the database first, grants last. Moving a value moves its kind
  // in the report.
  rkDatabase,
  rkCharacterSet,
  rkCollation,
  rkFilter,
  rkDomain,
  rkGenerator,
  rkException,
  rkTable,
  rkColumn,
  // The current value behind an identity column. It is an object apart from the column because it
  // is loaded when generator values are asked for, with or without the schema.
  rkIdentity,
  rkConstraint,
  rkIndex,
  rkView,
  rkTrigger,
  rkPackage,
  rkProcedure,
  rkFunction,
  rkParameter,
  rkRole,
  rkGrant,
};

// Serves for one catalog: Build moves the result out, so a builder can't be used a second time. It
// keeps references to the transaction and the scope, and both must outlive it.
class TBuilder {
 public:
  TBuilder(TDrelTransaction& transaction, const TCatalogScope& scope)
      : transaction_(transaction), scope_(scope) {}

  // The scope decides which steps run. LoadRelations runs in each case, since the set of table
  // names is filled even when no schema is wanted.
  TCatalog Build() {
    const bool schema = scope_.Schema;
    // Asking for constraints isn't enough: they are loaded only together with the schema or the
    // tables' objects.
    const bool constraints = scope_.Constraints && (schema || scope_.TableObjects);
    LoadRelations();
    if (schema) {
      LoadDatabase();
      // Must come before the columns, domains and routines. TakeField looks the bounds up while it
      // fills those objects, so bounds loaded later would be missing from them.
      LoadDimensions();
      LoadColumns();
      LoadDomains();
      LoadSimpleObjects();
      LoadRoutines();
    }
    // Triggers are loaded with the schema or the table objects even when constraints are off; the
    // argument then leaves out constraints and indices.
    if (constraints || schema || scope_.TableObjects) LoadTriggersAndConstraints(constraints);
    if (schema || scope_.GeneratorValues) LoadGenerators();
    if (schema && scope_.Grants) LoadGrants();
    if (scope_.Shapes) LoadShapes();
    // A member isn't moved on return by itself; without the std::move the whole catalog would be
    // copied.
    return std::move(catalog_);
  }

 private:
  // Returns a reference into the catalog, for the caller to fill in. LoadTriggersAndConstraints
  // keeps the addresses of check objects while it adds more, so the container must not move its
  // elements when it grows.
  TCatalogObject& Add(int rank, const std::string& key, std::string table = {}) {
    // Three objects with the key "Check of T: X" become "Check of T: X", "Check of T: X #2" and
    // "Check of T: X #3", numbered in the order they are added.
    std::string unique = key;
    // Two objects of one key (two identical unnamed checks) both count.
    for (int n = 2; catalog_.Objects.count({rank, unique}) > 0; ++n)
      unique = fmt::format("{} #{}", key, n);
    TCatalogObject& object = catalog_.Objects[{rank, unique}];
    object.Label = unique;
    // Stays empty for an object that belongs to no table, and KeepTableObjects then leaves that
    // object in place.
    object.Table = std::move(table);
    return object;
  }

  // The record's attributes (its columns not led by '#') into the object.
  static void Take(TCatalogObject& object, const TRecord& row) {
    // Adds to what the object already has and overwrites an attribute of the same name, so callers
    // may set others before or after.
    for (const auto& [alias, value] : row.Values)
      if (!alias.starts_with("#")) object.Attributes[alias] = value;
  }

  void LoadRelations() {
    for (const TRecord& row :
         Query(transaction_,
               "SELECT R.RDB$RELATION_NAME AS \"#name\", R.RDB$RELATION_TYPE "
               "AS \"relation type\", R.RDB$OWNER_NAME AS \"owner\", "
               "R.RDB$EXTERNAL_FILE AS \"external file\", R.RDB$DESCRIPTION "
               "AS \"description\", R.RDB$VIEW_BLR AS \"compiled form\", "
               "R.RDB$VIEW_SOURCE AS \"source\", R.RDB$FLAGS AS \"flags\" "
               "FROM RDB$RELATIONS R WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0")) {
      const std::string name = row["#name"];
      // Views are entered too: the query takes each relation that isn't a system one.
      catalog_.Tables.insert(name);
      if (!scope_.Schema) continue;
      // A view is told from a table by its BLR, whose hash is non-empty whenever the column isn't
      // NULL.
      const bool view = row.Has("compiled form");
      TCatalogObject& object =
          Add(view ? rkView : rkTable, (view ? "View " : "Table ") + name, name);
      Take(object, row);
    }
  }

  // Each of the two joined tables has one row, so the cross join gives one row and a single
  // "Database" object.
  void LoadDatabase() {
    for (const TRecord& row :
         Query(transaction_,
               "SELECT D.RDB$CHARACTER_SET_NAME AS \"character set\", D.RDB$DESCRIPTION AS "
               "\"description\", D.RDB$LINGER AS \"linger\", M.MON$PAGE_SIZE AS \"page size\", "
               "M.MON$SQL_DIALECT AS \"dialect\", M.MON$SWEEP_INTERVAL AS \"sweep interval\", "
               "M.MON$FORCED_WRITES AS \"forced writes\", M.MON$READ_ONLY AS \"read only\", "
               "M.MON$RESERVE_SPACE AS \"reserve space\" FROM RDB$DATABASE D CROSS JOIN "
               "MON$DATABASE M")) {
      TCatalogObject& database = Add(rkDatabase, "Database");
      Take(database, row);
      // A read-only database writes nothing, so its space reservation means
      // nothing either (gbak's restore of one doesn't keep it): the default.
      if (database.Attributes["read only"] == "1") database.Attributes["reserve space"] = "1";
    }
    // The character sets are the server's own: a restore keeps their
    // default collations, not their comments.
    for (const TRecord& row : Query(transaction_,
                                    "SELECT C.RDB$CHARACTER_SET_NAME AS \"#name\", "
                                    "C.RDB$DEFAULT_COLLATE_NAME AS \"default collation\" "
                                    "FROM RDB$CHARACTER_SETS C")) {
      TCatalogObject& object = Add(rkCharacterSet, "Character set " + row["#name"]);
      // Read only where CompareCatalogs counts objects. A character set is still compared, and a
      // changed default collation is still reported.
      object.Counts = false;
      Take(object, row);
    }
  }

  // The bounds of array fields, by field name: "1:3, 0:9".
  void LoadDimensions() {
    for (const TRecord& row :
         Query(transaction_,
               "SELECT RDB$FIELD_NAME AS \"#field\", RDB$LOWER_BOUND AS "
               "\"#lower\", RDB$UPPER_BOUND AS \"#upper\" FROM "
               "RDB$FIELD_DIMENSIONS ORDER BY RDB$FIELD_NAME, RDB$DIMENSION")) {
      // The first bound of a field creates its entry as an empty text, which is how the next line
      // knows to leave out the comma. The ORDER BY keeps the dimensions in their declared order.
      std::string& bounds = bounds_[row["#field"]];
      bounds += (bounds.empty() ? "" : ", ") + row["#lower"] + ":" + row["#upper"];
    }
  }

  // The field's own attributes into the object: the type and what goes
  // with it, and the array bounds.
  void TakeField(TCatalogObject& object, TRecord& row, const std::string& fieldSource) {
    // Sets the combined type under one name, so a change from INTEGER to BIGINT gives one
    // difference and not one for each raw column.
    const std::string type = TypeText(row);
    if (!type.empty()) object.Attributes["type"] = type;
    // Looked up by the field's name, which may be a made-up one. Only the bounds enter the object,
    // so a different number in that name doesn't show.
    const auto bounds = bounds_.find(fieldSource);
    if (bounds != bounds_.end()) object.Attributes["bounds"] = bounds->second;
  }

  // A column or parameter: of a domain of its own (the server's RDB$n), its
  // field's attributes are its own; of a user's domain, the domain's name.
  void TakeFieldOrDomain(TCatalogObject& object, TRecord& row) {
    const std::string source = row["#source"];
    // A made-up source such as "RDB$17" may be "RDB$23" in a restored database. Comparing the
    // names would report equal columns as different, so the field's content is compared instead.
    if (IsGenerated(source)) {
      // Its collation is the one it names, else its field's: one value.
      if (!row.Has("collation")) row.Values["collation"] = row["field collation"];
      // Without this, a difference in an inherited collation would be reported twice, once under
      // each alias.
      row.Values.erase("field collation");
      TakeField(object, row, source);
      Take(object, row);
    } else {
      TypeText(row);
      // LoadDomains compares a user's domain as an object of its own. Leaving its attributes out
      // here means that a change to it is reported once, and not again for each column that uses
      // it.
      for (auto& [alias, value] : row.Values)
        if (!alias.starts_with("#") && !kDomainOwned.contains(alias))
          object.Attributes[alias] = value;
      // A column moved from one domain to another shows up here, even if both domains have the
      // same definition.
      object.Attributes["domain"] = source;
    }
  }

  // What a user's domain defines for every column of it.
  inline static const std::set<std::string> kDomainOwned = {
      "character set",  "field collation",
      "segment length", "dimensions",
      "field not null", "field default compiled form",
      "field default",  "check compiled form",
      "check",          "computed compiled form",
      "computed by",    "external length",
      "external type",  "external scale"};

  void LoadColumns() {
    // The records are taken by non-const reference because TakeFieldOrDomain edits them. Identity
    // options come from the joined generator, so they are attributes of the column, and
    // LoadGenerators leaves them out.
    for (TRecord& row : Query(
             transaction_,
             std::string("SELECT RF.RDB$RELATION_NAME AS \"#relation\", RF.RDB$FIELD_NAME AS "
                         "\"#name\", RF.RDB$FIELD_SOURCE AS \"#source\", RF.RDB$FIELD_POSITION AS "
                         "\"position\", RF.RDB$NULL_FLAG AS \"not null\", RF.RDB$DEFAULT_VALUE AS "
                         "\"default compiled form\", RF.RDB$DEFAULT_SOURCE AS \"default\", "
                         "C.RDB$COLLATION_NAME AS \"collation\", RF.RDB$DESCRIPTION AS "
                         "\"description\", RF.RDB$IDENTITY_TYPE AS \"identity\", "
                         "G.RDB$INITIAL_VALUE AS \"identity start\", G.RDB$GENERATOR_INCREMENT AS "
                         "\"identity increment\", RF.RDB$BASE_FIELD AS \"base field\", "
                         "RF.RDB$VIEW_CONTEXT AS \"view context\", ") +
                 kFieldColumns +
                 "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
                 "RF.RDB$FIELD_SOURCE" +
                 kFieldJoins +
                 " LEFT JOIN RDB$COLLATIONS C ON C.RDB$COLLATION_ID = RF.RDB$COLLATION_ID AND "
                 "C.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID LEFT JOIN RDB$GENERATORS G ON "
                 "G.RDB$GENERATOR_NAME = RF.RDB$GENERATOR_NAME WHERE "
                 "COALESCE(RF.RDB$SYSTEM_FLAG, 0) = 0")) {
      // Passed to Add as the owning table too, so KeepTableObjects can drop the columns of tables
      // that aren't wanted.
      const std::string table = row["#relation"];
      TakeFieldOrDomain(Add(rkColumn, fmt::format("Column {}.{}", table, row["#name"]), table),
                        row);
    }
  }

  // Reads the array bounds by domain name, and so depends on LoadDimensions as the columns do.
  void LoadDomains() {
    for (TRecord& row :
         Query(transaction_, std::string("SELECT F.RDB$FIELD_NAME AS \"#name\", F.RDB$OWNER_NAME "
                                         "AS \"owner\", F.RDB$DESCRIPTION AS \"description\", ") +
                                 kFieldColumns + "FROM RDB$FIELDS F" + kFieldJoins +
                                 " WHERE COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0")) {
      const std::string name = row["#name"];
      // The attributes of a made-up domain are already on the column or parameter that uses it,
      // and its number would not match between two databases.
      if (IsGenerated(name)) continue;
      TCatalogObject& object = Add(rkDomain, "Domain " + name);
      TakeField(object, row, name);
      Take(object, row);
    }
  }

  // Objects of one system table each, every column a compared attribute.
  struct TSimpleKind {
    // Sets where objects of this kind stand in the catalog's order, whatever their place in the
    // table below.
    int Rank;
    const char* Kind;  // the key's first word
    // Must return a column "#name", which completes the key. The other aliases become attributes
    // as they are, so they should not begin with '#'.
    const char* Sql;
  };
  // A further kind that fits in one query needs just an entry here and a rank; LoadSimpleObjects
  // has nothing specific to a kind.
  static constexpr TSimpleKind kSimpleKinds[] = {
      {rkException, "Exception",
       "SELECT RDB$EXCEPTION_NAME AS \"#name\", RDB$MESSAGE AS \"message\", RDB$OWNER_NAME AS "
       "\"owner\", RDB$DESCRIPTION AS \"description\" FROM RDB$EXCEPTIONS WHERE "
       "COALESCE(RDB$SYSTEM_FLAG, 0) = 0"},
      {rkCollation, "Collation",
       "SELECT C.RDB$COLLATION_NAME AS \"#name\", S.RDB$CHARACTER_SET_NAME AS "
       "\"character set\", C.RDB$BASE_COLLATION_NAME AS \"base collation\", "
       "C.RDB$COLLATION_ATTRIBUTES AS \"attributes\", C.RDB$SPECIFIC_ATTRIBUTES AS "
       "\"specific attributes\", C.RDB$OWNER_NAME AS \"owner\", C.RDB$DESCRIPTION AS "
       "\"description\" FROM RDB$COLLATIONS C LEFT JOIN RDB$CHARACTER_SETS S ON "
       "S.RDB$CHARACTER_SET_ID = C.RDB$CHARACTER_SET_ID WHERE COALESCE(C.RDB$SYSTEM_FLAG, "
       "0) = 0"},
      {rkFilter, "Filter",
       "SELECT RDB$FUNCTION_NAME AS \"#name\", RDB$INPUT_SUB_TYPE AS \"input sub_type\", "
       "RDB$OUTPUT_SUB_TYPE AS \"output sub_type\", RDB$MODULE_NAME AS \"module\", "
       "RDB$ENTRYPOINT AS \"entry point\", RDB$DESCRIPTION AS \"description\" FROM "
       "RDB$FILTERS"},
      {rkRole, "Role",
       "SELECT RDB$ROLE_NAME AS \"#name\", RDB$OWNER_NAME AS \"owner\", RDB$DESCRIPTION AS "
       "\"description\" FROM RDB$ROLES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"},
  };

  void LoadSimpleObjects() {
    for (const TSimpleKind& kind : kSimpleKinds)
      for (const TRecord& row : Query(transaction_, kind.Sql))
        Take(Add(kind.Rank, std::string(kind.Kind) + " " + row["#name"]), row);
  }

  // "PKG.PROC" for a packaged routine and "PROC" for a standalone one. Routines of the same name
  // in different packages thus get different keys, and parameters use the same form as their
  // routine.
  static std::string RoutineName(const TRecord& row) {
    return row.Has("#package") ? row["#package"] + "." + row["#routine"] : row["#routine"];
  }

  // Routines and their parameters are separate objects with separate keys. A changed parameter is
  // therefore reported under its own name, besides a difference in the routine's source or
  // compiled form.
  void LoadRoutines() {
    for (const TRecord& row :
         Query(transaction_,
               "SELECT RDB$PACKAGE_NAME AS \"#name\", RDB$PACKAGE_HEADER_SOURCE AS \"header\", "
               "RDB$PACKAGE_BODY_SOURCE AS \"body\", RDB$VALID_BODY_FLAG AS \"valid body\", "
               "RDB$OWNER_NAME AS \"owner\", RDB$DESCRIPTION AS \"description\" FROM RDB$PACKAGES "
               "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
      Take(Add(rkPackage, "Package " + row["#name"]), row);
    for (const TRecord& row :
         Query(transaction_,
               "SELECT RDB$PROCEDURE_NAME AS \"#routine\", RDB$PACKAGE_NAME AS \"#package\", "
               "RDB$OWNER_NAME AS \"owner\", RDB$PROCEDURE_BLR AS \"compiled form\", "
               "RDB$PROCEDURE_SOURCE AS \"source\", RDB$DESCRIPTION AS \"description\", "
               "RDB$PROCEDURE_TYPE AS \"type\", RDB$ENGINE_NAME AS \"engine\", RDB$ENTRYPOINT AS "
               "\"entry point\", RDB$PRIVATE_FLAG AS \"private\", RDB$PROCEDURE_INPUTS AS "
               "\"inputs\", RDB$PROCEDURE_OUTPUTS AS \"outputs\" FROM RDB$PROCEDURES WHERE "
               "COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
      Take(Add(rkProcedure, "Procedure " + RoutineName(row)), row);
    for (TRecord& row : Query(
             transaction_,
             std::string(
                 "SELECT P.RDB$PROCEDURE_NAME AS \"#routine\", P.RDB$PACKAGE_NAME AS \"#package\", "
                 "P.RDB$PARAMETER_NAME AS \"#name\", P.RDB$PARAMETER_TYPE AS \"#kind\", "
                 "P.RDB$FIELD_SOURCE AS \"#source\", P.RDB$PARAMETER_NUMBER AS \"position\", "
                 "P.RDB$DEFAULT_VALUE AS \"default compiled form\", P.RDB$DEFAULT_SOURCE AS "
                 "\"default\", P.RDB$NULL_FLAG AS \"not null\", P.RDB$PARAMETER_MECHANISM AS "
                 "\"mechanism\", P.RDB$RELATION_NAME AS \"type of table\", P.RDB$FIELD_NAME AS "
                 "\"type of column\", C.RDB$COLLATION_NAME AS \"collation\", P.RDB$DESCRIPTION AS "
                 "\"description\", ") +
                 kFieldColumns +
                 "FROM RDB$PROCEDURE_PARAMETERS P LEFT JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
                 "P.RDB$FIELD_SOURCE" +
                 kFieldJoins +
                 " LEFT JOIN RDB$COLLATIONS C ON C.RDB$COLLATION_ID = P.RDB$COLLATION_ID AND "
                 "C.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID WHERE "
                 "COALESCE(P.RDB$SYSTEM_FLAG, 0) = 0")) {
      // The direction is part of the key, so a parameter turned from input into output is reported
      // as one missing object and one extra one.
      const char* kind = row["#kind"] == "1" ? "Output" : "Input";
      TakeFieldOrDomain(Add(rkParameter, fmt::format("{} of procedure {}: {}", kind,
                                                     RoutineName(row), row["#name"])),
                        row);
    }
    for (const TRecord& row :
         Query(transaction_,
               "SELECT RDB$FUNCTION_NAME AS \"#routine\", RDB$PACKAGE_NAME AS \"#package\", "
               "RDB$OWNER_NAME AS \"owner\", RDB$FUNCTION_BLR AS \"compiled form\", "
               "RDB$FUNCTION_SOURCE AS \"source\", RDB$DESCRIPTION AS \"description\", "
               "RDB$FUNCTION_TYPE AS \"type\", RDB$MODULE_NAME AS \"module\", RDB$ENTRYPOINT AS "
               "\"entry point\", RDB$RETURN_ARGUMENT AS \"return argument\", RDB$ENGINE_NAME AS "
               "\"engine\", RDB$PRIVATE_FLAG AS \"private\", RDB$DETERMINISTIC_FLAG AS "
               "\"deterministic\", RDB$LEGACY_FLAG AS \"legacy\" FROM RDB$FUNCTIONS WHERE "
               "COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
      Take(Add(rkFunction, "Function " + RoutineName(row)), row);
    // The arguments of packaged functions are among these, and RoutineName puts the package into
    // their keys.
    for (TRecord& row : Query(
             transaction_,
             std::string(
                 "SELECT A.RDB$FUNCTION_NAME AS \"#routine\", A.RDB$PACKAGE_NAME AS \"#package\", "
                 "A.RDB$ARGUMENT_NAME AS \"#name\", A.RDB$ARGUMENT_POSITION AS \"#position\", "
                 "A.RDB$FIELD_SOURCE AS \"#source\", A.RDB$MECHANISM AS \"mechanism\", "
                 "A.RDB$FIELD_TYPE AS \"argument type\", A.RDB$FIELD_SCALE AS \"argument scale\", "
                 "A.RDB$FIELD_LENGTH AS \"argument length\", A.RDB$FIELD_SUB_TYPE AS "
                 "\"argument sub_type\", A.RDB$CHARACTER_SET_ID AS \"argument character set\", "
                 "A.RDB$FIELD_PRECISION AS \"argument precision\", A.RDB$DEFAULT_VALUE AS "
                 "\"default compiled form\", "
                 "A.RDB$DEFAULT_SOURCE AS \"default\", A.RDB$NULL_FLAG AS \"not null\", "
                 "A.RDB$ARGUMENT_MECHANISM AS \"argument mechanism\", A.RDB$RELATION_NAME AS "
                 "\"type of table\", A.RDB$FIELD_NAME AS \"type of column\", C.RDB$COLLATION_NAME "
                 "AS \"collation\", A.RDB$DESCRIPTION AS \"description\", ") +
                 kFieldColumns +
                 "FROM RDB$FUNCTION_ARGUMENTS A LEFT JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
                 "A.RDB$FIELD_SOURCE" +
                 kFieldJoins +
                 " LEFT JOIN RDB$COLLATIONS C ON C.RDB$COLLATION_ID = A.RDB$COLLATION_ID AND "
                 "C.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID WHERE "
                 "COALESCE(A.RDB$SYSTEM_FLAG, 0) = 0")) {
      // Arguments of external functions have no names: their positions name them.
      const std::string name = row.Has("#name") ? row["#name"] : "argument " + row["#position"];
      // For a named argument the position is an attribute, so a move from 1 to 2 is reported as a
      // changed position. For an unnamed one it is already in the key.
      if (row.Has("#name")) row.Values["position"] = row["#position"];
      TakeFieldOrDomain(
          Add(rkParameter, fmt::format("Argument of function {}: {}", RoutineName(row), name)),
          row);
    }
  }

  // Indices, constraints and triggers, which name one another: the key of a
  // constraint comes from its index's columns or its check's text, the key
  // of an index or a check trigger from its constraint.
  void LoadTriggersAndConstraints(bool constraints) {
    // Index name to its fields, in key order thanks to the ORDER BY of the query that fills it. An
    // expression index has no segments and so no entry.
    std::map<std::string, std::vector<std::string>> segments;
    std::map<std::string, TRecord> indices;
    // Filled for each constraint that has an index, whatever the index is called. An index not
    // found here is a standalone one and goes by its own name.
    std::map<std::string, std::string> indexKeys;  // made-up index name to key
    if (constraints) {
      for (const TRecord& row : Query(transaction_,
                                      "SELECT RDB$INDEX_NAME AS \"#index\", RDB$FIELD_NAME AS "
                                      "\"#field\" FROM RDB$INDEX_SEGMENTS ORDER BY "
                                      "RDB$INDEX_NAME, RDB$FIELD_POSITION"))
        segments[row["#index"]].push_back(row["#field"]);
      for (const TRecord& row :
           Query(transaction_,
                 "SELECT RDB$INDEX_NAME AS \"#name\", RDB$RELATION_NAME AS \"#relation\", "
                 "RDB$UNIQUE_FLAG AS \"unique\", RDB$INDEX_INACTIVE AS \"#inactive\", "
                 "RDB$INDEX_TYPE AS \"descending\", RDB$EXPRESSION_BLR AS \"expression compiled "
                 "form\", RDB$EXPRESSION_SOURCE AS \"expression\", RDB$DESCRIPTION AS "
                 "\"description\" FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
        indices[row["#name"]] = row;
    }
    // Joins the fields as "A, B". The lookup adds an empty entry for an index without segments,
    // which gives an empty text.
    auto columnsOf = [&segments](const std::string& index) {
      std::string text;
      for (const std::string& field : segments[index]) text += (text.empty() ? "" : ", ") + field;
      return text;
    };

    // Triggers: their texts name the checks.
    std::vector<TRecord> triggers =
        Query(transaction_,
              "SELECT RDB$TRIGGER_NAME AS \"#name\", RDB$RELATION_NAME AS \"#relation\", "
              "RDB$TRIGGER_SEQUENCE AS \"position\", RDB$TRIGGER_TYPE AS \"type\", "
              "RDB$TRIGGER_INACTIVE AS \"#inactive\", RDB$TRIGGER_BLR AS \"compiled form\", "
              "RDB$TRIGGER_SOURCE AS \"source\", RDB$DESCRIPTION AS \"description\", RDB$FLAGS AS "
              "\"flags\", RDB$ENGINE_NAME AS \"engine\", RDB$ENTRYPOINT AS \"entry point\", "
              "RDB$SYSTEM_FLAG AS \"#system\" FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) "
              "IN (0, 3)");
    // Points into `triggers`, so that vector must not grow, shrink or be reordered until the
    // function ends.
    std::map<std::string, const TRecord*> triggerByName;
    for (const TRecord& row : triggers) triggerByName[row["#name"]] = &row;

    // A check's triggers to the check, whose attributes they join.
    std::map<std::string, TCatalogObject*> checkObjects;
    // When this is skipped, checkObjects stays empty, and the loop over the triggers below drops
    // the check triggers for want of an owner.
    if (constraints) {
      std::map<std::string, std::vector<std::string>> checkTriggers;  // constraint to triggers
      for (const TRecord& row : Query(transaction_,
                                      "SELECT RDB$CONSTRAINT_NAME AS \"#name\", RDB$TRIGGER_NAME "
                                      "AS \"#trigger\" FROM RDB$CHECK_CONSTRAINTS"))
        checkTriggers[row["#name"]].push_back(row["#trigger"]);
      // The inner join to RDB$RELATIONS drops the constraints of system tables. The outer join to
      // RDB$REF_CONSTRAINTS fills the rule columns for foreign keys and leaves them NULL for the
      // rest.
      std::vector<TRecord> keys =
          Query(transaction_,
                "SELECT RC.RDB$CONSTRAINT_NAME AS \"#name\", RC.RDB$CONSTRAINT_TYPE AS \"#type\", "
                "RC.RDB$RELATION_NAME AS \"#relation\", RC.RDB$INDEX_NAME AS \"#index\", "
                "RC.RDB$DEFERRABLE AS \"deferrable\", RC.RDB$INITIALLY_DEFERRED AS \"initially "
                "deferred\", REF.RDB$CONST_NAME_UQ AS \"#references\", REF.RDB$UPDATE_RULE AS \"on "
                "update\", REF.RDB$DELETE_RULE AS \"on delete\", REF.RDB$MATCH_OPTION AS \"match\" "
                "FROM RDB$RELATION_CONSTRAINTS RC JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = "
                "RC.RDB$RELATION_NAME AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 LEFT JOIN "
                "RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME");
      // The keys first: a foreign key names the key it references.
      std::map<std::string, std::string> constraintKeys;
      // Two passes over the same rows: this one makes all the keys, the next one adds the objects.
      // In a single pass, a foreign key that comes before the key it references would find no text
      // for it.
      for (const TRecord& row : keys) {
        const std::string name = row["#name"], table = row["#relation"], type = row["#type"];
        std::string key;
        if (type == "PRIMARY KEY") {
          // A table has one primary key at most, so its columns are left out of the key. A change
          // of columns then shows as an attribute of the key's index, not as one key missing and
          // another added.
          key = "Primary key of " + table;
        } else if (type == "UNIQUE") {
          // A table may have several unique keys, so the columns tell them apart. The constraint's
          // name can't do that, as it may be made up.
          key = fmt::format("Unique key of {} ({})", table, columnsOf(row["#index"]));
        } else if (type == "FOREIGN KEY") {
          key = fmt::format("Foreign key of {} ({})", table, columnsOf(row["#index"]));
        } else if (type == "NOT NULL") {
          // For a NOT NULL constraint, the trigger-name column of RDB$CHECK_CONSTRAINTS holds the
          // name of the column, so the first "trigger" is the field.
          const auto& fields = checkTriggers[name];
          key = fmt::format("Not null of {}.{}", table, fields.empty() ? "" : fields.front());
        } else {
          std::string text;
          // The triggers of one check carry the check's text, so it doesn't matter that the last
          // one found wins. If none is found, the text stays empty and the key ends after the
          // colon.
          for (const std::string& trigger : checkTriggers[name]) {
            const auto found = triggerByName.find(trigger);
            if (found != triggerByName.end()) text = (*found->second)["source"];
          }
          // Longer checks of a table that share their first 57 characters get the same key here,
          // and Add numbers the second one. What follows the cut is still compared, through the
          // compiled forms of the check's triggers.
          key = fmt::format("Check of {}: {}", table, Shorten(text, 60));
        }
        constraintKeys[name] = key;
        // An index behind a constraint is named after it, as in "Index of Primary key of ORDERS",
        // because its own name may be made up.
        if (row.Has("#index")) indexKeys[row["#index"]] = "Index of " + key;
      }
      for (const TRecord& row : keys) {
        const std::string name = row["#name"];
        TCatalogObject& object = Add(rkConstraint, constraintKeys[name], row["#relation"]);
        Take(object, row);
        // The address is kept so that the trigger loop below can add the compiled forms to this
        // object later.
        if (row["#type"] == "CHECK")
          for (const std::string& trigger : checkTriggers[name]) checkObjects[trigger] = &object;
        // Two made-up names compare as equal here, but a constraint that has a given name in one
        // database and a made-up one in the other is reported.
        object.Attributes["name"] = NameValue(name);
        if (row.Has("#references")) {
          const auto found = constraintKeys.find(row["#references"]);
          // The referenced key is shown by its readable key, such as "Primary key of ORDERS", so
          // that different INTEG_ numbers don't count as a difference. The raw name serves when
          // the key isn't among those loaded.
          object.Attributes["references"] =
              found == constraintKeys.end() ? row["#references"] : found->second;
        }
      }
      for (auto& [name, row] : indices) {
        const auto found = indexKeys.find(name);
        const std::string key = found == indexKeys.end() ? "Index " + name : found->second;
        TCatalogObject& object = Add(rkIndex, key, row["#relation"]);
        Take(object, row);
        object.Attributes["name"] = NameValue(name);
        // Set for each index. For one behind a primary key this is where its columns are compared,
        // as the key text doesn't have them.
        object.Attributes["columns"] = columnsOf(name);
        // The attribute with the empty name holds an object's state or current value;
        // CompareCatalogs prints it last and without a name. A NULL flag was read as "0" and so
        // means active.
        object.Attributes[""] = row["#inactive"] == "1" ? "inactive" : "active";
      }
    }

    // Runs after the constraints, because a check trigger can be placed only once checkObjects is
    // filled.
    for (const TRecord& row : triggers) {
      const std::string name = row["#name"];
      if (row["#system"] == "3") {
        // A check's own triggers: their compiled forms are the check's, by
        // the kind of trigger.
        const auto check = checkObjects.find(name);
        // Reached when constraints weren't asked for, or when the trigger belongs to no CHECK
        // constraint that was loaded.
        if (check == checkObjects.end()) continue;
        // The trigger's own name is made up, so its type tells a check's triggers apart: "trigger
        // 1 compiled form" and "trigger 3 compiled form". The ending keeps to the rule of
        // IsCompiledForm, so a difference is reported without the hashes.
        for (const char* attribute : {"compiled form", "position", "flags"})
          check->second->Attributes[fmt::format("trigger {} {}", row["type"], attribute)] =
              row[attribute];
        continue;
      }
      // Without the schema, only the tables' triggers count (not the
      // database's).
      if (!scope_.Schema && !row.Has("#relation")) continue;
      TCatalogObject& object = Add(rkTrigger, "Trigger " + name, row["#relation"]);
      // Without the schema, a trigger is compared by its presence and its active state alone.
      if (scope_.Schema) Take(object, row);
      object.Attributes[""] = row["#inactive"] == "1" ? "inactive" : "active";
    }
  }

  void LoadGenerators() {
    // Filled first, because the loop over the generators must know which of them belong to an
    // identity column.
    std::map<std::string, std::string> identities;  // generator to "T.C"
    for (const TRecord& row : Query(transaction_,
                                    "SELECT RDB$GENERATOR_NAME AS \"#generator\", "
                                    "RDB$RELATION_NAME AS \"#relation\", RDB$FIELD_NAME AS "
                                    "\"#field\" FROM RDB$RELATION_FIELDS WHERE "
                                    "RDB$GENERATOR_NAME IS NOT NULL"))
      identities[row["#generator"]] = row["#relation"] + "." + row["#field"];
    std::map<std::string, std::string> values;
    // GEN_ID with a step of 0 reads a generator without moving it. A name like ORDERS_GEN goes
    // into the inner statement as it is; a name such as a"b is put in quotes with its own quote
    // doubled, giving "a""b".
    if (scope_.GeneratorValues) {
      // One statement for every value: no query per generator. (The value
      // comes as text: a database of dialect 1 knows no BIGINT; and there a
      // quoted name would be a string, so a regular one goes unquoted.)
      for (const TRecord& row :
           Query(transaction_,
                 "EXECUTE BLOCK RETURNS (N CHAR(63) CHARACTER SET UNICODE_FSS, V VARCHAR(21)) AS "
                 "BEGIN FOR SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE "
                 "COALESCE(RDB$SYSTEM_FLAG, 0) IN (0, 6) INTO :N DO BEGIN EXECUTE STATEMENT "
                 "'SELECT CAST(GEN_ID(' || IIF(TRIM(TRAILING FROM N) SIMILAR TO "
                 "'[A-Z][A-Z0-9_$]*', TRIM(TRAILING FROM N), '\"' || REPLACE(TRIM(TRAILING FROM "
                 "N), '\"', '\"\"') || '\"') || ', 0) AS VARCHAR(21)) FROM RDB$DATABASE' INTO :V; "
                 "SUSPEND; END END"))
        values[row.Values.count("N") ? row["N"] : ""] = row["V"];
    }
    for (const TRecord& row : Query(transaction_,
                                    "SELECT RDB$GENERATOR_NAME AS \"#name\", RDB$INITIAL_VALUE AS "
                                    "\"start\", RDB$GENERATOR_INCREMENT AS \"increment\", "
                                    "RDB$OWNER_NAME AS \"owner\", RDB$DESCRIPTION AS "
                                    "\"description\" FROM RDB$GENERATORS WHERE "
                                    "COALESCE(RDB$SYSTEM_FLAG, 0) IN (0, 6)")) {
      const std::string name = row["#name"];
      const auto identity = identities.find(name);
      if (identity != identities.end()) {
        // An identity column's generator: its options are the column's.
        if (!scope_.GeneratorValues) continue;
        // Keyed by its column, as in "Identity of ORDERS.ID", since the generator's own name may
        // be made up and differ between two databases.
        TCatalogObject& object = Add(rkIdentity, "Identity of " + identity->second);
        object.Attributes[""] = values[name];
        continue;
      }
      TCatalogObject& object = Add(rkGenerator, "Generator " + name);
      // With values alone, a generator has just the unnamed attribute, so differences in its owner
      // or start aren't reported. With the schema alone, it has no value.
      if (scope_.Schema) Take(object, row);
      if (scope_.GeneratorValues) object.Attributes[""] = values[name];
    }
  }

  // The query leaves out rights that users granted to themselves and rights on system objects.
  // Memberships (M) pass the second test whatever the role's name begins with.
  void LoadGrants() {
    static const std::map<std::string, std::string> kPrivileges = {
        {"S", "SELECT"},     {"I", "INSERT"},  {"U", "UPDATE"}, {"D", "DELETE"},
        {"R", "REFERENCES"}, {"X", "EXECUTE"}, {"G", "USAGE"},  {"M", "MEMBERSHIP"},
        {"C", "CREATE"},     {"L", "ALTER"},   {"O", "DROP"}};
    static const std::map<std::string, std::string> kKinds = {
        {"0", "table"},     {"1", "view"},       {"2", "trigger"},   {"5", "procedure"},
        {"7", "exception"}, {"8", "user"},       {"9", "domain"},    {"11", "character set"},
        {"13", "role"},     {"14", "generator"}, {"15", "function"}, {"17", "collation"},
        {"18", "package"}};
    auto kind = [](const std::string& code) {
      // A code outside the table is kept in words, such as "object of type 21", so that the grant
      // still gets a key of its own.
      const auto found = kKinds.find(code);
      return found == kKinds.end() ? "object of type " + code : found->second;
    };
    for (const TRecord& row :
         Query(transaction_,
               "SELECT RDB$USER AS \"#user\", RDB$USER_TYPE AS \"#user type\", RDB$PRIVILEGE AS "
               "\"#privilege\", RDB$RELATION_NAME AS \"#object\", RDB$OBJECT_TYPE AS \"#object "
               "type\", RDB$FIELD_NAME AS \"#field\", RDB$GRANT_OPTION AS \"grant option\", "
               "RDB$GRANTOR AS \"grantor\" FROM RDB$USER_PRIVILEGES WHERE RDB$USER <> RDB$GRANTOR "
               "AND "
               " (RDB$PRIVILEGE = 'M' OR "
               "NOT (RDB$RELATION_NAME STARTING WITH 'RDB$' OR RDB$RELATION_NAME STARTING WITH "
               "'MON$' OR RDB$RELATION_NAME STARTING WITH 'SEC$'))")) {
      const auto privilege = kPrivileges.find(row["#privilege"]);
      // A right on one column adds its name after a dot, giving keys like "Grant UPDATE on table
      // ORDERS.PRICE to role CLERK".
      std::string object = kind(row["#object type"]) + " " + row["#object"];
      if (row.Has("#field")) object += "." + row["#field"];
      const std::string key =
          fmt::format("Grant {} on {} to {} {}",
                      privilege == kPrivileges.end() ? row["#privilege"] : privilege->second,
                      object, kind(row["#user type"]), row["#user"]);
      // The grantor is an attribute and not part of the key. If two grantors gave the same right,
      // Add numbers the second grant.
      Take(Add(rkGrant, key), row);
    }
  }

  // Collects for each table that isn't a view its stored columns in order and its primary key. The
  // field name in the ORDER BY settles columns of equal position, so the result is the same on
  // each run.
  void LoadShapes() {
    for (const TRecord& row : Query(
             transaction_,
             "SELECT R.RDB$RELATION_NAME AS \"#relation\", R.RDB$RELATION_TYPE AS \"#type\", "
             "RF.RDB$FIELD_NAME AS \"#field\", IIF(F.RDB$COMPUTED_BLR IS NULL, 0, 1) AS "
             "\"#computed\" FROM RDB$RELATIONS R LEFT JOIN RDB$RELATION_FIELDS RF ON "
             "RF.RDB$RELATION_NAME = R.RDB$RELATION_NAME LEFT JOIN RDB$FIELDS F ON "
             "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND "
             "R.RDB$VIEW_BLR IS NULL ORDER BY R.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION, "
             "RF.RDB$FIELD_NAME")) {
      // The first row of a table creates its shape and later rows add to it. The outer join gives
      // a table without columns one row too, so it still gets a shape.
      TTableShape& shape = catalog_.Shapes[row["#relation"]];
      shape.Temporary = row["#type"] == "4" || row["#type"] == "5";
      // Both tests are needed: the single row of a table without columns has no field name, yet
      // its missing BLR makes it read as not computed.
      if (row.Has("#field") && row["#computed"] == "0") shape.Columns.push_back(row["#field"]);
    }
    for (const TRecord& row : Query(transaction_,
                                    "SELECT RC.RDB$RELATION_NAME AS \"#relation\", "
                                    "S.RDB$FIELD_NAME AS \"#field\" FROM RDB$RELATION_CONSTRAINTS "
                                    "RC JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = "
                                    "RC.RDB$INDEX_NAME WHERE RC.RDB$CONSTRAINT_TYPE = 'PRIMARY "
                                    "KEY' ORDER BY RC.RDB$RELATION_NAME, S.RDB$FIELD_POSITION")) {
      // Looked up without inserting, so a primary key whose table has no shape is passed over and
      // adds no empty one.
      const auto shape = catalog_.Shapes.find(row["#relation"]);
      if (shape != catalog_.Shapes.end()) shape->second.PrimaryKey.push_back(row["#field"]);
    }
  }

  TDrelTransaction& transaction_;
  const TCatalogScope& scope_;
  TCatalog catalog_;
  // Field name to bounds text, filled by LoadDimensions and read by TakeField.
  std::map<std::string, std::string> bounds_;
};

// ---------------------------------------------------------------------------
// Comparing

bool IsLongText(const std::string& value) {
  // Such values are shown by their first differing line; printing both in full would bury the
  // difference.
  return value.size() > 60 || value.find('\n') != std::string::npos;
}

// An absent attribute and an empty one both arrive here as "" and both read "none".
std::string Shown(const std::string& value) { return value.empty() ? "none" : value; }

// "line 3: `X INTEGER` in SOURCE, `X BIGINT` in DEST" for two texts that differ.
std::string FirstDifference(const std::string& a, const std::string& b, const std::string& nameA,
                            const std::string& nameB) {
  const std::vector<std::string> left = SplitLines(a), right = SplitLines(b);
  size_t i = 0;
  while (i < left.size() && i < right.size() && left[i] == right[i]) ++i;
  // Past the end of the shorter text there is no line to quote, and the index must not be used.
  auto quoted = [](const std::vector<std::string>& lines, size_t i) {
    return i < lines.size() ? "`" + Shorten(lines[i], 100) + "`" : std::string("nothing");
  };
  return fmt::format("line {}: {} in {}, {} in {}", i + 1, quoted(left, i), nameA, quoted(right, i),
                     nameB);
}

}  // namespace

// The builder is a temporary that ends with this statement, so its references to the arguments
// can't outlive them.
TCatalog LoadCatalog(TDrelTransaction& transaction, const TCatalogScope& scope) {
  return TBuilder(transaction, scope).Build();
}

// Removes objects that belong to a table outside `tables`. Objects without a table, such as
// domains and generators, stay, and so do the catalog's table names and shapes.
void KeepTableObjects(TCatalog& catalog, const std::set<std::string>& tables) {
  std::erase_if(catalog.Objects, [&tables](const auto& entry) {
    return !entry.second.Table.empty() && !tables.contains(entry.second.Table);
  });
}

// A merge of two sorted lists. With T1 and T2 in `a`, and T2 and T3 in `b`, it reports T1 as
// missing, compares the two T2, and reports T3 as extra. This works only because both catalogs
// keep their objects in the same key order.
int CompareCatalogs(const TCatalog& a, const TCatalog& b, const std::string& nameA,
                    const std::string& nameB,
                    const std::function<void(const std::string&)>& difference) {
  // At most one is added per step of the walk, so an object found in both catalogs adds one and
  // not two.
  int objects = 0;
  auto i = a.Objects.begin();
  auto k = b.Objects.begin();
  while (i != a.Objects.end() || k != b.Objects.end()) {
    const bool counts =
        (i != a.Objects.end() && i->second.Counts) || (k != b.Objects.end() && k->second.Counts);
    if (counts) ++objects;
    // The end of `b` is tested first, because its iterator must not be read there. What is left of
    // `a` is then missing in it.
    if (k == b.Objects.end() || (i != a.Objects.end() && i->first < k->first)) {
      difference(fmt::format("Missing in {}: {}", nameB, i->second.Label));
      ++i;
      continue;
    }
    // `k` is valid here, since the branch above has taken each case where `b` has ended.
    if (i == a.Objects.end() || k->first < i->first) {
      difference(fmt::format("Only in {}: {}", nameB, k->second.Label));
      ++k;
      continue;
    }
    const TCatalogObject& left = i->second;
    const TCatalogObject& right = k->second;
    // The names of both sides, so that an attribute present on just one of them is compared as
    // well.
    std::set<std::string> names;
    for (const auto& [name, value] : left.Attributes) names.insert(name);
    for (const auto& [name, value] : right.Attributes) names.insert(name);
    // The state or value last, after what defines the object.
    std::vector<std::string> order(names.begin(), names.end());
    // The empty name sorts first in the set, so looking at the front is enough: "", "columns",
    // "name" becomes "columns", "name", "".
    if (!order.empty() && order.front().empty())
      std::rotate(order.begin(), order.begin() + 1, order.end());
    for (const std::string& name : order) {
      const auto l = left.Attributes.find(name);
      const auto r = right.Attributes.find(name);
      // An absent attribute reads as empty, so NULL in one database and an empty text in the other
      // are not a difference.
      const std::string x = l == left.Attributes.end() ? "" : l->second;
      const std::string y = r == right.Attributes.end() ? "" : r->second;
      if (x == y) continue;
      if (IsCompiledForm(name)) {
        // The values are hashes, which would tell a reader nothing beyond the fact that they
        // differ.
        difference(fmt::format("{}: {} differs", left.Label, name));
      } else if (name.empty()) {
        // Reads like "Index IX_DATE: inactive in SOURCE, active in DEST"; the state needs no
        // attribute name.
        difference(
            fmt::format("{}: {} in {}, {} in {}", left.Label, Shown(x), nameA, Shown(y), nameB));
      } else if (IsLongText(x) || IsLongText(y)) {
        difference(fmt::format("{}: {} differs: {}", left.Label, name,
                               FirstDifference(x, y, nameA, nameB)));
      } else {
        difference(fmt::format("{}: {} {} in {}, {} in {}", left.Label, name, Shown(x), nameA,
                               Shown(y), nameB));
      }
    }
    // The keys were equal, so both sides move on together; moving just one would report the other
    // as extra.
    ++i;
    ++k;
  }
  return objects;
}
