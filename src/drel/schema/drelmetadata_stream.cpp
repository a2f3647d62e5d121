// The byte-stream form of the tree: each node class's own fields, then its
// child lists (a count, then each child in the layout of the list's class).
// The format has no header, tag or checksum, so the reader checks every
// count and length against the bytes that remain, every enumeration and
// Boolean against its values, and every stored position against the tree it
// rebuilds: a damaged stream raises, never allocates beyond its own size.
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "drelerror.h"
#include "drelmetadata.h"

namespace {

// The range checks in this code end here with one common message. Being [[noreturn]], it can stand
// as the whole branch of a guard: the code after the guard may rely on the value being in range.
[[noreturn]] void RaiseReadError() { throw Exception("Stream read error"); }

// Bytes between the read position and the end of the stream; ReadCount measures counts against it.
int64_t Remaining(const TByteStream& stream) { return stream.Size() - stream.Position(); }

// Only 0 and 1 pass. Any other byte means the reader is out of step with the writer or the stream
// is damaged, and taking it as true would hide that.
bool ReadBool(TByteStream& stream) {
  const uint8_t value = stream.ReadByte();
  if (value > 1) RaiseReadError();
  return value != 0;
}

void WriteBool(TByteStream& stream, bool value) { stream.WriteByte(value ? 1 : 0); }

// Writes no count of its own. The caller has to write it earlier, and in a constraint block the
// name stands between the count and these positions.
void WriteIndexes(TByteStream& stream, const std::vector<int32_t>& indexes) {
  for (int32_t index : indexes) stream.WriteInt32(index);
}

// A count of items that each take at least `itemBytes` bytes in the stream:
// a damaged count larger than what the remaining bytes can hold raises
// before anything is allocated for it.
int32_t ReadCount(TByteStream& stream, int64_t itemBytes) {
  const int32_t count = stream.ReadInt32();
  // Dividing the remaining bytes, instead of multiplying the count, cannot overflow. With 10 bytes
  // left and 4 bytes per item the limit is 2, so a count of 3 raises. The count's own four bytes
  // are already consumed when Remaining is called.
  if (count < 0 || count > Remaining(stream) / itemBytes) RaiseReadError();
  return count;
}

// `count` must come from ReadCount: it goes straight to reserve, where a negative number would
// turn into a huge size_t.
std::vector<int32_t> ReadIndexes(TByteStream& stream, int32_t count) {
  std::vector<int32_t> indexes;
  indexes.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) indexes.push_back(stream.ReadInt32());
  return indexes;
}

// `last` is the highest enumerator, so this suits only enumerations that run from 0 without gaps.
// The byte is compared before the cast, and an enumerator added after `last` is refused until the
// callers pass the new one.
template <typename E>
E ReadEnum8(TByteStream& stream, E last) {
  const uint8_t value = stream.ReadByte();
  if (value > static_cast<uint8_t>(last)) RaiseReadError();
  return static_cast<E>(value);
}

// Every node begins with at least one int32 (a string length or a count) or
// a byte and a string, so a child count can never exceed a quarter of the
// bytes that remain.
constexpr int64_t kMinNodeBytes = 4;

// Positions count from 0. -1 fails here, so a caller that accepts -1 as "no reference" has to test
// for it first.
bool Within(int32_t position, int count) { return position >= 0 && position < count; }

// An index over an expression has an empty list and passes.
void CheckKeyColumns(const TMetaConstraint& key, int fieldCount) {
  for (int32_t index : key.KeyFieldIndexes) {
    if (!Within(index, fieldCount)) RaiseReadError();
  }
}

