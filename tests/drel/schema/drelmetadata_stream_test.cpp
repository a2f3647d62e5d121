/*
 * Checks the binary form of a schema tree, the TMetaDatabase and its child nodes, against bytes
 * put together by hand from small Int16, Int32, Int64 and String helpers. One shared builder,
 * EveryClassTree, makes a filled tree that is written, read back, cut, damaged byte by byte or
 * given values out of range. The reader is held to one rule: it yields a tree or raises Exception,
 * with the message "Stream read error" for most bad input. The last tests cover the file form,
 * which puts a mark, a layout number, a length and a checksum before the same tree bytes.
 * Positions and the order of nodes in the shared tree matter, because the damage tests address
 * nodes by index and count bytes back from the end.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drelerror.h"
#include "drelmetadata.h"

namespace {

// Goes through the same TByteStream as the code under test, so these helpers alone cannot show a
// wrong byte order. The generator test spells its bytes out literally and pins the order down.
std::string Int32(int32_t value) {
  TByteStream stream;
  stream.WriteInt32(value);
  return stream.Bytes();
}

std::string Int64(int64_t value) {
  TByteStream stream;
  stream.WriteInt64(value);
  return stream.Bytes();
}

std::string Int16(int16_t value) {
  TByteStream stream;
  stream.WriteInt16(value);
  return stream.Bytes();
}

// A string in the stream is its byte count as 32 bits and then the raw bytes, with no terminator.
// "ANN" takes 4 + 3 = 7 bytes and an empty string takes four zero bytes.
std::string String(const std::string& value) {
  return Int32(static_cast<int32_t>(value.size())) + value;
}

std::string StreamOf(const TMetaNode& node) {
  TByteStream stream;
  node.WriteToStream(stream);
  return stream.Bytes();
}

// The message of the exception reading `bytes` as a schema raises.
std::string ReadError(const std::string& bytes) {
  // Only Exception is caught below. Any other type, such as std::bad_alloc from an oversized
  // allocation, leaves this function and fails the test that called it.
  TByteStream stream(bytes);
  try {
    TMetaDatabase::CreateFromStream(stream);
  } catch (const Exception& error) {
    return error.Message();
  }
  // Differs from every message the tests expect, so input that reads when it should be refused
  // shows up plainly in the failure text.
  return "<read>";
}

// A small tree with a node of every class, every position pointing inside it.
std::unique_ptr<TMetaDatabase> EveryClassTree() {
  auto schema = std::make_unique<TMetaDatabase>();
  schema->Name = "every.fdb";
  schema->DefaultCharset = csISO8859_1;
  // The only domain, so 0 is the one valid DomainIndex in this tree. The damage test uses 1 as the
  // first position past the end.
  auto* domain = schema->AddChild<TMetaDomain>(OIDDomain);
  domain->Name = "D";
  domain->FieldType = ctNumeric;
  domain->Precision = 9;
  domain->Scale = 2;
  domain->SubType = 2;
  domain->CheckText = "CHECK (VALUE > 0)";
  // Both tables get the same children in the same order: columns ID, TXT, M and MEMO at positions
  // 0 to 3. Tests rely on this, for instance by using 4 as the first missing column, so a new
  // column here means new numbers there.
  for (const char* name : {"T", "U"}) {
    auto* table = schema->AddChild<TMetaTable>(OIDTable);
    table->Name = name;
    auto* id = table->AddChild<TMetaTableField>(OIDTableField);
    id->Name = "ID";
    id->FieldType = ctInteger;
    id->NotNull = true;
    auto* text = table->AddChild<TMetaTableField>(OIDTableField);
    text->Name = "TXT";
    text->FieldType = ctVarchar;
    text->Length = 12;
    text->BytesPerChar = 3;
    text->CharacterSetName = "UNICODE_FSS";
    text->DefaultText = "'x'";
    text->CollationName = "UNICODE_CI";
    auto* money = table->AddChild<TMetaTableField>(OIDTableField);
    money->Name = "M";
    money->FieldType = ctNumeric;
    money->DomainIndex = 0;
    auto* memo = table->AddChild<TMetaTableField>(OIDTableField);
    memo->Name = "MEMO";
    memo->FieldType = ctBlob;
    memo->SubType = 1;
    memo->SegmentLength = 80;
    memo->CharacterSetName = "UTF8";
    memo->ArrayBounds = {{1, 2}};
    auto* primary = table->AddChild<TMetaPrimary>(OIDPrimary);
    primary->Name = std::string("PK_") + name;
    primary->KeyFieldIndexes = {0};
    primary->IndexName = "RDB$PRIMARY1";
    auto* unique = table->AddChild<TMetaUnique>(OIDUnique);
    unique->Name = std::string("UQ_") + name;
    unique->KeyFieldIndexes = {1};
    auto* index = table->AddChild<TMetaIndex>(OIDIndex);
    index->Name = std::string("IX_") + name;
    // Refers to M and then ID, against the order of the columns, so a reader or writer that sorted
    // the positions would change the script.
    index->KeyFieldIndexes = {2, 0};
    index->Active = false;
    auto* expression = table->AddChild<TMetaIndex>(OIDIndex);
    expression->Name = std::string("IX_UPPER_") + name;  // no key columns
    expression->ExpressionText = "(UPPER(TXT))";
    auto* check = table->AddChild<TMetaCheck>(OIDCheck);
    check->Name = std::string("CK_") + name;
    check->Source = "CHECK (ID > 0)";
    auto* trigger = table->AddChild<TMetaTrigger>(OIDTableTrigger);
    trigger->Name = std::string("TR_") + name;
    trigger->Actions = 6;
    trigger->Source = "AS BEGIN END";
    auto* grant = table->AddChild<TMetaTableGrant>(OIDTableGrant);
    grant->Privileges = tpSelect | tpDelete;
    grant->AddChild<TMetaUserGrantee>(glUser)->Name = "ANN";
    grant->AddChild<TMetaProcedureGrantee>(glProcedure)->Name = "P";
    auto* columns = table->AddChild<TMetaFieldGrant>(OIDTableFieldGrant);
    columns->Columns = {"TXT"};
    columns->GrantOption = true;
    columns->AddChild<TMetaRoleGrantee>(glRole)->Name = "R";
  }
  // From here on the two tables are made to differ. Each optional property is set on at least one
  // of them while the other keeps its default, so both forms pass through the stream.
  TMetaTableField* identity = schema->Tables(0)->Fields(0);
  identity->Identity = true;
  identity->IdentityStart = 100;
  // Too large for 32 bits, whose unsigned limit is 4294967295, so a value cut to four bytes on the
  // way would not come back equal.
  identity->IdentityValue = 5000000000LL;
  schema->Tables(1)->RelationType = 5;  // global temporary, rows deleted on commit
  schema->Tables(0)->Fields(0)->NotNullName = "NN_ID";
  schema->Tables(1)->Fields(1)->SystemDomain = "RDB$PARAMETER_NAME";
  schema->Tables(0)->ExternalFile = "/data/t.txt";
  schema->Tables(0)->Triggers(0)->TypeCode = 28;  // after update or delete, in that order
  schema->Tables(0)->Triggers(0)->Moment = tmAfter;
  TMetaTableField* defaulted = schema->Tables(1)->Fields(0);
  // The default is kept in three pieces: the keyword as spelled, what stands between it and the
  // value, and the value. The damage test later puts text in the gap that the reader must refuse.
  defaulted->DefaultWord = "default";
  defaulted->DefaultGap = "/*c*/";
  defaulted->DefaultText = "-1";
  // These follow the whole tree in the stream. The second entry has no statement text but a
  // message instead, and the third sets the final flag, so both variants are written and read.
  schema->Statements = {
      {spCollations, "Create Collation", "CI",
       "CREATE COLLATION CI FOR UTF8 FROM EXTERNAL ('UNICODE') PAD SPACE CASE INSENSITIVE;", "",
       false},
      {spBodies, "Alter Function", "F2", "", "Function F2 has no source text.", false},
      {spDatabaseTriggers, "Create Database Trigger", "TC",
       "CREATE TRIGGER TC ACTIVE ON CONNECT POSITION 0\r\nAS BEGIN END;", "", true}};
  // Added to table 0 but pointing at table 1, so the reader meets position 1 before that table
  // exists. The position can be checked only once all tables are read.
  auto* foreign = schema->Tables(0)->AddChild<TMetaForeign>(OIDForeign);
  foreign->Name = "FK_T_U";  // refers to a table read after it
  foreign->KeyFieldIndexes = {0};
  foreign->RefTableIndex = 1;
  foreign->RefFieldIndexes = {0};
  foreign->OnDelete = frCascade;
  auto* view = schema->AddChild<TMetaView>(OIDView);
  view->Name = "V";
  view->Source = "SELECT ID FROM T";
  auto* viewField = view->AddChild<TMetaField>(OIDViewField);
  viewField->Name = "ID";
  viewField->FieldType = ctInteger;
  auto* viewTrigger = view->AddChild<TMetaTrigger>(OIDViewTrigers);
  viewTrigger->Name = "TR_V";
  viewTrigger->Source = "AS BEGIN END";
  view->AddChild<TMetaTableGrant>(OIDViewGrant)->AddChild<TMetaViewGrantee>(glView)->Name = "W";
  auto* viewColumns = view->AddChild<TMetaFieldGrant>(OIDViewFieldGrant);
  viewColumns->Columns = {"ID"};
  viewColumns->AddChild<TMetaTriggerGrantee>(glTrigger)->Name = "TR_T";
  auto* procedure = schema->AddChild<TMetaProcedure>(OIDProcedure);
  procedure->Name = "P";
  procedure->Source = "BEGIN SUSPEND; END";
  auto* in = procedure->AddChild<TMetaProcInField>(OIDProcFieldIn);
  in->Name = "A";
  in->FieldType = ctChar;
  in->Length = 4;
  in->Declaration = "TYPE OF COLUMN T.TXT NOT NULL = 'a'";
  auto* out = procedure->AddChild<TMetaProcOutField>(OIDProcFieldOut);
  out->Name = "B";
  out->FieldType = ctBigint;
  procedure->AddChild<TMetaProcedureGrant>(OIDProcedureGrant)
      ->AddChild<TMetaUserGrantee>(glUser)
      ->Name = "ANN";
  auto* generator = schema->AddChild<TMetaGenerator>(OIDGenerator);
  generator->Name = "G";
  generator->Value = -5000000000LL;
  generator->InitialValue = 7;
  generator->Increment = -2;
  auto* exception = schema->AddChild<TMetaException>(OIDException);
  exception->Name = "E";
  // Two-byte UTF-8 characters, so the byte count (6) differs from the number of characters (4). A
  // length prefix that counted characters would break every read after it.
  exception->Message = "d\xC3\xA9j\xC3\xA0";
  exception->Number = 3;
  auto* udf = schema->AddChild<TMetaUDF>(OIDUDF);
  udf->Name = "F";
  udf->ModuleName = "m";
  udf->EntryPoint = "e";
  udf->ReturnArgument = 0;
  auto* argument = udf->AddChild<TMetaUDFField>(OIDUDFField);
  argument->Name = "Field 0";
  argument->FieldType = ctInteger;
  argument->ArgumentPosition = 0;
  // The role must stay the last node added, with this single grant and single grantee. The test of
  // a bad Boolean finds the grant's option by counting bytes back from the end of the stream.
  auto* role = schema->AddChild<TMetaRole>(OIDRole);
  role->Name = "R";
  role->OwnerName = "SYSDBA";
  auto* membership = role->AddChild<TMetaRoleGrant>(OIDRoleGrant);
  membership->GrantOption = true;
  membership->AddChild<TMetaUserGrantee>(glUser)->Name = "ANN";
  return schema;
}

