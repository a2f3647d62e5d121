// The node tree: child lists, kinds and captions, the generic DDL helpers,
// identifier quoting and the byte stream.
#include "drelmetadata.h"

#include <fmt/format.h>

#include <cstring>

#include "drel_statement.h"
#include "drelerror.h"
#include "drelkeywords.h"
#include "drellib_result.h"

// ---------------------------------------------------------------------------
// Byte stream

namespace {

// Holds the parts of the schema model that every node relies on. Child lists are set up by each
// class's constructor through AddChildList and reached by position, so list order is shared
// knowledge between constructors, typed accessors and DDL writers. DDL is built by appending to
// one string: WriteDdl decides what goes out for a node and its children, WriteOwnDdl gives the
// node's own statement. Names are quoted by QuoteName, which climbs to the database node for
// dialect and keywords. The byte stream at the top fixes the little-endian, length-prefixed form
// that AddChildFromStream reads from.
[[noreturn]] void RaiseStreamReadError() { throw Exception("Stream read error"); }

}  // namespace

// A short read is not an error here: asking for 8 bytes with 3 left copies 3 and returns 3.
// ReadBuffer is the variant that insists on the full count.
size_t TByteStream::Read(void* buffer, size_t count) {
  // Seek may leave the position past the end; without this test the subtraction below would wrap
  // around to a huge count.
  if (position_ >= bytes_.size()) return 0;
  const size_t n = std::min(count, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

// Overwrites in place and grows only for the part that runs past the end.
void TByteStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  // With 4 bytes held, position 6 and count 2, the size becomes 8 and bytes 4 and 5 are zero.
  if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ += count;
}

// A target past the end is accepted and does not grow the stream; only a later Write does. When
// the target is negative the exception comes before the position is touched.
int64_t TByteStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = Position();
  if (origin == soEnd) base = Size();
  const int64_t target = base + offset;
  if (target < 0) throw Exception("Stream seek error");
  position_ = static_cast<size_t>(target);
  return target;
}

void TByteStream::SetSize(int64_t size) {
  if (size < 0) throw Exception("Stream seek error");
  bytes_.resize(static_cast<size_t>(size));
  // Shrinking to 3 bytes with the position at 5 moves it to 3; growing leaves it where it was.
  position_ = std::min(position_, bytes_.size());
}

// On failure the bytes that were available have already been copied and the position has moved to
// the end, so a caller that catches the exception has to seek back before trying again.
void TByteStream::ReadBuffer(void* buffer, size_t count) {
  if (Read(buffer, count) != count) RaiseStreamReadError();
}

// The value goes through uint16_t so that the shift works on the plain bit pattern: -2 is 0xFFFE
// and is written as FE FF.
void TByteStream::WriteInt16(int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Write(bytes, sizeof bytes);
}

// Bytes are taken out by shifting, so the result doesn't depend on the byte order of the machine:
// 0x01020304 is written as 04 03 02 01.
void TByteStream::WriteInt32(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  Write(bytes, sizeof bytes);
}

void TByteStream::WriteInt64(int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  Write(bytes, sizeof bytes);
}

uint8_t TByteStream::ReadByte() {
  uint8_t value;
  ReadBuffer(&value, 1);
  return value;
}