// The positions a stream stores refer to lists of the rebuilt tree; all of
// them must name a node that exists, or the DDL writers would fail later.
void CheckPositions(const TMetaDatabase& database) {
  const int domainCount = database.DomainCount();
  for (int i = 0; i < domainCount; ++i) {
    // A domain is stored with the same fields as a table column, DomainIndex included, but it
    // never rests on another domain: WriteOwnDdl would then write that domain's name in place of
    // the type.
    if (database.Domains(i)->DomainIndex != -1) RaiseReadError();
  }
  const int tableCount = database.TableCount();
  for (int t = 0; t < tableCount; ++t) {
    const TMetaTable& table = *database.Tables(t);
    const int fieldCount = table.FieldCount();
    for (int i = 0; i < fieldCount; ++i) {
      const int32_t domain = table.Fields(i)->DomainIndex;
      // -1 marks a column that names no domain of the tree and carries its own type.
      if (domain != -1 && !Within(domain, domainCount)) RaiseReadError();
    }
    for (int i = 0; i < table.PrimaryCount(); ++i) CheckKeyColumns(*table.Primary(i), fieldCount);
    for (int i = 0; i < table.UniqueCount(); ++i) CheckKeyColumns(*table.Uniques(i), fieldCount);
    for (int i = 0; i < table.IndexCount(); ++i) CheckKeyColumns(*table.Indices(i), fieldCount);
    for (int i = 0; i < table.ForeignCount(); ++i) {
      const TMetaForeign& key = *table.Foreign(i);
      CheckKeyColumns(key, fieldCount);
      // This test has to come before the table is fetched on the next step. It also can't be made
      // while the key is being read, because the referenced table may stand later in the stream
      // and not exist yet.
      if (!Within(key.RefTableIndex, tableCount)) RaiseReadError();
      const int refFieldCount = database.Tables(key.RefTableIndex)->FieldCount();
      for (int32_t index : key.RefFieldIndexes) {
        if (!Within(index, refFieldCount)) RaiseReadError();
      }
    }
  }
}

}  // namespace

// --- Reading and writing subtrees

void TMetaNode::ReadSubtree(TByteStream& stream) {
  // The node's own fields come first, then one count for each child list, even an empty one. The
  // number and order of the lists come from the node's class, not from the stream, so adding or
  // moving a list changes the format.
  ReadFromStream(stream);
  for (int i = 0; i < ChildListCount(); ++i) {
    const int32_t count = ReadCount(stream, kMinNodeBytes);
    for (int32_t k = 0; k < count; ++k) AddChildFromStream(i, stream);
  }
}

// The counterpart of the loop in ReadSubtree, called last by the WriteToStream of classes that
// have child lists. Classes whose WriteToStream leaves it out must have no lists; otherwise the
// reader would take the next node's bytes for a count.
void TMetaNode::WriteChildrenToStream(TByteStream& stream) const {
  for (const auto& list : ChildLists) {
    stream.WriteInt32(static_cast<int32_t>(list.NodeList.size()));
    for (const auto& child : list.NodeList) child->WriteToStream(stream);
  }
}

namespace {

// The layout being read: 1 before the schema statements, column
// declarations and named NOT NULL constraints were kept; 2 before external
// files, trigger type codes and the gap after a default's keyword were.
// The layout written today; STREAM.md describes each.
constexpr int32_t kStreamVersion = 3;

// The nodes' ReadFromStream takes no version, so the layout reaches them through this variable. It
// is one per thread, so loads on different threads can read different layouts. Outside
// LoadFromStreamFile it holds the current version, which is what a direct call of CreateFromStream
// reads.
thread_local int32_t tReadingVersion = kStreamVersion;

// Layouts build on each other: version 3 answers true to both tests, version 2 only to this one,
// version 1 to neither. A field that a layout lacks must not be read at all, or everything after
// it shifts.
bool ReadingLayout2() { return tReadingVersion >= 2; }
bool ReadingLayout3() { return tReadingVersion >= 3; }

void ReadStatements(TByteStream& stream, std::vector<TSchemaStatement>& statements) {
  statements.clear();
  // Even with four empty strings a statement takes 18 bytes (phase 1, lengths 4 x 4, Boolean 1),
  // so a limit of 12 bytes each lets every genuine count through and still bounds a damaged one.
  const int32_t count = ReadCount(stream, 12);
  for (int32_t i = 0; i < count; ++i) {
    TSchemaStatement statement;
    const uint8_t phase = stream.ReadByte();
    // The phase is stored as its number. Reordering TSchemaPhase would change the meaning of saved
    // streams, and a new phase is refused until kSchemaPhaseCount grows with it.
    if (phase >= kSchemaPhaseCount) RaiseReadError();
    statement.Phase = static_cast<TSchemaPhase>(phase);
    statement.Caption = ReadStreamString(stream);
    statement.Name = ReadStreamString(stream);
    statement.Text = ReadStreamString(stream);
    statement.Failure = ReadStreamString(stream);
    statement.Psql = ReadBool(stream);
    statements.push_back(std::move(statement));
  }
}

void WriteStatements(TByteStream& stream, const std::vector<TSchemaStatement>& statements) {
  stream.WriteInt32(static_cast<int32_t>(statements.size()));
  for (const TSchemaStatement& statement : statements) {
    const uint8_t phase = statement.Phase;
    stream.Write(&phase, 1);
    WriteStreamString(stream, statement.Caption);
    WriteStreamString(stream, statement.Name);
    WriteStreamString(stream, statement.Text);
    WriteStreamString(stream, statement.Failure);
    WriteBool(stream, statement.Psql);
  }
}

}  // namespace

