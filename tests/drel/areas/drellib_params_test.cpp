/*
 * Checks TSQLParams from the SQL text to the bytes in its XSQLVAR descriptors. ParseSql or
 * AddParam creates the positions, so one of them has to come before a write. ParseSql turns the
 * markers into question marks and gives each position a name and a number; positions with the same
 * number share value, null flag and type. The first typed write fixes an open type, and later
 * writes convert into it or raise and leave the old value.
 */
#include "drellib_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// The message has to match in full. An exception that does not derive from Exception passes
// through and fails the calling test itself.
void ExpectMessage(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), message);
  }
}

// Gives one name for each position, with repeated names kept and an empty name for a bare question
// mark.
std::vector<std::string> Names(TSQLParams& params) {
  std::vector<std::string> names;
  for (int i = 0; i < params.ColumnCount(); ++i) names.push_back(params.ParamName(i));
  return names;
}

// Numbers start at 1. Positions whose names differ only in case have the same number, which is how
// a test sees that they share a parameter.
std::vector<int> Numbers(TSQLParams& params) {
  std::vector<int> numbers;
  for (int i = 0; i < params.ColumnCount(); ++i) numbers.push_back(params.ParamNumber(i));
  return numbers;
}

// These are the raw bytes, so a varchar shows its two-byte length in front of the text. Call it
// after a write: a fresh parameter has a null sqldata.
std::string Bytes(TSQLParams& params, int index) {
  const XSQLVAR& var = params.Var(index);
  return std::string(var.sqldata, static_cast<size_t>(var.sqllen));
}

}  // namespace

// ---------------------------------------------------------------------------
// Parser