int16_t TByteStream::ReadInt16() {
  uint8_t bytes[2];
  ReadBuffer(bytes, sizeof bytes);
  // The bytes are joined as unsigned and only then turned signed, so FE FF comes back as -2.
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

int32_t TByteStream::ReadInt32() {
  uint8_t bytes[4];
  ReadBuffer(bytes, sizeof bytes);
  uint32_t v = 0;
  // Runs from the last byte to the first, because the most significant byte is stored last and has
  // to be shifted the furthest.
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[i];
  return static_cast<int32_t>(v);
}

int64_t TByteStream::ReadInt64() {
  uint8_t bytes[8];
  ReadBuffer(bytes, sizeof bytes);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return static_cast<int64_t>(v);
}

// The length counts bytes, not characters, and is stored as int32, so a value must stay below 2
// GiB. "AB" takes six bytes: 02 00 00 00 41 42.
void WriteStreamString(TByteStream& stream, const std::string& value) {
  stream.WriteInt32(static_cast<int32_t>(value.size()));
  stream.Write(value.data(), value.size());
}

std::string ReadStreamString(TByteStream& stream) {
  const int32_t length = stream.ReadInt32();
  // Checked before allocating, so a damaged length cannot ask for gigabytes.
  if (length < 0 || length > stream.Size() - stream.Position()) RaiseStreamReadError();
  std::string value(static_cast<size_t>(length), '\0');
  // For a length of zero this asks for no bytes, which succeeds even at the very end of the
  // stream.
  stream.ReadBuffer(value.data(), value.size());
  return value;
}

// ---------------------------------------------------------------------------
// Identifiers

namespace {

// Tells whether a name can stand in a statement without quotes. Lower case fails because the
// server folds unquoted names to upper case, so Customer would turn into CUSTOMER. Digits, '_' and
// '$' are accepted only after the first letter, and bytes outside ASCII fail. Reserved words are
// not looked at.
bool IsRegularIdentifier(const std::string& name) {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

// Wraps the name in double quotes and doubles those inside it, so A"B becomes "A""B".
std::string DelimitedIdentifier(const std::string& name) {
  std::string result;
  result.reserve(name.size() + 2);
  result += '"';
  for (char c : name) {
    result += c;
    if (c == '"') result += '"';
  }
  result += '"';
  return result;
}

// Fills both the tree of a database node and the process-wide one in IsReservedWord, so the two
// start from the same words.
void InsertReservedWords(TAvlStringTree& tree) {
  for (const char* word : ReservedWords) tree.Insert(std::string(word));
}

}  // namespace

// Looks at the characters only: ORDER comes back bare although it is reserved. QuoteName tests for
// reserved words before it comes here. An empty name stays empty instead of becoming a pair of
// quotes.
std::string QuoteIdentifier(const std::string& name) {
  if (name.empty() || IsRegularIdentifier(name)) return name;
  return DelimitedIdentifier(name);
}

// Reverses DelimitedIdentifier; a name without quotes at both ends is returned unchanged.
std::string UnquoteIdentifier(const std::string& name) {
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return name;
  std::string result;
  result.reserve(name.size() - 2);
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    result += name[i];
    // Skips the second quote of a doubled pair, so "A""B" gives A"B. The bound i + 2 keeps the
    // closing quote from being taken for half of a pair.
    if (name[i] == '"' && i + 2 < name.size() && name[i + 1] == '"') ++i;
  }
  return result;
}

bool IsReservedWord(std::string_view name) {
  // Built on the first call; the language guarantees that this happens once even if several
  // threads arrive together. As the tree is not deleted, it can still be searched while other
  // static objects are being destroyed.
  static const TAvlStringTree* const words = [] {
    auto* tree = new TAvlStringTree;  // lives for the process
    InsertReservedWords(*tree);
    return tree;
  }();
  return words->Search(name, asEqual) != nullptr;
}

// ---------------------------------------------------------------------------
// TMetaNode

namespace {

// Used for list indices and for positions within a list alike, so the number in the message may be
// either.
[[noreturn]] void RaiseListIndex(int value) {
  throw EDrelError(fmt::format("Indice de liste hors limites ({})", value));
}

}  // namespace

// By the time this runs the derived part of the node is gone and virtual calls on it resolve to
// TMetaNode. A child that climbs its Owner chain while being destroyed therefore sees this node as
// nkNode.
TMetaNode::~TMetaNode() {
  // Children go list by list, each list in position order; then the lists.
  for (auto& list : ChildLists) {
    for (auto& child : list.NodeList) child.reset();
  }
  ChildLists.clear();
}

std::string TMetaNode::GetSqlName() const { return Name; }

// Writes nothing, so a class without a statement of its own adds no text.
void TMetaNode::WriteOwnDdl(std::string&, bool) const {}

// The default covers the node alone. A class whose children have separate statements overrides
// this and calls WriteChildrenDdl.
void TMetaNode::WriteDdl(std::string& ddl, bool internalNames) const {
  WriteOwnDdl(ddl, internalNames);
}

std::string TMetaNode::GetKindCaption() const { return "Node"; }

TMetaNodeKind TMetaNode::GetNodeKind() const { return nkNode; }

// The new list's index is the number of lists already present, so the order of calls in a
// constructor decides which index reaches which children.
void TMetaNode::AddChildList(const TMetaNodeClass* nodeClass) {
  ChildLists.push_back(TMetaChildList{{}, nodeClass});
}

void TMetaNode::CheckListIndex(int listIndex) const {
  if (listIndex < 0 || listIndex >= ChildListCount()) RaiseListIndex(listIndex);
}

void TMetaNode::CheckChildClass(int listIndex, const TMetaNodeClass* nodeClass) const {
  CheckListIndex(listIndex);
  // Compares descriptors by address: the one passed has to be the very one given to AddChildList
  // for this list.
  if (ChildLists[listIndex].NodeClass != nodeClass) {
    throw Exception(
        fmt::format("Wrong node class for child list {} of a {}.", listIndex, GetKindCaption()));
  }
}

const TMetaNodeClass* TMetaNode::ChildListClass(int listIndex) const {
  CheckListIndex(listIndex);
  return ChildLists[listIndex].NodeClass;
}

TMetaNode* TMetaNode::GetChild(int listIndex, int position) const {
  CheckListIndex(listIndex);
  const auto& list = ChildLists[listIndex].NodeList;
  if (position < 0 || position >= static_cast<int>(list.size())) RaiseListIndex(position);
  return list[position].get();
}

int TMetaNode::GetChildCount(int listIndex) const {
  CheckListIndex(listIndex);
  return static_cast<int>(ChildLists[listIndex].NodeList.size());
}

// The list's class, not the stream, decides which type of node is created, so the stream must be
// read in the same list order as it was written. The returned pointer is for use only; the list
// keeps ownership.
TMetaNode* TMetaNode::AddChildFromStream(int listIndex, TByteStream& stream) {
  CheckListIndex(listIndex);
  auto& list = ChildLists[listIndex];
  // Filed before it is read, so a failed read leaves it owned by the tree.
  list.NodeList.push_back(list.NodeClass->New(this));
  TMetaNode* node = list.NodeList.back().get();
  node->ReadSubtree(stream);
  return node;
}

// The first child is set off by a line break, the others by the separator: children A, B, C with
// separator "," give "\r\nA,B,C". An empty list adds nothing, not even the line break, so callers
// can go through their lists without testing them.
void TMetaNode::WriteChildrenDdl(std::string& ddl, int listIndex, bool internalNames,
                                 std::string_view separator) const {
  const int count = GetChildCount(listIndex);
  for (int i = 0; i < count; ++i) {
    if (i == 0) {
      ddl += "\r\n";
    } else {
      ddl += separator;
    }
    ChildLists[listIndex].NodeList[i]->WriteDdl(ddl, internalNames);
  }
}

// Climbs from the node itself, so a database returns itself. A node whose chain of owners doesn't
// reach a database gives nullptr, which callers must handle.
TMetaDatabase* TMetaNode::GetDatabase() const {
  for (const TMetaNode* node = this; node != nullptr; node = node->Owner) {
    if (node->GetNodeKind() == nkDatabase) {
      return dynamic_cast<TMetaDatabase*>(const_cast<TMetaNode*>(node));
    }
  }
  return nullptr;
}

// Turns a raw name into the form used in statements. The reserved-word test has to come before
// QuoteIdentifier, which would leave a word such as ORDER bare because its letters are regular.
std::string TMetaNode::QuoteName(const std::string& rawName) const {
  const TMetaDatabase* database = GetDatabase();
  // Dialect 1 has no quoted identifiers; double quotes delimit strings there, so the name goes out
  // as it is.
  if (database != nullptr && database->SqlDialect == 1) return rawName;
  const bool reserved =
      (database != nullptr ? database->Keywords.Search(rawName, asEqual) != nullptr
                           : IsReservedWord(rawName)) ||
      IsFirebird3ReservedWord(rawName);
  // A reserved word keeps its letter case inside the quotes; it holds no quote.
  if (reserved) return '"' + rawName + '"';
  return QuoteIdentifier(rawName);
}

// The full text of the node, including whatever its WriteDdl adds for children; GetOwnDdlText
// leaves the children out.
std::string TMetaNode::GetDdlText(bool internalNames) const {
  std::string ddl;
  WriteDdl(ddl, internalNames);
  return ddl;
}

std::string TMetaNode::GetOwnDdlText(bool internalNames) const {
  std::string ddl;
  WriteOwnDdl(ddl, internalNames);
  return ddl;
}

// ---------------------------------------------------------------------------
// Constructors of the classes with child lists

TMetaDatabase::TMetaDatabase() : TMetaNode(nullptr) {
  // The order of these calls fixes the index of each list. Code that reaches a list by a constant
  // index depends on it, so a new list in the middle would shift those after it.
  AddChildList(MetaClassOf<TMetaDomain>());
  AddChildList(MetaClassOf<TMetaTable>());
  AddChildList(MetaClassOf<TMetaView>());
  AddChildList(MetaClassOf<TMetaProcedure>());
  AddChildList(MetaClassOf<TMetaGenerator>());
  AddChildList(MetaClassOf<TMetaException>());
  AddChildList(MetaClassOf<TMetaUDF>());
  AddChildList(MetaClassOf<TMetaRole>());
  InsertReservedWords(Keywords);
}

// Keywords and SortedTableList go first as members; the base destroys the children.
TMetaDatabase::~TMetaDatabase() = default;

TMetaTable::TMetaTable(TMetaNode* owner) : TMetaBaseTable(owner) {
  // The OIDTable constants used in WriteDdl and below must match the order of these calls.
  AddChildList(MetaClassOf<TMetaTableField>());
  AddChildList(MetaClassOf<TMetaPrimary>());
  AddChildList(MetaClassOf<TMetaForeign>());
  AddChildList(MetaClassOf<TMetaTrigger>());
  AddChildList(MetaClassOf<TMetaUnique>());
  AddChildList(MetaClassOf<TMetaIndex>());
  AddChildList(MetaClassOf<TMetaCheck>());
  AddChildList(MetaClassOf<TMetaTableGrant>());
  AddChildList(MetaClassOf<TMetaFieldGrant>());
  // TMetaBaseTable serves tables and views, whose grant lists sit at different indices; these two
  // fields tell its Grants and FieldGrants where to look.
  GrantListIndex = OIDTableGrant;
  FieldGrantListIndex = OIDTableFieldGrant;
}

TMetaView::TMetaView(TMetaNode* owner) : TMetaBaseTable(owner) {
  AddChildList(MetaClassOf<TMetaField>());
  AddChildList(MetaClassOf<TMetaTrigger>());
  AddChildList(MetaClassOf<TMetaTableGrant>());
  AddChildList(MetaClassOf<TMetaFieldGrant>());
  GrantListIndex = OIDViewGrant;
  FieldGrantListIndex = OIDViewFieldGrant;
}

TMetaProcedure::TMetaProcedure(TMetaNode* owner) : TMetaNode(owner) {
  AddChildList(MetaClassOf<TMetaProcInField>());
  AddChildList(MetaClassOf<TMetaProcOutField>());
  AddChildList(MetaClassOf<TMetaProcedureGrant>());
}

TMetaUDF::TMetaUDF(TMetaNode* owner) : TMetaNode(owner) {
  AddChildList(MetaClassOf<TMetaUDFField>());
}

TMetaRole::TMetaRole(TMetaNode* owner) : TMetaNode(owner) {
  AddChildList(MetaClassOf<TMetaRoleGrant>());
}

TMetaRoleGrant::TMetaRoleGrant(TMetaNode* owner) : TMetaGrant(owner) {
  AddChildList(MetaClassOf<TMetaUserGrantee>());
  // The name is copied once, at construction, so the owner must have its name before the grant is
  // created; a later change of the owner's name is not followed.
  if (owner != nullptr) Name = owner->Name;
}

TMetaObjectGrant::TMetaObjectGrant(TMetaNode* owner) : TMetaGrant(owner) {
  AddChildList(MetaClassOf<TMetaUserGrantee>());
  AddChildList(MetaClassOf<TMetaRoleGrantee>());
  AddChildList(MetaClassOf<TMetaProcedureGrantee>());
  AddChildList(MetaClassOf<TMetaTriggerGrantee>());
  AddChildList(MetaClassOf<TMetaViewGrantee>());
  if (owner != nullptr) Name = owner->Name;
}

// ---------------------------------------------------------------------------
// Kinds and captions

#define DREL_NODE_KIND(Class, Kind) \
  TMetaNodeKind Class::GetNodeKind() const { return Kind; }
// A class given a kind but no caption, such as TMetaField or TMetaTableField, shows the caption it
// inherits.
#define DREL_NODE_CAPTION(Class, Caption) \
  std::string Class::GetKindCaption() const { return Caption; }

// GetDatabase and OwnerTable choose their casts by these kinds, so a kind has to stay paired with
// its class.
DREL_NODE_KIND(TMetaDatabase, nkDatabase)
DREL_NODE_CAPTION(TMetaDatabase, "Database")
DREL_NODE_KIND(TMetaGenerator, nkGenerator)
DREL_NODE_CAPTION(TMetaGenerator, "Generator")
DREL_NODE_KIND(TMetaException, nkException)
DREL_NODE_CAPTION(TMetaException, "Exception")
DREL_NODE_KIND(TMetaCheck, nkCheck)
DREL_NODE_CAPTION(TMetaCheck, "Check")
DREL_NODE_KIND(TMetaTrigger, nkTrigger)
DREL_NODE_CAPTION(TMetaTrigger, "Trigger")
DREL_NODE_KIND(TMetaTable, nkTable)
DREL_NODE_CAPTION(TMetaTable, "Table")
DREL_NODE_KIND(TMetaView, nkView)
DREL_NODE_CAPTION(TMetaView, "View")
DREL_NODE_KIND(TMetaProcedure, nkProcedure)
DREL_NODE_CAPTION(TMetaProcedure, "Procedure")
DREL_NODE_KIND(TMetaUDF, nkUDF)
DREL_NODE_CAPTION(TMetaUDF, "UDF")
DREL_NODE_KIND(TMetaRole, nkRole)
DREL_NODE_CAPTION(TMetaRole, "Role")
DREL_NODE_KIND(TMetaBaseField, nkBaseField)
DREL_NODE_CAPTION(TMetaBaseField, "Field")
DREL_NODE_KIND(TMetaField, nkField)
DREL_NODE_KIND(TMetaProcInField, nkProcInField)
DREL_NODE_CAPTION(TMetaProcInField, "Input parameter")
DREL_NODE_KIND(TMetaProcOutField, nkProcOutField)
DREL_NODE_CAPTION(TMetaProcOutField, "Output parameter")
DREL_NODE_KIND(TMetaTableField, nkTableField)
DREL_NODE_KIND(TMetaDomain, nkDomain)
DREL_NODE_CAPTION(TMetaDomain, "Domain")
DREL_NODE_KIND(TMetaUDFField, nkUDFField)
DREL_NODE_KIND(TMetaConstraint, nkConstraint)
DREL_NODE_CAPTION(TMetaConstraint, "Constraint")
DREL_NODE_KIND(TMetaPrimary, nkPrimary)
DREL_NODE_CAPTION(TMetaPrimary, "Primary key")
DREL_NODE_KIND(TMetaUnique, nkUnique)
DREL_NODE_CAPTION(TMetaUnique, "Unique")
DREL_NODE_KIND(TMetaForeign, nkForeign)
DREL_NODE_CAPTION(TMetaForeign, "Foreign")
DREL_NODE_KIND(TMetaIndex, nkIndex)
DREL_NODE_CAPTION(TMetaIndex, "Indice")
DREL_NODE_KIND(TMetaGrant, nkGrant)
DREL_NODE_CAPTION(TMetaGrant, "Grant")
DREL_NODE_KIND(TMetaRoleGrant, nkRoleGrant)
DREL_NODE_CAPTION(TMetaRoleGrant, "Role Grant")
DREL_NODE_KIND(TMetaProcedureGrant, nkProcedureGrant)
DREL_NODE_CAPTION(TMetaProcedureGrant, "Procedure Grant")
DREL_NODE_KIND(TMetaTableGrant, nkTableGrant)
DREL_NODE_CAPTION(TMetaTableGrant, "Table/View Grant")
DREL_NODE_KIND(TMetaFieldGrant, nkFieldGrant)
DREL_NODE_CAPTION(TMetaFieldGrant, "Field Grant")
DREL_NODE_KIND(TMetaGrantee, nkGrantee)
DREL_NODE_CAPTION(TMetaGrantee, "Grantee")
DREL_NODE_KIND(TMetaUserGrantee, nkUserGrantee)
DREL_NODE_CAPTION(TMetaUserGrantee, "User Grantee")
DREL_NODE_KIND(TMetaRoleGrantee, nkRoleGrantee)
DREL_NODE_CAPTION(TMetaRoleGrantee, "Role Grantee")
DREL_NODE_KIND(TMetaProcedureGrantee, nkProcedureGrantee)
DREL_NODE_CAPTION(TMetaProcedureGrantee, "Procedure Grantee")
DREL_NODE_KIND(TMetaTriggerGrantee, nkTriggerGrantee)
DREL_NODE_CAPTION(TMetaTriggerGrantee, "Trigger Grantee")
DREL_NODE_KIND(TMetaViewGrantee, nkViewGrantee)
DREL_NODE_CAPTION(TMetaViewGrantee, "View Grantee")

#undef DREL_NODE_KIND
#undef DREL_NODE_CAPTION

// ---------------------------------------------------------------------------
// Typed access through list positions

TMetaTableGrant* TMetaBaseTable::Grants(int i) const {
  return ChildAt<TMetaTableGrant>(GrantListIndex, i);
}

TMetaFieldGrant* TMetaBaseTable::FieldGrants(int i) const {
  return ChildAt<TMetaFieldGrant>(FieldGrantListIndex, i);
}

TMetaProcedureGrant* TMetaProcedure::Grants(int i) const {
  return ChildAt<TMetaProcedureGrant>(OIDProcedureGrant, i);
}

// The kind test is what makes the unchecked static_cast below valid.
TMetaTable* TMetaConstraint::OwnerTable() const {
  if (Owner == nullptr || Owner->GetNodeKind() != nkTable) {
    throw Exception("A key or index must belong to a table.");
  }
  return static_cast<TMetaTable*>(Owner);
}

// KeyFieldIndexes holds positions in the owner table's field list, not pointers, so reordering or
// removing fields there would make a key refer to other columns.
TMetaTableField* TMetaConstraint::KeyFields(int i) const {
  if (i < 0 || i >= KeyFieldCount()) RaiseListIndex(i);
  return OwnerTable()->Fields(KeyFieldIndexes[i]);
}

// Joins the SQL names in key order, for example "ID, CODE"; the order matters since it defines the
// key or index.
std::string TMetaConstraint::KeyFieldList() const {
  std::string list;
  for (int i = 0; i < KeyFieldCount(); ++i) {
    if (i > 0) list += ", ";
    list += KeyFields(i)->GetSqlName();
  }
  return list;
}

// The referenced table is kept as a position among the database's tables and looked up on each
// call, so the order of tables must not change once keys are loaded.
TMetaTable* TMetaForeign::RefTable() const {
  TMetaDatabase* database = GetDatabase();
  if (database == nullptr) throw Exception("A foreign key must belong to a database.");
  return database->Tables(RefTableIndex);
}

TMetaTableField* TMetaForeign::RefFields(int i) const {
  if (i < 0 || i >= RefFieldCount()) RaiseListIndex(i);
  return RefTable()->Fields(RefFieldIndexes[i]);
}

TMetaDomain* TMetaTableField::GetDomain() const {
  // A negative index marks a column that is not based on a domain; only then is a missing database
  // acceptable.
  if (DomainIndex < 0) return nullptr;
  TMetaDatabase* database = GetDatabase();
  if (database == nullptr) throw Exception("A column based on a domain must belong to a database.");
  return database->Domains(DomainIndex);
}

// ---------------------------------------------------------------------------
// DDL shared by the tree

const char* const ColumnTypeNames[kColumnTypeCount] = {
    "",        "NUMERIC", "CHAR",  "VARCHAR",          "CSTRING",   "SMALLINT",
    "INTEGER", "QUAD",    "FLOAT", "DOUBLE PRECISION", "TIMESTAMP", "BLOB",
    "BLOBID",  "DATE",    "TIME",  "BIGINT",           "ARRAY",     "BOOLEAN"};

namespace {

// Scans the text as SQL, since "--" counts only outside strings, quoted names and block comments:
// "A > 0 -- note" gives true, "A = '--'" gives false. A line break ends the comment, so text that
// finishes with one gives false.
bool EndsInLineComment(std::string_view text) {
  enum { kCode, kQuoted, kQuotedName, kBlockComment, kLineComment } state = kCode;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '\'') {
          state = kQuoted;
        } else if (c == '"') {
          state = kQuotedName;
        } else if (c == '-' && next == '-') {
          state = kLineComment;
          ++i;
        } else if (c == '/' && next == '*') {
          state = kBlockComment;
          ++i;
        }
        break;
      case kQuoted:
        if (c == '\'') state = kCode;  // a doubled quote leaves and comes back
        break;
      case kQuotedName:
        if (c == '"') state = kCode;
        break;
      case kBlockComment:
        if (c == '*' && next == '/') {
          state = kCode;
          ++i;
        }
        break;
      case kLineComment:
        if (c == '\n' || c == '\r') state = kCode;
        break;
    }
  }
  return state == kLineComment;
}

}  // namespace

