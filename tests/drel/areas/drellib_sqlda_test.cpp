/*
 * Checks how a descriptor area converts between stored column bytes and program values. Most tests
 * are tables: a row names a column type, then either raw bytes to read or a writer to call, and
 * the result expected, which may be a particular kind of failure. CheckReads and CheckWrites build
 * a new one-column area for each row, so no case sees the data of another. The rest cover the
 * descriptor block itself, the dispatch of variants to the typed writers, very large scales and
 * the format settings, which are shared by all text conversions and must be restored after a
 * change.
 */
#include "drellib_sqlda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "drellib_result.h"
#include "drellib_sqlda_fixture.h"

namespace {

// How a conversion ends.
enum TOutcome {
  kOk,
  kBadCast,     // EDrelConvertError "Transtypage incorrect."
  kUnexpected,  // EDrelConvertError "Erreur inattendue."
  kMalformed,   // EConvertError: text that is no number or date, or out of range
};

// Two of the failures share one exception class and differ only in their message, so the text is
// compared as well. An exception of another type escapes from here and fails the test. The kOk
// branch simply runs the call.
void ExpectFailure(TOutcome outcome, const std::function<void()>& call) {
  switch (outcome) {
    case kBadCast:
    case kUnexpected:
      try {
        call();
        ADD_FAILURE() << "no EDrelConvertError";
      } catch (const EDrelConvertError& error) {
        EXPECT_EQ(error.Message(),
                  outcome == kBadCast ? "Transtypage incorrect." : "Erreur inattendue.");
      }
      break;
    case kMalformed:
      EXPECT_THROW(call(), EConvertError);
      break;
    case kOk:
      call();
      break;
  }
}

template <class T>
void ExpectSame(const T& actual, const T& expected) {
  EXPECT_EQ(actual, expected);
}
// Overload resolution prefers this function to the template for float, so single precision results
// are compared with a small tolerance; a quotient such as 12345 / 100 need not match the literal
// bit for bit.
void ExpectSame(const float& actual, const float& expected) { EXPECT_FLOAT_EQ(actual, expected); }

template <class T>
struct TReadCase {
  // Expected is left out or filled with a dummy in rows that fail, because it is compared only
  // when Outcome is kOk. Stored must not be longer than the column's data area, as it is copied
  // there unchecked.
  const char* Label;
  TColumnDesc Column;
  std::string Stored;
  T Expected{};
  TOutcome Outcome = kOk;
};

// Stores each case's raw value in a one-column area and reads it back.
template <class T>
void CheckReads(const std::vector<TReadCase<T>>& table, const std::function<T(TSQLDA&)>& read) {
  // The value type has to be named at the call, since it cannot be deduced from a braced table and
  // a lambda. PutRaw also clears the indicator, so the readers see a value and not NULL.
  for (const auto& c : table) {
    SCOPED_TRACE(c.Label);
    auto area = MakeArea({c.Column});
    PutRaw(*area, 0, c.Stored);
    if (c.Outcome == kOk) {
      ExpectSame(read(*area), c.Expected);
    } else {
      ExpectFailure(c.Outcome, [&] { read(*area); });
    }
  }
}

// The client counts days from 1858-11-17, and 15018 is 1899-12-30 on that count, the day zero of
// the date values used in the program. 2000-01-01 is 36526 days after that.
const int32_t kDate2000 = 15018 + 36526;      // 2000-01-01 as the client stores it
// Ticks are ten-thousandths of a second: 13 * 3600 + 45 * 60 + 30.5 = 49530.5 seconds, times
// 10000.
const uint32_t kTicks134530Half = 495305000;  // 13:45:30.5

// Gives every text conversion a comma as decimal separator and day-first
// dates while it lives.
class TCommaLocale {
 public:
  // The current settings are copied before they are replaced, and the destructor puts them back
  // however the scope is left. Without that, later tests would parse and print with a comma.
  TCommaLocale() : saved_(SqlFormatSettings()) {
    TFormatSettings settings;
    settings.DecimalSeparator = ',';
    settings.DateSeparator = '.';
    settings.DateOrder = TFormatSettings::TDateOrder::DMY;
    SetSqlFormatSettings(settings);
  }
  ~TCommaLocale() { SetSqlFormatSettings(saved_); }

