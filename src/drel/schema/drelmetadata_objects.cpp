// Generators, exceptions and external functions: loading them from the
// system tables and the statements that declare them.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "drel_statement.h"
#include "drelerror.h"
#include "drelmetadata.h"

namespace {

// A column that holds a whole number, whatever integer or floating type the
// server described it with (GEN_ID is BIGINT in dialect 3, other in dialect 1).
int64_t ReadWholeNumber(TSQLResult& fields, int index) {
  const TVariant value = fields.ReadVariant(index);
  return std::visit(
      [](const auto& v) -> int64_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          return v ? 1 : 0;
        } else if constexpr (std::is_integral_v<V>) {
          return static_cast<int64_t>(v);
        } else if constexpr (std::is_floating_point_v<V>) {
          return std::llround(v);
        } else if constexpr (std::is_same_v<V, TCurrency>) {
          return v.Value / 10000;
        } else if constexpr (std::is_same_v<V, std::string>) {
          return TextToInt64(v);
        } else {
          return 0;  // NULL
        }
      },
      value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Generators

void TMetaGenerator::LoadFromTransaction(TDrelTransaction& transaction,
                                         const std::string& rawName) {
  Name = QuoteName(rawName);
  LoadValues(transaction, {this});
}

std::vector<int64_t> ReadGeneratorValues(TDrelTransaction& transaction,
                                         const std::vector<std::string>& sqlNames,
                                         const char* column) {
  // One round trip for many: a schema may have a generator per table.
  constexpr size_t kPerStatement = 100;
  std::vector<int64_t> values;
  for (size_t first = 0; first < sqlNames.size(); first += kPerStatement) {
    const size_t end = std::min(sqlNames.size(), first + kPerStatement);
    std::string columns;
    for (size_t i = first; i < end; ++i) {
      if (!columns.empty()) columns += ", ";
      columns += fmt::format(fmt::runtime(column), sqlNames[i]);
    }
    TDrelStatement query(&transaction);
    query.CachedFetch = false;
    query.SetSQLText(fmt::format("select {} from rdb$database", columns));
    query.Open();
    if (query.Eof()) throw EDrelError(fmt::format("Generator {} not found.", sqlNames[first]));
    for (size_t i = first; i < end; ++i) {
      values.push_back(ReadWholeNumber(query.Fields(), static_cast<int>(i - first)));
    }
    // The statement is freed by its destructor on every path.
  }
  return values;
}

void TMetaGenerator::LoadValues(TDrelTransaction& transaction,
                                const std::vector<TMetaGenerator*>& generators) {
  std::vector<std::string> names;
  for (const TMetaGenerator* generator : generators) names.push_back(generator->GetSqlName());
  const std::vector<int64_t> values = ReadGeneratorValues(transaction, names, "gen_id({}, 0)");
  for (size_t i = 0; i < generators.size(); ++i) generators[i]->Value = values[i];
}

void TMetaGenerator::LoadSequenceOptions(TSQLResult& row) {
  if (row.ColumnCount() < 3) return;
  if (!row.IsNull(1)) InitialValue = ReadWholeNumber(row, 1);
  if (!row.IsNull(2)) Increment = row.ReadInteger(2);
}

void TMetaGenerator::WriteCreate(std::string& ddl) const {
  ddl += fmt::format("CREATE GENERATOR {}", GetSqlName());
  if (InitialValue != 0) ddl += fmt::format(" START WITH {}", InitialValue);
  if (Increment != 1) ddl += fmt::format(" INCREMENT BY {}", Increment);
  ddl += ";";
}

void TMetaGenerator::WriteSetValue(std::string& ddl) const {
  ddl += fmt::format("SET GENERATOR {} TO {};", GetSqlName(), Value);
}

std::string TMetaGenerator::GetCreateText() const {
  std::string ddl;
  WriteCreate(ddl);
  return ddl;
}

std::string TMetaGenerator::GetSetValueText() const {
  std::string ddl;
  WriteSetValue(ddl);
  return ddl;
}

void TMetaGenerator::WriteOwnDdl(std::string& ddl, bool) const {
  WriteCreate(ddl);
  ddl += "\r\n";
  WriteSetValue(ddl);
}

// ---------------------------------------------------------------------------
// Exceptions

void TMetaException::LoadFromQuery(TDrelStatement& objects) {
  TSQLResult& fields = objects.Fields();
  Name = QuoteName(ReadName(fields, 0));
  Message = fields.ReadString(1);
  Number = fields.ReadInteger(2);
}

void TMetaException::WriteOwnDdl(std::string& ddl, bool) const {
  ddl += fmt::format("CREATE EXCEPTION {} {};", GetSqlName(), QuotedSqlString(Message));
}

// ---------------------------------------------------------------------------
// External functions

void TMetaUDFField::LoadFromRow(TDrelStatement& row, TDrelStatement& charsets,
                                TDrelStatement& dimensions) {
  TMetaBaseField::LoadFromRow(row, charsets, dimensions);
  TSQLResult& fields = row.Fields();
  ArgumentPosition = fields.ReadSmallint(6);
  Mechanism = fields.ReadSmallint(7);
  Name = fmt::format("Field {}", ArgumentPosition);
}

void TMetaUDFField::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  if (FieldType == ctBlob) {
    ddl += "BLOB";
  } else {
    TMetaBaseField::WriteOwnDdl(ddl, internalNames);
  }
  switch (Mechanism) {
    case -1:
      ddl += " FREE_IT";
      break;
    case -2:  // a result by descriptor that the server frees
      ddl += " BY DESCRIPTOR FREE_IT";
      break;
    case 0:
      ddl += " BY VALUE";
      break;
    case 2:
      ddl += " BY DESCRIPTOR";
      break;
    case 5:  // by reference, a NULL passed as a null pointer
      ddl += " NULL";
      break;
    default:
      break;  // by reference (1), blobs (3): the default passing
  }
}

