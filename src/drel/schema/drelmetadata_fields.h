// Fields, procedure parameters, domains and external function arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drel.h"
#include "drelmetadata_node.h"
#include "drelstrings.h"

class TDrelStatement;
class TDrelTransaction;
class TSQLResult;

// A name read from a system table: the column is CHAR, so its trailing blanks
// are padding; a leading blank belongs to the name.
std::string ReadName(TSQLResult& row, int index);
// True for the name the server gives a column's or parameter's own field
// (RDB$ and digits), as opposed to a domain's.
bool IsGeneratedFieldName(const std::string& fieldSource);
// True for a domain of the server's own (RDB$, MON$, SEC$ names).
bool IsSystemDomainName(const std::string& fieldSource);
// A column of the current row as text, a blob column read whole; NULL gives "".
std::string ReadText(TDrelStatement& query, int index);
// The current values of generators (names in SQL form), read through
// `column` (a format of the generator's name: "GEN_ID({}, 0)") on one
// statement per hundred generators.
std::vector<int64_t> ReadGeneratorValues(TDrelTransaction& transaction,
                                         const std::vector<std::string>& sqlNames,
                                         const char* column);

// Bounds of one array dimension.
struct TArrayBound {
  int32_t Lower = 0;
  int32_t Upper = 0;
  bool operator==(const TArrayBound&) const = default;
};

// A column's SQL type as the system tables describe it; written as type text.
class TMetaBaseField : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // The type text: NUMERIC/DECIMAL(p,s), a text type with its length in
  // characters and its character set, BLOB SUB_TYPE n SEGMENT SIZE n, or the name.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;
  // Fills the node from the current row of a system-table query (columns 0
  // to 5: type, scale, length, precision, character set id, sub-type); the
  // character set query is the cached one (opened on first use), the
  // dimension query reads array bounds. Raises EDrelError "Erreur
  // inattendue." for a scaled field without precision on a storage type that
  // has no default precision.
  virtual void LoadFromRow(TDrelStatement& row, TDrelStatement& charsets,
                           TDrelStatement& dimensions);
  // The short type text: without character set; a blob is its name alone.
  virtual std::string GetTypeText() const;

  int16_t Scale = 0;      // positive decimal scale
  int16_t Length = 0;     // storage length in bytes
  int16_t Precision = 0;  // decimal precision
  TColumnType FieldType = ctUnknown;
  std::string CharacterSetName;  // text types only; empty when unknown
  int16_t SegmentLength = 0;     // blob segment length
  int16_t SubType = 0;           // blob sub-type; 2 marks DECIMAL for scaled types
  int16_t BytesPerChar = 1;      // of the character set; 1 for non-text types
  // Sets BytesPerChar from the declared length in characters in column
  // `index`, when the row has it: metadata names hold as many bytes of
  // UNICODE_FSS as characters.
  void LoadCharacterLength(TSQLResult& fields, int index);

 protected:
  void ReadBaseFieldBlock(TByteStream& stream);
  void WriteBaseFieldBlock(TByteStream& stream) const;
  int16_t CharLength() const;  // Length in characters
  // Sets CharacterSetName and BytesPerChar from the character set query,
  // opening it and fetching all its rows the first time. An unknown id
  // leaves the name empty and one byte per character.
  void LookUpCharacterSet(TDrelStatement& charsets, int16_t characterSetId);
};

// A named field: a view column (and base of parameters and table columns).
// Written as its name, one blank and its type.
class TMetaField : public TMetaBaseField {
 public:
  using TMetaBaseField::TMetaBaseField;

  void ReadFromStream(TByteStream& stream) override;
  // The name, one blank, then Declaration or else the type.
  void WriteDdl(std::string& ddl, bool internalNames) const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;
  // The base columns, then the name (column 6) and the segment length (7).
  // A parameter row goes on with the columns ParameterDeclaration reads,
  // which give Declaration.
  void LoadFromRow(TDrelStatement& row, TDrelStatement& charsets,
                   TDrelStatement& dimensions) override;

  // A parameter's declaration as written in its routine, when it says more
  // than the type: a domain, TYPE OF, TYPE OF COLUMN, COLLATE, NOT NULL, a
  // default. Empty for a plain type.
  std::string Declaration;
};

// The declaration of a routine parameter from a parameter row: columns 0 to
// 7 as a field row, then field source (8), mechanism (9), null flag (10),
// collation name (11), default source (12), relation (13) and column (14)
// of TYPE OF COLUMN, character length (15). `typed` is the field loaded from
// the row. Empty when the type alone says it all.
std::string ParameterDeclaration(const TMetaBaseField& typed, TDrelStatement& row);

// The join of a parameter query that names the collation of the parameter's
// own field (FC), which holds a COLLATE written with a plain type; the
// parameter row itself only holds one written after a domain.
#define COLLATE_OF_OWN_FIELD(alias)                                                                \
  "LEFT JOIN RDB$COLLATIONS FC ON ((FC.RDB$COLLATION_ID = FS.RDB$COLLATION_ID) AND "               \
  "(FC.RDB$CHARACTER_SET_ID = FS.RDB$CHARACTER_SET_ID) AND (FS.RDB$COLLATION_ID <> 0) AND (" alias \
  ".RDB$FIELD_SOURCE STARTING WITH 'RDB$') AND (" alias ".RDB$RELATION_NAME IS NULL))"

