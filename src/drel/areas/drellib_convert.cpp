/*
 * Converts column values between their numeric forms and text: integers, scaled decimals, floats,
 * booleans, dates, times and UTF-8 or UTF-16 strings. Dates pass through a day number counted from
 * 1899-12-30 and times through ticks of 1/10000 second; kIscDateOffset is added only when an
 * ISC_TIMESTAMP is built. The separators and the date order come from one process-wide settings
 * object that is read at each conversion, so text must be read under the settings it was written
 * with. That object has no lock, so set it before other threads convert. The internal parsers
 * report bad text by returning false, and the TextTo functions turn that into an EConvertError
 * quoting the text.
 */
#include "drellib_convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "drelstrings.h"

namespace {

// Written in place of a malformed UTF-8 byte or an unpaired surrogate, so bad text is converted
// visibly instead of raising an error.
constexpr int kUnicodeReplacement = 0xFFFD;

// The value is narrowed to double for the message, so the number shown may differ slightly from
// the one that was tested.
[[noreturn]] void RaiseFloatRange(long double value) {
  throw EConvertError(
      fmt::format("{} is out of the range of a 64-bit integer", static_cast<double>(value)));
}

// ---------------------------------------------------------------------------
// Calendar (proleptic Gregorian), days counted from 1899-12-30.

constexpr int64_t kDaysFrom1970To1899 = -25569;

struct TCivilDate {
  int64_t Year;
  unsigned Month;
  unsigned Day;
};

// Counts from 1 March of year 0, which puts the leap day at the end of a year, and splits the days
// into 400-year eras of 146097 days. Day number 0 gives z = 693899, era 4, doe 109511, yoe 299,
// doy 304 and mp 9, hence 1899-12-30.
TCivilDate CivilFromDayNumber(int64_t dayNumber) {
  int64_t z = dayNumber + kDaysFrom1970To1899 + 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down: z = -1 gives
  // era -1 and doe 146096, which keeps doe from 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 399, and would give 400 without it.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0 to February as 11, so January and February belong to the next
  // calendar year and get 1 added in the result.
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The inverse of CivilFromDayNumber, with the same March-based year. It checks nothing, so month
// and day must be valid already. 1900-01-01 becomes year 1899 with doy 306 and yields day number
// 2.
int64_t DayNumberFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - kDaysFrom1970To1899;
}

// The month is used as an index and must be from 1 to 12. February has 28 days in 1900, but 29 in
// 2000 because 400 divides it.
unsigned DaysInMonth(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads 1 to maxDigits decimal digits at pos.
bool ReadNumber(std::string_view text, size_t& pos, size_t maxDigits, int64_t& value) {
  const size_t start = pos;
  value = 0;
  while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9')
    value = value * 10 + (text[pos++] - '0');
  // A digit left over after maxDigits is a failure, so a five-digit year is refused and not cut in
  // two. On failure pos may already have moved.
  return pos > start && (pos == text.size() || text[pos] < '0' || text[pos] > '9');
}

// Needs exactly three fields in the configured order. Years are taken literally, so 24 means the
// year 24, not 2024. dayNumber is written only on success, which TextToTimeStamp relies on.
bool ParseDate(std::string_view text, int32_t& dayNumber) {
  const TFormatSettings& settings = SqlFormatSettings();
  int64_t fields[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != settings.DateSeparator) return false;
      ++pos;
    }
    if (!ReadNumber(text, pos, 4, fields[i])) return false;
  }
  if (pos != text.size()) return false;
  int64_t year, month, day;
  switch (settings.DateOrder) {
    case TFormatSettings::TDateOrder::YMD:
      year = fields[0], month = fields[1], day = fields[2];
      break;
    case TFormatSettings::TDateOrder::DMY:
      day = fields[0], month = fields[1], year = fields[2];
      break;
    default:
      month = fields[0], day = fields[1], year = fields[2];
      break;
  }
  // The month is tested before DaysInMonth is called, since that call indexes its table with it.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, static_cast<unsigned>(month)))
    return false;
  dayNumber = static_cast<int32_t>(
      DayNumberFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  return true;
}

// h:mm, h:mm:ss or h:mm:ss.ffff (fraction digits beyond the tick are dropped).
bool ParseTime(std::string_view text, uint32_t& ticks) {
  // Seconds may be missing, and a fraction is accepted only after seconds. ticks is written only
  // on success.
  const TFormatSettings& settings = SqlFormatSettings();
  size_t pos = 0;
  int64_t hour, minute, second = 0;
  if (!ReadNumber(text, pos, 2, hour)) return false;
  if (pos >= text.size() || text[pos] != settings.TimeSeparator) return false;
  ++pos;
  if (!ReadNumber(text, pos, 2, minute)) return false;
  int64_t fraction = 0;
  if (pos < text.size() && text[pos] == settings.TimeSeparator) {
    ++pos;
    if (!ReadNumber(text, pos, 2, second)) return false;
    if (pos < text.size() && text[pos] == settings.DecimalSeparator) {
      ++pos;
      int digits = 0;
      const size_t start = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Four digits make whole ticks. Further digits are read but not counted, and shorter
        // fractions are padded below: .5 becomes 5000 and .12345 becomes 1234.
        if (digits < 4) fraction = fraction * 10 + (text[pos] - '0'), ++digits;
        ++pos;
      }
      if (pos == start) return false;
      for (; digits < 4; ++digits) fraction *= 10;
    }
  }
  if (pos != text.size() || hour > 23 || minute > 59 || second > 59) return false;
  // 1:02:03.5 is 3723 seconds and gives 37235000. The largest time gives 863999999, which fits 32
  // bits.
  ticks = static_cast<uint32_t>(((hour * 60 + minute) * 60 + second) * 10000 + fraction);
  return true;
}