// The order matters: the statements follow the complete tree, and the positions can be checked
// only once all lists are filled. Bytes left over are not an error here; the stream stays
// positioned after the schema, and LoadFromStreamFile tests for a remainder.
std::unique_ptr<TMetaDatabase> TMetaDatabase::CreateFromStream(TByteStream& stream) {
  auto database = std::make_unique<TMetaDatabase>();
  database->ReadSubtree(stream);
  // In layout 1 nothing follows the tree, and the new database keeps its empty statement list.
  if (ReadingLayout2()) ReadStatements(stream, database->Statements);
  CheckPositions(*database);
  return database;
}

// --- Database

void TMetaDatabase::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  const int32_t charset = stream.ReadInt32();
  if (charset < 0 || charset >= kCharacterSetCount) RaiseReadError();
  DefaultCharset = static_cast<TCharacterSet>(charset);
}

void TMetaDatabase::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteInt32(DefaultCharset);
  WriteChildrenToStream(stream);
  // The statements come after the children, so ReadFromStream, which runs before the children are
  // read, cannot take them; CreateFromStream does.
  WriteStatements(stream, Statements);
}

// --- Tables, views, procedures

void TMetaTable::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  RelationType = stream.ReadInt16();  // global temporary tables: 4 and 5
  if (RelationType < 0 || RelationType > 5) RaiseReadError();
  // Before layout 3 the stream holds no such string, and the table is read as one without an
  // external file.
  ExternalFile = ReadingLayout3() ? ReadStreamString(stream) : std::string();
}

void TMetaTable::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteInt16(RelationType);
  WriteStreamString(stream, ExternalFile);
  WriteChildrenToStream(stream);
}

void TMetaView::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  Source = ReadStreamString(stream);
}

void TMetaView::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteStreamString(stream, Source);
  WriteChildrenToStream(stream);
}

void TMetaProcedure::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  Source = ReadStreamString(stream);
}

void TMetaProcedure::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteStreamString(stream, Source);
  WriteChildrenToStream(stream);
}

// --- Generators, exceptions, external functions

void TMetaGenerator::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  Value = stream.ReadInt64();
  InitialValue = stream.ReadInt64();
  Increment = stream.ReadInt32();
}

void TMetaGenerator::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteInt64(Value);  // generators are 64-bit
  stream.WriteInt64(InitialValue);
  stream.WriteInt32(Increment);
}

void TMetaException::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  Message = ReadStreamString(stream);
  Number = stream.ReadInt32();
}

void TMetaException::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteStreamString(stream, Message);
  stream.WriteInt32(Number);
}

void TMetaUDF::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  ModuleName = ReadStreamString(stream);
  EntryPoint = ReadStreamString(stream);
  ReturnArgument = stream.ReadInt16();
}

void TMetaUDF::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteStreamString(stream, ModuleName);
  WriteStreamString(stream, EntryPoint);
  stream.WriteInt16(ReturnArgument);
  WriteChildrenToStream(stream);
}

// --- Fields