// Reads `bytes` as a schema; when that works, writes both scripts. Returns
// whether the read worked; any failure must be an Exception, never a crash.
bool ReadAndWriteScripts(const std::string& bytes) {
  TByteStream stream(bytes);
  std::unique_ptr<TMetaDatabase> schema;
  try {
    schema = TMetaDatabase::CreateFromStream(stream);
  } catch (const Exception&) {
    return false;
  }
  try {
    // The writers run on whatever the reader accepted, so a position it let through unchecked
    // would be followed here. The result is true even when a writer refuses, since only the read
    // is being reported.
    std::string ddl = schema->GetDdlText(true);
    schema->WriteIsqlScript(ddl, false);
  } catch (const Exception&) {
    // A damaged text may still be refused by a DDL writer.
  }
  return true;
}

}  // namespace

// --- Layouts

TEST(SchemaStream, FieldBlocksCarryWhatTheirTypeNeeds) {
  struct Case {
    const char* what;
    std::function<void(TMetaBaseField&)> set;
    std::string after;  // bytes after the name and the type
    std::string ddl;
  };
  // Each case gives only the bytes between the type and the declaration. Sub-type 2 turns a
  // ctNumeric into DECIMAL in the script. For the VARCHAR the length counts bytes: 40 bytes at 4
  // per character are written as VARCHAR(10).
  const std::vector<Case> cases = {
      {"integer", [](TMetaBaseField& f) { f.FieldType = ctInteger; }, "", "INTEGER"},
      {"decimal keeps its sub-type",
       [](TMetaBaseField& f) {
         f.FieldType = ctNumeric;
         f.Scale = 2;
         f.Precision = 18;
         f.SubType = 2;
       },
       Int16(2) + Int16(18) + Int16(2), "DECIMAL(18,2)"},
      {"multi-byte text keeps its byte length and width",
       [](TMetaBaseField& f) {
         f.FieldType = ctVarchar;
         f.Length = 40;
         f.BytesPerChar = 4;
         f.CharacterSetName = "UTF8";
       },
       Int16(40) + String("UTF8") + Int16(4), "VARCHAR(10) CHARACTER SET UTF8"},
      {"text blob keeps its character set",
       [](TMetaBaseField& f) {
         f.FieldType = ctBlob;
         f.SegmentLength = 80;
         f.SubType = 1;
         f.CharacterSetName = "WIN1252";
       },
       Int16(80) + Int16(1) + String("WIN1252"),
       "BLOB SUB_TYPE 1 SEGMENT SIZE 80 CHARACTER SET WIN1252"},
  };
  for (const Case& c : cases) {
    TMetaDatabase schema;
    TMetaProcInField field(&schema);
    field.Name = "F";
    c.set(field);
    const std::string bytes = StreamOf(field);
    // A parameter goes on with its declaration, empty here.
    EXPECT_EQ(bytes, String("F") + Int32(field.FieldType) + c.after + String("")) << c.what;
    TByteStream stream(bytes);
    auto copy = TMetaNode::CreateFromStream<TMetaProcInField>(&schema, stream);
    EXPECT_EQ(copy->GetOwnDdlText(false), c.ddl) << c.what;
    // The reader must use up exactly what the writer produced. One byte more or less would shift
    // every node that follows in a full tree.
    EXPECT_EQ(stream.Position(), stream.Size()) << c.what;
  }
}

