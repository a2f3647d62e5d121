// The schema node tree: node kinds, the base node and its child lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drelmetadata_bytestream.h"
#include "drelmetadata_names.h"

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

// Appends a source text the server stored (a view's query, a body, an
// expression) to DDL. A source that ends inside a "--" comment gets a line
// break, so that what follows it (a parenthesis, a terminator) is not
// commented out.
void AppendSourceText(std::string& ddl, std::string_view source);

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
