// Fields, domains and tables: reading them from the system tables, the type
// text, the column declaration, CREATE DOMAIN and CREATE TABLE.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "drel_statement.h"
#include "drelerror.h"
#include "drelmetadata.h"

namespace {

// The type a storage type (RDB$FIELD_TYPE) stands for when it has no scale;
// `current` for a storage type that is not listed.
TColumnType ColumnTypeOfStorage(int16_t storage, TColumnType current) {
  switch (storage) {
    case 7:
      return ctSmallint;
    case 8:
      return ctInteger;
    case 9:
      return ctQuad;
    case 10:
    case 11:
      return ctFloat;
    case 12:
      return ctDate;
    case 13:
      return ctTime;
    case 14:
    case 15:
      return ctChar;
    case 16:
      return ctBigint;
    case 23:
      return ctBoolean;
    case 27:
      return ctDoublePrecision;
    case 35:
      return ctTimestamp;
    case 37:
    case 38:
      return ctVarchar;
    case 40:
    case 41:
      return ctCstring;
    case 45:
      return ctBlobId;
    case 261:
      return ctBlob;
    default:
      return current;
  }
}

// Precision of a scaled field that older databases, and dialect 1 for a
// double, stored without one; never below its scale (NUMERIC(15,17) fails).
int16_t DefaultPrecision(int16_t storage, int16_t scale) {
  int16_t precision = 0;
  switch (storage) {
    case 7:
      precision = 4;
      break;
    case 8:
      precision = 7;
      break;
    case 9:
    case 16:
    case 27:
      precision = 15;
      break;
    default:
      throw EDrelError("Erreur inattendue.");
  }
  return std::max(precision, scale);
}

// A NUMERIC(p) or DECIMAL(p) without scale: an integer storage type marked
// by its sub-type, with the declared precision.
bool IsWholeDecimal(int16_t storage, int16_t subType, int16_t precision) {
  // The precision test keeps plain integers out: storage 8 with precision 0 stays an INTEGER even
  // when the sub-type is 1 or 2.
  const bool integerStorage = storage == 7 || storage == 8 || storage == 16;
  return integerStorage && (subType == 1 || subType == 2) && precision > 0;
}

// The name of collation `collationId` of character set `characterSetId`
// (empty for an unknown pair), read through the row's transaction. During a
// load the database's collations are read once, all together.
constexpr const char* kCollationsSql =
    "SELECT C.RDB$COLLATION_NAME, COALESCE(S.RDB$DEFAULT_COLLATE_NAME, S.RDB$CHARACTER_SET_NAME), "
    "C.RDB$CHARACTER_SET_ID, C.RDB$COLLATION_ID FROM RDB$COLLATIONS C JOIN RDB$CHARACTER_SETS S ON "
    "S.RDB$CHARACTER_SET_ID = C.RDB$CHARACTER_SET_ID";

TCollationName CollationRow(TDrelStatement& query) {
  TCollationName result;
  result.Name = ReadName(query.Fields(), 0);
  result.IsDefault = result.Name == ReadName(query.Fields(), 1);
  return result;
}

TCollationName CollationNameOf(const TMetaNode& node, TDrelStatement& row, int16_t characterSetId,
                               int16_t collationId) {
  if (row.Transaction() == nullptr) return {};
  TDrelStatement query(row.Transaction());
  query.CachedFetch = false;
  TMetaDatabase* database = node.GetDatabase();
  if (database == nullptr || !database->Loading.Active) {
    query.SetSQLText(std::string(kCollationsSql) +
                     " WHERE C.RDB$CHARACTER_SET_ID = ? AND C.RDB$COLLATION_ID = ?");
    query.Params().WriteSmallint(0, characterSetId);
    query.Params().WriteSmallint(1, collationId);
    query.Open();
    return query.Eof() ? TCollationName{} : CollationRow(query);
  }
  auto& cache = database->Loading;
  if (!cache.CollationsFilled) {
    query.SetSQLText(kCollationsSql);
    for (query.Open(); !query.Eof(); query.Next()) {
      cache.Collations.emplace(
          std::pair(query.Fields().ReadSmallint(2), query.Fields().ReadSmallint(3)),
          CollationRow(query));
    }
    cache.CollationsFilled = true;
  }
  const auto found = cache.Collations.find({characterSetId, collationId});
  return found == cache.Collations.end() ? TCollationName{} : found->second;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading fields

bool SplitDefaultSource(std::string_view source, std::string& word, std::string& gap,
                        std::string& value) {
  constexpr std::string_view kKeyword = "DEFAULT";
  if (source.size() < kKeyword.size() || AsciiUpper(source.substr(0, kKeyword.size())) != kKeyword)
    return false;
  size_t at = kKeyword.size();
  while (at < source.size()) {
    const char c = source[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (source.compare(at, 2, "/*") == 0) {
      const size_t end = source.find("*/", at + 2);
      at = end == std::string_view::npos ? source.size() : end + 2;
    } else if (source.compare(at, 2, "--") == 0) {
      const size_t end = source.find('\n', at);
      at = end == std::string_view::npos ? source.size() : end + 1;
    } else {
      break;
    }
  }
  word = std::string(source.substr(0, kKeyword.size()));
  gap = std::string(source.substr(kKeyword.size(), at - kKeyword.size()));
  value = std::string(source.substr(at));
  return true;
}

void TMetaBaseField::LookUpCharacterSet(TDrelStatement& charsets, int16_t characterSetId) {
  // The character set query runs for the first field that needs it. Its rows are all fetched, so
  // that later fields can search them again through GoToRow without another execution.
  if (charsets.State() != stExecuted) {
    charsets.Open();
    charsets.FetchAll();
  }
  // Both results are reset before the search, so an id that is not found leaves no name and one
  // byte per character, not the values of an earlier load.
  CharacterSetName.clear();
  BytesPerChar = 1;
  TSQLResult& rows = charsets.Fields();
  const int32_t count = rows.RowCount();
  for (int32_t i = 0; i < count; ++i) {
    rows.GoToRow(i);
    if (rows.ReadSmallint(0) != characterSetId) continue;
    CharacterSetName = ReadName(rows, 1);
    const int16_t bytes = rows.ReadSmallint(2);
    BytesPerChar = bytes > 0 ? bytes : int16_t{1};
    return;
  }
}

void TMetaBaseField::LoadFromRow(TDrelStatement& row, TDrelStatement& charsets, TDrelStatement&) {
  TSQLResult& fields = row.Fields();
  const int16_t storage = fields.ReadSmallint(0);
  Scale = static_cast<int16_t>(std::abs(fields.ReadSmallint(1)));
  Length = fields.ReadSmallint(2);
  Precision = fields.ReadSmallint(3);
  SubType = fields.ReadSmallint(5);
  if (Scale != 0) {
    FieldType = ctNumeric;
    if (Precision == 0) Precision = DefaultPrecision(storage, Scale);
  } else if (IsWholeDecimal(storage, SubType, Precision)) {
    FieldType = ctNumeric;
  } else {
    FieldType = ColumnTypeOfStorage(storage, FieldType);
  }
  // A text blob keeps its character set too: without it the copy would be
  // declared in the database's default set and its text transliterated.
  const bool textBlob = FieldType == ctBlob && SubType == 1;
  if ((IsTextType(FieldType) || textBlob) && !fields.IsNull(4)) {
    LookUpCharacterSet(charsets, fields.ReadSmallint(4));
    if (textBlob) BytesPerChar = 1;
  } else {
    BytesPerChar = 1;
  }
}

void TMetaField::LoadFromRow(TDrelStatement& row, TDrelStatement& charsets,
                             TDrelStatement& dimensions) {
  TMetaBaseField::LoadFromRow(row, charsets, dimensions);
  TSQLResult& fields = row.Fields();
  // Name holds the form returned by QuoteName. Code that passes the name as a query parameter has
  // to undo this with UnquoteIdentifier.
  Name = QuoteName(ReadName(fields, 6));
  SegmentLength = fields.ReadSmallint(7);
  Declaration.clear();
  // Only parameter rows go past column 8; table and domain rows are read on
  // by TMetaTableField.
  if (GetNodeKind() == nkProcInField || GetNodeKind() == nkProcOutField) {
    if (fields.ColumnCount() > 15) {
      // The byte width is corrected before the declaration is built, since ParameterDeclaration is
      // given this field as it stands.
      LoadCharacterLength(fields, 15);
      Declaration = ParameterDeclaration(*this, row);
    }
  }
}

// Derives the bytes per character from the row's own count: Length 40 with 10 characters gives 4.
// This replaces the width found through the character set. A missing, null or non-positive count,
// or one that does not divide Length evenly, leaves that width alone.
void TMetaBaseField::LoadCharacterLength(TSQLResult& fields, int index) {
  if (!IsTextType(FieldType) || fields.ColumnCount() <= index || fields.IsNull(index)) return;
  const int16_t characters = fields.ReadSmallint(index);
  if (characters > 0 && Length % characters == 0) {
    BytesPerChar = static_cast<int16_t>(Length / characters);
  }
}

void TMetaTableField::LoadFromRow(TDrelStatement& row, TDrelStatement& charsets,
                                  TDrelStatement& dimensions) {
  TMetaField::LoadFromRow(row, charsets, dimensions);
  TSQLResult& fields = row.Fields();
  const bool isDomain = GetNodeKind() == nkDomain;
  NotNull = fields.ReadSmallint(8) == 1;
  DefaultText.clear();
  // Assigned whole: g++ 12 wrongly warns about a short literal here.
  DefaultWord = std::string("DEFAULT");
  DefaultGap = std::string(" ");
  if (!fields.IsNull(9)) {
    const std::string source = std::string(TrimBlanks(ReadText(row, 9)));
    // A source without the keyword is taken for the value alone.
    if (!SplitDefaultSource(source, DefaultWord, DefaultGap, DefaultText)) DefaultText = source;
  }

  DomainIndex = -1;
  std::string fieldSource;
  if (!isDomain) {
    fieldSource = ReadName(fields, 12);
    TMetaDatabase* database = GetDatabase();
    SystemDomain.clear();
    if (!fields.IsNull(12) && IsSystemDomainName(fieldSource)) {
      SystemDomain = QuoteName(fieldSource);
    } else if (database != nullptr && (database->ObjectKinds & OIDBit(OIDDomain)) != 0 &&
               !fields.IsNull(12) && !IsGeneratedFieldName(fieldSource)) {
      DomainIndex = database->FindDomainIndex(QuoteName(fieldSource));
    }
    ComputedText = ReadText(row, 13);
  }

  const TMetaDomain* domain = GetDomain();
  CheckText.clear();
  if (domain == nullptr || domain->CheckText.empty()) CheckText = ReadText(row, 10);

  LoadCollation(row);
  LoadIdentity(row);
  LoadCharacterLength(fields, isDomain ? 13 : 19);

  ArrayBounds.clear();
  const int16_t dimensionCount = fields.ReadSmallint(11);
  if (dimensionCount > 0) {
    const std::string rawSource = isDomain ? UnquoteIdentifier(Name) : fieldSource;
    dimensions.Params().WriteString(0, rawSource);
    dimensions.Open();
    ArrayBounds.resize(static_cast<size_t>(dimensionCount));
    size_t filled = 0;
    for (; filled < ArrayBounds.size() && !dimensions.Eof(); ++filled) {
      TSQLResult& bounds = dimensions.Fields();
      ArrayBounds[filled] = {bounds.ReadInteger(0), bounds.ReadInteger(1)};
      dimensions.Next();
    }
    if (filled < ArrayBounds.size()) {
      throw Exception(fmt::format("Array bounds of {} are missing.", rawSource));
    }
  }
}

void TMetaTableField::LoadCollation(TDrelStatement& row) {
  TSQLResult& fields = row.Fields();
  CollationName.clear();
  const bool textBlob = FieldType == ctBlob && SubType == 1;
  if ((!IsTextType(FieldType) && !textBlob) || fields.IsNull(4)) return;
  const int columns = fields.ColumnCount();
  if (!ComputedText.empty()) {
    // A declared type always takes the set's own collation; any other one
    // came from the expression, which then gave the type too.
    if (columns <= 16 || fields.IsNull(16) || fields.ReadSmallint(16) == 0) return;
    CollationName = QuoteName(
        CollationNameOf(*this, row, fields.ReadSmallint(4), fields.ReadSmallint(16)).Name);
    return;
  }
  int16_t collationId = 0;
  // A collation the declaration names stays named, even when it is the one
  // the declaration would take anyway: the column's own collation is part
  // of what the server keeps. One the declaration took by default is named
  // only when the set's default has changed since.
  bool named = false;
  if (GetNodeKind() == nkDomain) {
    if (columns <= 12 || fields.IsNull(12)) return;
    collationId = fields.ReadSmallint(12);
  } else {
    if (columns <= 16) return;
    named = !fields.IsNull(15);
    if (GetDomain() != nullptr && !named) return;  // the domain's collation
    collationId = named               ? fields.ReadSmallint(15)
                  : fields.IsNull(16) ? int16_t{0}
                                      : fields.ReadSmallint(16);
  }
  const TCollationName collation = CollationNameOf(*this, row, fields.ReadSmallint(4), collationId);
  if (named || !collation.IsDefault) CollationName = QuoteName(collation.Name);
}

void TMetaTableField::LoadIdentity(TDrelStatement& row) {
  TSQLResult& fields = row.Fields();
  Identity = false;
  IdentityStart = IdentityValue = 0;
  IdentityGenerator.clear();
  if (GetNodeKind() == nkDomain || fields.ColumnCount() <= 18 || fields.IsNull(17) ||
      fields.IsNull(18) || row.Transaction() == nullptr) {
    return;
  }
  Identity = true;
  IdentityGenerator = ReadName(fields, 18);
  if (TMetaDatabase* database = GetDatabase(); database != nullptr && database->Loading.Active) {
    database->Loading.PendingIdentities.push_back(this);
    return;
  }
  LoadIdentityValues(*row.Transaction(), {this});
}

void TMetaTableField::LoadIdentityValues(TDrelTransaction& transaction,
                                         const std::vector<TMetaTableField*>& columns) {
  if (columns.empty()) return;
  std::map<std::string, std::string> starts;
  TDrelStatement query(&transaction);
  query.CachedFetch = false;
  query.SetSQLText(
      "SELECT RDB$GENERATOR_NAME, CAST(RDB$INITIAL_VALUE AS VARCHAR(21)) FROM RDB$GENERATORS");
  for (query.Open(); !query.Eof(); query.Next()) {
    starts.emplace(ReadName(query.Fields(), 0),
                   query.Fields().IsNull(1) ? std::string() : query.Fields().ReadString(1));
  }
  std::vector<std::string> generators;
  for (TMetaTableField* column : columns) {
    const auto start = starts.find(column->IdentityGenerator);
    if (start == starts.end()) {
      throw EDrelError(fmt::format("Generator {} not found.", column->IdentityGenerator));
    }
    if (!start->second.empty()) column->IdentityStart = std::stoll(start->second);
    generators.push_back(column->QuoteName(column->IdentityGenerator));
  }
  const std::vector<int64_t> values =
      ReadGeneratorValues(transaction, generators, "CAST(GEN_ID({}, 0) AS VARCHAR(21))");
  for (size_t i = 0; i < columns.size(); ++i) columns[i]->IdentityValue = values[i];
}

// ---------------------------------------------------------------------------
// Type texts and declarations

void TMetaTableField::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  if (const TMetaDomain* domain = GetDomain()) {
    ddl += domain->GetSqlName();
  } else if (!SystemDomain.empty()) {
    ddl += SystemDomain;
  } else if (!ComputedText.empty() && !CollationName.empty()) {
    // The type, its character set and collation come from the expression.
    ddl += "COMPUTED BY ";
    AppendSourceText(ddl, ComputedText);
    return;
  } else if (!ComputedText.empty()) {
    // The declared type comes first: left to the server, the type would be
    // the expression's, and a text result would take the character set of
    // the connection that runs the statement.
    TMetaBaseField::WriteOwnDdl(ddl, internalNames);
    ddl += " COMPUTED BY ";
    AppendSourceText(ddl, ComputedText);
  } else if (IsTextType(FieldType)) {
    // The bounds go between the length and the character set.
    ddl += TMetaBaseField::GetTypeText();
    ddl += ArrayBoundsText();
    if (!CharacterSetName.empty()) {
      ddl += " CHARACTER SET ";
      ddl += CharacterSetName;
    }
  } else {
    TMetaBaseField::WriteOwnDdl(ddl, internalNames);
    ddl += ArrayBoundsText();
  }
  if (Identity) {
    ddl += " GENERATED BY DEFAULT AS IDENTITY";
    if (IdentityStart != 0) ddl += fmt::format(" (START WITH {})", IdentityStart);
  }
  if (!DefaultText.empty()) {
    ddl += ' ' + DefaultWord + DefaultGap;
    AppendSourceText(ddl, DefaultText);
  }
  if (NotNull && !NotNullName.empty()) ddl += " CONSTRAINT " + NotNullName;
  if (NotNull) ddl += " NOT NULL";
  if (!CheckText.empty()) {
    ddl += ' ';
    AppendSourceText(ddl, CheckText);
  }
  if (!CollationName.empty()) {
    ddl += " COLLATE ";
    ddl += CollationName;
  }
}

std::string TMetaTableField::GetIdentityRestartText() const {
  // Without an owner there is no table to name in the statement, so the result is empty, as for a
  // column that is not an identity.
  if (!Identity || Owner == nullptr) return {};
  return fmt::format("ALTER TABLE {} ALTER COLUMN {} RESTART WITH {};", Owner->GetSqlName(),
                     GetSqlName(), IdentityValue);
}

void TMetaDomain::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  ddl += fmt::format("CREATE DOMAIN {} AS ", GetSqlName());
  // A domain shares the column writer. LoadFromRow sets no identity, system domain or computed
  // text for a domain, so what follows AS is the type and then the default, NOT NULL, check and
  // collation that apply.
  TMetaTableField::WriteOwnDdl(ddl, internalNames);
  ddl += ';';
}

// ---------------------------------------------------------------------------
// Tables

namespace {

// Turns the rows of a run into nodes of list `listIndex`: a row whose
// trimmed name (column 0) differs from the previous one starts a node, a row
// with the same name adds its columns to that node.
template <class T>
void LoadGroupedRows(TMetaTable& table, int listIndex, TMetaRowRun rows) {
  T* node = nullptr;
  std::string rawName;
  TDrelStatement& query = rows.Query();
  for (; !rows.Eof(); rows.Next()) {
    std::string name = ReadName(query.Fields(), 0);
    if (node == nullptr || name != rawName) {
      node = table.AddChild<T>(listIndex);
      node->LoadFromRow(query);
      rawName = std::move(name);
    } else {
      node->AddRow(query);
    }
  }
}

}  // namespace

void TMetaTable::LoadFromQuery(TDrelStatement& objects) {
  TSQLResult& row = objects.Fields();
  Name = QuoteName(ReadName(row, 0));
  ExternalFile.clear();
  if (row.ColumnCount() > 1 && !row.IsNull(1)) ExternalFile = row.ReadString(1);
  RelationType = 0;
  if (row.ColumnCount() > 2 && !row.IsNull(2)) RelationType = row.ReadSmallint(2);
}

void TMetaTable::LoadFields(TMetaRowRun rows, TDrelStatement& charsets,
                            TDrelStatement& dimensions) {
  for (; !rows.Eof(); rows.Next()) {
    AddChild<TMetaTableField>(OIDTableField)->LoadFromRow(rows.Query(), charsets, dimensions);
  }
}

void TMetaTable::LoadPrimary(TMetaRowRun rows) {
  if (!rows.Eof()) AddChild<TMetaPrimary>(OIDPrimary)->LoadFromQuery(rows);
}

void TMetaTable::LoadIndices(TMetaRowRun rows) {
  LoadGroupedRows<TMetaIndex>(*this, OIDIndex, rows);
}

void TMetaTable::LoadUniques(TMetaRowRun rows) {
  LoadGroupedRows<TMetaUnique>(*this, OIDUnique, rows);
}

void TMetaTable::LoadChecks(TMetaRowRun rows) {
  for (; !rows.Eof(); rows.Next()) AddChild<TMetaCheck>(OIDCheck)->LoadFromRow(rows.Query());
}

void TMetaTable::LoadTriggers(TMetaRowRun rows) {
  for (; !rows.Eof(); rows.Next()) {
    AddChild<TMetaTrigger>(OIDTableTrigger)->LoadFromQuery(rows.Query());
  }
}

void TMetaTable::LoadForeignKeys(TMetaRowRun rows) {
  LoadGroupedRows<TMetaForeign>(*this, OIDForeign, rows);
}

int TMetaTable::FindFieldIndex(const std::string& sqlName) const {
  const int count = FieldCount();
  for (int i = 0; i < count; ++i) {
    // The match is exact and against the quoted form held in Name, so the caller must pass a name
    // that went through QuoteName.
    if (Fields(i)->Name == sqlName) return i;
  }
  throw EDrelError(fmt::format("Le champ \"{}\" n'existe pas.", sqlName));
}

std::string TMetaTable::KeyNotNullName() const {
  for (int i = 0; i < FieldCount(); ++i) {
    if (!Fields(i)->KeyNotNull) continue;
    // A name of its own for each table (FNV-1a of its name); it lives only
    // until the table exists.
    uint32_t hash = 2166136261u;
    for (const unsigned char c : Name) hash = (hash ^ c) * 16777619u;
    return fmt::format("TARVIK$NN_{:08X}", hash);
  }
  return {};
}

void TMetaTable::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  ddl += fmt::format("CREATE {}TABLE {}{} (", IsGlobalTemporary() ? "GLOBAL TEMPORARY " : "",
                     GetSqlName(),
                     ExternalFile.empty() ? "" : " EXTERNAL FILE " + QuotedSqlString(ExternalFile));
  // Computed columns come later, once what they read exists (see
  // GetComputedColumnTexts).
  bool first = true;
  for (int i = 0; i < FieldCount(); ++i) {
    if (!Fields(i)->ComputedText.empty()) continue;
    if (!first) ddl += ',';
    first = false;
    ddl += "\r\n   ";
    Fields(i)->WriteDdl(ddl, internalNames);
  }
  if (const std::string key = KeyNotNullName(); !key.empty()) {
    std::string columns;
    for (int i = 0; i < FieldCount(); ++i) {
      if (!Fields(i)->KeyNotNull) continue;
      if (!columns.empty()) columns += ", ";
      columns += Fields(i)->GetSqlName();
    }
    ddl += fmt::format(",\r\n   CONSTRAINT {} PRIMARY KEY ({})", key, columns);
  }
  ddl += "\r\n)";
  if (RelationType == 4) ddl += " ON COMMIT PRESERVE ROWS";
  if (RelationType == 5) ddl += " ON COMMIT DELETE ROWS";
  ddl += ';';
}

std::vector<std::string> TMetaTable::ComputedColumnTexts(bool internalNames) const {
  std::vector<std::string> texts;
  const int count = FieldCount();
  for (int i = 0; i < count; ++i) {
    const TMetaTableField& field = *Fields(i);
    if (field.ComputedText.empty()) continue;
    texts.push_back(
        fmt::format("ALTER TABLE {} ADD {};", GetSqlName(), field.GetDdlText(internalNames)));
    // ADD puts a column at the end. For A, B computed, C, the table starts as A, C, becomes A, C,
    // B, and POSITION 2 restores A, B, C. Positions count from 1, hence i + 1. The texts must run
    // in this order, because each position relies on the earlier columns being in place already.
    if (i + 1 < count) {
      texts.push_back(fmt::format("ALTER TABLE {} ALTER COLUMN {} POSITION {};", GetSqlName(),
                                  field.GetSqlName(), i + 1));
    }
  }
  return texts;
}