TEST(SchemaStream, GeneratorsTakeEightBytesAndKeysWithoutColumnsOnlyTheirDirection) {
  TMetaDatabase schema;
  TMetaGenerator generator(&schema);
  generator.Name = "G";
  // Eight different bytes, so the expected string shows both the width and the order, with the
  // least significant byte first. InitialValue -2 becomes FE and seven FF bytes, while Increment
  // takes only four bytes.
  generator.Value = 0x0102030405060708LL;
  generator.InitialValue = -2;
  generator.Increment = 10;
  const std::string generatorBytes = StreamOf(generator);
  EXPECT_EQ(generatorBytes, String("G") + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
                                std::string(1, '\xFE') + std::string(7, '\xFF') + Int32(10));
  TByteStream generatorStream(generatorBytes);
  auto generatorCopy = TMetaNode::CreateFromStream<TMetaGenerator>(&schema, generatorStream);
  EXPECT_EQ(generatorCopy->InitialValue, -2);
  EXPECT_EQ(generatorCopy->Increment, 10);

  TMetaTable table(&schema);
  TMetaUnique key(&table);
  key.Name = "UQ";
  key.Ascending = false;
  // With no key columns the name UQ is not written at all. What remains is a count of 0, one
  // direction byte, 0 for descending, and an empty string.
  EXPECT_EQ(StreamOf(key), Int32(0) + std::string(1, '\0') + String(""));

  // An index over an expression has no key columns either: its name follows
  // its expression.
  TMetaIndex index(&table);
  index.Name = "IX";
  index.ExpressionText = "(UPPER(A))";
  const std::string bytes = StreamOf(index);
  // The explicit length 3 is needed because the literal holds a zero byte; without it the string
  // would end after the first byte.
  EXPECT_EQ(bytes, Int32(0) + std::string("\x01\x00\x01", 3) + String("(UPPER(A))") + String("IX"));
  TByteStream stream(bytes);
  auto copy = TMetaNode::CreateFromStream<TMetaIndex>(&table, stream);
  EXPECT_EQ(copy->Name, "IX");
  EXPECT_EQ(copy->ExpressionText, "(UPPER(A))");
}

