// The schema model: one Firebird database's schema as a tree of nodes.
//
// TMetaDatabase is the root; below it domains, tables, views, procedures,
// generators, exceptions, external functions and roles, and below those
// fields, keys, indices, checks, triggers, parameters, grants and grantees.
// Every node owns the nodes of its child lists. Each node writes itself as DDL
// text and as a byte stream, and carries its name in SQL form (see QuoteName).
// The tree has no locks: it is built and read by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drel.h"
#include "drelavl.h"
#include "drelconst.h"
#include "drelstrings.h"

class TDrelStatement;
class TDrelTransaction;

// ---------------------------------------------------------------------------
// Byte stream

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// An in-memory byte stream with a read/write position. Numbers are written
// little-endian. The Read* helpers raise Exception "Stream read error" when the
// stream ends before the value does.
class TByteStream {
 public:
  TByteStream() = default;
  explicit TByteStream(std::string bytes) : bytes_(std::move(bytes)) {}

  // Copies up to `count` bytes from the position; returns the number copied.
  size_t Read(void* buffer, size_t count);
  // Writes at the position, growing the stream (zero-filled) as needed.
  void Write(const void* buffer, size_t count);
  // Moves the position and returns it; a position before the start raises.
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const { return static_cast<int64_t>(position_); }
  void SetSize(int64_t size);
  const std::string& Bytes() const { return bytes_; }

  // Reads exactly `count` bytes or raises.
  void ReadBuffer(void* buffer, size_t count);

  void WriteByte(uint8_t value) { Write(&value, 1); }
  void WriteInt16(int16_t value);
  void WriteInt32(int32_t value);
  void WriteInt64(int64_t value);
  uint8_t ReadByte();
  int16_t ReadInt16();
  int32_t ReadInt32();
  int64_t ReadInt64();

 private:
  std::string bytes_;
  size_t position_ = 0;
};

// The string form of the schema stream: int32 length, then the bytes.
void WriteStreamString(TByteStream& stream, const std::string& value);
// Raises Exception "Stream read error" for a negative length or one that
// runs past the end of the stream.
std::string ReadStreamString(TByteStream& stream);

// ---------------------------------------------------------------------------
// Identifiers

// The SQL form of a raw object name: unchanged when it is a regular
// identifier (an upper-case letter A-Z, then only A-Z, 0-9, _ and $) or empty;
// otherwise between double quotes with every double quote inside doubled.
// Always takes a raw name: a name already in SQL form would be quoted again.
// Reserved words are handled by TMetaNode::QuoteName, not here.
std::string QuoteIdentifier(const std::string& name);

// The raw name of an SQL-form name: a name of at least two characters that
// begins and ends with a double quote loses them and has each doubled quote
// inside undoubled; any other name is returned unchanged. Undoes QuoteName
// and QuoteIdentifier exactly.
std::string UnquoteIdentifier(const std::string& name);

// True when `name` is one of the reserved words, compared without regard to
// case. Uses a tree built once for the process.
bool IsReservedWord(std::string_view name);

// True when `name` is one of the words Firebird 3 reserves beyond the
// reserved-word table (BOOLEAN, RETURN, ROW, OFFSET, ...), compared without
// regard to case. QuoteName quotes these too.
bool IsFirebird3ReservedWord(std::string_view name);

// ---------------------------------------------------------------------------
// Node kinds and shared enumerations

// clang-format off
enum TMetaNodeKind : uint8_t {
  nkNode, nkDatabase, nkException, nkGenerator, nkCheck, nkTrigger, nkUDF, nkView, nkProcedure,
  nkRole, nkTable, nkBaseField, nkUDFField, nkField, nkProcInField, nkProcOutField, nkTableField,
  nkDomain, nkConstraint, nkForeign, nkIndex, nkPrimary, nkUnique, nkGrant, nkRoleGrant,
  nkTableGrant, nkFieldGrant, nkProcedureGrant, nkGrantee, nkUserGrantee, nkRoleGrantee,
  nkProcedureGrantee, nkTriggerGrantee, nkViewGrantee
};
// clang-format on
inline constexpr int kMetaNodeKindCount = 34;