 private:
  TFormatSettings saved_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The area and its descriptors

TEST(SqlDescriptorArea, BlockHasTheClientHeaderAndDescriptorLayout) {
  TSQLResult area(3, false, false, 10);
  XSQLDA* block = area.Area();
  // The client reads this block directly. sqln is the number of descriptors allocated, sqld the
  // number in use and sqldabc the size in bytes. The pointer check shows that the descriptors are
  // packed right behind the header.
  EXPECT_EQ(block->version, SQLDA_VERSION1);
  EXPECT_EQ(block->sqln, 3);
  EXPECT_EQ(block->sqld, 3);
  EXPECT_EQ(block->sqldabc, static_cast<ISC_LONG>(XSQLDA_LENGTH(3)));
  EXPECT_EQ(area.ColumnCount(), 3);
  EXPECT_EQ(reinterpret_cast<char*>(&block->sqlvar[1]) - reinterpret_cast<char*>(block),
            static_cast<std::ptrdiff_t>(offsetof(XSQLDA, sqlvar) + sizeof(XSQLVAR)));
}

TEST(SqlDescriptorArea, ResizeKeepsDescriptorsAndNeverDropsBelowOne) {
  TSQLResult area(2, false, false, 10);
  area.Var(1).sqltype = SQL_LONG + 1;
  area.Var(1).sqlname_length = 2;
  // Names in a descriptor carry a length and no terminator, so sqlname_length has to be set
  // together with the bytes.
  std::memcpy(area.Var(1).sqlname, "ID", 2);
  area.ResizeArea(5);
  EXPECT_EQ(area.ColumnCount(), 5);
  EXPECT_EQ(area.Area()->sqld, 5);
  EXPECT_EQ(area.Var(1).sqltype, SQL_LONG + 1);
  EXPECT_EQ(area.SqlNameOf(1), "ID");
  // Descriptors added by growing start zeroed; a null sqldata marks a column that has not been
  // laid out.
  EXPECT_EQ(area.Var(4).sqldata, nullptr);
  // A request for zero columns still leaves one descriptor.
  area.ResizeArea(0);
  EXPECT_EQ(area.ColumnCount(), 1);
}

TEST(SqlDescriptorArea, IndexOutsideTheAreaIsReportedAsUnsigned16Bit) {
  TSQLResult area(2, false, false, 10);
  // The index is cut to 16 bits for the message, so -1 shows as 65535. The loop goes on to
  // readers, writers and queries to show that they make the same check before touching a
  // descriptor.
  const struct {
    int Index;
    const char* Message;
  } cases[] = {
      {-1, "Le champ numéro: 65535 n'existe pas."},
      {2, "Le champ numéro: 2 n'existe pas."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    try {
      area.CheckIndex(c.Index);
      ADD_FAILURE();
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
    EXPECT_THROW(area.IsNull(c.Index), Exception);
    EXPECT_THROW(area.ReadString(c.Index), Exception);
    EXPECT_THROW(area.WriteInteger(c.Index, 1), Exception);
    EXPECT_THROW(area.FieldKind(c.Index), Exception);
  }
  EXPECT_NO_THROW(area.CheckIndex(1));
}

TEST(SqlDescriptorArea, SetNullTouchesOnlyColumnsWithAnIndicator) {
  auto area = MakeArea({{SQL_LONG}, {SQL_LONG, 0, 0, false}});
  area->SetNull(0, true);
  EXPECT_TRUE(area->IsNull(0));
  area->SetNull(0, false);
  EXPECT_FALSE(area->IsNull(0));
  // A NOT NULL column has no indicator to store the flag in. The call is ignored without an error,
  // and the column goes on reporting a value.
  area->SetNull(1, true);
  EXPECT_FALSE(area->IsNull(1));
  EXPECT_EQ(area->Var(1).sqlind, nullptr);
}

TEST(SqlDescriptorArea, NamesAndLookupByAliasIgnoringCase) {
  auto area = MakeArea({{SQL_LONG}, {SQL_VARYING, 0, 10}});
  XSQLVAR& var = area->Var(1);
  var.sqlname_length = 4;
  std::memcpy(var.sqlname, "NAME", 4);
  var.relname_length = 6;
  std::memcpy(var.relname, "PEOPLE", 6);
  var.aliasname_length = 2;
  std::memcpy(var.aliasname, "ID", 2);
  EXPECT_EQ(area->SqlNameOf(1), "NAME");
  EXPECT_EQ(area->RelationNameOf(1), "PEOPLE");
  EXPECT_EQ(area->AliasNameOf(1), "ID");
  // The search uses the alias, not the column name: column 1 is found as ID although its sqlname
  // is NAME. The whole alias must match, so the prefix "i" finds nothing.
  EXPECT_EQ(area->ColumnIndexByName("id"), 1);
  try {
    area->ColumnIndexByName("i");
    ADD_FAILURE();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Le champ \"i\" n'existe pas.");
  }
  TSQLResult empty(0, false, false, 10);
  EXPECT_THROW(empty.ColumnIndexByName(""), Exception);
}

TEST(SqlDescriptorArea, FieldKindClassifiesEveryType) {
  // A negative scale turns the integer types into fkNumeric, but DOUBLE stays fkDouble whatever
  // its scale, since its stored value is not scaled. SQL_NULL has no kind of its own and gives
  // fkUnknown.
  const struct {
    TColumnDesc Column;
    TSQLFieldKind Kind;
  } cases[] = {
      {{SQL_LONG, -2}, fkNumeric},   {{SQL_INT64, -4}, fkNumeric}, {{SQL_DOUBLE, -2}, fkDouble},
      {{SQL_D_FLOAT, -1}, fkDouble}, {{SQL_TEXT, 0, 4}, fkChar},   {{SQL_VARYING, 0, 4}, fkVarchar},
      {{SQL_SHORT}, fkSmallint},     {{SQL_LONG}, fkInteger},      {{SQL_QUAD}, fkQuad},
      {{SQL_FLOAT}, fkFloat},        {{SQL_DOUBLE}, fkDouble},     {{SQL_TIMESTAMP}, fkTimestamp},
      {{SQL_BLOB}, fkBlob},          {{SQL_TYPE_DATE}, fkDate},    {{SQL_TYPE_TIME}, fkTime},
      {{SQL_INT64}, fkInt64},        {{SQL_BOOLEAN}, fkBoolean},   {{SQL_NULL, 0, 1}, fkUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Column.Type);
    auto area = MakeArea({c.Column});
    EXPECT_EQ(area->FieldKind(0), c.Kind);
  }
  // The two numbers are pinned because inserting or moving an enumerator would silently change
  // them.
  EXPECT_EQ(fkArray, 16);
  EXPECT_EQ(fkBoolean, 17);
}

TEST(SqlDescriptorArea, BlobColumnsAreBlobAndQuad) {
  // SQL_QUAD counts as a blob column, while SQL_INT64, equally 8 bytes long, does not.
  auto area = MakeArea({{SQL_BLOB}, {SQL_QUAD}, {SQL_INT64}});
  EXPECT_TRUE(area->IsBlobColumn(0));
  EXPECT_TRUE(area->IsBlobColumn(1));
  EXPECT_FALSE(area->IsBlobColumn(2));
}

// ---------------------------------------------------------------------------
// Readers

TEST(SqlReaders, NullColumnGivesEmptyValuesWhateverTheType) {
  auto area = MakeArea({{SQL_QUAD}, {SQL_TEXT, 0, 3}});
  for (int i = 0; i < 2; ++i) {
    // Bytes are stored first to prove that the indicator alone decides. NULL is also tested before
    // the type: ReadInteger on an unscaled quad and ReadQuad on a text column would throw for a
    // value, yet return zero here.
    PutRaw(*area, i, "abc");
    area->SetNull(i, true);
    EXPECT_EQ(area->ReadSmallint(i), 0);
    EXPECT_EQ(area->ReadInteger(i), 0);
    EXPECT_EQ(area->ReadSingle(i), 0.0f);
    EXPECT_EQ(area->ReadString(i), "");
    EXPECT_EQ(area->ReadWideString(i), u"");
    EXPECT_EQ(area->ReadVariant(i), TVariant(TVarNull{}));
    EXPECT_EQ(area->ReadQuad(i), TQuad{});
    EXPECT_FALSE(area->ReadBoolean(i));
  }
}

TEST(SqlReaders, ReadIntegerTable) {
  // Scaled integers are divided by the power of ten and truncated: 12345 at scale -2 gives 123,
  // and -15 at scale -4 gives 0. A scaled double is not divided, so 123.99 gives 123. Wide values
  // keep their low 32 bits: 1e10 - 2 * 4294967296 = 1410065408. A double that does not even fit 64
  // bits is an error instead. Dates lose the 15018-day offset, so stored day 15023 reads as 5.
  CheckReads<int32_t>(
      {
          {"NUMERIC(9,2) divides", {SQL_LONG, -2}, Raw<int32_t>(12345), 123},
          {"NUMERIC(18,4) truncates toward zero", {SQL_INT64, -4}, Raw<int64_t>(-15), 0},
          {"NUMERIC(4,1) negative", {SQL_SHORT, -1}, Raw<int16_t>(-1234), -123},
          {"scaled quad", {SQL_QUAD, -2}, Raw<int64_t>(-250), -2},
          {"scaled double truncates", {SQL_DOUBLE, -2}, Raw(123.99), 123},
          {"scale on text", {SQL_TEXT, -2, 2}, "12", 0, kUnexpected},
          {"smallint", {SQL_SHORT}, Raw<int16_t>(-7), -7},
          {"integer", {SQL_LONG}, Raw<int32_t>(2147483647), 2147483647},
          {"int64 keeps low 32 bits", {SQL_INT64}, Raw<int64_t>(0x100000005LL), 5},
          {"float truncates", {SQL_FLOAT}, Raw(-3.9f), -3},
          {"double keeps low 32 bits", {SQL_DOUBLE}, Raw(1e10), 1410065408},
          {"double out of range", {SQL_DOUBLE}, Raw(1e300), 0, kMalformed},
          {"char", {SQL_TEXT, 0, 2}, "12", 12},
          {"char padding is part of the text", {SQL_TEXT, 0, 5}, "12   ", 0, kMalformed},
          {"varchar hexadecimal", {SQL_VARYING, 0, 10}, RawVarying(" -$1F"), -31},
          {"varchar 0x", {SQL_VARYING, 0, 10}, RawVarying("0x10"), 16},
          {"varchar not a number", {SQL_VARYING, 0, 10}, RawVarying("1.5"), 0, kMalformed},
          {"timestamp whole days", {SQL_TIMESTAMP}, RawTimeStamp(15023, 12345), 5},
          {"date", {SQL_TYPE_DATE}, Raw<int32_t>(15018), 0},
          {"time of day has no whole days", {SQL_TYPE_TIME}, Raw<uint32_t>(500), 0},
          {"boolean", {SQL_BOOLEAN}, Raw<uint8_t>(1), 1},
          {"blob", {SQL_BLOB}, Raw<int64_t>(1), 0, kBadCast},
          {"unscaled quad", {SQL_QUAD}, Raw<int64_t>(1), 0, kBadCast},
      },
      [](TSQLDA& area) { return area.ReadInteger(0); });
}

TEST(SqlReaders, ReadSmallintTable) {
  // Narrowing wraps rather than fails: 70000 - 65536 = 4464, whether the 70000 comes from an
  // integer, a text or a day count. Text is parsed as a 32-bit integer first, so it wraps the same
  // way.
  CheckReads<int16_t>(
      {
          {"integer keeps low 16 bits", {SQL_LONG}, Raw<int32_t>(70000), 4464},
          {"int64", {SQL_INT64}, Raw<int64_t>(-1), -1},
          {"text through a 32-bit integer", {SQL_VARYING, 0, 10}, RawVarying("70000"), 4464},
          {"NUMERIC(9,2)", {SQL_LONG, -2}, Raw<int32_t>(12345), 123},
          {"date 1899-12-30", {SQL_TYPE_DATE}, Raw<int32_t>(15018), 0},
          {"timestamp", {SQL_TIMESTAMP}, RawTimeStamp(15018 + 70000, 0), 4464},
          {"time", {SQL_TYPE_TIME}, Raw<uint32_t>(9999), 0},
          {"array", {SQL_ARRAY}, Raw<int64_t>(1), 0, kBadCast},
      },
      [](TSQLDA& area) { return area.ReadSmallint(0); });
}

TEST(SqlReaders, ReadSingleTable) {
  // Date values become day numbers with the time as a fraction: stored day 15019 is day 1, and
  // 432000000 of the 864000000 ticks in a day add 0.5. Unlike the integer reader, this one accepts
  // trailing blanks in CHAR text.
  CheckReads<float>(
      {
          {"NUMERIC(9,2)", {SQL_LONG, -2}, Raw<int32_t>(12345), 123.45f},
          {"scaled double is not scaled", {SQL_DOUBLE, -2}, Raw(12.5), 12.5f},
          {"smallint", {SQL_SHORT}, Raw<int16_t>(7), 7.0f},
          {"char with trailing blanks", {SQL_TEXT, 0, 4}, "1.5 ", 1.5f},
          {"varchar not a number", {SQL_VARYING, 0, 10}, RawVarying("abc"), 0, kMalformed},
          {"timestamp", {SQL_TIMESTAMP}, RawTimeStamp(15019, 432000000), 1.5f},
          {"date", {SQL_TYPE_DATE}, Raw<int32_t>(15020), 2.0f},
          {"time", {SQL_TYPE_TIME}, Raw<uint32_t>(216000000), 0.25f},
          {"scale on a date", {SQL_TYPE_DATE, -1}, Raw<int32_t>(1), 0, kUnexpected},
          {"array", {SQL_ARRAY}, Raw<int64_t>(1), 0, kBadCast},
      },
      [](TSQLDA& area) { return area.ReadSingle(0); });
}

TEST(SqlReaders, ReadStringTable) {
  // Scaled integers are printed with their decimals, so -5 at scale -2 is -0.05. Floating values
  // show at most 15 significant digits. A timestamp at midnight prints its date alone, and the
  // half second of 13:45:30.5 is dropped.
  CheckReads<std::string>(
      {
          {"NUMERIC(9,2)", {SQL_LONG, -2}, Raw<int32_t>(12345), "123.45"},
          {"NUMERIC(9,2) below one", {SQL_LONG, -2}, Raw<int32_t>(-5), "-0.05"},
          {"NUMERIC(18,4)", {SQL_INT64, -4}, Raw<int64_t>(123456789), "12345.6789"},
          {"scaled double", {SQL_DOUBLE, -2}, Raw(0.1), "0.1"},
          {"smallint", {SQL_SHORT}, Raw<int16_t>(-42), "-42"},
          {"int64", {SQL_INT64}, Raw<int64_t>(INT64_MAX), "9223372036854775807"},
          {"float", {SQL_FLOAT}, Raw(0.1f), "0.1"},
          {"double, 15 digits", {SQL_DOUBLE}, Raw(1.0 / 3), "0.333333333333333"},
          {"double exponent", {SQL_DOUBLE}, Raw(1e20), "1e+20"},
          {"char keeps its padding", {SQL_TEXT, 0, 5}, "ab   ", "ab   "},
          {"varchar", {SQL_VARYING, 0, 10}, RawVarying("abc"), "abc"},
          {"varchar length beyond the column is cut", {SQL_VARYING, 0, 2}, RawVarying("ab"), "ab"},
          {"timestamp at midnight", {SQL_TIMESTAMP}, RawTimeStamp(kDate2000, 0), "2000-01-01"},
          {"timestamp",
           {SQL_TIMESTAMP},
           RawTimeStamp(kDate2000, kTicks134530Half),
           "2000-01-01 13:45:30"},
          {"date 1899-12-30", {SQL_TYPE_DATE}, Raw<int32_t>(15018), "1899-12-30"},
          {"date day zero", {SQL_TYPE_DATE}, Raw<int32_t>(0), "1858-11-17"},
          {"time", {SQL_TYPE_TIME}, Raw<uint32_t>(kTicks134530Half), "13:45:30"},
          {"boolean true", {SQL_BOOLEAN}, Raw<uint8_t>(1), "TRUE"},
          {"boolean false", {SQL_BOOLEAN}, Raw<uint8_t>(0), "FALSE"},
          {"unscaled quad", {SQL_QUAD}, Raw<int64_t>(1), "", kBadCast},
          {"scale on a timestamp", {SQL_TIMESTAMP, -1}, RawTimeStamp(1, 1), "", kUnexpected},
      },
      [](TSQLDA& area) { return area.ReadString(0); });
}

TEST(SqlReaders, ReadWideStringTable) {
  // Text columns are taken as raw UTF-16 units, not decoded from a narrow character set: the three
  // bytes of "ab!" give the single unit 0x6261, low byte first, and the leftover byte is dropped.
  // Other types are formatted as narrow text and then widened.
  CheckReads<std::u16string>(
      {
          {"varchar bytes are UTF-16",
           {SQL_VARYING, 0, 10},
           RawVarying(std::string("A\0B\0", 4)),
           u"AB"},
          {"odd byte is dropped", {SQL_TEXT, 0, 3}, "ab!", std::u16string(1, char16_t(0x6261))},
          {"number through its text", {SQL_LONG, -2}, Raw<int32_t>(12345), u"123.45"},
          {"date through its text", {SQL_TYPE_DATE}, Raw<int32_t>(15018), u"1899-12-30"},
          {"boolean", {SQL_BOOLEAN}, Raw<uint8_t>(1), u"TRUE"},
      },
      [](TSQLDA& area) { return area.ReadWideString(0); });
}

TEST(SqlReaders, ReadVariantTable) {
  // The typed literals choose the variant alternative, which is part of what is checked. Scaled
  // integers and FLOAT widen to double. Timestamps and dates carry the date-time type, but a time
  // of day comes back as a plain double, 0.25 for six hours.
  CheckReads<TVariant>(
      {
          {"NUMERIC(9,2) is a double", {SQL_LONG, -2}, Raw<int32_t>(12345), 123.45},
          {"scaled double", {SQL_DOUBLE, -1}, Raw(2.5), 2.5},
          {"smallint", {SQL_SHORT}, Raw<int16_t>(5), int16_t{5}},
          {"integer", {SQL_LONG}, Raw<int32_t>(-5), int32_t{-5}},
          {"int64", {SQL_INT64}, Raw<int64_t>(1LL << 40), int64_t{1LL << 40}},
          {"float is a double", {SQL_FLOAT}, Raw(1.5f), 1.5},
          {"double", {SQL_DOUBLE}, Raw(-0.5), -0.5},
          {"char", {SQL_TEXT, 0, 3}, "ab ", std::string("ab ")},
          {"timestamp", {SQL_TIMESTAMP}, RawTimeStamp(15019, 432000000), TVarDateTime{1.5}},
          {"date", {SQL_TYPE_DATE}, Raw<int32_t>(15020), TVarDateTime{2.0}},
          {"time is a double", {SQL_TYPE_TIME}, Raw<uint32_t>(216000000), 0.25},
          {"boolean", {SQL_BOOLEAN}, Raw<uint8_t>(1), true},
          {"unscaled quad", {SQL_QUAD}, Raw<int64_t>(1), {}, kBadCast},
          {"scale on text", {SQL_VARYING, -1, 4}, RawVarying("1"), {}, kUnexpected},
      },
      [](TSQLDA& area) { return area.ReadVariant(0); });
}

TEST(SqlReaders, ReadQuadTable) {
  // The bytes are all different, so a swapped or shortened copy would show. The reader moves 8
  // bytes without interpreting them, which is why a scale makes no difference and a DOUBLE is
  // accepted, while INTEGER and text columns are refused.
  const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  TQuad quad;
  std::memcpy(quad.data(), bytes.data(), 8);
  CheckReads<TQuad>(
      {
          {"blob", {SQL_BLOB}, bytes, quad},
          {"array", {SQL_ARRAY}, bytes, quad},
          {"quad", {SQL_QUAD}, bytes, quad},
          {"int64 ignores the scale", {SQL_INT64, -2}, bytes, quad},
          {"double", {SQL_DOUBLE}, bytes, quad},
          {"integer", {SQL_LONG}, bytes.substr(0, 4), {}, kUnexpected},
          {"char", {SQL_TEXT, 0, 8}, bytes, {}, kUnexpected},
      },
      [](TSQLDA& area) { return area.ReadQuad(0); });
}

TEST(SqlReaders, ReadBooleanTable) {
  // Text may be a truth word, with the padding of a CHAR column, or a number. Other words are
  // malformed text, whereas a DOUBLE column is refused by its type, even for 1.0.
  CheckReads<bool>(
      {
          {"boolean", {SQL_BOOLEAN}, Raw<uint8_t>(1), true},
          {"smallint zero", {SQL_SHORT}, Raw<int16_t>(0), false},
          {"char text", {SQL_TEXT, 0, 5}, "true ", true},
          {"varchar number", {SQL_VARYING, 0, 5}, RawVarying("0"), false},
          {"varchar other text", {SQL_VARYING, 0, 5}, RawVarying("no"), false, kMalformed},
          {"double", {SQL_DOUBLE}, Raw(1.0), false, kBadCast},
      },
      [](TSQLDA& area) { return area.ReadBoolean(0); });
}

// ---------------------------------------------------------------------------
// Writers

namespace {

// The writer and its argument are bound together in Write, so one table can mix writers. Only as
// many bytes as Expected holds are compared; what follows a short VARCHAR text is not looked at.
struct TWriteCase {
  const char* Label;
  TColumnDesc Column;
  std::function<void(TSQLDA&)> Write;
  std::string Expected;  // leading bytes of the data area after the write
  TOutcome Outcome = kOk;
};

// Each case starts from a NULL column filled with 0xAB. A successful write
// stores the expected bytes and clears the indicator; a failing one leaves
// the previous value and indicator.
void CheckWrites(const std::vector<TWriteCase>& table) {
  for (const auto& c : table) {
    SCOPED_TRACE(c.Label);
    auto area = MakeArea({c.Column});
    XSQLVAR& var = area->Var(0);
    // The client declares sqllen as a signed short, so it is widened as unsigned. A VARCHAR's
    // length word is not counted in sqllen and is added here, so that the whole data area is
    // filled and compared.
    const size_t size = static_cast<uint16_t>(var.sqllen) + (c.Column.Type == SQL_VARYING ? 2 : 0);
    const std::string before(size, '\xAB');
    std::memcpy(var.sqldata, before.data(), size);
    // Starting from NULL makes both outcomes visible: success must bring the indicator from -1 to
    // 0, and failure must leave it at -1. A writer that cleared it before converting would be
    // caught.
    area->SetNull(0, true);
    if (c.Outcome == kOk) {
      c.Write(*area);
      EXPECT_EQ(DataBytes(*area, 0, c.Expected.size()), c.Expected);
      EXPECT_EQ(Indicator(*area, 0), 0);
    } else {
      ExpectFailure(c.Outcome, [&] { c.Write(*area); });
      EXPECT_EQ(DataBytes(*area, 0, size), before);
      EXPECT_EQ(Indicator(*area, 0), -1);
    }
  }
}

// These helpers turn a value into a call on column 0. The closures hold the value by copy, since
// they run after the table has been built and the arguments are gone.
auto Smallint(int16_t v) {
  return [v](TSQLDA& a) { a.WriteSmallint(0, v); };
}
auto Integer(int32_t v) {
  return [v](TSQLDA& a) { a.WriteInteger(0, v); };
}
auto Int64(int64_t v) {
  return [v](TSQLDA& a) { a.WriteInt64(0, v); };
}
auto Date(int32_t v) {
  return [v](TSQLDA& a) { a.WriteDate(0, v); };
}
auto Time(uint32_t v) {
  return [v](TSQLDA& a) { a.WriteTime(0, v); };
}
auto Boolean(bool v) {
  return [v](TSQLDA& a) { a.WriteBoolean(0, v); };
}
auto Double(double v) {
  return [v](TSQLDA& a) { a.WriteDouble(0, v); };
}
auto Single(float v) {
  return [v](TSQLDA& a) { a.WriteSingle(0, v); };
}
auto DateTime(double v) {
  return [v](TSQLDA& a) { a.WriteDateTime(0, v); };
}
// The argument is the count of ten-thousandths, not the amount: 123456 stands for 12.3456.
auto Currency(int64_t count) {
  return [count](TSQLDA& a) { a.WriteCurrency(0, TCurrency{count}); };
}
auto String(std::string v) {
  return [v](TSQLDA& a) { a.WriteString(0, v); };
}
auto WideString(std::u16string v) {
  return [v](TSQLDA& a) { a.WriteWideString(0, v); };
}

}  // namespace

TEST(SqlWriters, IntegerWritersTable) {
  // Values for scaled integers are multiplied first and then cut: 400 at scale -2 is 40000, which
  // as 16 bits is -25536. Plain numbers and dates count days from 1899-12-30, so 5 is stored in a
  // date as 15018 + 5 = 15023. A time put into a timestamp gets that base day, but put into a DATE
  // it stores 0. A boolean becomes the text 1, although a BOOLEAN column reads as TRUE.
  CheckWrites({
      {"integer into NUMERIC(9,2) is scaled", {SQL_LONG, -2}, Integer(5), Raw<int32_t>(500)},
      {"int64 into a scaled double is not scaled", {SQL_DOUBLE, -2}, Int64(5), Raw(5.0)},
      {"scaled product keeps low 16 bits", {SQL_SHORT, -2}, Smallint(400), Raw<int16_t>(-25536)},
      {"date into a scaled int64 is scaled", {SQL_INT64, -1}, Date(3), Raw<int64_t>(30)},
      {"scale on a char", {SQL_TEXT, -2, 4}, Integer(5), "", kUnexpected},
      {"smallint keeps low 16 bits", {SQL_SHORT}, Int64(70000), Raw<int16_t>(4464)},
      {"integer keeps low 32 bits", {SQL_LONG}, Int64(0x100000007LL), Raw<int32_t>(7)},
      {"int64 widens with its sign", {SQL_INT64}, Integer(-3), Raw<int64_t>(-3)},
      {"time widens with zeros", {SQL_INT64}, Time(4000000000u), Raw<int64_t>(4000000000LL)},
      {"float", {SQL_FLOAT}, Integer(3), Raw(3.0f)},
      {"double", {SQL_DOUBLE}, Smallint(-3), Raw(-3.0)},
      {"varchar gets the integer text", {SQL_VARYING, 0, 10}, Integer(-12), RawVarying("-12")},
      {"char is padded in a row buffer", {SQL_TEXT, 0, 5}, Integer(12), "12   "},
      {"date text", {SQL_VARYING, 0, 10}, Date(0), RawVarying("1899-12-30")},
      {"time text", {SQL_VARYING, 0, 10}, Time(kTicks134530Half), RawVarying("13:45:30")},
      {"boolean text", {SQL_VARYING, 0, 10}, Boolean(true), RawVarying("1")},
      {"integer into a timestamp is a day", {SQL_TIMESTAMP}, Integer(5), RawTimeStamp(15023, 0)},
      {"time into a timestamp", {SQL_TIMESTAMP}, Time(100), RawTimeStamp(15018, 100)},
      {"boolean into a timestamp", {SQL_TIMESTAMP}, Boolean(true), "", kBadCast},
      {"integer into a date", {SQL_TYPE_DATE}, Integer(5), Raw<int32_t>(15023)},
      {"day zero is 1899-12-30", {SQL_TYPE_DATE}, Date(0), Raw<int32_t>(15018)},
      {"time into a date", {SQL_TYPE_DATE}, Time(100), Raw<int32_t>(0)},
      {"boolean into a date", {SQL_TYPE_DATE}, Boolean(false), "", kBadCast},
      {"integer into a time is midnight", {SQL_TYPE_TIME}, Integer(5), Raw<uint32_t>(0)},
      {"date into a time is midnight", {SQL_TYPE_TIME}, Date(5), Raw<uint32_t>(0)},
      {"time", {SQL_TYPE_TIME}, Time(100), Raw<uint32_t>(100)},
      {"boolean into a time", {SQL_TYPE_TIME}, Boolean(true), "", kBadCast},
      {"boolean", {SQL_BOOLEAN}, Boolean(true), Raw<uint8_t>(1)},
      {"integer into a boolean", {SQL_BOOLEAN}, Integer(0), Raw<uint8_t>(0)},
      {"date into a boolean", {SQL_BOOLEAN}, Date(1), "", kBadCast},
      {"blob", {SQL_BLOB}, Integer(1), "", kBadCast},
      {"unscaled quad", {SQL_QUAD}, Int64(1), "", kBadCast},
  });
}

TEST(SqlWriters, FloatWritersTable) {
  // With a scale the product is rounded, ties going to the even neighbour: 0.125 gives 12.5 and
  // stores 12, 0.375 gives 37.5 and stores 38. Without a scale the value is truncated, so -3.99
  // stores -3. Date-times split at the lower whole day: -1.25 is day -2 plus 0.75, stored as 15016
  // and 648000000 ticks. A time that rounds up to 864000000 ticks wraps to 0, as that value would
  // lie outside the day.
  CheckWrites({
      {"ties go to even, down", {SQL_LONG, -2}, Double(0.125), Raw<int32_t>(12)},
      {"ties go to even, up", {SQL_LONG, -2}, Double(0.375), Raw<int32_t>(38)},
      {"negative tie", {SQL_LONG, -2}, Double(-0.125), Raw<int32_t>(-12)},
      {"scaled int64 rounds", {SQL_INT64, -2}, Double(1.15), Raw<int64_t>(115)},
      {"scaled double is not scaled", {SQL_DOUBLE, -2}, Double(12.5), Raw(12.5)},
      {"scale on a char", {SQL_TEXT, -2, 4}, Double(1.5), "", kUnexpected},
      {"smallint truncates", {SQL_SHORT}, Double(-3.99), Raw<int16_t>(-3)},
      {"int64 truncates", {SQL_INT64}, Single(7.9f), Raw<int64_t>(7)},
      {"beyond 64 bits", {SQL_LONG}, Double(1e30), "", kMalformed},
      {"not a number", {SQL_LONG, -2}, Double(std::nan("")), "", kMalformed},
      {"float", {SQL_FLOAT}, Single(1.5f), Raw(1.5f)},
      {"double", {SQL_DOUBLE}, Double(0.1), Raw(0.1)},
      {"single text", {SQL_VARYING, 0, 20}, Single(0.1f), RawVarying("0.1")},
      {"double text", {SQL_VARYING, 0, 20}, Double(1.0 / 3), RawVarying("0.333333333333333")},
      {"date-time text",
       {SQL_VARYING, 0, 20},
       DateTime(36526.5),
       RawVarying("2000-01-01 12:00:00")},
      {"date-time text at midnight",
       {SQL_VARYING, 0, 20},
       DateTime(36526.0),
       RawVarying("2000-01-01")},
      {"timestamp", {SQL_TIMESTAMP}, DateTime(36526.25), RawTimeStamp(kDate2000, 216000000)},
      {"timestamp before 1899-12-30",
       {SQL_TIMESTAMP},
       DateTime(-1.25),
       RawTimeStamp(15016, 648000000)},
      {"date drops the time", {SQL_TYPE_DATE}, DateTime(36526.75), Raw<int32_t>(kDate2000)},
      {"time keeps the fraction", {SQL_TYPE_TIME}, DateTime(36526.75), Raw<uint32_t>(648000000)},
      {"time rounding to midnight wraps", {SQL_TYPE_TIME}, Double(0.99999999999), Raw<uint32_t>(0)},
      {"boolean", {SQL_BOOLEAN}, Double(1), "", kBadCast},
      {"array", {SQL_ARRAY}, Double(1), "", kBadCast},
  });
}

TEST(SqlWriters, CurrencyTable) {
  // Scaled INT64 columns are computed from the count in integers: scale -2 divides 123456 by 100
  // and truncates to 1234, scale -6 multiplies it by 100. The smaller scaled integers round
  // instead, with ties to even: counts 150 and 250 are 1.5 and 2.5 hundredths and both store 2.
  // Elsewhere the amount is used as a number, so a count of 5000 is half a day in a timestamp.
  CheckWrites({
      {"scale -2 drops digits exactly", {SQL_INT64, -2}, Currency(123456), Raw<int64_t>(1234)},
      {"scale -6 multiplies exactly", {SQL_INT64, -6}, Currency(123456), Raw<int64_t>(12345600)},
      {"scale -4 is the count", {SQL_INT64, -4}, Currency(-123456), Raw<int64_t>(-123456)},
      {"negative count truncates toward zero",
       {SQL_INT64, -2},
       Currency(-123456),
       Raw<int64_t>(-1234)},
      {"integer scale rounds ties to even, down", {SQL_LONG, -2}, Currency(125), Raw<int32_t>(1)},
      {"integer scale rounds ties to even, up", {SQL_LONG, -2}, Currency(150), Raw<int32_t>(2)},
      {"integer scale tie at 2.5", {SQL_SHORT, -2}, Currency(250), Raw<int16_t>(2)},
      {"scaled double", {SQL_DOUBLE, -2}, Currency(123456), Raw(12.3456)},
      {"unscaled integer truncates", {SQL_LONG}, Currency(-123456), Raw<int32_t>(-12)},
      {"text", {SQL_VARYING, 0, 20}, Currency(123456), RawVarying("12.3456")},
      {"float", {SQL_FLOAT}, Currency(123456), Raw(12.3456f)},
      {"timestamp", {SQL_TIMESTAMP}, Currency(5000), RawTimeStamp(15018, 432000000)},
      {"time", {SQL_TYPE_TIME}, Currency(5000), Raw<uint32_t>(432000000)},
      {"blob", {SQL_BLOB}, Currency(1), "", kBadCast},
  });
}

TEST(SqlWriters, StringWriterTable) {
  // Scaled text is truncated, unlike a double: 1.239 at scale -2 stores 123. Integers accept
  // leading blanks but not trailing ones, while DOUBLE takes both. Text beyond 32 bits is an
  // error, yet 70000 into a SMALLINT is parsed and then cut to 4464. A text that is too long for
  // the row buffer is refused and not shortened.
  CheckWrites({
      {"scaled text truncates", {SQL_LONG, -2}, String("1.239"), Raw<int32_t>(123)},
      {"scaled text is exact", {SQL_LONG, -2}, String("1.23"), Raw<int32_t>(123)},
      {"scaled negative text", {SQL_INT64, -2}, String("-1.239"), Raw<int64_t>(-123)},
      {"scaled text with exponent", {SQL_LONG, -2}, String("1.5e2"), Raw<int32_t>(15000)},
      {"scaled double is not scaled", {SQL_DOUBLE, -2}, String("2.5"), Raw(2.5)},
      {"scale on a date", {SQL_TYPE_DATE, -2}, String("1"), "", kUnexpected},
      {"smallint", {SQL_SHORT}, String("12"), Raw<int16_t>(12)},
      {"smallint keeps low 16 bits", {SQL_SHORT}, String("70000"), Raw<int16_t>(4464)},
      {"leading blanks", {SQL_LONG}, String("  12"), Raw<int32_t>(12)},
      {"hexadecimal", {SQL_LONG}, String("$FF"), Raw<int32_t>(255)},
      {"int64", {SQL_INT64}, String("9223372036854775807"), Raw<int64_t>(INT64_MAX)},
      {"float", {SQL_FLOAT}, String("2.5"), Raw(2.5f)},
      {"double", {SQL_DOUBLE}, String(" 1.5 "), Raw(1.5)},
      {"varchar", {SQL_VARYING, 0, 10}, String("abc"), RawVarying("abc")},
      {"char is padded", {SQL_TEXT, 0, 4}, String("ab"), "ab  "},
      {"timestamp",
       {SQL_TIMESTAMP},
       String("2000-01-01 06:00"),
       RawTimeStamp(kDate2000, 216000000)},
      {"date", {SQL_TYPE_DATE}, String("2000-01-01"), Raw<int32_t>(kDate2000)},
      {"time", {SQL_TYPE_TIME}, String("13:45:30.5"), Raw<uint32_t>(kTicks134530Half)},
      {"boolean", {SQL_BOOLEAN}, String("True"), Raw<uint8_t>(1)},
      {"malformed integer", {SQL_LONG}, String("x"), "", kMalformed},
      {"trailing blank", {SQL_LONG}, String("12 "), "", kMalformed},
      {"empty text", {SQL_INT64}, String(""), "", kMalformed},
      {"integer overflow", {SQL_LONG}, String("2147483648"), "", kMalformed},
      {"malformed scaled", {SQL_LONG, -2}, String("1.2.3"), "", kMalformed},
      {"malformed double", {SQL_DOUBLE}, String("1,5"), "", kMalformed},
      {"impossible date", {SQL_TYPE_DATE}, String("2001-02-29"), "", kMalformed},
      {"impossible time", {SQL_TYPE_TIME}, String("25:00"), "", kMalformed},
      {"malformed timestamp", {SQL_TIMESTAMP}, String("yesterday"), "", kMalformed},
      {"malformed boolean", {SQL_BOOLEAN}, String("maybe"), "", kMalformed},
      {"too long for the row buffer", {SQL_VARYING, 0, 3}, String("abcd"), "", kMalformed},
      {"blob", {SQL_BLOB}, String("12"), "", kBadCast},
  });
}

TEST(SqlWriters, WideStringWriterTable) {
  // For text columns the length word counts bytes, so two characters store a length of 4. The
  // other types convert to narrow text first and then follow the rules of the string writer,
  // including its failures.
  CheckWrites({
      {"text columns get UTF-16 bytes",
       {SQL_VARYING, 0, 10},
       WideString(u"AB"),
       RawVarying(std::string("A\0B\0", 4))},
      {"numbers go through narrow text", {SQL_LONG}, WideString(u"12"), Raw<int32_t>(12)},
      {"dates go through narrow text",
       {SQL_TYPE_DATE},
       WideString(u"1899-12-30"),
       Raw<int32_t>(15018)},
      {"malformed number", {SQL_LONG}, WideString(u"\u00e9"), "", kMalformed},
  });
}

TEST(SqlWriters, QuadWriterStoresIdentifiersAndZeroMeansNull) {
  const TQuad id{1, 2, 3, 4, 5, 6, 7, 8};
  const TColumnDesc accepted[] = {{SQL_BLOB},      {SQL_ARRAY},  {SQL_QUAD},
                                  {SQL_INT64, -2}, {SQL_DOUBLE}, {SQL_D_FLOAT}};
  for (const auto& column : accepted) {
    SCOPED_TRACE(column.Type);
    auto area = MakeArea({column});
    area->SetNull(0, true);
    // Writing an identifier clears the NULL set just before. An identifier of eight zero bytes
    // stands for no blob or array, so writing it marks the column NULL again; SetNull can still
    // override that afterwards.
    area->WriteQuad(0, id);
    EXPECT_EQ(area->ReadQuad(0), id);
    EXPECT_FALSE(area->IsNull(0));
    area->WriteQuad(0, TQuad{});
    EXPECT_TRUE(area->IsNull(0));
    area->SetNull(0, false);
    EXPECT_FALSE(area->IsNull(0));
  }
  auto area = MakeArea({{SQL_LONG}});
  // The refusal is the same one that ReadQuad gives for an INTEGER column, so the pair agrees on
  // which types hold an identifier.
  ExpectFailure(kUnexpected, [&] { area->WriteQuad(0, id); });
}

TEST(SqlWriters, GuidWriterTable) {
  TGuid guid;
  // Distinct bytes 1 to 16 make the order of the stored bytes visible. Text columns receive the 16
  // raw bytes, not a formatted text.
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(i + 1);
  const std::string bytes(reinterpret_cast<const char*>(guid.data()), guid.size());
  auto write = [guid](TSQLDA& a) { a.WriteGuid(0, guid); };
  CheckWrites({
      {"varchar", {SQL_VARYING, 0, 20}, write, RawVarying(bytes)},
      {"char", {SQL_TEXT, 0, 16}, write, bytes},
      {"scaled", {SQL_LONG, -2}, write, "", kUnexpected},
      {"integer", {SQL_LONG}, write, "", kBadCast},
  });
  auto area = MakeArea({{SQL_VARYING, 0, 20}});
  // The column is given a known value first, because this write sets only the indicator and must
  // leave the earlier data alone. The six bytes compared are the length word and the four letters.
  PutRaw(*area, 0, RawVarying("keep"));
  area->WriteGuid(0, TGuid{});
  EXPECT_TRUE(area->IsNull(0));
  EXPECT_EQ(DataBytes(*area, 0, 6), RawVarying("keep"));
}

namespace {

// Records which writer slot each call reaches.
class TRecordingArea : public TSQLResult {
 public:
  // The row is not laid out, which is enough here: the overrides store a name and touch no column
  // data. WriteVariant itself is inherited, so its virtual calls end up in them.
  TRecordingArea() : TSQLResult(1, false, false, 10) {}
  std::string Called;
  void SetNull(int, bool flag) override { Called = flag ? "SetNull(true)" : "SetNull(false)"; }
  void WriteDouble(int, double) override { Called = "WriteDouble"; }
  void WriteCurrency(int, TCurrency value) override {
    Called = "WriteCurrency " + std::to_string(value.Value);
  }
  void WriteInt64(int, int64_t) override { Called = "WriteInt64"; }
  void WriteInteger(int, int32_t) override { Called = "WriteInteger"; }
  void WriteSingle(int, float) override { Called = "WriteSingle"; }
  void WriteSmallint(int, int16_t) override { Called = "WriteSmallint"; }
  void WriteString(int, std::string_view value) override {
    Called = "WriteString " + std::string(value);
  }
  void WriteDateTime(int, TDateTime) override { Called = "WriteDateTime"; }
};

}  // namespace

TEST(SqlWriters, VariantDispatchesThroughTheWriterSlots) {
  // Types without a writer of their own go to the narrowest signed one that holds their whole
  // range: uint8_t to SMALLINT, uint16_t to INTEGER, uint32_t to INT64. A currency passes its
  // count unchanged. Wide text arrives as UTF-8, here the two bytes of one accented letter.
  const struct {
    TVariant Value;
    const char* Called;
  } cases[] = {
      {TVariant{}, "SetNull(true)"},
      {TVarNull{}, "SetNull(true)"},
      {int16_t{1}, "WriteSmallint"},
      {int8_t{1}, "WriteSmallint"},
      {uint8_t{1}, "WriteSmallint"},
      {int32_t{1}, "WriteInteger"},
      {uint16_t{1}, "WriteInteger"},
      {uint32_t{1}, "WriteInt64"},
      {int64_t{1}, "WriteInt64"},
      {1.5f, "WriteSingle"},
      {1.5, "WriteDouble"},
      {TCurrency{123456}, "WriteCurrency 123456"},
      {TVarDateTime{1.5}, "WriteDateTime"},
      {std::string("abc"), "WriteString abc"},
      {std::u16string(u"\u00e9"), "WriteString \xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Called);
    // A new area for each case, so a name left by an earlier call cannot hide a dispatch that
    // reached nothing.
    TRecordingArea area;
    area.WriteVariant(0, c.Value);
    EXPECT_EQ(area.Called, c.Called);
  }
  TRecordingArea area;
  // Booleans and byte arrays have no route through a variant. The still empty Called shows that
  // they are refused before any of the recorded writers runs.
  ExpectFailure(kBadCast, [&] { area.WriteVariant(0, true); });
  ExpectFailure(kBadCast, [&] { area.WriteVariant(0, TBytes{1, 2}); });
  EXPECT_EQ(area.Called, "");
}

// ---------------------------------------------------------------------------
// Scales beyond the 15-digit tables

TEST(SqlScales, EighteenDigitScalesConvertExactly) {
  auto area = MakeArea({{SQL_INT64, -18}, {SQL_INT64, -16}, {SQL_INT64, -19}});
  // Eighteen decimals are more than a double can carry, so the exact stored integer proves that
  // the text is scaled without passing through one. Reading it back as text does round to 15
  // digits.
  area->WriteString(0, "0.123456789012345678");
  EXPECT_EQ(DataBytes(*area, 0, 8), Raw<int64_t>(123456789012345678LL));
  EXPECT_EQ(area->ReadString(0), "0.123456789012346");
  // 1 times 10^18 still fits a signed 64-bit integer, whose limit is about 9.22 * 10^18. The
  // currency count -10000, which is -1, must reach the same magnitude from its own four decimals.
  area->WriteInteger(0, 1);
  EXPECT_EQ(DataBytes(*area, 0, 8), Raw<int64_t>(1000000000000000000LL));
  EXPECT_EQ(area->ReadInteger(0), 1);
  area->WriteCurrency(0, TCurrency{-10000});
  EXPECT_EQ(DataBytes(*area, 0, 8), Raw<int64_t>(-1000000000000000000LL));
  area->WriteDouble(1, 0.5);
  EXPECT_EQ(DataBytes(*area, 1, 8), Raw<int64_t>(5000000000000000LL));
  PutRaw(*area, 1, Raw<int64_t>(-12345678901234567LL));
  EXPECT_EQ(area->ReadInteger(1), -1);
  EXPECT_FLOAT_EQ(area->ReadSingle(1), -1.2345678901234567f);
  // 10^19 does not fit in 64 bits, so scale -19 is refused as unexpected instead of being computed
  // with an overflowed factor.
  ExpectFailure(kUnexpected, [&] { area->ReadInteger(2); });
}

// ---------------------------------------------------------------------------
// Text conversions

TEST(TextConversion, LocaleHookDecidesSeparatorsAndDateOrder) {
  auto area = MakeArea({{SQL_LONG, -2}, {SQL_DOUBLE}, {SQL_TYPE_DATE}});
  {
    // The inner block limits the comma settings: they end at its brace, and the reads after it use
    // the restored ones. The stored bytes are the same throughout; only their text form changes.
    TCommaLocale comma;
    PutRaw(*area, 0, Raw<int32_t>(12345));
    EXPECT_EQ(area->ReadString(0), "123,45");
    area->WriteString(1, "1,5");
    EXPECT_EQ(DataBytes(*area, 1, 8), Raw(1.5));
    // The separator is replaced, not added, so a point is no longer accepted. The failed write
    // leaves the earlier value in the column.
    EXPECT_THROW(area->WriteString(1, "1.5"), EConvertError);
    area->WriteString(2, "31.12.2000");
    EXPECT_EQ(area->ReadString(2), "31.12.2000");
    // Ten hours and half a second are 36000.5 seconds, times 10000 ticks.
    EXPECT_EQ(TextToTime("10:00:00,5"), 360005000u);
  }
  EXPECT_EQ(area->ReadString(0), "123.45");
  EXPECT_EQ(area->ReadString(2), "2000-12-31");
}

// Random texts into every text conversion and every column type: each ends
// in a value or a conversion error, never in a crash, and a value that was
// taken reads back as a text that is taken again unchanged.
TEST(TextConversion, RandomTextNeverCrashesTheConverters) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated. The alphabet
  // favours characters that occur in numbers, dates and hexadecimal, which gets texts past the
  // first character of a parser.
  std::mt19937 random(20240611);
  const std::string alphabet = "0123456789+-.,eE$xX: abcfF\"'";
  auto area = MakeArea({{SQL_SHORT},
                        {SQL_LONG, -2},
                        {SQL_INT64, -18},
                        {SQL_FLOAT},
                        {SQL_DOUBLE},
                        {SQL_TIMESTAMP},
                        {SQL_TYPE_DATE},
                        {SQL_TYPE_TIME},
                        {SQL_BOOLEAN},
                        {SQL_VARYING, 0, 8},
                        {SQL_TEXT, 0, 8}});
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 23, so the empty text and texts longer than the 8-byte columns both
    // occur. About one character in eight is an arbitrary byte, which includes zero and values
    // outside ASCII.
    std::string text(random() % 24, ' ');
    for (char& c : text)
      c = random() % 8 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    const int column = static_cast<int>(random() % area->ColumnCount());
    try {
      area->WriteString(column, text);
    } catch (const EConvertError&) {
      continue;
    } catch (const EDrelConvertError&) {
      continue;
    }
    ++taken;
    SCOPED_TRACE(testing::Message() << "column " << column << ", text \"" << text << '"');
    // The comparison starts from the text read back, not from the input, because the first write
    // may normalise or truncate: 1.239 in the scale -2 column reads as 1.23. From then on the text
    // has to be stable.
    const std::string shown = area->ReadString(column);
    ASSERT_NO_THROW(area->WriteString(column, shown));
    EXPECT_EQ(area->ReadString(column), shown);
    // Every column type used here has a variant form, so this call must not throw. ReadInteger
    // may, for example when the VARCHAR column holds letters, so its two conversion errors are
    // accepted.
    area->ReadVariant(column);
    try {
      area->ReadInteger(column);
    } catch (const EConvertError&) {
    } catch (const EDrelConvertError&) {
    }
  }
  // Guards the test itself: if nearly all texts were refused, the round-trip checks above would
  // hardly run and would pass without proving anything.
  EXPECT_GT(taken, 1000);
}