TEST(SchemaStream, ATreeWithEveryClassReadsBackToTheSameBytesAndScript) {
  auto schema = EveryClassTree();
  TByteStream stream;
  schema->WriteToStream(stream);
  // Writing leaves the position at the end, so reading without this step would find nothing.
  stream.Seek(0, soBeginning);
  auto copy = TMetaDatabase::CreateFromStream(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  // Equal bytes prove that the reader keeps what the writer stores. They say nothing about a
  // property the stream leaves out, which is why the scripts and a few single values are compared
  // as well.
  EXPECT_EQ(StreamOf(*copy), stream.Bytes());
  EXPECT_EQ(copy->GetDdlText(true), schema->GetDdlText(true));
  // The table found must belong to the copy, not to the source tree, which shows that the
  // reference is resolved through its position.
  EXPECT_EQ(copy->Tables(0)->Foreign(0)->RefTable(), copy->Tables(1));
  EXPECT_EQ(copy->Tables(0)->Fields(0)->IdentityValue, 5000000000LL);
  EXPECT_TRUE(copy->Tables(1)->IsTemporary());
}

// --- Damaged streams

TEST(SchemaStream, EveryCutOfAValidStreamRaisesAReadError) {
  const std::string bytes = StreamOf(*EveryClassTree());
  // Starts with the empty stream and stops one byte short of the whole, which would read. Every
  // byte is needed, so no shorter piece may pass for a complete tree.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(ReadError(bytes.substr(0, cut)), "Stream read error") << "cut at " << cut;
  }
}