// SQL type of a field; indexes ColumnTypeNames.
// clang-format off
// ctBoolean comes last so that the ordinals stored in schema streams keep their values.
enum TColumnType : int32_t {
  ctUnknown, ctNumeric, ctChar, ctVarchar, ctCstring, ctSmallint, ctInteger, ctQuad, ctFloat,
  ctDoublePrecision, ctTimestamp, ctBlob, ctBlobId, ctDate, ctTime, ctBigint, ctArray, ctBoolean
};
// clang-format on
inline constexpr int kColumnTypeCount = 18;
extern const char* const ColumnTypeNames[kColumnTypeCount];

// True for the types that hold text of a character set: CHAR, VARCHAR, CSTRING.
bool IsTextType(TColumnType type);

// Referential action of a foreign key.
enum TForeignRule : uint8_t { frRestrict, frCascade, frSetNull, frNoAction, frSetDefault };

enum TTriggerMoment : uint8_t { tmBefore, tmAfter };
enum TTriggerAction : uint8_t { taInsert, taUpdate, taDelete };
using TTriggerActions = uint8_t;  // bit n for TTriggerAction n

// ---------------------------------------------------------------------------
// The node tree

class TMetaNode;
class TMetaDatabase;

// The class of node a child list holds: builds an empty node of that class
// for an owner (the owner files it). One instance per class, compared by address.
struct TMetaNodeClass {
  std::unique_ptr<TMetaNode> (*New)(TMetaNode* owner);
};

template <class T>
const TMetaNodeClass* MetaClassOf() {
  static constexpr TMetaNodeClass kClass{
      [](TMetaNode* owner) -> std::unique_ptr<TMetaNode> { return std::make_unique<T>(owner); }};
  return &kClass;
}

// One child list: the nodes it owns and the class they are.
struct TMetaChildList {
  std::vector<std::unique_ptr<TMetaNode>> NodeList;
  const TMetaNodeClass* NodeClass = nullptr;
};

// Base of every schema node. Owns the nodes of its child lists; destroying a
// node destroys its children list by list, in list order and position order.
class TMetaNode {
 public:
  // Sets Owner. A node is filed in its owner's list by AddChild, which is how
  // the tree is built; a node made directly stays outside any list.
  explicit TMetaNode(TMetaNode* owner) : Owner(owner) {}
  TMetaNode(const TMetaNode&) = delete;
  TMetaNode& operator=(const TMetaNode&) = delete;

  // Virtual operations, in their fixed order.

  // Reads the node's own fields (not its children).
  virtual void ReadFromStream(TByteStream& stream) = 0;
  // The name as written into DDL text; Name unless the class composes one.
  virtual std::string GetSqlName() const;
  // Appends the node's own DDL statement(s). Writes nothing here.
  virtual void WriteOwnDdl(std::string& ddl, bool internalNames) const;
  // Appends the node's DDL with that of the children that depend on it.
  virtual void WriteDdl(std::string& ddl, bool internalNames) const;
  virtual std::string GetKindCaption() const;
  virtual TMetaNodeKind GetNodeKind() const;
  virtual ~TMetaNode();
  // Writes the node's own fields, then its child lists (count, then each child).
  virtual void WriteToStream(TByteStream& stream) const = 0;

  // Builds a node of class T for `owner` (not filed) and its subtree from a stream.
  template <class T>
  static std::unique_ptr<T> CreateFromStream(TMetaNode* owner, TByteStream& stream) {
    auto node = std::make_unique<T>(owner);
    node->ReadSubtree(stream);
    return node;
  }

  // Creates a node of class T at the end of child list `listIndex`; T must be
  // the class that list holds. Raises EDrelError "Indice de liste hors limites
  // (%d)" for a list the node does not have, Exception otherwise on a class mismatch.
  template <class T>
  T* AddChild(int listIndex) {
    CheckChildClass(listIndex, MetaClassOf<T>());
    auto node = std::make_unique<T>(this);
    T* result = node.get();
    ChildLists[listIndex].NodeList.push_back(std::move(node));
    return result;
  }

