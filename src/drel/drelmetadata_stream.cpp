// The byte-stream form of each node class: its own fields, then (through
// WriteChildrenToStream) its child lists. The reader is TMetaNode::ReadSubtree.
#include "drelerror.h"
#include "drelmetadata.h"

namespace {

// Saves each metadata node's own fields as bytes and restores them, through paired ReadFromStream
// and WriteToStream methods. The stream has no field tags, so both halves of a pair must handle
// the same fields in the same order and widths. Fields and constraints share a common block that
// the derived records extend. Writers of nodes with child lists finish with WriteChildrenToStream,
// while the readers stop after their own fields. Counts, type codes and enum bytes with a known
// limit are checked on reading and raise "Stream read error".
bool ReadBool(TByteStream& stream) { return stream.ReadByte() != 0; }

void WriteBool(TByteStream& stream, bool value) { stream.WriteByte(value ? 1 : 0); }

// Writes the values alone. The caller must already have written the count, because a constraint
// puts its name between the count and the indexes.
void WriteIndexes(TByteStream& stream, const std::vector<int32_t>& indexes) {
  for (int32_t index : indexes) stream.WriteInt32(index);
}

// Guards the loops and allocations that depend on a stored count. With 4 bytes left, a count of 5
// raises and a count of 4 passes. Items wider than a byte can still run out later, and then the
// item read itself raises.
int32_t ReadCount(TByteStream& stream) {
  const int32_t count = stream.ReadInt32();
  // Every counted item takes at least one byte, which bounds a damaged count.
  if (count < 0 || count > stream.Size() - stream.Position()) {
    throw Exception("Stream read error");
  }
  return count;
}

// Expects a count that has passed ReadCount: a negative one would turn into a huge size in
// reserve. Since the count cannot exceed the bytes left, the reservation stays in proportion to
// the stream.
std::vector<int32_t> ReadIndexes(TByteStream& stream, int32_t count) {
  std::vector<int32_t> indexes;
  indexes.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) indexes.push_back(stream.ReadInt32());
  return indexes;
}

// Takes the highest valid enumerator as the limit. Only the upper bound is tested, so the enum has
// to run from 0 without gaps. An enumerator added after the last one needs the callers' limit
// changed too.
template <typename E>
E ReadEnum8(TByteStream& stream, E last) {
  const uint8_t value = stream.ReadByte();
  if (value > static_cast<uint8_t>(last)) throw Exception("Stream read error");
  return static_cast<E>(value);
}

}  // namespace

// --- Database

void TMetaDatabase::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  const int32_t charset = stream.ReadInt32();
  // Tested before the cast, so DefaultCharset never receives a number outside 0 to
  // kCharacterSetCount - 1.
  if (charset < 0 || charset >= kCharacterSetCount) throw Exception("Stream read error");
  DefaultCharset = static_cast<TCharacterSet>(charset);
}

void TMetaDatabase::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteInt32(DefaultCharset);
  // Children go last because ReadFromStream consumes the own fields only and leaves the position
  // at the first child list.
  WriteChildrenToStream(stream);
}

// --- Tables, views, procedures

void TMetaTable::ReadFromStream(TByteStream& stream) { Name = ReadStreamString(stream); }

// The name is the only field stored for the table itself; columns, keys, triggers and grants
// travel as child lists.
void TMetaTable::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteChildrenToStream(stream);
}

void TMetaView::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  Source = ReadStreamString(stream);
}

// Source is stored as text with a length in front, so line breaks and quotes in it need no
// escaping.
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
}

// The record ends with the value; no child lists follow.
void TMetaGenerator::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteInt64(Value);  // generators are 64-bit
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

// The arguments are not read here: they are TMetaUDFField children and come after these four
// fields.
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
  // An unknown type must stop the read here, because the type decides which bytes follow and a
  // wrong guess would shift every later field.
  if (type < 0 || type >= kColumnTypeCount) throw Exception("Stream read error");
  FieldType = static_cast<TColumnType>(type);
  // The branches below fill only what their type uses. Resetting first keeps a node that is read
  // again from holding, say, the precision of an earlier NUMERIC after it has become an INTEGER.
  Scale = Precision = Length = SegmentLength = SubType = 0;
  CharacterSetName.clear();
  BytesPerChar = 1;
  // These branches must mirror WriteBaseFieldBlock. A type outside them, such as INTEGER, adds no
  // bytes after its type code.
  if (FieldType == ctNumeric) {
    Scale = stream.ReadInt16();
    Precision = stream.ReadInt16();
    SubType = stream.ReadInt16();  // keeps DECIMAL apart from NUMERIC
  } else if (FieldType == ctChar || FieldType == ctVarchar || FieldType == ctCstring) {
    // Length is in bytes and BytesPerChar converts it: a length of 40 at 4 bytes per character is
    // shown by CharLength as 10.
    Length = stream.ReadInt16();
    CharacterSetName = ReadStreamString(stream);
    BytesPerChar = stream.ReadInt16();
  } else if (FieldType == ctBlob) {
    SegmentLength = stream.ReadInt16();
    SubType = stream.ReadInt16();
  }
}

// The type code goes ahead of the attributes because the reader picks its branch from it. A new
// attribute must be added to the same branch on both sides.
void TMetaBaseField::WriteBaseFieldBlock(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteInt32(FieldType);
  if (FieldType == ctNumeric) {
    stream.WriteInt16(Scale);
    stream.WriteInt16(Precision);
    stream.WriteInt16(SubType);
  } else if (FieldType == ctChar || FieldType == ctVarchar || FieldType == ctCstring) {
    stream.WriteInt16(Length);
    WriteStreamString(stream, CharacterSetName);
    stream.WriteInt16(BytesPerChar);
  } else if (FieldType == ctBlob) {
    stream.WriteInt16(SegmentLength);
    stream.WriteInt16(SubType);
  }
}

