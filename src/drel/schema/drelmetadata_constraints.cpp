// Keys, indices and checks: filling them from the rows of the loader's
// queries and writing their statements.
#include <fmt/format.h>

#include "drel_statement.h"
#include "drelerror.h"
#include "drelmetadata.h"

namespace {

TMetaTable& TableOf(const TMetaNode& node) {
  if (node.Owner == nullptr || node.Owner->GetNodeKind() != nkTable) {
    throw Exception("A key or index must belong to a table.");
  }
  return *static_cast<TMetaTable*>(node.Owner);
}

// The position in `table` of the column named in `row` at `index`.
int32_t FieldPosition(const TMetaTable& table, TSQLResult& row, int index) {
  return table.FindFieldIndex(table.QuoteName(ReadName(row, index)));
}

// The index behind a key: a constraint whose name the server made up has
// an index whose name it made up too (RDB$PRIMARYn, RDB$FOREIGNn, RDB$n),
// which the new server makes anew unless `internalNames` asks to keep it.
// A constraint with a user's name keeps its index's name whatever it is: an
// older server named those RDB$PRIMARYn as well.
std::string IndexClause(const TMetaNode& constraint, const std::string& indexName, bool ascending,
                        bool internalNames) {
  if (indexName.empty()) return {};
  if (!internalNames && IsGeneratedConstraintName(constraint.Name) &&
      indexName.compare(0, 4, "RDB$") == 0) {
    return {};
  }
  return fmt::format(" USING{} INDEX {}", ascending ? "" : " DESC", indexName);
}

// "ALTER TABLE t ADD " and, for a user's name, "CONSTRAINT c ".
std::string AlterTableAdd(const TMetaNode& constraint) {
  std::string text = fmt::format("ALTER TABLE {} ADD ", TableOf(constraint).GetSqlName());
  if (!IsGeneratedConstraintName(constraint.Name)) {
    text += fmt::format("CONSTRAINT {} ", constraint.GetSqlName());
  }
  return text;
}

const char* RuleClause(TForeignRule rule) {
  switch (rule) {
    case frCascade:
      return "CASCADE";
    case frSetNull:
      return "SET NULL";
    case frNoAction:
      return "NO ACTION";
    case frSetDefault:
      return "SET DEFAULT";
    default:
      return nullptr;
  }
}

// Whether the first character opens a parenthesis that the last one closes:
// "(A + B)" is, "(A) + (B)" is not. Parentheses in quoted strings and names
// don't count.
bool IsParenthesised(const std::string& text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote reopens at once
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1 == text.size();
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Filling from rows

void TMetaPrimary::LoadFromQuery(TMetaRowRun keys) {
  const TMetaTable& table = TableOf(*this);
  TSQLResult& row = keys.Query().Fields();
  Name = QuoteName(ReadName(row, 0));
  KeyFieldIndexes.clear();
  // The rows are walked forward rather than re-read from the cache, so the
  // key loads whether the query caches its rows or not.
  for (; !keys.Eof(); keys.Next()) {
    KeyFieldIndexes.push_back(FieldPosition(table, row, 1));
    IndexName = QuoteName(ReadName(row, 2));
    Ascending = row.ReadSmallint(3) == 0;
  }
}

void TMetaUnique::LoadFromRow(TDrelStatement& keys) {
  TSQLResult& row = keys.Fields();
  Name = QuoteName(ReadName(row, 0));
  KeyFieldIndexes = {FieldPosition(TableOf(*this), row, 1)};
  IndexName = QuoteName(ReadName(row, 2));
  Ascending = row.ReadSmallint(3) == 0;
}

void TMetaUnique::AddRow(TDrelStatement& keys) {
  KeyFieldIndexes.push_back(FieldPosition(TableOf(*this), keys.Fields(), 1));
}

void TMetaIndex::LoadFromRow(TDrelStatement& indices) {
  TSQLResult& row = indices.Fields();
  Name = QuoteName(ReadName(row, 0));
  KeyFieldIndexes.clear();
  AddRow(indices);
  Unique = row.ReadSmallint(2) == 1;
  Active = row.ReadSmallint(3) == 0;
  Ascending = row.ReadSmallint(4) == 0;
  ExpressionText.clear();
  if (row.ColumnCount() > 5 && !row.IsNull(5)) {
    // The expression source is a blob; an index over columns has none.
    indices.ReadBlob(5, ExpressionText);
    ExpressionText = std::string(TrimBlanks(ExpressionText));
  }
}

void TMetaIndex::AddRow(TDrelStatement& indices) {
  TSQLResult& row = indices.Fields();
  // An index over an expression has no segments: its one row has no column.
  if (row.IsNull(1)) return;
  KeyFieldIndexes.push_back(FieldPosition(TableOf(*this), row, 1));
}

TForeignRule TMetaForeign::RuleOfText(const std::string& text) {
  if (text == "RESTRICT") return frRestrict;
  if (text == "CASCADE") return frCascade;
  if (text == "SET NULL") return frSetNull;
  if (text == "NO ACTION") return frNoAction;
  return frSetDefault;
}

void TMetaForeign::LoadFromRow(TDrelStatement& foreignQuery) {
  TSQLResult& row = foreignQuery.Fields();
  Name = QuoteName(ReadName(row, 0));
  TMetaDatabase* database = GetDatabase();
  if (database == nullptr) throw Exception("A foreign key must belong to a database.");
  RefTableIndex = database->FindTableIndex(QuoteName(ReadName(row, 3)));
  KeyFieldIndexes.clear();
  RefFieldIndexes.clear();
  AddRow(foreignQuery);
  OnUpdate = RuleOfText(ReadName(row, 1));
  OnDelete = RuleOfText(ReadName(row, 2));
  IndexName = QuoteName(ReadName(row, 6));
  Ascending = row.ReadSmallint(7) == 0;
}

void TMetaForeign::AddRow(TDrelStatement& foreignQuery) {
  TSQLResult& row = foreignQuery.Fields();
  KeyFieldIndexes.push_back(FieldPosition(TableOf(*this), row, 5));
  RefFieldIndexes.push_back(FieldPosition(*RefTable(), row, 4));
}

void TMetaCheck::LoadFromRow(TDrelStatement& checks) {
  Name = QuoteName(ReadName(checks.Fields(), 0));
  Source.clear();
  if (!checks.Fields().IsNull(1)) checks.ReadBlob(1, Source);
}

// ---------------------------------------------------------------------------
// Statements

void TMetaPrimary::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  ddl += AlterTableAdd(*this);
  ddl += fmt::format("PRIMARY KEY ({}){};", KeyFieldList(),
                     IndexClause(*this, IndexName, Ascending, internalNames));
}

void TMetaUnique::WriteDdl(std::string& ddl, bool internalNames) const {
  ddl += AlterTableAdd(*this);
  ddl += fmt::format("UNIQUE ({}){};", KeyFieldList(),
                     IndexClause(*this, IndexName, Ascending, internalNames));
}

void TMetaForeign::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  ddl += AlterTableAdd(*this);
  ddl += fmt::format("FOREIGN KEY ({}) REFERENCES {} (", KeyFieldList(), RefTable()->GetSqlName());
  for (int i = 0; i < RefFieldCount(); ++i) {
    if (i > 0) ddl += ", ";
    ddl += RefFields(i)->GetSqlName();
  }
  ddl += ')';
  if (const char* rule = RuleClause(OnDelete)) ddl += fmt::format(" ON DELETE {}", rule);
  if (const char* rule = RuleClause(OnUpdate)) ddl += fmt::format(" ON UPDATE {}", rule);
  ddl += IndexClause(*this, IndexName, Ascending, internalNames);
  ddl += ';';
}

void TMetaIndex::WriteOwnDdl(std::string& ddl, bool) const {
  ddl += fmt::format("CREATE{}{} INDEX {} ON {} ", Unique ? " UNIQUE" : "",
                     Ascending ? "" : " DESCENDING", GetSqlName(), TableOf(*this).GetSqlName());
  if (ExpressionText.empty()) {
    ddl += fmt::format("({});", KeyFieldList());
  } else if (IsParenthesised(ExpressionText)) {
    // Firebird stores the expression with the parentheses it was given in.
    ddl += "COMPUTED BY ";
    AppendSourceText(ddl, ExpressionText);
    ddl += ';';
  } else {
    ddl += "COMPUTED BY (";
    AppendSourceText(ddl, ExpressionText);
    ddl += ");";
  }
  if (!Active) ddl += fmt::format("\r\nALTER INDEX {} INACTIVE;", GetSqlName());
}

void TMetaCheck::WriteOwnDdl(std::string& ddl, bool) const {
  ddl += AlterTableAdd(*this);
  AppendSourceText(ddl, Source);
  ddl += ';';
}