  // Creates a child of the list's class at the end of list `listIndex` and
  // reads it and its subtree from the stream.
  TMetaNode* AddChildFromStream(int listIndex, TByteStream& stream);

  // The node at `position` of child list `listIndex`. Raises EDrelError
  // "Indice de liste hors limites (%d)" with the position when it is outside
  // the list, or with the list index when the node has no such list.
  TMetaNode* GetChild(int listIndex, int position) const;
  // The number of nodes in child list `listIndex`; raises as GetChild for a
  // list the node does not have.
  int GetChildCount(int listIndex) const;
  int ChildListCount() const { return static_cast<int>(ChildLists.size()); }
  const TMetaNodeClass* ChildListClass(int listIndex) const;

  // Writes the DDL of each child of the list: "\r\n" before the first,
  // `separator` before every further one, nothing after the last.
  void WriteChildrenDdl(std::string& ddl, int listIndex, bool internalNames,
                        std::string_view separator) const;

  // The root of the tree: the nearest node of kind nkDatabase up the Owner
  // chain (this node included); null when the node is outside a database tree.
  TMetaDatabase* GetDatabase() const;

  // The SQL form of a raw name read from a system table: between double
  // quotes, exactly as read, when it is a reserved word in any letter case;
  // otherwise QuoteIdentifier of it. Uses the Keywords of GetDatabase.
  std::string QuoteName(const std::string& rawName) const;

  // WriteDdl / WriteOwnDdl into a new string.
  std::string GetDdlText(bool internalNames) const;
  std::string GetOwnDdlText(bool internalNames) const;

  std::string Name;  // SQL form (the root holds the database file name)
  TMetaNode* Owner;  // not owned; null for the root

 protected:
  // Appends an empty child list holding nodes of `nodeClass`; its index is
  // the previous list count.
  void AddChildList(const TMetaNodeClass* nodeClass);

  // Reads own fields, then each child list (count and children).
  void ReadSubtree(TByteStream& stream);
  // Writes each child list: count, then each child's WriteToStream.
  void WriteChildrenToStream(TByteStream& stream) const;

  template <class T>
  T* ChildAt(int listIndex, int position) const {
    return static_cast<T*>(GetChild(listIndex, position));
  }

  std::vector<TMetaChildList> ChildLists;

 private:
  void CheckChildClass(int listIndex, const TMetaNodeClass* nodeClass) const;
  void CheckListIndex(int listIndex) const;
};

// ---------------------------------------------------------------------------
// Fields, parameters, domains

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

  void WriteDdl(std::string& ddl, bool internalNames) const override;
  TMetaNodeKind GetNodeKind() const override;
  // The base columns, then the name (column 6) and the segment length (7).
  void LoadFromRow(TDrelStatement& row, TDrelStatement& charsets,
                   TDrelStatement& dimensions) override;
};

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

  std::string DefaultText;  // the default value without "DEFAULT "
  bool NotNull = false;
  int32_t DomainIndex = -1;
  std::string CheckText;                 // validation source, from CHECK on
  std::string ComputedText;              // computed-by source
  std::vector<TArrayBound> ArrayBounds;  // one per dimension; empty for a scalar
  std::string CollationName;  // written as COLLATE; empty for the set's default
  bool Identity = false;      // GENERATED BY DEFAULT AS IDENTITY
  int64_t IdentityStart = 0;  // the identity's START WITH
  int64_t IdentityValue = 0;  // its generator's value when loaded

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

// ---------------------------------------------------------------------------
// Constraints, indices, checks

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

  bool Ascending = true;
  std::vector<int32_t> KeyFieldIndexes;  // positions in the table's Fields, key order

 protected:
  void ReadConstraintBlock(TByteStream& stream);
  void WriteConstraintBlock(TByteStream& stream) const;
  TMetaTable* OwnerTable() const;
};

// Constraint names beginning with INTEG_ were generated by the server and are
// never written. The index clause names the index behind a key only when it
// is a user's name or `internalNames` is set.
class TMetaPrimary : public TMetaConstraint {
 public:
  using TMetaConstraint::TMetaConstraint;

