/*
 * Checks the conversions between text, floating point, scaled integers, dates and UTF-16 against
 * tables of inputs and expected results. Dates are day counts from 1899-12-30 and times are ticks
 * of 1/10000 second; the timestamp checks add the offset to the database's own day count. Bad
 * input mostly has to raise EConvertError, but ScaledDecimalText and ParseBooleanText return false
 * and ScaleDivisor raises EDrelConvertError. The tests share no state, so they can run in any
 * order.
 */
#include "drellib_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "dreldates.h"

namespace {

// 13 h 45 min 30.5 s are 49530.5 seconds, times 10000 ticks.
const uint32_t kTicks134530Half = 495305000;  // 13:45:30.5

}  // namespace

// ---------------------------------------------------------------------------
// Text conversions

TEST(TextConversion, TextToInt32Table) {
  // A sign may stand before a hex prefix, so "-$10" is -16. Hex digits are taken as a 32-bit
  // pattern, which makes $FFFFFFFF equal to -1, while the decimal text 2147483648 is out of range.
  // Blanks are accepted in front of the number but not behind it.
  const struct {
    const char* Text;
    int32_t Expected;
    bool Valid;
  } cases[] = {
      {"12", 12, true},
      {"  +7", 7, true},
      {"-$10", -16, true},
      {"x1f", 31, true},
      {"0X7fffffff", INT32_MAX, true},
      {"$FFFFFFFF", -1, true},
      {"-2147483648", INT32_MIN, true},
      {"2147483648", 0, false},
      {"$100000000", 0, false},
      {"12 ", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"$", 0, false},
      {"1_0", 0, false},
      {"1.0", 0, false},
      {"0x", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Valid) {
      EXPECT_EQ(TextToInt32(c.Text), c.Expected);
    } else {
      EXPECT_THROW(TextToInt32(c.Text), EConvertError);
    }
  }
  EXPECT_EQ(TextToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_THROW(TextToInt64("9223372036854775808"), EConvertError);
}

TEST(TextConversion, TextToFloatTable) {
  // Unlike the integer texts, these may have blanks on both sides. The comparison is exact, so
  // "+2E-1" has to be read in long double precision: a detour through double would give a value
  // other than 0.2L where long double is wider. The decimal sign is the point, and 1e99999 is an
  // overflow, not infinity.
  const struct {
    const char* Text;
    long double Expected;
    bool Valid;
  } cases[] = {
      {"1.5", 1.5L, true}, {" -1.5 ", -1.5L, true}, {"1e3", 1000.0L, true}, {".5", 0.5L, true},
      {"1.", 1.0L, true},  {"+2E-1", 0.2L, true},   {"1,5", 0, false},      {"e3", 0, false},
      {"1e", 0, false},    {"--1", 0, false},       {"", 0, false},         {"1e99999", 0, false},
      {"nan", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Valid) {
      EXPECT_EQ(TextToFloat(c.Text), c.Expected);
    } else {
      EXPECT_THROW(TextToFloat(c.Text), EConvertError);
    }
  }
}

TEST(TextConversion, DateAndTimeTexts) {
  EXPECT_EQ(DateToText(0), "1899-12-30");
  EXPECT_EQ(DateToText(36526), "2000-01-01");
  EXPECT_EQ(DateToText(-1), "1899-12-29");
  EXPECT_EQ(TextToDate("2000-1-5"), 36530);
  // 31 days of January and 28 of February after 36526 give 36585.
  EXPECT_EQ(TextToDate("2000-02-29"), 36585);
  // The half second is dropped, not rounded up to 13:45:31.
  EXPECT_EQ(TimeToText(kTicks134530Half), "13:45:30");
  EXPECT_EQ(TextToTime("7:05"), 7u * 3600 * 10000 + 5 * 60 * 10000);
  // The fifth decimal is cut off. Rounding it would give kTicksPerDay, which is no longer a time
  // of the same day.
  EXPECT_EQ(TextToTime("23:59:59.99999"), kTicksPerDay - 1);
  EXPECT_EQ(DateTimeToText(36526.0), "2000-01-01");
  // The day is the floor of the value, here -2, and the remaining 0.75 of a day counts forward to
  // 18:00.
  EXPECT_EQ(DateTimeToText(-1.25), "1899-12-28 18:00:00");
  // A time without a date falls on day 0, 1899-12-30. ISC_TIMESTAMP counts its days from
  // 1858-11-17, which puts that day at 15018.
  const ISC_TIMESTAMP timeOnly = TextToTimeStamp("12:00");
  EXPECT_EQ(timeOnly.timestamp_date, 15018);
  EXPECT_EQ(timeOnly.timestamp_time, 432000000u);
  for (const char* bad : {"2000-13-01", "2000-00-10", "0-01-01", "2000/01/01", "2000-01-01x",
                          "24:00", "12:60", "12", "12:00:00.", "2000-01-01 25:00"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TextToTimeStamp(bad), EConvertError);
  }
  // TextToTimeStamp takes a date, a time or both, but the two narrower functions refuse text with
  // the other part instead of dropping it.
  EXPECT_THROW(TextToDate("2000-01-01 12:00"), EConvertError);
  EXPECT_THROW(TextToTime("2000-01-01"), EConvertError);
}

TEST(TextConversion, Utf16AndUtf8RoundTrip) {
  // The four characters take one, two, three and four bytes in UTF-8, and the last one is a
  // surrogate pair in UTF-16.
  const std::u16string wide = u"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(Utf16ToUtf8(wide), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(wide)), wide);
  // An invalid byte and, below, a lone surrogate become U+FFFD; neither direction raises an
  // exception.
  EXPECT_EQ(Utf8ToUtf16("\xff"), u"\ufffd");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

// ---------------------------------------------------------------------------
// Numbers

TEST(NumberConversion, ScaleFactors) {
  EXPECT_EQ(ScaleDivisor(-1), 10);
  EXPECT_EQ(ScaleDivisor(-4), 10000);
  // 10 to the 18th is the largest power of ten that fits in 64 bits, so -19 is refused, as are 0
  // and positive scales.
  EXPECT_EQ(ScaleDivisor(-18), 1000000000000000000LL);
  for (int scale : {0, 1, -19}) {
    SCOPED_TRACE(scale);
    EXPECT_THROW(ScaleDivisor(scale), EDrelConvertError);
  }
  // A currency count has four decimals: a column of scale -4 takes it as it is.
  EXPECT_EQ(CurrencyScaleFactor(-4), 1);
  // The factor is ten to the distance between the scale and -4, without a direction: -2 and -6
  // both give 100. The caller has to know whether to divide or to multiply.
  EXPECT_EQ(CurrencyScaleFactor(-2), 100);
  EXPECT_EQ(CurrencyScaleFactor(-6), 100);
  EXPECT_EQ(CurrencyScaleFactor(0), 10000);
}

TEST(NumberConversion, NarrowingAndWrapping) {
  EXPECT_EQ(Low16(0x12345678), 0x5678);
  // The low half is 0x8000, which is -32768 as a signed 16-bit number.
  EXPECT_EQ(Low16(0x18000), -32768);
  EXPECT_EQ(Low32(0x1FFFFFFFFLL), -1);
  // The product is 2^64 - 2, which wraps to -2.
  EXPECT_EQ(WrappingMultiply(INT64_MAX, 2), -2);
  EXPECT_EQ(WrappingMultiply(-3, 10), -30);
}

TEST(NumberConversion, FloatToIntegerRoundsOrRaises) {
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The range includes -2^63 but not
  // 2^63, the first of the values that must raise below.
  const struct {
    long double Value;
    int64_t Trunc;
    int64_t Round;
  } cases[] = {
      {2.5L, 2, 2},
      {3.5L, 3, 4},
      {-2.5L, -2, -2},
      {-2.7L, -2, -3},
      {0.49L, 0, 0},
      {-0.5L, 0, 0},
      {-9223372036854775808.0L, INT64_MIN, INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.Value));
    EXPECT_EQ(TruncToInt64(c.Value), c.Trunc);
    EXPECT_EQ(RoundToInt64(c.Value), c.Round);
  }
  for (long double bad : {9223372036854775808.0L, -9223372036854775809.0L * 2,
                          std::numeric_limits<long double>::quiet_NaN(),
                          std::numeric_limits<long double>::infinity()}) {
    SCOPED_TRACE(static_cast<double>(bad));
    EXPECT_THROW(TruncToInt64(bad), EConvertError);
    EXPECT_THROW(RoundToInt64(bad), EConvertError);
  }
}

TEST(NumberConversion, DivideRoundHalfEven) {
  // The same rule in integers: 25 / 10 lies halfway and gives 2, 35 / 10 gives 4, while 26 / 10 is
  // past the half and gives 3.
  const struct {
    int64_t Value, Divisor, Expected;
  } cases[] = {
      {25, 10, 2}, {35, 10, 4}, {-25, 10, -2}, {-35, 10, -4}, {26, 10, 3}, {-24, 10, -2}, {7, 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value << " / " << c.Divisor);
    EXPECT_EQ(static_cast<int64_t>(DivideRoundHalfEven(c.Value, c.Divisor)), c.Expected);
  }
}

TEST(NumberConversion, DateTimeSplitsIntoDaysAndTicks) {
  // Ticks stay in the range from 0 to kTicksPerDay - 1. The value just below 1.0 is far less than
  // one tick from midnight, so it rounds to a full day of ticks, which is carried into Days.
  const struct {
    long double Value;
    int64_t Days;
    uint32_t Ticks;
  } cases[] = {
      {0.0L, 0, 0},
      {36526.5L, 36526, kTicksPerDay / 2},
      {-1.25L, -2, kTicksPerDay / 4 * 3},  // as the timestamp conversion reads it back
      {1.0L - 1e-12L, 1, 0},               // rounds up to the next midnight
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.Value));
    const TDaysTicks split = SplitDateTime(c.Value);
    EXPECT_EQ(split.Days, c.Days);
    EXPECT_EQ(split.Ticks, c.Ticks);
  }
  EXPECT_EQ(FloorDays(-0.25L), -1);
  EXPECT_EQ(FloorDays(2.75L), 2);
  // 3e9 days do not fit the 32-bit date of a timestamp.
  EXPECT_THROW(SplitDateTime(3e9L), EConvertError);
  EXPECT_THROW(SplitDateTime(std::numeric_limits<long double>::infinity()), EConvertError);
  const ISC_TIMESTAMP stamp = ToTimeStamp({36526, 10});
  EXPECT_EQ(stamp.timestamp_date, 36526 + 15018);
  EXPECT_EQ(stamp.timestamp_time, 10u);
}