TEST(ParseSql, MarkersCommentsQuotesAndBlocksTable) {
  // Names keep the spelling of their own position, but :A and :a get one number, while each bare
  // question mark gets a new one. Comments are removed, and markers in quotes or brackets stay as
  // text. The word begin or declare ends the replacement, so the variables of a block keep their
  // colons; it has to be a whole word, which Begin_Date, xbegin and the parameter :begin are not.
  const struct {
    const char* Sql;
    const char* Parsed;
    std::vector<std::string> Names;
    std::vector<int> Numbers;
  } cases[] = {
      {"select * from T where A = :A and B = :a",
       "select * from T where A = ? and B = ?",
       {"A", "A"},
       {1, 1}},
      {"where X = ? and Y = :Y", "where X = ? and Y = ?", {"", "Y"}, {1, 2}},
      {"select 1 -- :x\nfrom T", "select 1 \nfrom T", {}, {}},
      {"select :a\r-- c\r\nfrom", "select ?\r\r\nfrom", {"a"}, {1}},
      {"where S = ':x' and [a:b] = 1", "where S = ':x' and [a:b] = 1", {}, {}},
      {"select 'it''s :x' from T", "select 'it''s :x' from T", {}, {}},
      {"select \"col:x\", :y from T", "select \"col:x\", ? from T", {"y"}, {1}},
      {"select :\"My Name\" from T", "select ? from T", {"My Name"}, {1}},
      {"select :\"unterminated", "select ?", {"unterminated"}, {1}},
      {"'unterminated :x", "'unterminated :x", {}, {}},
      {"execute block as declare variable V int; begin V = :P; end",
       "execute block as declare variable V int; begin V = :P; end",
       {},
       {}},
      {"BEGIN :x ?", "BEGIN :x ?", {}, {}},
      {"/* c */begin :x", "begin :x", {}, {}},
      {"select :P from T where Begin_Date = :Q",
       "select ? from T where Begin_Date = ?",
       {"P", "Q"},
       {1, 2}},
      {"xbegin :x", "xbegin ?", {"x"}, {1}},
      {"select :begin, :declared", "select ?, ?", {"begin", "declared"}, {1, 2}},
      {"where a = : and b = ?", "where a = ? and b = ?", {"", ""}, {1, 2}},
      {"select :x:y, :$a_1", "select ??, ?", {"x", "y", "$a_1"}, {1, 2, 3}},
      {"/* :a */select ?/* unterminated", "select ?", {""}, {1}},
      {"a - b / c", "a - b / c", {}, {}},
      {"", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TSQLParams params;
    EXPECT_EQ(params.ParseSql(c.Sql), c.Parsed);
    EXPECT_EQ(Names(params), c.Names);
    EXPECT_EQ(Numbers(params), c.Numbers);
    // Numbers are given without gaps from 1, so the highest one is also the count of distinct
    // parameters.
    const int distinct =
        c.Numbers.empty() ? 0 : *std::max_element(c.Numbers.begin(), c.Numbers.end());
    EXPECT_EQ(params.ParamNameCount(), distinct);
  }
}

TEST(ParseSql, NamesUpTo125CharactersAreAccepted) {
  const std::string name125(125, 'N');
  const std::string name126(126, 'N');
  TSQLParams params;
  EXPECT_EQ(params.ParseSql("select :" + name125), "select ?");
  EXPECT_EQ(params.ParamName(0), name125);
  EXPECT_EQ(params.ParseSql("select :\"" + name125 + "\""), "select ?");
  // Parsing stops at the long name. The parameter found before it stays, neither the long one nor
  // :b is added, and nothing is left of the text parsed earlier.
  ExpectMessage([&] { params.ParseSql("select :a, :" + name126 + ", :b"); },
                "La taille du nom est trop grande (" + name126 + ")");
  EXPECT_EQ(Names(params), std::vector<std::string>{"a"});
}

TEST(ParseSql, ReparsingReplacesEveryParameter) {
  TSQLParams params;
  // Positions 0 and 2 share one buffer, so dropping the old parameters must not release it twice.
  params.ParseSql("select :a, :b, :a");
  params.WriteString(0, "text shared by two positions");
  params.WriteInteger(1, 7);
  params.ParseSql("select ?");
  EXPECT_EQ(params.ColumnCount(), 1);
  EXPECT_EQ(params.ParamNameCount(), 1);
  // The new position 0 takes over neither the text nor the type that the old position 0 had.
  EXPECT_TRUE(params.IsNull(0));
  EXPECT_TRUE(params.TypeOpen(0));
  params.ClearParams();
  EXPECT_EQ(params.ColumnCount(), 0);
  EXPECT_EQ(params.Area()->sqld, 0);
  EXPECT_EQ(params.ParamNameCount(), 0);
}

// Random texts: the parser either returns or reports a long name, and every
// descriptor it leaves is consistent.
TEST(ParseSql, RandomTextNeverCrashesTheParser) {
  // The fixed seed makes a failing round come back in each run.
  std::mt19937 random(611);
  const std::vector<std::string> pieces = {":",  "?", "'", "\"", "[",     "]",       "-",
                                           "--", "/", "*", "/*", "*/",    "\n",      " ",
                                           "a",  "$", "_", "9",  "begin", "DECLARE", "x"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      // About one piece in fifty is a run of up to 199 letters, so that some names pass the limit
      // of 125 and the error path is reached as well.
      text +=
          random() % 50 == 0 ? std::string(random() % 200, 'n') : pieces[random() % pieces.size()];
    }
    TSQLParams params;
    try {
      const std::string parsed = params.ParseSql(text);
      // A marker takes at least one character and becomes exactly one, and comments are dropped,
      // so the text cannot grow.
      EXPECT_LE(parsed.size(), text.size());
    } catch (const Exception& error) {
      ASSERT_EQ(error.Message().rfind("La taille du nom est trop grande (", 0), 0u);
    }
    // This also runs after an exception, because the positions found before a long name stay and
    // have to be consistent too.
    for (int i = 0; i < params.ColumnCount(); ++i) {
      ASSERT_GE(params.ParamNumber(i), 1);
      ASSERT_LE(params.ParamNumber(i), params.ParamNameCount());
    }
  }
}