// For a plain field the shared block is the whole record; table and UDF fields append their own
// data to it.
void TMetaBaseField::ReadFromStream(TByteStream& stream) { ReadBaseFieldBlock(stream); }

void TMetaBaseField::WriteToStream(TByteStream& stream) const { WriteBaseFieldBlock(stream); }

void TMetaTableField::ReadFromStream(TByteStream& stream) {
  ReadBaseFieldBlock(stream);
  DefaultText = ReadStreamString(stream);
  NotNull = ReadBool(stream);
  // A position in the database's domain list, not a name. A negative value means the column has no
  // domain.
  DomainIndex = stream.ReadInt32();
  CheckText = ReadStreamString(stream);
  ComputedText = ReadStreamString(stream);
  const int32_t count = ReadCount(stream);
  ArrayBounds.clear();
  // Each bound takes 8 bytes, while ReadCount allows for one. With 10 bytes left, a count of 3
  // passes that check, the first bound is read, and the second raises in ReadInt32.
  for (int32_t i = 0; i < count; ++i) {
    TArrayBound bound;
    bound.Lower = stream.ReadInt32();
    bound.Upper = stream.ReadInt32();
    ArrayBounds.push_back(bound);
  }
}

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
}

void TMetaUDFField::ReadFromStream(TByteStream& stream) {
  ReadBaseFieldBlock(stream);
  ArgumentPosition = stream.ReadInt16();
  Mechanism = stream.ReadInt16();
}

// The shared block must stay first, as ReadFromStream calls ReadBaseFieldBlock before it reads
// these two values.
void TMetaUDFField::WriteToStream(TByteStream& stream) const {
  WriteBaseFieldBlock(stream);
  stream.WriteInt16(ArgumentPosition);
  stream.WriteInt16(Mechanism);
}

// --- Triggers

void TMetaTrigger::ReadFromStream(TByteStream& stream) {
  Name = ReadStreamString(stream);
  // Moment has a highest valid value and is checked against it; Actions, on the next line, is
  // accepted as any byte.
  Moment = ReadEnum8(stream, tmAfter);
  Actions = stream.ReadByte();
  Position = stream.ReadInt16();
  Active = ReadBool(stream);
  Source = ReadStreamString(stream);
}

void TMetaTrigger::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  stream.WriteByte(Moment);
  stream.WriteByte(Actions);
  stream.WriteInt16(Position);
  WriteBool(stream, Active);
  WriteStreamString(stream, Source);
}

// --- Constraints

void TMetaConstraint::ReadConstraintBlock(TByteStream& stream) {
  const int32_t count = ReadCount(stream);
  // The name is present only when there are key fields. With a count of 0 the block is just five
  // bytes: four for the count and one for Ascending.
  if (count > 0) {
    Name = ReadStreamString(stream);
    KeyFieldIndexes = ReadIndexes(stream, count);
  } else {
    KeyFieldIndexes.clear();
  }
  Ascending = ReadBool(stream);
}

// The count doubles as the flag that tells the reader whether a name and indexes follow, so it
// must be written first and agree with the emptiness test below.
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

// The index name lies outside the shared block, so it is read even when the key has no fields.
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
}

// The two flags take one byte each and follow the shared block in the order the reader expects.
void TMetaIndex::WriteToStream(TByteStream& stream) const {
  WriteConstraintBlock(stream);
  WriteBool(stream, Unique);
  WriteBool(stream, Active);
}

void TMetaForeign::ReadFromStream(TByteStream& stream) {
  ReadConstraintBlock(stream);
  // A position in the database's table list, resolved later by RefTable; the referenced table need
  // not have been read yet.
  RefTableIndex = stream.ReadInt32();
  OnDelete = ReadEnum8(stream, frSetDefault);
  OnUpdate = ReadEnum8(stream, frSetDefault);
  // The nested ReadCount runs before ReadIndexes starts, which matches the count-then-values order
  // of the writer.
  RefFieldIndexes = ReadIndexes(stream, ReadCount(stream));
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

// A check has no key fields, so it does not use the constraint block; its record is two strings.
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

// Also serves as the tail of the table and field grant records, which call it after reading their
// own part.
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
  TMetaGrant::ReadFromStream(stream);
}

// The privileges must precede the base call. TMetaGrant::WriteToStream ends by writing the child
// lists, so anything written after it would land behind the grantees, where ReadFromStream does
// not look.
void TMetaTableGrant::WriteToStream(TByteStream& stream) const {
  stream.WriteByte(Privileges);
  TMetaGrant::WriteToStream(stream);
}

void TMetaFieldGrant::ReadFromStream(TByteStream& stream) {
  ColumnPrivilege = stream.ReadByte();
  const int32_t count = ReadCount(stream);
  Columns.clear();
  // Columns are kept by name, not by position as in keys. Each takes at least the four bytes of
  // its length.
  for (int32_t i = 0; i < count; ++i) Columns.push_back(ReadStreamString(stream));
  TMetaGrant::ReadFromStream(stream);
}

// Follows the same rule as the table grant: own data first, then the base part, which closes with
// the child lists.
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

// A grantee is a leaf, so its two strings are the complete record.
void TMetaGrantee::WriteToStream(TByteStream& stream) const {
  WriteStreamString(stream, Name);
  WriteStreamString(stream, Grantor);
}