void TMetaBaseField::ReadBaseFieldBlock(TByteStream& stream) {
  Name = ReadStreamString(stream);
  const int32_t type = stream.ReadInt32();
  if (type < 0 || type >= kColumnTypeCount) RaiseReadError();
  FieldType = static_cast<TColumnType>(type);
  // The stream carries only the attributes that the type uses. The others are reset here, so that
  // a type without a branch below, such as ctInteger, leaves no values from an earlier read.
  Scale = Precision = Length = SegmentLength = SubType = 0;
  CharacterSetName.clear();
  BytesPerChar = 1;
  if (FieldType == ctNumeric) {
    Scale = stream.ReadInt16();
    Precision = stream.ReadInt16();
    SubType = stream.ReadInt16();  // keeps DECIMAL apart from NUMERIC
  } else if (IsTextType(FieldType)) {
    // Length counts bytes, not characters: ten characters of a four-byte set are stored as Length
    // 40 and BytesPerChar 4.
    Length = stream.ReadInt16();
    CharacterSetName = ReadStreamString(stream);
    BytesPerChar = stream.ReadInt16();
  } else if (FieldType == ctBlob) {
    SegmentLength = stream.ReadInt16();
    SubType = stream.ReadInt16();
    CharacterSetName = ReadStreamString(stream);  // a text blob's character set
  }
}

void TMetaBaseField::WriteBaseFieldBlock(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteInt32(FieldType);
  // The branches must match those of ReadBaseFieldBlock in condition and field order, since no tag
  // says which attributes follow. NUMERIC(9,2), for instance, gives scale 2, precision 9 and the
  // sub-type, six bytes after the type.
  if (FieldType == ctNumeric) {
    stream.WriteInt16(Scale);
    stream.WriteInt16(Precision);
    stream.WriteInt16(SubType);
  } else if (IsTextType(FieldType)) {
    stream.WriteInt16(Length);
    WriteStreamString(stream, CharacterSetName);
    stream.WriteInt16(BytesPerChar);
  } else if (FieldType == ctBlob) {
    stream.WriteInt16(SegmentLength);
    stream.WriteInt16(SubType);
    WriteStreamString(stream, CharacterSetName);
  }
}

void TMetaBaseField::ReadFromStream(TByteStream& stream) { ReadBaseFieldBlock(stream); }

void TMetaBaseField::WriteToStream(TByteStream& stream) const { WriteBaseFieldBlock(stream); }

void TMetaField::ReadFromStream(TByteStream& stream) {
  ReadBaseFieldBlock(stream);
  Declaration = ReadingLayout2() ? ReadStreamString(stream) : std::string();
}

void TMetaField::WriteToStream(TByteStream& stream) const {
  WriteBaseFieldBlock(stream);
  WriteStreamString(stream, Declaration);
}

void TMetaTableField::ReadFromStream(TByteStream& stream) {
  // Calls the block directly and not TMetaField::ReadFromStream, because a table column or domain
  // stores no Declaration. Going through the parent would read one string too many.
  ReadBaseFieldBlock(stream);
  DefaultText = ReadStreamString(stream);
  NotNull = ReadBool(stream);
  DomainIndex = stream.ReadInt32();
  CheckText = ReadStreamString(stream);
  ComputedText = ReadStreamString(stream);
  // A pair of bounds is two int32, eight bytes.
  const int32_t count = ReadCount(stream, 8);
  ArrayBounds.clear();
  for (int32_t i = 0; i < count; ++i) {
    TArrayBound bound;
    bound.Lower = stream.ReadInt32();
    bound.Upper = stream.ReadInt32();
    ArrayBounds.push_back(bound);
  }
  CollationName = ReadStreamString(stream);
  Identity = ReadBool(stream);
  IdentityStart = stream.ReadInt64();
  IdentityValue = stream.ReadInt64();
  NotNullName = ReadingLayout2() ? ReadStreamString(stream) : std::string();
  SystemDomain = ReadingLayout2() ? ReadStreamString(stream) : std::string();
  // Streams of layout 1 get the upper-case keyword and, like those of layout 2, a single blank as
  // the gap, so that WriteOwnDdl writes " DEFAULT 0" for the value 0.
  DefaultWord = ReadingLayout2() ? ReadStreamString(stream) : std::string("DEFAULT");
  // The comparison ignores case because the word keeps the spelling of the source: "default" is
  // valid and is written back as it was.
  if (AsciiUpper(DefaultWord) != "DEFAULT") RaiseReadError();
  DefaultGap = ReadingLayout3() ? ReadStreamString(stream) : std::string(" ");
  // The && also guards the stream: for older layouts ReadBool is not called and no byte is
  // consumed.
  KeyNotNull = ReadingLayout3() && ReadBool(stream);
  // Only blanks and comments may stand between the keyword and the value.
  std::string word, gap, value;
  if (!SplitDefaultSource(DefaultWord + DefaultGap + "0", word, gap, value) || gap != DefaultGap)
    RaiseReadError();
}