// The server's system tables hold names in blank-padded CHAR columns; the padding has to go before
// a name is compared or quoted.
std::string ReadName(TSQLResult& row, int index) {
  return std::string(TrimTrailingBlanks(row.ReadString(index)));
}

// True for "RDB$" followed by digits alone, the names the server gives to the unnamed domains
// behind columns: RDB$12 passes, while RDB$ and RDB$DB_KEY do not.
bool IsGeneratedFieldName(const std::string& fieldSource) {
  return fieldSource.size() > 4 && fieldSource.compare(0, 4, "RDB$") == 0 &&
         fieldSource.find_first_not_of("0123456789", 4) == std::string::npos;
}

// INTEG_27 passes; INTEG_ alone and INTEG_A do not. AlterTableAdd leaves out the CONSTRAINT clause
// for such names, so the server can choose a new one.
bool IsGeneratedConstraintName(std::string_view name) {
  constexpr std::string_view kPrefix = "INTEG_";
  return name.size() > kPrefix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.find_first_not_of("0123456789", kPrefix.size()) == std::string_view::npos;
}

bool IsSystemDomainName(const std::string& fieldSource) {
  // Generated names begin with RDB$ as well, so they must be ruled out before the prefixes are
  // compared.
  if (IsGeneratedFieldName(fieldSource)) return false;
  for (const char* prefix : {"RDB$", "MON$", "SEC$"})
    if (fieldSource.compare(0, 4, prefix) == 0) return true;
  return false;
}