class TMetaProcInField : public TMetaField {
 public:
  using TMetaField::TMetaField;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaProcOutField : public TMetaField {
 public:
  using TMetaField::TMetaField;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaDomain;

// A table column; also the base of domains.
// Splits a stored default source ("DEFAULT 0", "default-1",
// "DEFAULT /*c*/ 'x'") as the server's grammar reads it: the keyword, then
// the blanks and comments before the value, then the value. False when the
// source does not begin with the keyword.
bool SplitDefaultSource(std::string_view source, std::string& word, std::string& gap,
                        std::string& value);

class TMetaTableField : public TMetaField {
 public:
  using TMetaField::TMetaField;

  void ReadFromStream(TByteStream& stream) override;
  // The column declaration: the domain's name, COMPUTED BY and its source, or
  // the type with its array bounds; then its own default, NOT NULL and check.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;
  // The TMetaField columns, then null flag (8), default source (9),
  // validation source (10) and dimensions (11); a table column also field
  // source (12) and computed source (13). Raises Exception "Domain %s not
  // found." for a column whose user domain was not loaded. Columns past
  // those, when the query has them: a domain's collation id (12); a table
  // column's own collation id (15) and its field's (16), then on Firebird 3
  // its identity type (17) and identity generator (18), whose start and
  // current value are read through the row's transaction.
  void LoadFromRow(TDrelStatement& row, TDrelStatement& charsets,
                   TDrelStatement& dimensions) override;
  // The short type text followed by the array bounds.
  std::string GetTypeText() const override;
  // ALTER TABLE t ALTER COLUMN c RESTART WITH value; for an identity column,
  // so that the next generated value follows the copied rows; empty for
  // any other column.
  std::string GetIdentityRestartText() const;

  // The user domain the column is based on (DomainIndex in the database's
  // Domains); null when DomainIndex is negative.
  TMetaDomain* GetDomain() const;
  int ArrayBoundCount() const { return static_cast<int>(ArrayBounds.size()); }

  std::string DefaultText;  // the default value without its keyword (see SplitDefaultSource)
  bool NotNull = false;
  int32_t DomainIndex = -1;
  std::string CheckText;                 // validation source, from CHECK on
  std::string ComputedText;              // computed-by source
  std::vector<TArrayBound> ArrayBounds;  // one per dimension; empty for a scalar
  std::string CollationName;             // written as COLLATE; for a computed column, the
                                         // expression's, which then gives the type too
  bool Identity = false;                 // GENERATED BY DEFAULT AS IDENTITY
  int64_t IdentityStart = 0;             // the identity's START WITH
  int64_t IdentityValue = 0;             // its generator's value when loaded
  std::string NotNullName;               // a NOT NULL constraint's own name; empty for INTEG_n
  // Not null without a constraint of its own: a column of a NOT NULL domain
  // in a primary key made with its table, which the server marks so. Only a
  // key declared in CREATE TABLE marks it (see TMetaTable::KeyNotNullName).
  bool KeyNotNull = false;
  std::string DefaultWord = "DEFAULT";  // the keyword as the stored default spells it
  std::string DefaultGap = " ";   // what the stored default has between the keyword and the value
  std::string SystemDomain;       // the system domain (RDB$PARAMETER_NAME, ...) typing the column
  std::string IdentityGenerator;  // the raw name of an identity column's generator, as loaded

  // Reads the start and current values of the identity columns' generators
  // (IdentityGenerator), a hundred generators per statement. Raises
  // EDrelError "Generator %s not found." for a generator that is not there.
  static void LoadIdentityValues(TDrelTransaction& transaction,
                                 const std::vector<TMetaTableField*>& columns);

 protected:
  std::string ArrayBoundsText() const;  // " [l:u,l:u]" or empty

 private:
  void LoadCollation(TDrelStatement& row);  // from the collation columns of the row
  void LoadIdentity(TDrelStatement& row);   // from the identity columns of the row
};

// A user domain. Written as its CREATE DOMAIN statement alone.
class TMetaDomain : public TMetaTableField {
 public:
  using TMetaTableField::TMetaTableField;

  // CREATE DOMAIN name AS declaration;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  void WriteDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

// An argument of an external function; Name is "Field " and its position.
class TMetaUDFField : public TMetaBaseField {
 public:
  using TMetaBaseField::TMetaBaseField;

  void ReadFromStream(TByteStream& stream) override;
  // The argument's type text ("BLOB" alone for a blob), then the words of its
  // Mechanism: BY VALUE, BY DESCRIPTOR, NULL, FREE_IT (none by reference).
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;
  // The base columns 0 to 5, then the position (6) and the mechanism (7).
  void LoadFromRow(TDrelStatement& row, TDrelStatement& charsets,
                   TDrelStatement& dimensions) override;

  int16_t ArgumentPosition = 0;
  // 0 by value, 1 by reference, 2 by descriptor, 3 blob, 5 by reference or
  // NULL; negative: freed by the server (-1 by reference, -2 by descriptor).
  int16_t Mechanism = 0;
};