// Writes the current layout whatever layout the node was read from. A field added here needs a new
// kStreamVersion and a fallback in ReadFromStream for older streams.
void TMetaTableField::WriteToStream(TByteStream& stream) const {
  WriteBaseFieldBlock(stream);
  WriteStreamString(stream, DefaultText);
  WriteBool(stream, NotNull);
  stream.WriteInt32(DomainIndex);
  WriteStreamString(stream, CheckText);
  WriteStreamString(stream, ComputedText);
  stream.WriteInt32(static_cast<int32_t>(ArrayBounds.size()));
  for (const TArrayBound& bound : ArrayBounds) {
    stream.WriteInt32(bound.Lower);
    stream.WriteInt32(bound.Upper);
  }
  WriteStreamString(stream, CollationName);
  WriteBool(stream, Identity);
  stream.WriteInt64(IdentityStart);
  stream.WriteInt64(IdentityValue);
  WriteStreamString(stream, NotNullName);
  WriteStreamString(stream, SystemDomain);
  WriteStreamString(stream, DefaultWord);
  WriteStreamString(stream, DefaultGap);
  WriteBool(stream, KeyNotNull);
}

void TMetaUDFField::ReadFromStream(TByteStream& stream) {
  ReadBaseFieldBlock(stream);
  ArgumentPosition = stream.ReadInt16();
  Mechanism = stream.ReadInt16();
}

void TMetaUDFField::WriteToStream(TByteStream& stream) const {
  WriteBaseFieldBlock(stream);
  stream.WriteInt16(ArgumentPosition);
  stream.WriteInt16(Mechanism);
}

// --- Triggers

void TMetaTrigger::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  // tmAfter is the highest valid moment, as ReadEnum8 requires.
  Moment = ReadEnum8(stream, tmAfter);
  Actions = stream.ReadByte();
  if (Actions > 7) RaiseReadError();  // insert, update, delete
  Position = stream.ReadInt16();
  Active = ReadBool(stream);
  Source = ReadStreamString(stream);
  // Older layouts did not keep the code; 0 stands for its absence.
  TypeCode = ReadingLayout3() ? stream.ReadInt16() : int16_t{0};
}

void TMetaTrigger::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteByte(Moment);
  stream.WriteByte(Actions);
  stream.WriteInt16(Position);
  WriteBool(stream, Active);
  WriteStreamString(stream, Source);
  stream.WriteInt16(TypeCode);
}

// --- Constraints

void TMetaConstraint::ReadConstraintBlock(TByteStream& stream) {
  // The name is stored only when there are key columns. A key on columns 0 and 2 is the count 2,
  // the name, 0, 2 and the direction; without columns it is the count 0 and the direction. In that
  // case Name is left untouched, and TMetaIndex reads it later from its own part.
  const int32_t count = ReadCount(stream, 4);
  if (count > 0) {
    Name = ReadStreamString(stream);
    // The count was checked before the name was read, so it may exceed what is left by now, but
    // the space reserved for it still stays within the stream's size.
    KeyFieldIndexes = ReadIndexes(stream, count);
  } else {
    KeyFieldIndexes.clear();
  }
  Ascending = ReadBool(stream);
}

void TMetaConstraint::WriteConstraintBlock(TByteStream& stream) const {
  stream.WriteInt32(KeyFieldCount());
  if (!KeyFieldIndexes.empty()) {
    WriteStreamString(stream, Name);
    WriteIndexes(stream, KeyFieldIndexes);
  }
  WriteBool(stream, Ascending);
}

void TMetaConstraint::ReadFromStream(TByteStream& stream) { ReadConstraintBlock(stream); }

void TMetaConstraint::WriteToStream(TByteStream& stream) const { WriteConstraintBlock(stream); }

void TMetaPrimary::ReadFromStream(TByteStream& stream) {
  ReadConstraintBlock(stream);
  IndexName = ReadStreamString(stream);
}

void TMetaPrimary::WriteToStream(TByteStream& stream) const {
  WriteConstraintBlock(stream);
  WriteStreamString(stream, IndexName);
}

void TMetaUnique::ReadFromStream(TByteStream& stream) {
  ReadConstraintBlock(stream);
  IndexName = ReadStreamString(stream);
}