// Reads a column that may be a blob or plain text. NULL and an empty text both come back as an
// empty string, so callers cannot tell them apart.
std::string ReadText(TDrelStatement& query, int index) {
  TSQLResult& row = query.Fields();
  if (row.IsNull(index)) return {};
  if (row.IsBlobColumn(index)) {
    std::string text;
    query.ReadBlob(index, text);
    return text;
  }
  return row.ReadString(index);
}

// Callers go on to append a ")" or ";". If the source ends in a "--" comment, the line break keeps
// that ending from becoming part of the comment.
void AppendSourceText(std::string& ddl, std::string_view source) {
  ddl += source;
  if (EndsInLineComment(source)) ddl += "\r\n";
}

bool IsTextType(TColumnType type) {
  return type == ctChar || type == ctVarchar || type == ctCstring;
}

namespace {

// The enum value is the position in ColumnTypeNames, so the two must keep the same order. A value
// outside the table gives an empty text instead of reading past it.
const char* ColumnTypeName(TColumnType type) {
  const int index = static_cast<int>(type);
  return index >= 0 && index < kColumnTypeCount ? ColumnTypeNames[index] : "";
}

}  // namespace

// Length is in bytes while a declaration counts characters: 40 bytes at 4 bytes per character give
// 10.
int16_t TMetaBaseField::CharLength() const {
  // A damaged or unset width is taken as one byte per character.
  return static_cast<int16_t>(BytesPerChar > 0 ? Length / BytesPerChar : Length);
}