// ---------------------------------------------------------------------------
// Parameters and their types

TEST(SqlParams, FreshParameterIsNullTextWithOpenType) {
  TSQLParams params;
  EXPECT_EQ(params.AddParam("P"), 0);
  const XSQLVAR& var = params.Var(0);
  // Adding 1 to an SQL type marks it as nullable. The text type is a placeholder for now: TypeOpen
  // tells that no write has fixed it yet.
  EXPECT_EQ(var.sqltype, SQL_TEXT + 1);
  EXPECT_EQ(var.sqllen, 0);
  EXPECT_EQ(var.sqldata, nullptr);
  EXPECT_TRUE(params.IsNull(0));
  EXPECT_TRUE(params.TypeOpen(0));
  EXPECT_EQ(params.FieldKind(0), fkUnknown);
  // Once the null flag is cleared, the kind follows the descriptor's text type, and fkUnknown
  // becomes fkChar.
  params.SetNull(0, false);
  EXPECT_EQ(params.FieldKind(0), fkChar);
}

TEST(SqlParams, BookkeepingLivesInTheNameFields) {
  TSQLParams params;
  params.AddParam("Abc");
  // The name fields of the descriptor hold the open flag at offset 0, the number at 2, the length
  // of the name at 4 and its characters from 6. The offsets count from sqlname_length, so a change
  // of this layout has to change them together. memcpy reads the 16-bit values without relying on
  // alignment.
  const auto* base = reinterpret_cast<const uint8_t*>(&params.Var(0).sqlname_length);
  EXPECT_EQ(base[0], 1);  // type open
  uint16_t number;
  int16_t length;
  std::memcpy(&number, base + 2, 2);
  std::memcpy(&length, base + 4, 2);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(base + 6), 3), "Abc");
}

TEST(SqlParams, FirstTypedWriteFixesTheTypeTable) {
  TGuid guid{};
  // One byte is set because a zero GUID is written as null, and the check for IsNull at the end of
  // the loop would fail.
  guid[0] = 1;
  // Lengths are in bytes: the two UTF-16 characters of WriteWideString take 4. The currency count
  // 15000 stands for 1.5, which is why its scale is -4.
  const struct {
    const char* Writer;
    std::function<void(TSQLParams&)> Write;
    int16_t Type;
    int16_t Scale;
    int16_t Length;
  } cases[] = {
      {"WriteDouble", [](TSQLParams& p) { p.WriteDouble(0, 1.5); }, SQL_DOUBLE + 1, 0, 8},
      {"WriteCurrency", [](TSQLParams& p) { p.WriteCurrency(0, {15000}); }, SQL_INT64 + 1, -4, 8},
      {"WriteInt64", [](TSQLParams& p) { p.WriteInt64(0, 1); }, SQL_INT64 + 1, 0, 8},
      {"WriteInteger", [](TSQLParams& p) { p.WriteInteger(0, 1); }, SQL_LONG + 1, 0, 4},
      {"WriteSingle", [](TSQLParams& p) { p.WriteSingle(0, 1); }, SQL_FLOAT + 1, 0, 4},
      {"WriteSmallint", [](TSQLParams& p) { p.WriteSmallint(0, 1); }, SQL_SHORT + 1, 0, 2},
      {"WriteBoolean", [](TSQLParams& p) { p.WriteBoolean(0, true); }, SQL_SHORT + 1, 0, 2},
      {"WriteString", [](TSQLParams& p) { p.WriteString(0, "abc"); }, SQL_TEXT + 1, 0, 3},
      {"WriteWideString", [](TSQLParams& p) { p.WriteWideString(0, u"ab"); }, SQL_TEXT + 1, 0, 4},
      {"WriteGuid", [&](TSQLParams& p) { p.WriteGuid(0, guid); }, SQL_TEXT + 1, 0, 16},
      {"WriteQuad", [](TSQLParams& p) { p.WriteQuad(0, {1}); }, SQL_QUAD + 1, 0, 8},
      {"WriteDateTime", [](TSQLParams& p) { p.WriteDateTime(0, 1.5); }, SQL_TIMESTAMP + 1, 0, 8},
      {"WriteDate", [](TSQLParams& p) { p.WriteDate(0, 1); }, SQL_TYPE_DATE + 1, 0, 4},
      {"WriteTime", [](TSQLParams& p) { p.WriteTime(0, 1); }, SQL_TYPE_TIME + 1, 0, 4},
      {"WriteVariant reaches the override", [](TSQLParams& p) { p.WriteVariant(0, int32_t{1}); },
       SQL_LONG + 1, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Writer);
    // Each case needs a new object, since the first write would fix the type for the cases after
    // it.
    TSQLParams params;
    params.AddParam("");
    c.Write(params);
    const XSQLVAR& var = params.Var(0);
    EXPECT_EQ(var.sqltype, c.Type);
    EXPECT_EQ(var.sqlscale, c.Scale);
    EXPECT_EQ(var.sqllen, c.Length);
    EXPECT_FALSE(params.TypeOpen(0));
    EXPECT_FALSE(params.IsNull(0));
  }
}