TEST(SchemaStream, RandomBytesRaiseAReadError) {
  // The fixed seed makes each run use the same bytes, so a failing round can be repeated. A stream
  // opens with the 32-bit length of the database name, and random bits hardly ever give one that
  // fits into at most 299 bytes.
  std::mt19937 random(12);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 300, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    EXPECT_EQ(ReadError(bytes), "Stream read error") << "round " << round;
  }
}

TEST(SchemaStream, DamagedBytesNeverCrashTheReaderOrTheScriptWriters) {
  const std::string valid = StreamOf(*EveryClassTree());
  int read = 0;
  for (size_t at = 0; at < valid.size(); ++at) {
    // Zero empties counts and lengths, 2 is no valid Boolean, and FF in the top byte of a 32-bit
    // number makes it negative.
    for (uint8_t value : {0x00, 0x02, 0xFF}) {
      std::string bytes = valid;
      bytes[at] = static_cast<char>(value);
      if (ReadAndWriteScripts(bytes)) ++read;
    }
  }
  std::mt19937 random(7);
  for (int round = 0; round < 1000; ++round) {
    std::string bytes = valid;
    for (int k = 0; k < 4; ++k) bytes[random() % bytes.size()] = static_cast<char>(random());
    if (ReadAndWriteScripts(bytes)) ++read;
  }
  // Without at least one successful read the script writers would never have run, and the test
  // would say nothing about them.
  EXPECT_GT(read, 0) << "changed text bytes still read";
}