// ---------------------------------------------------------------------------
// Number texts

std::string WithDecimalSeparator(std::string text) {
  // The input comes from std::to_chars, which writes a point whatever the locale, so at most one
  // character changes.
  const char separator = SqlFormatSettings().DecimalSeparator;
  if (separator != '.') std::replace(text.begin(), text.end(), '.', separator);
  return text;
}

// Parses [sign] digits with an optional hexadecimal prefix into a magnitude
// below limit + 1; false on anything else.
bool ParseIntegerText(std::string_view text, uint64_t positiveLimit, uint64_t negativeLimit,
                      uint64_t hexLimit, bool& negative, uint64_t& magnitude) {
  // Leading blanks are skipped here, but a trailing one fails as a non-digit.
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int base = 10;
  // Hexadecimal is marked by $, x or 0x, after the sign if there is one.
  if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
    base = 16, ++pos;
  } else if (pos + 1 < text.size() && text[pos] == '0' &&
             (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16, pos += 2;
  }
  // Refuses an empty text as well as a lone sign or prefix.
  if (pos >= text.size()) return false;
  const uint64_t limit = base == 16 ? hexLimit : (negative ? negativeLimit : positiveLimit);
  magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Tests before multiplying, so magnitude can't overflow. With limit 2147483647, 214748364
    // followed by 7 passes and followed by 8 fails. The limit must be at least 15, or the
    // subtraction would wrap for a large hexadecimal digit.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  return true;
}

// The negative limit is one above the positive one, so that the smallest value of T can be read.
// Hexadecimal may use the full unsigned width.
template <class T>
T TextToInteger(std::string_view text) {
  using U = std::make_unsigned_t<T>;
  bool negative;
  uint64_t magnitude;
  if (!ParseIntegerText(text, static_cast<uint64_t>(std::numeric_limits<T>::max()),
                        static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1,
                        static_cast<uint64_t>(std::numeric_limits<U>::max()), negative, magnitude))
    throw EConvertError(fmt::format("'{}' is not a valid integer value", text));
  // Hexadecimal texts may fill the sign bit; the sign then applies to the result.
  const U bits = static_cast<U>(magnitude);
  // Negating as unsigned avoids signed overflow for the smallest value. For 32 bits, $FFFFFFFF
  // gives -1 and -$FFFFFFFF gives 1.
  return static_cast<T>(negative ? static_cast<U>(U{0} - bits) : bits);
}

