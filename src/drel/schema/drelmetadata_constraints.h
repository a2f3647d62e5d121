// Primary, unique and foreign keys, indices and checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drelmetadata_fields.h"
#include "drelmetadata_rows.h"

class TMetaTable;

// Base of the key constraints and indices. Owner is the table.
class TMetaConstraint : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  int KeyFieldCount() const { return static_cast<int>(KeyFieldIndexes.size()); }
  // The owning table's column at KeyFieldIndexes[i].
  TMetaTableField* KeyFields(int i) const;
  // The key's columns as a statement lists them: "A, B".
  std::string KeyFieldList() const;

  bool Ascending = true;
  std::vector<int32_t> KeyFieldIndexes;  // positions in the table's Fields, key order

 protected:
  void ReadConstraintBlock(TByteStream& stream);
  void WriteConstraintBlock(TByteStream& stream) const;
  TMetaTable* OwnerTable() const;
};

// Constraint names the server generated (INTEG_n) are never written. The
// index clause names the index behind a key unless both the constraint's and
// the index's names are the server's and `internalNames` is not set.
class TMetaPrimary : public TMetaConstraint {
 public:
  using TMetaConstraint::TMetaConstraint;

  void ReadFromStream(TByteStream& stream) override;
  // ALTER TABLE t ADD [CONSTRAINT c] PRIMARY KEY (cols) [USING [DESC] INDEX i];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the key from the rows of the keys query (constraint name, field
  // name, index name, index type), on its first row: reads the whole run,
  // one key column per row.
  void LoadFromQuery(TMetaRowRun keys);

  std::string IndexName;  // SQL form; may be empty
};

// Writes its statement from WriteDdl only; its own DDL is empty.
class TMetaUnique : public TMetaConstraint {
 public:
  using TMetaConstraint::TMetaConstraint;

  void ReadFromStream(TByteStream& stream) override;
  // ALTER TABLE t ADD [CONSTRAINT c] UNIQUE (cols) [USING [DESC] INDEX i];
  void WriteDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // The first row of the constraint in the keys query (constraint name,
  // field name, index name, index type), then each further row's column.
  void LoadFromRow(TDrelStatement& keys);
  void AddRow(TDrelStatement& keys);

  std::string IndexName;  // SQL form; may be empty
};

class TMetaForeign : public TMetaConstraint {
 public:
  using TMetaConstraint::TMetaConstraint;

  void ReadFromStream(TByteStream& stream) override;
  // ALTER TABLE t ADD [CONSTRAINT c] FOREIGN KEY (cols) REFERENCES r (cols)
  // [ON DELETE rule] [ON UPDATE rule] [USING [DESC] INDEX i];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // The first row of the key in the foreign-key query (constraint name,
  // update rule, delete rule, referenced table, referenced field, own field,
  // index name, index type), then each further row's pair of columns. The
  // referenced table must be loaded.
  void LoadFromRow(TDrelStatement& foreignQuery);
  void AddRow(TDrelStatement& foreignQuery);
  // The rule of a trimmed rule text: RESTRICT, CASCADE, SET NULL, NO ACTION;
  // any other text is SET DEFAULT.
  static TForeignRule RuleOfText(const std::string& text);

  // The referenced table (RefTableIndex in the database's Tables).
  TMetaTable* RefTable() const;
  int RefFieldCount() const { return static_cast<int>(RefFieldIndexes.size()); }
  // The referenced table's column at RefFieldIndexes[i].
  TMetaTableField* RefFields(int i) const;

  std::string IndexName;  // SQL form; may be empty
  int32_t RefTableIndex = -1;
  std::vector<int32_t> RefFieldIndexes;  // aligned with KeyFieldIndexes
  TForeignRule OnDelete = frRestrict;
  TForeignRule OnUpdate = frRestrict;
};

// An index that backs no constraint.
class TMetaIndex : public TMetaConstraint {
 public:
  using TMetaConstraint::TMetaConstraint;

  void ReadFromStream(TByteStream& stream) override;
  // CREATE [UNIQUE] [DESCENDING] INDEX i ON t (cols), or for an index over
  // an expression ... ON t COMPUTED BY (expression); then, for an inactive
  // index, CR LF and ALTER INDEX i INACTIVE;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // The first row of the index in the indices query (index name, field
  // name, unique flag, inactive flag, index type, expression source), then
  // each further row's column.
  void LoadFromRow(TDrelStatement& indices);
  void AddRow(TDrelStatement& indices);

  bool Unique = false;
  bool Active = true;
  std::string ExpressionText;  // the expression of a computed index; empty otherwise
};

// A check constraint of a table. Owner is the table.
class TMetaCheck : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // ALTER TABLE t ADD [CONSTRAINT c] source;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // One row of the checks query: constraint name, trigger source (whole).
  void LoadFromRow(TDrelStatement& checks);

  std::string Source;  // the clause as stored, from CHECK on
};