  void ReadFromStream(TByteStream& stream) override;
  // ALTER TABLE t ADD [CONSTRAINT c] PRIMARY KEY (cols) [USING [DESC] INDEX i];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the key from the open keys query (constraint name, field name,
  // index name, index type), which is on its first row: fetches all its rows,
  // one key column per row.
  void LoadFromQuery(TDrelStatement& keys);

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

// ---------------------------------------------------------------------------
// Triggers, tables, views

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

  // "ALTER TRIGGER t INACTIVE;" and "ALTER TRIGGER t ACTIVE;".
  void WriteDeactivate(std::string& ddl) const;
  void WriteActivate(std::string& ddl) const;
  std::string GetDeactivateText() const;
  std::string GetActivateText() const;

  TTriggerMoment Moment = tmBefore;
  TTriggerActions Actions = 0;
  int16_t Position = 0;
  bool Active = true;
  std::string Source;  // RDB$TRIGGER_SOURCE as stored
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

  // Fills the table from the current row of the table list query (its name,
  // and its relation type when the query has a second column) and, as
  // `kinds` asks, its columns, primary key, indices, unique
  // constraints, checks, triggers and grants through the loader's queries.
  // Foreign keys come later, from LoadForeignKeys. Any failure propagates;
  // the nodes made so far stay in the table.
  void LoadFromQuery(TDrelStatement& objects, TDrelStatement& fields, TOIDTables kinds,
                     TDrelStatement& charsets, TDrelStatement& keys, TDrelStatement& indices,
                     TDrelStatement& checks, TDrelStatement& triggers,
                     TDrelStatement& dimensions, TDrelStatement& grants,
                     TDrelStatement& fieldGrants);
  // Runs the foreign-key query for this table (every table of the database
  // must be loaded) and turns its rows into foreign keys, one per run of
  // rows with the same constraint name. Raises as FindTableIndex and
  // FindFieldIndex do for a name that is not loaded.
  void LoadForeignKeys(TDrelStatement& foreignQuery);
  // Position in Fields of the first column whose Name equals `sqlName`
  // exactly. Raises EDrelError "Le champ \"%s\" n'existe pas." otherwise.
  int FindFieldIndex(const std::string& sqlName) const;
  // A global temporary table: its rows belong to one connection or
  // transaction, so there are none to copy.
  bool IsTemporary() const { return RelationType == 4 || RelationType == 5; }

  // RDB$RELATION_TYPE: 0 persistent, 4 global temporary ON COMMIT PRESERVE
  // ROWS, 5 global temporary ON COMMIT DELETE ROWS.
  int16_t RelationType = 0;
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
  // source) and, as `kinds` asks, its columns, triggers, grants and column
  // grants through the loader's queries. Any failure propagates.
  void LoadFromQuery(TDrelStatement& objects, TDrelStatement& fields, TOIDViews kinds,
                     TDrelStatement& fieldGrants, TDrelStatement& grants,
                     TDrelStatement& dimensions, TDrelStatement& charsets,
                     TDrelStatement& triggers);

  TMetaField* Fields(int i) const { return ChildAt<TMetaField>(OIDViewField, i); }
  int FieldCount() const { return GetChildCount(OIDViewField); }
  TMetaTrigger* Triggers(int i) const { return ChildAt<TMetaTrigger>(OIDViewTrigers, i); }
  int TriggerCount() const { return GetChildCount(OIDViewTrigers); }

  std::string Source;  // the select statement, trimmed
};

// ---------------------------------------------------------------------------
// Procedures, generators, exceptions, external functions

class TMetaProcedureGrant;

// A stored procedure. Child lists by TOIDProcedure.
class TMetaProcedure : public TMetaNode {
 public:
  explicit TMetaProcedure(TMetaNode* owner);