// A decimal number in C form (point, exponent) rebuilt from text in the
// locale's form; false when the text is malformed.
bool NormaliseFloatText(std::string_view text, std::string& normal) {
  text = TrimBlanks(text);
  const char separator = SqlFormatSettings().DecimalSeparator;
  normal.clear();
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    // A plus sign is dropped because std::from_chars doesn't accept one in front of a number.
    if (text[pos] == '-') normal += '-';
    ++pos;
  }
  size_t digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') normal += text[pos++], ++digits;
  if (pos < text.size() && text[pos] == separator) {
    normal += '.';
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      normal += text[pos++], ++digits;
  }
  // Digits are counted on both sides of the separator, so .5 and 5. pass while a lone separator
  // fails.
  if (digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    normal += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) normal += text[pos++];
    size_t exponentDigits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      normal += text[pos++], ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  // Anything left over fails, including a point when the configured separator is a comma.
  return pos == text.size();
}

}  // namespace

// Exact value of a decimal text times 10^digits, truncated toward zero.
// Returns false when the text is malformed or the result exceeds 64 bits.
bool ScaledDecimalText(std::string_view text, int digitsShift, int64_t& result) {
  // Works on the digits themselves, so no binary rounding enters. For 12.345 with a shift of 2 the
  // mantissa is 12345 and the point position 2, so wholeDigits is 4 and the result 1234.
  std::string normal;
  if (!NormaliseFloatText(text, normal)) return false;
  bool negative = false;
  size_t pos = 0;
  if (normal[pos] == '-') negative = true, ++pos;
  std::string mantissa;
  int pointPosition = -1;
  for (; pos < normal.size() && normal[pos] != 'e'; ++pos) {
    if (normal[pos] == '.') {
      pointPosition = static_cast<int>(mantissa.size());
    } else {
      mantissa += normal[pos];
    }
  }
  if (pointPosition < 0) pointPosition = static_cast<int>(mantissa.size());
  long exponent = 0;
  if (pos < normal.size()) {
    const char* first = normal.data() + pos + 1;
    // NormaliseFloatText keeps a plus in the exponent, but the integer form of std::from_chars
    // refuses it. An exponent too large for long, of either sign, fails the text.
    if (*first == '+') ++first;
    if (std::from_chars(first, normal.data() + normal.size(), exponent).ec != std::errc())
      return false;
  }
  // The value is 0.mantissa × 10^(pointPosition + exponent + digitsShift).
  const long wholeDigits = pointPosition + exponent + digitsShift;
  unsigned __int128 value = 0;
  // One more is allowed below zero, so that INT64_MIN can be reached.
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
  // Digits past the mantissa count as zeros: 1.5e3 without a shift reads 15 and appends two. With
  // wholeDigits at 0 or below the loop doesn't run and the result is 0.
  for (long i = 0; i < wholeDigits; ++i) {
    const int digit = i < static_cast<long>(mantissa.size()) ? mantissa[i] - '0' : 0;
    value = value * 10 + digit;
    if (value > limit) return false;
    // A zero mantissa never exceeds the limit, so this bounds the loop for texts such as 0e999999,
    // which are refused.
    if (i > 40) return false;
  }
  result = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value))
                    : static_cast<int64_t>(value);
  return true;
}

// Besides the two words, an integer is accepted in the forms ParseIntegerText knows, and anything
// but zero is true, -1 included. value is left alone on failure.
bool ParseBooleanText(std::string_view text, bool& value) {
  text = TrimBlanks(text);
  if (EqualsIgnoringAsciiCase(text, "true")) return value = true, true;
  if (EqualsIgnoringAsciiCase(text, "false")) return value = false, true;
  bool negative;
  uint64_t magnitude;
  if (ParseIntegerText(text, UINT64_MAX, UINT64_MAX, UINT64_MAX, negative, magnitude))
    return value = magnitude != 0, true;
  return false;
}