void TMetaUnique::WriteToStream(TByteStream& stream) const {
  WriteConstraintBlock(stream);
  WriteStreamString(stream, IndexName);
}

void TMetaIndex::ReadFromStream(TByteStream& stream) {
  ReadConstraintBlock(stream);
  Unique = ReadBool(stream);
  Active = ReadBool(stream);
  ExpressionText = ReadStreamString(stream);
  // An index over an expression has no key columns, so the constraint block
  // did not carry its name.
  if (KeyFieldIndexes.empty()) Name = ReadStreamString(stream);
}

void TMetaIndex::WriteToStream(TByteStream& stream) const {
  WriteConstraintBlock(stream);
  WriteBool(stream, Unique);
  WriteBool(stream, Active);
  WriteStreamString(stream, ExpressionText);
  // Has to test the key columns, as WriteConstraintBlock does, and not ExpressionText: only so is
  // the name written exactly once for each index.
  if (KeyFieldIndexes.empty()) WriteStreamString(stream, Name);
}

void TMetaForeign::ReadFromStream(TByteStream& stream) {
  ReadConstraintBlock(stream);
  // Taken as it stands; CheckPositions verifies it and the referenced columns when the whole tree
  // is there.
  RefTableIndex = stream.ReadInt32();
  OnDelete = ReadEnum8(stream, frSetDefault);
  OnUpdate = ReadEnum8(stream, frSetDefault);
  // The referenced columns have a count of their own, apart from the one in the constraint block.
  // It is read first, as the argument of ReadIndexes.
  RefFieldIndexes = ReadIndexes(stream, ReadCount(stream, 4));
  IndexName = ReadStreamString(stream);
}

void TMetaForeign::WriteToStream(TByteStream& stream) const {
  WriteConstraintBlock(stream);
  stream.WriteInt32(RefTableIndex);
  stream.WriteByte(OnDelete);
  stream.WriteByte(OnUpdate);
  stream.WriteInt32(RefFieldCount());
  WriteIndexes(stream, RefFieldIndexes);
  WriteStreamString(stream, IndexName);
}

void TMetaCheck::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  Source = ReadStreamString(stream);
}

void TMetaCheck::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteStreamString(stream, Source);
}

// --- Roles, grants, grantees

void TMetaRole::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  OwnerName = ReadStreamString(stream);
}

void TMetaRole::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteStreamString(stream, OwnerName);
  WriteChildrenToStream(stream);
}

void TMetaGrant::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  GrantOption = ReadBool(stream);
}

void TMetaGrant::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteBool(stream, GrantOption);
  WriteChildrenToStream(stream);
}

void TMetaTableGrant::ReadFromStream(TByteStream& stream) {
  Privileges = stream.ReadByte();
  if (Privileges > 31) RaiseReadError();  // the five TTablePrivilege bits
  // The base part comes last because its writer ends with the child lists, which ReadSubtree reads
  // only after this method returns.
  TMetaGrant::ReadFromStream(stream);
}

void TMetaTableGrant::WriteToStream(TByteStream& stream) const {
  stream.WriteByte(Privileges);
  // TMetaGrant::WriteToStream also writes the children, so a derived grant must write its own
  // fields before this call. Written afterwards they would follow the grantees, where the reader
  // does not look for them.
  TMetaGrant::WriteToStream(stream);
}

void TMetaFieldGrant::ReadFromStream(TByteStream& stream) {
  ColumnPrivilege = stream.ReadByte();
  if (ColumnPrivilege > 1) RaiseReadError();  // 0 UPDATE, 1 REFERENCES
  // Each column name takes at least the four bytes of its length.
  const int32_t count = ReadCount(stream, 4);
  Columns.clear();
  for (int32_t i = 0; i < count; ++i) Columns.push_back(ReadStreamString(stream));
  TMetaGrant::ReadFromStream(stream);
}

void TMetaFieldGrant::WriteToStream(TByteStream& stream) const {
  stream.WriteByte(ColumnPrivilege);
  stream.WriteInt32(static_cast<int32_t>(Columns.size()));
  for (const std::string& column : Columns) WriteStreamString(stream, column);
  TMetaGrant::WriteToStream(stream);
}

