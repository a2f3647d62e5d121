// Triggers, tables and views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drelmetadata_constraints.h"
#include "drelmetadata_rows.h"

// A trigger of a table or a view. Owner is the table or view.
class TMetaTrigger : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // CREATE TRIGGER t FOR owner, then [INACTIVE] moment actions POSITION n,
  // then the stored source and ";".
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the trigger from the current row of the triggers query (name,
  // source, sequence, type, inactive flag, system flag).
  void LoadFromQuery(TDrelStatement& triggers);
  // The moment and actions coded in an RDB$TRIGGER_TYPE value (single- or
  // multi-action coding). Other codings decode by the same rule, unchecked.
  static void DecodeType(int16_t type, TTriggerMoment& moment, TTriggerActions& actions);
  // The actions in the order the header names them: the order TypeCode
  // codes them in when it codes Moment and Actions, else insert, update,
  // delete. The order is part of RDB$TRIGGER_TYPE.
  std::vector<TTriggerAction> ActionOrder() const;

  // "ALTER TRIGGER t INACTIVE;" and "ALTER TRIGGER t ACTIVE;".
  void WriteDeactivate(std::string& ddl) const;
  void WriteActivate(std::string& ddl) const;
  std::string GetDeactivateText() const;
  std::string GetActivateText() const;

  TTriggerMoment Moment = tmBefore;
  TTriggerActions Actions = 0;
  int16_t Position = 0;
  bool Active = true;
  std::string Source;    // RDB$TRIGGER_SOURCE as stored
  int16_t TypeCode = 0;  // RDB$TRIGGER_TYPE as loaded; 0 when unknown
};

class TMetaTableGrant;
class TMetaFieldGrant;

// Base of tables and views: locates their object and column grant lists.
class TMetaBaseTable : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  // Still abstract: tables and views read their own fields.
  void ReadFromStream(TByteStream& stream) override = 0;

  TMetaTableGrant* Grants(int i) const;
  int GrantCount() const { return GetChildCount(GrantListIndex); }
  TMetaFieldGrant* FieldGrants(int i) const;
  int FieldGrantCount() const { return GetChildCount(FieldGrantListIndex); }

  int GrantListIndex = -1;       // child list of the object grants
  int FieldGrantListIndex = -1;  // child list of the column grants
};

class TMetaPrimary;
class TMetaForeign;
class TMetaUnique;
class TMetaIndex;

// A table. Child lists by TOIDTable.
class TMetaTable : public TMetaBaseTable {
 public:
  explicit TMetaTable(TMetaNode* owner);

  void ReadFromStream(TByteStream& stream) override;
  // CREATE TABLE with the columns only.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  // The table's own DDL, then its keys, indices, checks, triggers and grants,
  // each dependent statement on a line of its own.
  void WriteDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  TMetaTableField* Fields(int i) const { return ChildAt<TMetaTableField>(OIDTableField, i); }
  int FieldCount() const { return GetChildCount(OIDTableField); }
  TMetaPrimary* Primary(int i) const { return ChildAt<TMetaPrimary>(OIDPrimary, i); }
  int PrimaryCount() const { return GetChildCount(OIDPrimary); }
  TMetaForeign* Foreign(int i) const { return ChildAt<TMetaForeign>(OIDForeign, i); }
  int ForeignCount() const { return GetChildCount(OIDForeign); }
  TMetaTrigger* Triggers(int i) const { return ChildAt<TMetaTrigger>(OIDTableTrigger, i); }
  int TriggerCount() const { return GetChildCount(OIDTableTrigger); }
  TMetaUnique* Uniques(int i) const { return ChildAt<TMetaUnique>(OIDUnique, i); }
  int UniqueCount() const { return GetChildCount(OIDUnique); }
  TMetaIndex* Indices(int i) const { return ChildAt<TMetaIndex>(OIDIndex, i); }
  int IndexCount() const { return GetChildCount(OIDIndex); }
  TMetaCheck* Checks(int i) const { return ChildAt<TMetaCheck>(OIDCheck, i); }
  int CheckCount() const { return GetChildCount(OIDCheck); }