TEST(SchemaStream, ValuesOutsideTheirTypeOrTheTreeRaiseAReadError) {
  struct Case {
    const char* what;
    std::function<void(TMetaDatabase&)> damage;
  };
  // Most values sit just past a limit of the shared tree: domain 1 of one, table 2 of two, column
  // 4 of four. The gap before a default may hold a comment but not a value, and a comment left
  // open there would swallow the default that follows.
  const std::vector<Case> cases = {
      {"column on a domain that is not there",
       [](TMetaDatabase& s) { s.Tables(0)->Fields(0)->DomainIndex = 1; }},
      {"negative domain position",
       [](TMetaDatabase& s) { s.Tables(0)->Fields(0)->DomainIndex = -2; }},
      {"domain on a domain", [](TMetaDatabase& s) { s.Domains(0)->DomainIndex = 0; }},
      {"key column past the columns",
       [](TMetaDatabase& s) { s.Tables(0)->Primary(0)->KeyFieldIndexes = {4}; }},
      {"negative index column",
       [](TMetaDatabase& s) { s.Tables(1)->Indices(0)->KeyFieldIndexes = {-1}; }},
      {"unique column past the columns",
       [](TMetaDatabase& s) {
         // The first position is valid, so a check that looked only at the first key column would
         // miss the 9.
         s.Tables(1)->Uniques(0)->KeyFieldIndexes = {0, 9};
       }},
      {"foreign key to a missing table",
       [](TMetaDatabase& s) { s.Tables(0)->Foreign(0)->RefTableIndex = 2; }},
      {"foreign key to a missing column",
       [](TMetaDatabase& s) { s.Tables(0)->Foreign(0)->RefFieldIndexes = {4}; }},
      {"unknown column type",
       [](TMetaDatabase& s) { s.Tables(0)->Fields(0)->FieldType = static_cast<TColumnType>(99); }},
      {"unknown character set",
       [](TMetaDatabase& s) { s.DefaultCharset = static_cast<TCharacterSet>(200); }},
      {"unknown trigger moment",
       [](TMetaDatabase& s) { s.Tables(0)->Triggers(0)->Moment = static_cast<TTriggerMoment>(2); }},
      {"unknown trigger action", [](TMetaDatabase& s) { s.Tables(0)->Triggers(0)->Actions = 8; }},
      {"unknown referential action",
       [](TMetaDatabase& s) { s.Tables(0)->Foreign(0)->OnUpdate = static_cast<TForeignRule>(5); }},
      {"unknown privilege", [](TMetaDatabase& s) { s.Tables(0)->Grants(0)->Privileges = 32; }},
      {"unknown column privilege",
       [](TMetaDatabase& s) { s.Tables(0)->FieldGrants(0)->ColumnPrivilege = 2; }},
      {"unknown relation type", [](TMetaDatabase& s) { s.Tables(1)->RelationType = 9; }},
      {"a value where the default's gap is",
       [](TMetaDatabase& s) { s.Tables(1)->Fields(0)->DefaultGap = " 1 "; }},
      {"a comment left open after the default's keyword",
       [](TMetaDatabase& s) { s.Tables(1)->Fields(0)->DefaultGap = " /* "; }},
      {"unknown statement phase",
       [](TMetaDatabase& s) { s.Statements[0].Phase = static_cast<TSchemaPhase>(9); }},
  };
  // Each case damages a fresh tree, so a refusal can come only from its own change. The writer
  // stores the bad value as it stands, and the reader is the one that has to notice.
  for (const Case& c : cases) {
    auto schema = EveryClassTree();
    c.damage(*schema);
    EXPECT_EQ(ReadError(StreamOf(*schema)), "Stream read error") << c.what;
  }

  // A Boolean other than 0 or 1: the admin option of the last role grant,
  // followed by its grantee count, its one grantee (ANN, no grantor) and
  // the count of no statements.
  auto plain = EveryClassTree();
  // Leaves just the count 0 after the last grant, so the bytes behind the option have a known
  // length: 4 + 7 + 4 + 4 = 19. The option is therefore the 20th byte from the end.
  plain->Statements.clear();
  std::string bytes = StreamOf(*plain);
  const size_t option =
      bytes.size() - (Int32(1) + String("ANN") + String("") + Int32(0)).size() - 1;
  // Confirms that the computed place really holds the option, which the tree sets to true. If the
  // tree changes shape, the test stops here and does not damage some other byte.
  ASSERT_EQ(bytes[option], 1);
  bytes[option] = 2;
  EXPECT_EQ(ReadError(bytes), "Stream read error");
}

TEST(SchemaStream, HugeCountsAndLengthsRaiseBeforeAnythingIsAllocatedForThem) {
  const std::string header = String("db") + Int32(0);
  // Each count or length promises far more than the few bytes behind it can hold, so the reader
  // can refuse it by comparing it with what is left. A failed allocation would not be an Exception
  // and would fail the test.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"domain count", header + Int32(0x7FFFFFFF) + std::string(64, '\0')},
      {"database name length", Int32(0x7FFFFFF0) + std::string(64, 'x')},
      {"negative count", header + Int32(-1) + std::string(64, '\0')},
      {"array bounds", header + Int32(1) + String("D") + Int32(ctInteger) + String("") +
                           std::string(1, '\0') + Int32(-1) + String("") + String("") +
                           Int32(0x10000000) + std::string(64, '\0')},
      {"key columns", header + Int32(0) + Int32(1) + String("T") + Int32(0) + Int32(1) +
                          Int32(0x20000000) + std::string(64, '\0')},
  };
  for (const auto& [what, bytes] : cases) EXPECT_EQ(ReadError(bytes), "Stream read error") << what;
}

// --- Stream files