TEST(NumberConversion, ScaledDecimalText) {
  // The result is the number times ten to the power Shift, cut toward zero: 12.5e-1 with shift 1
  // is 12.5 and gives 12. The value "1" with shift 19 would be 10^19, more than an int64_t holds.
  const struct {
    const char* Text;
    int Shift;
    int64_t Expected;
    bool Valid;
  } cases[] = {
      {"1.25", 2, 125, true},
      {"-1.259", 2, -125, true},  // truncated toward zero
      {"1e3", 0, 1000, true},
      {"12.5e-1", 1, 12, true},
      {"0.000001", 4, 0, true},
      {"9223372036854775807", 0, INT64_MAX, true},
      {"9223372036854775808", 0, 0, false},
      {"1", 19, 0, false},
      {"abc", 0, 0, false},
      {"", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int64_t result = 0;
    ASSERT_EQ(ScaledDecimalText(c.Text, c.Shift, result), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(result, c.Expected);
    }
  }
}

TEST(NumberConversion, BooleanTexts) {
  // Besides the two words, in either case and with blanks around them, a whole number counts, and
  // one other than zero is true.
  const struct {
    const char* Text;
    bool Valid, Value;
  } cases[] = {
      {"true", true, true},  {" FALSE ", true, false}, {"0", true, false},    {"-2", true, true},
      {"yes", false, false}, {"", false, false},       {"1.0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // The variable starts as the opposite of the expected value, so a parser that returns true
    // without setting it is caught.
    bool value = !c.Value;
    ASSERT_EQ(ParseBooleanText(c.Text, value), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(value, c.Value);
    }
  }
}