namespace {

// A static inside the function is created at first use, so conversions work even while other
// static objects are being initialised.
TFormatSettings& MutableSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

// 10^-scale for a negative scale; 64-bit integers reach 10^18.
int64_t ScaleDivisor(int scale) {
  static constexpr int64_t kPowers[] = {1,
                                        10,
                                        100,
                                        1000,
                                        10000,
                                        100000,
                                        1000000,
                                        10000000,
                                        100000000,
                                        1000000000,
                                        10000000000,
                                        100000000000,
                                        1000000000000,
                                        10000000000000,
                                        100000000000000,
                                        1000000000000000,
                                        10000000000000000,
                                        100000000000000000,
                                        1000000000000000000};
  const int digits = -scale;
  // Scale 0 is refused like a positive one, so callers deal with unscaled columns first. The
  // table's entry 0 only keeps each index equal to its power.
  if (digits < 1 || digits > 18) throw EDrelConvertError("Erreur inattendue.");
  return kPowers[digits];
}

// 10^|scale + 4|: the factor between a currency count and a column of that scale.
int64_t CurrencyScaleFactor(int scale) {
  // A currency count has four decimals: scale -2 gives 100, scale 0 gives 10000, and scale -4
  // gives 1 without asking ScaleDivisor, which would throw. The sign is lost, so the caller
  // decides whether to multiply or divide.
  const int digits = std::abs(scale + 4);
  if (digits == 0) return 1;
  return ScaleDivisor(-digits);
}

// Products of an integer with a power of ten wrap to the column's width.
int64_t WrappingMultiply(int64_t value, int64_t factor) {
  // Multiplies as unsigned because overflow of signed integers is undefined, while unsigned
  // products wrap.
  return static_cast<int64_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor));
}

int64_t TruncToInt64(long double value) {
  // Drops the fraction toward zero, so -2.7 gives -2. NaN needs its own test because it compares
  // false with both bounds.
  const long double whole = std::trunc(value);
  // -2^63 is exact in long double; anything at or above 2^63 does not fit.
  if (std::isnan(whole) || whole < -9223372036854775808.0L || whole >= 9223372036854775808.0L)
    RaiseFloatRange(value);
  return static_cast<int64_t>(whole);
}

// Round to nearest, ties to even.
int64_t RoundToInt64(long double value) {
  // std::nearbyintl follows the thread's rounding mode; the tie rule holds under the default one,
  // where 2.5 gives 2 and 3.5 gives 4.
  const long double rounded = std::nearbyintl(value);
  if (std::isnan(rounded) || rounded < -9223372036854775808.0L || rounded >= 9223372036854775808.0L)
    RaiseFloatRange(value);
  return static_cast<int64_t>(rounded);
}

// value / divisor rounded to nearest with ties to even, exactly.
__int128 DivideRoundHalfEven(__int128 value, __int128 divisor) {
  // The divisor must be positive. Division truncates and the remainder takes the sign of value: -7
  // / 2 starts at -3 with a tie, and as -3 is odd it becomes -4. The step follows the sign of
  // value because the quotient may be 0, as in -3 / 4, which gives -1.
  __int128 quotient = value / divisor;
  __int128 remainder = value % divisor;
  const __int128 twice = remainder < 0 ? -2 * remainder : 2 * remainder;
  if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) quotient += value < 0 ? -1 : 1;
  return quotient;
}