  void ReadFromStream(TByteStream& stream) override;
  // CREATE PROCEDURE with its parameters and the stored body.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the procedure from the current row of the procedure list query
  // (name, source) and, as `kinds` asks, its input and output parameters
  // (`fields` is the parameter query: procedure name, parameter type) and
  // its grants. Any failure propagates.
  void LoadFromQuery(TDrelStatement& objects, TDrelStatement& fields, TOIDProcedures kinds,
                     TDrelStatement& grants, TDrelStatement& dimensions, TDrelStatement& charsets);
  // Folds the rows of the open grants query into at most two procedure
  // grants, one per grant option.
  void LoadProcedureGrants(TDrelStatement& grants);
  // The grant whose GrantOption equals `grantOption`, or null.
  TMetaProcedureGrant* FindProcedureGrant(bool grantOption) const;

  // "<verb> PROCEDURE p", the input parameters in brackets and the RETURNS
  // list, each parameter on a line of its own.
  void WriteHeader(std::string& ddl, const std::string& verb, bool internalNames) const;
  // ALTER PROCEDURE with the stored body.
  void WriteAlterDdl(std::string& ddl, bool internalNames) const;
  std::string GetAlterDdlText() const;
  // CREATE PROCEDURE with a body that only suspends (with outputs) or exits,
  // so that the procedure exists before the objects its body needs.
  void WriteEmptyDdl(std::string& ddl, bool internalNames) const;
  std::string GetEmptyDdlText() const;

  TMetaProcInField* InputFields(int i) const {
    return ChildAt<TMetaProcInField>(OIDProcFieldIn, i);
  }
  int InputFieldCount() const { return GetChildCount(OIDProcFieldIn); }
  TMetaProcOutField* OutputFields(int i) const {
    return ChildAt<TMetaProcOutField>(OIDProcFieldOut, i);
  }
  int OutputFieldCount() const { return GetChildCount(OIDProcFieldOut); }
  TMetaProcedureGrant* Grants(int i) const {
    return ChildAt<TMetaProcedureGrant>(OIDProcedureGrant, i);
  }
  int GrantCount() const { return GetChildCount(OIDProcedureGrant); }

  std::string Source;  // the body after AS, as stored
};

class TMetaGenerator : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // The CREATE GENERATOR line, CR LF, the SET GENERATOR line.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Sets Name from the raw name and reads the generator's current value on a
  // statement of its own in `transaction`. Raises EDrelError "Generator %s
  // not found." when the value query gives no row, and client errors.
  void LoadFromTransaction(TDrelTransaction& transaction, const std::string& rawName);
  // Reads InitialValue and Increment from columns 1 and 2 of a row of the
  // Firebird 3 generator list; NULLs keep the defaults.
  void LoadSequenceOptions(TSQLResult& row);
  // "CREATE GENERATOR g;" (with START WITH and INCREMENT BY when they are
  // not the defaults) and "SET GENERATOR g TO value;" (all 64 bits).
  void WriteCreate(std::string& ddl) const;
  void WriteSetValue(std::string& ddl) const;
  std::string GetCreateText() const;
  std::string GetSetValueText() const;

  int64_t Value = 0;  // current value when loaded (generators are 64-bit)
  // Firebird 3 sequences: where a restart goes, and the step of NEXT VALUE FOR.
  int64_t InitialValue = 0;
  int32_t Increment = 1;
};

class TMetaException : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // CREATE EXCEPTION e 'message'; with the quotes of the message doubled.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the exception from the current row of the exception list query
  // (name, message, number).
  void LoadFromQuery(TDrelStatement& objects);

  std::string Message;  // RDB$MESSAGE as read
  int32_t Number = 0;
};

// A declared external function. Child list OIDUDFField: its arguments.
class TMetaUDF : public TMetaNode {
 public:
  explicit TMetaUDF(TMetaNode* owner);

  void ReadFromStream(TByteStream& stream) override;
  // DECLARE EXTERNAL FUNCTION with its arguments, its result (RETURNS type or
  // RETURNS PARAMETER n), ENTRY_POINT and MODULE_NAME.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the function from the current row of the function list query
  // (name, module, entry point, return argument) and, with OIDUDFField in
  // `kinds`, its arguments from `fields` (the argument query).
  void LoadFromQuery(TDrelStatement& objects, TDrelStatement& fields, TOIDUDFs kinds,
                     TDrelStatement& dimensions, TDrelStatement& charsets);