  // Fills the table from the current row of the table list query: its
  // name, then its external file and relation type when the query has them.
  void LoadFromQuery(TDrelStatement& objects);
  // Each adds the nodes of one kind from the table's rows of the loader's
  // query for that kind. Keys and indices refer to the columns by position,
  // so they come after the columns; foreign keys after every table's columns
  // (they raise as FindTableIndex and FindFieldIndex do for a name that is
  // not loaded). Any failure propagates; the nodes made so far stay.
  void LoadFields(TMetaRowRun rows, TDrelStatement& charsets, TDrelStatement& dimensions);
  void LoadPrimary(TMetaRowRun rows);
  void LoadIndices(TMetaRowRun rows);  // one index per run of rows with the same name
  void LoadUniques(TMetaRowRun rows);  // likewise
  void LoadChecks(TMetaRowRun rows);
  void LoadTriggers(TMetaRowRun rows);
  void LoadForeignKeys(TMetaRowRun rows);  // one key per run of rows with the same name
  // Position in Fields of the first column whose Name equals `sqlName`
  // exactly. Raises EDrelError "Le champ \"%s\" n'existe pas." otherwise.
  int FindFieldIndex(const std::string& sqlName) const;
  // A global temporary table (ON COMMIT PRESERVE or DELETE ROWS).
  bool IsGlobalTemporary() const { return RelationType == 4 || RelationType == 5; }
  // An external table: its rows live in ExternalFile, which the copy shares.
  bool IsExternal() const { return RelationType == 2 || !ExternalFile.empty(); }
  // A table with no rows of its own to copy, which every job that moves rows
  // leaves out: a global temporary table's belong to one connection or
  // transaction, an external table's to its file (copied into the same file,
  // they would be doubled there).
  bool IsTemporary() const { return IsGlobalTemporary() || IsExternal(); }
  // CREATE TABLE leaves the computed columns out, so that what they read
  // may come later: each is added by ALTER TABLE ADD, then put back in its
  // position when it is not the last column.
  std::vector<std::string> ComputedColumnTexts(bool internalNames) const;
  // The name of the primary key CREATE TABLE gives the columns that are
  // not null only by a key (TMetaTableField::KeyNotNull), so that the server
  // marks them as it did in the source; the key is dropped right after
  // (a "Drop Key" schema statement). Empty when there are none.
  std::string KeyNotNullName() const;

  // RDB$RELATION_TYPE: 0 persistent, 4 global temporary ON COMMIT PRESERVE
  // ROWS, 5 global temporary ON COMMIT DELETE ROWS.
  int16_t RelationType = 0;
  std::string ExternalFile;  // RDB$EXTERNAL_FILE as stored; empty for a table of the database
};

// A view. Child lists by TOIDView.
class TMetaView : public TMetaBaseTable {
 public:
  explicit TMetaView(TMetaNode* owner);

  void ReadFromStream(TByteStream& stream) override;
  // CREATE VIEW v (columns) AS select;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  // The view's own DDL, then its triggers (not its grants).
  void WriteDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the view from the current row of the view list query (name,
  // source).
  void LoadFromQuery(TDrelStatement& objects);
  // Add the view's columns and triggers from its rows of the loader's
  // fields and triggers queries. Any failure propagates.
  void LoadFields(TMetaRowRun rows, TDrelStatement& charsets, TDrelStatement& dimensions);
  void LoadTriggers(TMetaRowRun rows);

  TMetaField* Fields(int i) const { return ChildAt<TMetaField>(OIDViewField, i); }
  int FieldCount() const { return GetChildCount(OIDViewField); }
  TMetaTrigger* Triggers(int i) const { return ChildAt<TMetaTrigger>(OIDViewTrigers, i); }
  int TriggerCount() const { return GetChildCount(OIDViewTrigers); }

  // True when the query carries a PLAN clause, which may name indices: the
  // view can only be created once they exist.
  bool HasPlan() const;

  std::string Source;  // the select statement, trimmed
};