// Rounds down to the day so that the ticks are never negative: -0.25 is day -1 at 18:00. The bound
// of 2.0e9 also keeps NaN and infinity out and the day number within 32 bits.
TDaysTicks SplitDateTime(long double value) {
  if (!std::isfinite(value) || std::fabs(value) > 2.0e9L) RaiseFloatRange(value);
  const long double day = std::floor(value);
  int64_t days = static_cast<int64_t>(day);
  int64_t ticks = RoundToInt64((value - day) * kTicksPerDay);
  // Rounding can reach a full day just before midnight; that carries into the next day with 0
  // ticks.
  if (ticks >= static_cast<int64_t>(kTicksPerDay)) {
    ticks -= kTicksPerDay;
    ++days;
  }
  return {days, static_cast<uint32_t>(ticks)};
}

// The day of a date-time value; the time of day is always the positive part.
int64_t FloorDays(long double value) {
  // Doesn't round to ticks, so a value a hair before midnight stays in its day here while
  // SplitDateTime moves it to the next.
  if (!std::isfinite(value) || std::fabs(value) > 2.0e9L) RaiseFloatRange(value);
  return static_cast<int64_t>(std::floor(value));
}

ISC_TIMESTAMP ToTimeStamp(TDaysTicks value) {
  return ISC_TIMESTAMP{Low32(value.Days + kIscDateOffset), value.Ticks};
}

// ---------------------------------------------------------------------------
// Text conventions and conversions

const TFormatSettings& SqlFormatSettings() { return MutableSettings(); }

// Assigns into the existing object, so references obtained earlier from SqlFormatSettings see the
// new values at once.
void SetSqlFormatSettings(const TFormatSettings& settings) { MutableSettings() = settings; }

std::string IntegerToText(int64_t value) { return fmt::format("{}", value); }

// Fifteen significant digits hide binary noise but may lose the last digits of a value. Large
// numbers switch to an exponent, as in 1e+20.
std::string FloatToText(long double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  return WithDecimalSeparator(std::string(buffer, result.ptr));
}

// Writes the shortest text that reads back as the same float, so 0.1f gives 0.1; through
// FloatToText it would show 0.100000001490116.
std::string SingleToText(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return WithDecimalSeparator(std::string(buffer, result.ptr));
}

// Pads the year to four digits. Years outside 1 to 9999 can be written, but ParseDate won't read
// them back.
std::string DateToText(int32_t dayNumber) {
  const TFormatSettings& settings = SqlFormatSettings();
  const TCivilDate date = CivilFromDayNumber(dayNumber);
  const std::string year = fmt::format("{:04}", date.Year);
  const std::string month = fmt::format("{:02}", date.Month);
  const std::string day = fmt::format("{:02}", date.Day);
  const char s = settings.DateSeparator;
  switch (settings.DateOrder) {
    case TFormatSettings::TDateOrder::DMY:
      return fmt::format("{}{}{}{}{}", day, s, month, s, year);
    case TFormatSettings::TDateOrder::MDY:
      return fmt::format("{}{}{}{}{}", month, s, day, s, year);
    default:
      return fmt::format("{}{}{}{}{}", year, s, month, s, day);
  }
}

// Fractions of a second are dropped, so 37235000 becomes 01:02:03 with the default-style colon,
// and a full day of ticks wraps to 00:00:00.
std::string TimeToText(uint32_t ticks) {
  const uint32_t seconds = (ticks % kTicksPerDay) / 10000;
  const char s = SqlFormatSettings().TimeSeparator;
  return fmt::format("{:02}{}{:02}{}{:02}", seconds / 3600, s, seconds / 60 % 60, s, seconds % 60);
}

std::string DateTimeToText(TDateTime value) {
  const TDaysTicks parts = SplitDateTime(value);
  std::string text = DateToText(Low32(parts.Days));
  // Midnight is written as the date alone, which TextToTimeStamp reads back as tick 0.
  if (parts.Ticks != 0) text += ' ' + TimeToText(parts.Ticks);
  return text;
}

int32_t TextToInt32(std::string_view text) { return TextToInteger<int32_t>(text); }

int64_t TextToInt64(std::string_view text) { return TextToInteger<int64_t>(text); }