void TMetaGrantee::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  Grantor = ReadStreamString(stream);
}

void TMetaGrantee::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteStreamString(stream, Grantor);
}

// --- Stream files

namespace {

// Eight characters without a closing zero, so they are compared by size. A tree without a header
// begins with the length of the database name, and these letters read as a length would be over a
// billion, so the two forms are not confused.
constexpr char kStreamSignature[8] = {'T', 'A', 'R', 'V', 'I', 'K', 'S', 'S'};
// Signature, version, tree length (int64) and CRC-32 (int32).
constexpr int64_t kStreamHeaderBytes = sizeof kStreamSignature + 4 + 8 + 4;

uint32_t Crc32(const char* bytes, size_t size) {
  // Called with a null buffer, zlib returns the starting value of the checksum, which is also the
  // result for empty input.
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    // zlib takes the length as uInt, which can be narrower than size_t. Larger input goes through
    // in pieces of at most 1 GiB, each continuing from the previous checksum: 2.5 GiB takes three
    // calls with the same result as one.
    const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), chunk);
    bytes += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

std::string TMetaDatabase::SaveToStreamFile() const {
  // The tree is written to a stream of its own first, because its length and checksum stand before
  // it in the file. The header is 8 + 4 + 8 + 4 = 24 bytes, in the order LoadFromStreamFile reads
  // it.
  TByteStream tree;
  WriteToStream(tree);
  TByteStream file;
  file.Write(kStreamSignature, sizeof kStreamSignature);
  file.WriteInt32(kStreamVersion);
  file.WriteInt64(tree.Size());
  file.WriteInt32(static_cast<int32_t>(Crc32(tree.Bytes().data(), tree.Bytes().size())));
  file.Write(tree.Bytes().data(), tree.Bytes().size());
  return file.Bytes();
}

std::unique_ptr<TMetaDatabase> TMetaDatabase::LoadFromStreamFile(const std::string& bytes) {
  // The size is tested first so that memcmp does not read past the end of a shorter input.
  const bool headed = bytes.size() >= sizeof kStreamSignature &&
                      std::memcmp(bytes.data(), kStreamSignature, sizeof kStreamSignature) == 0;
  int64_t treeStart = 0;
  int32_t version = 1;  // files without the header predate layout 2
  int64_t treeSize = static_cast<int64_t>(bytes.size());
  if (headed) {
    TByteStream header(bytes.substr(0, kStreamHeaderBytes));
    header.Seek(sizeof kStreamSignature, soBeginning);
    version = header.ReadInt32();
    // A layout newer than this code knows is refused here, before its fields could be misread as
    // those of an older one.
    if (version < 1 || version > kStreamVersion) RaiseReadError();
    treeSize = header.ReadInt64();
    const auto crc = static_cast<uint32_t>(header.ReadInt32());
    treeStart = kStreamHeaderBytes;
    const int64_t available = static_cast<int64_t>(bytes.size()) - treeStart;
    // The length must be in range before the checksum runs over that many bytes; otherwise a
    // damaged length would make it read past the buffer.
    if (treeSize < 0 || treeSize > available) RaiseReadError();
    if (Crc32(bytes.data() + treeStart, static_cast<size_t>(treeSize)) != crc) RaiseReadError();
    // Reached only when the checksum matches, so the tree itself is intact and something was added
    // behind it: a file of 124 bytes with a tree length of 90 reports 10 bytes.
    if (treeSize < available)
      throw Exception(fmt::format("{} bytes after the schema", available - treeSize));
  }
  TByteStream tree(bytes.substr(static_cast<size_t>(treeStart), static_cast<size_t>(treeSize)));
  // Sets the layout for the nodes and puts the current one back when the function is left, also by
  // an exception. Without that, one failed load of an old file would make later reads on this
  // thread use its layout. It restores kStreamVersion, not the previous value, so loads must not
  // be nested.
  struct TReadingVersion {
    explicit TReadingVersion(int32_t version) { tReadingVersion = version; }
    ~TReadingVersion() { tReadingVersion = kStreamVersion; }
  } reading(version);
  auto database = CreateFromStream(tree);
  // A file holds one tree and nothing after it.
  if (tree.Position() != tree.Size())
    throw Exception(fmt::format("{} bytes after the schema", tree.Size() - tree.Position()));
  return database;
}