TEST(SqlParams, LaterWritesConvertIntoTheFixedType) {
  TSQLParams params;
  params.AddParam("N");
  params.WriteInteger(0, 1);
  // The type stays a 32-bit integer, so the text is converted to 12 instead of making the
  // parameter a text.
  params.WriteString(0, "12");
  EXPECT_EQ(params.Var(0).sqltype, SQL_LONG + 1);
  EXPECT_EQ(params.ReadInteger(0), 12);
  EXPECT_THROW(params.WriteString(0, "x"), EConvertError);
  // A write that fails must leave the old value and its null flag as they were.
  EXPECT_EQ(params.ReadInteger(0), 12);
  EXPECT_FALSE(params.IsNull(0));
  params.SetNull(0, true);
  // The same holds for a null parameter: the value does not fit, and the null flag may be cleared
  // only after the conversion has succeeded.
  EXPECT_THROW(params.WriteDouble(0, 1e300), EConvertError);
  EXPECT_TRUE(params.IsNull(0));
  EXPECT_EQ(params.Var(0).sqltype, SQL_LONG + 1);
  ExpectMessage([&] { params.SetParamType(1, SQL_LONG + 1, 0, 4); },
                "Le champ numéro: 1 n'existe pas.");
}

TEST(SqlParams, PositionsOfOneNameShareValueNullAndType) {
  TSQLParams params;
  params.ParseSql("select * from T where A = :A and B = :a");
  params.WriteInteger(0, 5);
  EXPECT_EQ(params.Var(1).sqltype, SQL_LONG + 1);
  // Equal pointers show that both positions use one buffer, not two copies of the value.
  EXPECT_EQ(params.Var(1).sqldata, params.Var(0).sqldata);
  EXPECT_EQ(params.ReadInteger(1), 5);
  params.SetNull(1, true);
  EXPECT_TRUE(params.IsNull(0));
}