  TMetaUDFField* Arguments(int i) const { return ChildAt<TMetaUDFField>(OIDUDFField, i); }
  int ArgumentCount() const { return GetChildCount(OIDUDFField); }

  std::string ModuleName;
  std::string EntryPoint;
  int16_t ReturnArgument = 0;  // position of the result argument; 0: argument 0 by value
};

// ---------------------------------------------------------------------------
// Roles, grants, grantees

class TMetaRoleGrant;

// A role. Child list OIDRoleGrant: the grants of the role to users.
class TMetaRole : public TMetaNode {
 public:
  explicit TMetaRole(TMetaNode* owner);

  void ReadFromStream(TByteStream& stream) override;
  // "CREATE ROLE name; /* By user owner */".
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the role from the current row of the roles query (name, owner);
  // with OIDRoleGrant in `kinds` runs `grants` (the grants query) for the
  // role and folds its rows into role grants.
  void LoadFromQuery(TDrelStatement& roles, TDrelStatement& grants, TOIDRoles kinds);

  TMetaRoleGrant* Grants(int i) const { return ChildAt<TMetaRoleGrant>(OIDRoleGrant, i); }
  int GrantCount() const { return GetChildCount(OIDRoleGrant); }

  std::string OwnerName;  // as read, trailing blanks kept
};

// Base of grants. Name is the name of the granted object.
class TMetaGrant : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  bool GrantOption = false;  // for a role grant: the admin option

 protected:
  // Every grantee of every child list, list by list, separated by ", ";
  // then " WITH <optionWord> OPTION" when GrantOption is set; then ";".
  void WriteGranteeList(std::string& ddl, const char* optionWord) const;
};

// Membership in a role. Child list 0: TMetaUserGrantee. Takes the role's Name.
class TMetaRoleGrant : public TMetaGrant {
 public:
  explicit TMetaRoleGrant(TMetaNode* owner);

  // The role's name, then " [ADMIN]" with the admin option.
  std::string GetSqlName() const override;
  // GRANT "role" TO users [WITH ADMIN OPTION];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

// Indices of the grantee lists of an object grant.
enum TGranteeList : uint8_t { glUser, glRole, glProcedure, glTrigger, glView };

// Privileges on an object, gathered for grantees that share them. Child lists
// by TGranteeList. Takes the owner's Name.
class TMetaObjectGrant : public TMetaGrant {
 public:
  explicit TMetaObjectGrant(TMetaNode* owner);
};

class TMetaProcedureGrant : public TMetaObjectGrant {
 public:
  using TMetaObjectGrant::TMetaObjectGrant;

  // "P : EXECUTE", then " [GRANT]" with the grant option.
  std::string GetSqlName() const override;
  // GRANT EXECUTE ON PROCEDURE P TO grantees [WITH GRANT OPTION];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

// Privilege bits of a table or view grant.
enum TTablePrivilege : uint8_t {
  tpSelect = 1,
  tpInsert = 2,
  tpUpdate = 4,
  tpDelete = 8,
  tpReferences = 16
};

class TMetaTableGrant : public TMetaObjectGrant {
 public:
  using TMetaObjectGrant::TMetaObjectGrant;

  void ReadFromStream(TByteStream& stream) override;
  // "T : SELECT,INSERT" or "T : ALL PRIVILEGES", then " [GRANT]" with the option.
  std::string GetSqlName() const override;
  // GRANT privileges ON T TO grantees [WITH GRANT OPTION];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // "ALL PRIVILEGES" for all five bits, else the words of the set bits
  // joined by "," in the order SELECT, INSERT, UPDATE, DELETE, REFERENCES.
  std::string PrivilegeText() const;

  uint8_t Privileges = 0;  // TTablePrivilege bits
};

// A column grant: one privilege on a list of columns.
class TMetaFieldGrant : public TMetaObjectGrant {
 public:
  using TMetaObjectGrant::TMetaObjectGrant;