std::string TMetaBaseField::GetTypeText() const {
  if (FieldType == ctNumeric) {
    // Scale is printed as it stands, so it must be the number of decimals, not the negative
    // exponent of the system tables: precision 15 and scale 2 give NUMERIC(15,2), or DECIMAL(15,2)
    // for subtype 2.
    return fmt::format("{}({},{})", SubType == 2 ? "DECIMAL" : "NUMERIC", Precision, Scale);
  }
  if (IsTextType(FieldType)) return fmt::format("{}({})", ColumnTypeName(FieldType), CharLength());
  return ColumnTypeName(FieldType);
}

void TMetaBaseField::WriteOwnDdl(std::string& ddl, bool) const {
  // Blobs are written apart because their subtype and segment size stand between the type name and
  // the character set.
  if (FieldType == ctBlob) {
    ddl += fmt::format("{} SUB_TYPE {} SEGMENT SIZE {}", ColumnTypeName(ctBlob), SubType,
                       SegmentLength);
    // Only a text blob is given a character set by the loader.
    if (!CharacterSetName.empty()) ddl += " CHARACTER SET " + CharacterSetName;
    return;
  }
  // The qualified name bypasses the override in TMetaTableField, which would put array bounds in
  // front of the character set.
  ddl += TMetaBaseField::GetTypeText();
  if (IsTextType(FieldType) && !CharacterSetName.empty()) {
    ddl += " CHARACTER SET ";
    ddl += CharacterSetName;
  }
}