void TMetaUDF::LoadFromQuery(TDrelStatement& objects, TDrelStatement& fields, TOIDUDFs kinds,
                             TDrelStatement& dimensions, TDrelStatement& charsets) {
  TSQLResult& row = objects.Fields();
  // A name that needs quoting (lower case, a reserved word) keeps its quotes,
  // or the declaration would create a function of another name.
  Name = QuoteName(ReadName(row, 0));
  ModuleName = row.ReadString(1);
  EntryPoint = ReadName(row, 2);
  ReturnArgument = row.ReadSmallint(3);
  if ((kinds & OIDBit(OIDUDFField)) == 0) return;
  fields.Params().WriteString(0, UnquoteIdentifier(Name));
  fields.Open();
  while (!fields.Eof()) {
    AddChild<TMetaUDFField>(OIDUDFField)->LoadFromRow(fields, charsets, dimensions);
    fields.Next();
  }
}

void TMetaUDF::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  ddl += fmt::format("DECLARE EXTERNAL FUNCTION {}", GetSqlName());
  const int count = ArgumentCount();
  bool first = true;
  for (int i = 0; i < count; ++i) {
    const TMetaUDFField* argument = Arguments(i);
    // With RETURNS PARAMETER every argument is listed; otherwise the result
    // (position ReturnArgument, that is 0) is written after RETURNS.
    if (ReturnArgument == 0 && argument->ArgumentPosition == ReturnArgument) continue;
    if (!first) ddl += ',';
    first = false;
    ddl += "\r\n  ";
    argument->WriteOwnDdl(ddl, internalNames);
  }
  if (ReturnArgument != 0) {
    ddl += fmt::format("\r\n  RETURNS PARAMETER {}", ReturnArgument);
  } else {
    for (int i = 0; i < count; ++i) {
      const TMetaUDFField* argument = Arguments(i);
      if (argument->ArgumentPosition != ReturnArgument) continue;
      ddl += "\r\n  RETURNS ";
      argument->WriteOwnDdl(ddl, internalNames);
      break;
    }
  }
  // Entry point and module are string literals: a quote inside is doubled.
  ddl += fmt::format("\r\n  ENTRY_POINT {} MODULE_NAME {};", QuotedSqlString(EntryPoint),
                     QuotedSqlString(ModuleName));
}