  void ReadFromStream(TByteStream& stream) override;
  // "T : UPDATE(A, B) " or "T : REFERENCE(A, B) ", then "[GRANT]" with the option.
  std::string GetSqlName() const override;
  // GRANT UPDATE(A, B) ON T TO grantees [WITH GRANT OPTION]; (REFERENCES alike)
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  uint8_t ColumnPrivilege = 0;       // 0 UPDATE, 1 REFERENCES
  std::vector<std::string> Columns;  // raw column names, in row order
};

// Base of grantees. Name is the grantee's raw name.
class TMetaGrantee : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // The grantee as a GRANT statement names it: its prefix word, if any, and
  // its name in SQL form.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  std::string Grantor;  // the user who granted
};

class TMetaUserGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaRoleGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaProcedureGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;  // "PROCEDURE name"
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaTriggerGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;  // "TRIGGER name"
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaViewGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;  // "VIEW name"
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

// ---------------------------------------------------------------------------
// Loading grants from RDB$USER_PRIVILEGES

// RDB$OBJECT_TYPE of the granted object, the first parameter of the grants
// and column grants queries.
inline constexpr int32_t kGrantObjectRelation = 0;  // table or view
inline constexpr int32_t kGrantObjectProcedure = 5;
inline constexpr int32_t kGrantObjectRole = 13;

// One privilege row as the grant loaders carry it from row to row.
struct TGrantRow {
  std::string User;     // trimmed, at most 31 characters
  int32_t UserType = 0;  // 1 view, 2 trigger, 5 procedure, 8 user, 13 role
  std::string Grantor;  // trimmed, at most 31 characters
  bool GrantOption = false;
  bool operator==(const TGrantRow&) const = default;
};

// Reads columns 0 (user), 1 (grantor), 3 (option) and 4 (user type) of the
// current row of a grants query. GrantOption is column 3 equal to
// `optionValue`: 1 for the grant option, 2 for a role's admin option.
TGrantRow ReadGrantRow(TDrelStatement& query, int32_t optionValue = 1);

// Sets the two parameters of a grants or column grants query (object type,
// raw object name) and opens it.
void OpenGrantsQuery(TDrelStatement& query, int32_t objectType, const std::string& rawName);

// Folds the rows of the open grants query into the object grants of a table
// or view (the list at its GrantListIndex). Raises EDrelError "Unsupported
// GRANT PRIVILEGE %s" for a privilege letter other than S, I, U, D, R.
void LoadObjectGrants(TMetaBaseTable& object, TDrelStatement& grants);
// Folds the rows of the open column grants query into column grants (the
// list at FieldGrantListIndex). Raises EDrelError "Unsupported FIELD GRANT
// PRIVILEGE %s" for a letter other than U and R.
void LoadColumnGrants(TMetaBaseTable& object, TDrelStatement& fieldGrants);
// Folds the rows of the open grants query into the role's grants.
void LoadRoleGrants(TMetaRole& role, TDrelStatement& grants);

// Adds the row's grantee to the grantee list of its user type and sets the
// grant's option from the row. Raises EDrelError "Unsupported GRANT USER_TYPE
// %d" for a user type other than 1, 2, 5, 8 and 13.
void AddGrantee(TMetaObjectGrant& grant, const TGrantRow& row);

// The first grant of the object (or role) that matches, or null.
TMetaTableGrant* FindObjectGrant(const TMetaBaseTable& object, uint8_t privileges,
                                 bool grantOption);
TMetaFieldGrant* FindColumnGrant(const TMetaBaseTable& object, uint8_t columnPrivilege,
                                 bool grantOption, const std::vector<std::string>& columns);
TMetaRoleGrant* FindRoleGrant(const TMetaRole& role, bool adminOption);

// ---------------------------------------------------------------------------
// The root

// The schema of one database. Child lists by TOIDDatabase (OIDDBCharset has
// none). Owns the reserved-word set used by QuoteName.
class TMetaDatabase : public TMetaNode {
 public:
  // Creates the eight child lists, the default options and Keywords.
  TMetaDatabase();
  // Frees SortedTableList and Keywords, then the children.
  ~TMetaDatabase() override;