// A stream file carries a checksum: any one changed byte, header or tree, is
// refused, as is any cut; a file of the earlier layout (the tree alone) still
// reads.
TEST(SchemaStreamFile, EveryChangedByteOrCutIsRefused) {
  auto schema = EveryClassTree();
  const std::string file = schema->SaveToStreamFile();
  const std::string tree = StreamOf(*schema);
  // Bare trees are accepted too, so this mark tells the two forms apart. The tree bytes stand
  // unchanged at the end of the file, behind the header.
  ASSERT_EQ(file.substr(0, 8), "TARVIKSS");
  ASSERT_EQ(file.substr(file.size() - tree.size()), tree);
  auto copy = TMetaDatabase::LoadFromStreamFile(file);
  EXPECT_EQ(copy->GetDdlText(true), schema->GetDdlText(true));
  EXPECT_EQ(copy->Statements, schema->Statements);

  const auto refusal = [](const std::string& bytes) {
    try {
      TMetaDatabase::LoadFromStreamFile(bytes);
    } catch (const Exception& error) {
      return error.Message();
    }
    // Spelled as std::string because all return statements of a lambda without a declared return
    // type must give the same type; a bare literal would not compile.
    return std::string("<read>");
  };
  for (size_t at = 0; at < file.size(); ++at) {
    std::string changed = file;
    // Flipping the lowest bit always changes the byte. If a damaged mark makes the file pass for a
    // bare tree, its first four bytes, TARV, become a name length of 1448231252, which fails as
    // well.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_EQ(refusal(changed), "Stream read error") << "byte " << at;
  }
  // Steps of 7 keep the number of loads down and still include the empty file. Only the refusal is
  // required here, not a particular message.
  for (size_t cut = 0; cut < file.size(); cut += 7)
    EXPECT_NE(refusal(file.substr(0, cut)), "<read>") << "cut at " << cut;
  // Bytes after a complete tree get a message of their own, with their number, since the tree
  // itself is intact.
  EXPECT_EQ(refusal(file + "xyz"), "3 bytes after the schema");
}

// Files of the first layout: with no fields, parameters or statements its
// tree is today's without the final count of statements.
TEST(SchemaStreamFile, FilesOfTheFirstLayoutStillRead) {
  TMetaDatabase schema;
  schema.Name = "old.fdb";
  schema.AddChild<TMetaGenerator>(OIDGenerator)->Name = "G";
  schema.AddChild<TMetaException>(OIDException)->Name = "E";
  schema.AddChild<TMetaTable>(OIDTable)->Name = "T";
  std::string tree = StreamOf(schema);
  // Makes sure the last four bytes are the empty statement count before they are cut off.
  ASSERT_EQ(tree.substr(tree.size() - 4), Int32(0));
  tree.resize(tree.size() - 4);
  // The first layout has no external file after a table's relation type.
  const std::string table = String("T") + Int16(0);
  // The search covers the name, the 16-bit relation type 0 and the empty external file. Only the
  // last part, a four-byte length of 0, is removed, starting 4 + 1 + 2 = 7 bytes after the match.
  const size_t at = tree.find(table + Int32(0));
  ASSERT_NE(at, std::string::npos);
  tree.erase(at + table.size(), 4);
  // Header of the first layout: the mark, layout number 1, the tree's size in eight bytes and its
  // CRC-32. The checksum covers the tree alone, and the cast keeps its 32 bits even when the
  // result is negative.
  const std::string file = "TARVIKSS" + Int32(1) + Int64(static_cast<int64_t>(tree.size())) +
                           Int32(static_cast<int32_t>(crc32(
                               crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(tree.data()),
                               static_cast<uInt>(tree.size())))) +
                           tree;
  // The same old tree is loaded bare and behind its header. Both must give the script of the
  // original schema, with the absent parts read as empty.
  for (const std::string& bytes : {tree, file}) {
    auto copy = TMetaDatabase::LoadFromStreamFile(bytes);
    EXPECT_EQ(copy->GetDdlText(true), schema.GetDdlText(true));
    EXPECT_TRUE(copy->Statements.empty());
  }
  try {
    // Three bytes are too few for a 32-bit statement count. The loader has to report them as left
    // over and not as a count cut short.
    TMetaDatabase::LoadFromStreamFile(tree + "xyz");
    // Reached only when nothing was raised; without it the test would pass silently in that case.
    ADD_FAILURE() << "read";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "3 bytes after the schema");
  }
}