TEST(SqlParams, TextWrittenAtAnyPositionKeepsTheBufferShared) {
  TSQLParams params;
  params.ParseSql(":s, :x, :S, :s");
  // The write goes through the third position, not the first one with this name, and still has to
  // reach positions 0 and 3.
  params.WriteString(2, "hello");
  for (int i : {0, 2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(params.ReadString(i), "hello");
    EXPECT_EQ(params.Var(i).sqldata, params.Var(0).sqldata);
  }
  // The longer text needs a larger buffer, so the new pointer and length have to reach each
  // position of the name. One left out would point to the old buffer.
  params.WriteString(0, std::string(300, 'z'));
  EXPECT_EQ(params.ReadString(3), std::string(300, 'z'));
  EXPECT_EQ(params.Var(3).sqllen, 300);
  EXPECT_TRUE(params.IsNull(1));
}

// A varchar holds a two-byte length with the low byte first, then the text, and sqllen counts
// both: "abc" takes 5 bytes. A fixed text has no such prefix, so its sqllen is the length of the
// text itself.
TEST(SqlParams, TextEncodingSizesTheParameterBuffer) {
  TSQLParams params;
  params.AddParam("v");
  params.AddParam("t");
  params.SetParamType(0, SQL_VARYING + 1, 0, 0);
  params.SetParamType(1, SQL_TEXT + 1, 0, 0);

  params.WriteString(0, "");
  EXPECT_EQ(params.Var(0).sqllen, 2);
  // The length is given explicitly because the literal holds zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(Bytes(params, 0), std::string("\0\0", 2));
  params.WriteString(0, "abc");
  EXPECT_EQ(params.Var(0).sqllen, 5);
  EXPECT_EQ(Bytes(params, 0), std::string("\3\0abc", 5));
  params.WriteString(0, "");
  EXPECT_EQ(params.Var(0).sqllen, 5);  // an emptied varchar keeps its buffer
  EXPECT_EQ(params.ReadString(0), "");
  params.WriteWideString(0, u"AB");
  // Two UTF-16 characters are 4 bytes, the value of the prefix, and with the prefix they take 6,
  // one more than the buffer kept from before.
  EXPECT_EQ(Bytes(params, 0), std::string("\4\0A\0B\0", 6));

  params.WriteString(1, "");
  EXPECT_EQ(params.Var(1).sqllen, 0);
  // Empty text still gets a buffer, unlike a parameter that was never written.
  EXPECT_NE(params.Var(1).sqldata, nullptr);
  params.WriteString(1, "abcd");
  EXPECT_EQ(Bytes(params, 1), "abcd");
  // The text type is fixed, so the integer is stored as its decimal text.
  params.WriteInteger(1, -5);
  EXPECT_EQ(Bytes(params, 1), "-5");
  // sqllen is a signed 16-bit field and ends at 32767. The refused write leaves the former text in
  // place.
  EXPECT_THROW(params.WriteString(1, std::string(40000, 'x')), EConvertError);
  EXPECT_EQ(Bytes(params, 1), "-5");
}

TEST(SqlParams, GuidTextAndTheZeroGuid) {
  TGuid guid;
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(0xA0 + i);
  const std::string bytes(reinterpret_cast<const char*>(guid.data()), guid.size());
  TSQLParams params;
  params.AddParam("");
  params.AddParam("");
  params.AddParam("");
  params.SetParamType(0, SQL_VARYING + 1, 0, 0);
  params.WriteGuid(0, guid);
  // The varchar has the length 16 in front of the raw bytes. The GUID at the next position fixes
  // an open type as text and is stored without it.
  EXPECT_EQ(Bytes(params, 0), std::string("\x10\0", 2) + bytes);
  params.WriteGuid(1, guid);
  EXPECT_EQ(Bytes(params, 1), bytes);
  params.WriteGuid(2, TGuid{});
  EXPECT_TRUE(params.IsNull(2));
}

TEST(SqlParams, LookupByName) {
  TSQLParams params;
  params.ParseSql("a = :x and b = ? and c = :Y");
  EXPECT_EQ(params.ColumnIndexByName("X"), 0);
  // An empty name finds the position of the bare question mark, as long as the SQL has one.
  EXPECT_EQ(params.ColumnIndexByName(""), 1);
  EXPECT_EQ(params.ColumnIndexByName("y"), 2);
  int index = -1;
  // FindParam answers false for an unknown name where ColumnIndexByName raises. The whole name has
  // to match, so "xy" does not find x.
  EXPECT_FALSE(params.FindParam("xy", index));
  ExpectMessage([&] { params.ColumnIndexByName("z"); }, "Le Parametre \"z\" n'existe pas.");
  // After this text no position is without a name, so the lookup that gave 1 before now raises.
  params.ParseSql("a = :x");
  ExpectMessage([&] { params.ColumnIndexByName(""); }, "Le Parametre \"\" n'existe pas.");
}