  void ReadFromStream(TByteStream& stream) override;
  // The whole schema script: every object kind in its own commented section,
  // in an order an empty database can run (procedures first with empty
  // bodies and again at the end with their code, grants last).
  void WriteDdl(std::string& ddl, bool internalNames) const override;
  // The same script in the form isql replays: the sections whose statements
  // hold PSQL bodies (procedures, triggers) are wrapped in SET TERM ^ lines
  // and each of their statements is followed by "^". Removing those lines
  // and marks gives WriteDdl's text.
  void WriteIsqlScript(std::string& ddl, bool internalNames) const;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Builds a database and its whole tree from a stream. Raises Exception
  // "Stream read error" when the stream ends early, holds a count or length
  // larger than the bytes that remain, a value outside its type, or a
  // position (domain, key column, referenced table or column) outside the
  // tree it rebuilds.
  static std::unique_ptr<TMetaDatabase> CreateFromStream(TByteStream& stream);

  // Reads the schema of the database behind `transaction` from the system
  // tables, each object kind the options ask for, into this newly constructed
  // node. Neither starts nor ends the transaction; its first statement starts
  // it. Any failure ends the load and propagates; the nodes read so far stay.
  void LoadFromDatabase(TDrelTransaction& transaction);

  // The tables in foreign-key dependency order, rebuilt when the count of
  // SortedTableList differs from TableCount. Raises EDrelError "Cycle
  // detected, ..." when foreign keys form a cycle; EDrelError "Indice de
  // liste hors limites (%d)" for a position outside the list.
  TMetaTable* SortedTables(int position);
  int SortedTableCount();

  // Position in Tables (Domains) of the first node whose SQL name equals
  // `sqlName` exactly. Raises Exception "Table \"%s\" not found." ("Domain %s
  // not found.") when there is none.
  int FindTableIndex(const std::string& sqlName) const;
  int FindDomainIndex(const std::string& sqlName) const;

  TMetaDomain* Domains(int i) const { return ChildAt<TMetaDomain>(OIDDomain, i); }
  int DomainCount() const { return GetChildCount(OIDDomain); }
  TMetaTable* Tables(int i) const { return ChildAt<TMetaTable>(OIDTable, i); }
  int TableCount() const { return GetChildCount(OIDTable); }
  TMetaView* Views(int i) const { return ChildAt<TMetaView>(OIDView, i); }
  int ViewCount() const { return GetChildCount(OIDView); }
  TMetaProcedure* Procedures(int i) const { return ChildAt<TMetaProcedure>(OIDProcedure, i); }
  int ProcedureCount() const { return GetChildCount(OIDProcedure); }
  TMetaGenerator* Generators(int i) const { return ChildAt<TMetaGenerator>(OIDGenerator, i); }
  int GeneratorCount() const { return GetChildCount(OIDGenerator); }
  TMetaException* Exceptions(int i) const { return ChildAt<TMetaException>(OIDException, i); }
  int ExceptionCount() const { return GetChildCount(OIDException); }
  TMetaUDF* UDFs(int i) const { return ChildAt<TMetaUDF>(OIDUDF, i); }
  int UDFCount() const { return GetChildCount(OIDUDF); }
  TMetaRole* Roles(int i) const { return ChildAt<TMetaRole>(OIDRole, i); }
  int RoleCount() const { return GetChildCount(OIDRole); }

  TOIDDatabases ObjectKinds = kAllOIDDatabases;
  TOIDTables TableKinds = kAllOIDTables;
  TOIDViews ViewKinds = kAllOIDViews;
  TOIDProcedures ProcedureKinds = kAllOIDProcedures;
  TOIDUDFs UDFKinds = kAllOIDUDFs;
  TOIDRoles RoleKinds = kAllOIDRoles;
  bool SysInfos = false;
  TCharacterSet DefaultCharset = csNONE;
  std::vector<TMetaTable*> SortedTableList;  // dependency order; not owning
  TAvlStringTree Keywords;                   // the reserved words
};