// Bounds of 1 to 4 and 0 to 2 give " [1:4,0:2]". The leading blank is part of the text so that it
// can be appended directly to the type name.
std::string TMetaTableField::ArrayBoundsText() const {
  if (ArrayBounds.empty()) return {};
  std::string text = " [";
  for (size_t i = 0; i < ArrayBounds.size(); ++i) {
    if (i > 0) text += ',';
    text += fmt::format("{}:{}", ArrayBounds[i].Lower, ArrayBounds[i].Upper);
  }
  text += ']';
  return text;
}

std::string TMetaTableField::GetTypeText() const {
  return TMetaBaseField::GetTypeText() + ArrayBoundsText();
}

// A Declaration, when present, replaces the generated type text as a whole; the name is written in
// both cases.
void TMetaField::WriteDdl(std::string& ddl, bool internalNames) const {
  ddl += GetSqlName();
  ddl += ' ';
  if (Declaration.empty()) {
    WriteOwnDdl(ddl, internalNames);
  } else {
    ddl += Declaration;
  }
}

// Writes no name or Declaration in front, unlike TMetaField; all the text comes from WriteOwnDdl.
void TMetaDomain::WriteDdl(std::string& ddl, bool internalNames) const {
  WriteOwnDdl(ddl, internalNames);
}

void TMetaTable::WriteDdl(std::string& ddl, bool internalNames) const {
  WriteOwnDdl(ddl, internalNames);
  // Primary and unique keys come before foreign keys because a foreign key can refer to its own
  // table, and the key it refers to must exist by then.
  for (int list : {OIDPrimary, OIDUnique, OIDIndex, OIDForeign, OIDCheck, OIDTableTrigger,
                   OIDTableGrant, OIDTableFieldGrant}) {
    WriteChildrenDdl(ddl, list, internalNames, "\r\n");
  }
}

void TMetaView::WriteDdl(std::string& ddl, bool internalNames) const {
  WriteOwnDdl(ddl, internalNames);
  // Triggers follow the view's own text, since a trigger can be created only on a view that
  // already exists.
  WriteChildrenDdl(ddl, OIDViewTrigers, internalNames, "\r\n");
}