// std::from_chars knows only the C form, hence the normalising first. A number beyond the range of
// long double raises the same error as malformed text.
long double TextToFloat(std::string_view text) {
  std::string normal;
  long double value = 0;
  if (NormaliseFloatText(text, normal)) {
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (result.ec == std::errc() && result.ptr == normal.data() + normal.size()) return value;
  }
  throw EConvertError(fmt::format("'{}' is not a valid floating point value", text));
}

int32_t TextToDate(std::string_view text) {
  int32_t dayNumber;
  if (!ParseDate(TrimBlanks(text), dayNumber))
    throw EConvertError(fmt::format("'{}' is not a valid date", text));
  return dayNumber;
}

uint32_t TextToTime(std::string_view text) {
  uint32_t ticks;
  if (!ParseTime(TrimBlanks(text), ticks))
    throw EConvertError(fmt::format("'{}' is not a valid time", text));
  return ticks;
}

ISC_TIMESTAMP TextToTimeStamp(std::string_view text) {
  const std::string_view trimmed = TrimBlanks(text);
  int32_t dayNumber = 0;
  uint32_t ticks = 0;
  const size_t blank = trimmed.find(' ');
  bool valid;
  if (blank == std::string_view::npos) {
    // A date alone means midnight and a time alone means day 0, 1899-12-30. This works because a
    // failed ParseDate leaves dayNumber at 0.
    valid = ParseDate(trimmed, dayNumber) || ParseTime(trimmed, ticks);
  } else {
    // Splits at the first blank and trims the rest, so several blanks between date and time are
    // accepted.
    valid = ParseDate(trimmed.substr(0, blank), dayNumber) &&
            ParseTime(TrimBlanks(trimmed.substr(blank)), ticks);
  }
  if (!valid) throw EConvertError(fmt::format("'{}' is not a valid date and time", text));
  return ISC_TIMESTAMP{dayNumber + kIscDateOffset, ticks};
}

// Malformed input doesn't fail the conversion. Reserving one unit per byte is enough, since UTF-16
// needs no more units than UTF-8 has bytes.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    uint32_t code;
    size_t length;
    if (byte < 0x80) {
      code = byte, length = 1;
    } else if ((byte & 0xE0) == 0xC0) {
      code = byte & 0x1F, length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      code = byte & 0x0F, length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      code = byte & 0x07, length = 4;
    } else {
      code = kUnicodeReplacement, length = 0;
    }
    // A sequence cut off by the end of the text is invalid, which also stops the loop from reading
    // past it.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as C0 80 for zero, along with surrogate codes and values above
    // the Unicode range. The table is indexed by sequence length.
    if (valid && (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)))
      valid = false;
    if (!valid) {
      result += static_cast<char16_t>(kUnicodeReplacement);
      // Skips one byte only, so good text after a broken lead byte survives: E2 41 gives the
      // replacement character and then A.
      ++i;
      continue;
    }
    // Codes above FFFF need a surrogate pair: U+1F600 leaves F600 after the subtraction and
    // becomes D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (code >> 10));
      result += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      result += static_cast<char16_t>(code);
    }
    i += length;
  }
  return result;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    // Joins a high surrogate with the low one after it and consumes both. A surrogate without its
    // partner falls to the next branch and is replaced.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = kUnicodeReplacement;
    }
    // The code's size picks one to four bytes, six bits in each byte after the first: U+20AC
    // becomes E2 82 AC.
    if (code < 0x80) {
      result += static_cast<char>(code);
    } else if (code < 0x800) {
      result += static_cast<char>(0xC0 | (code >> 6));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      result += static_cast<char>(0xE0 | (code >> 12));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (code >> 18));
      result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return result;
}

// Builds units from low byte and high byte, so neither the alignment of the buffer nor the
// machine's byte order matters. An odd last byte is dropped, and surrogates aren't checked here.
std::u16string DecodeWideText(const void* bytes, size_t size) {
  std::u16string result(size / 2, u'\0');
  const auto* source = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = static_cast<char16_t>(source[2 * i] | (source[2 * i + 1] << 8));
  return result;
}
