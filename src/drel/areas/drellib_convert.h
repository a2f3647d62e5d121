// Conversions between numbers, dates, times and text that the descriptor
// areas build on: integer and scaled arithmetic that wraps or rounds as the
// client's types do, the calendar, and the text forms under one set of
// conventions.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dreldates.h"
#include "drelerror.h"

// ---------------------------------------------------------------------------
// Text conventions

// The conventions every conversion between values and text uses. Defaults: the
// C locale's decimal point and ISO dates (yyyy-mm-dd) with 24-hour times.
struct TFormatSettings {
  enum class TDateOrder { YMD, DMY, MDY };
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  TDateOrder DateOrder = TDateOrder::YMD;
};

// The one locale hook of the descriptor areas. A front end may install the
// user's conventions once at start-up, before any conversion runs.
const TFormatSettings& SqlFormatSettings();
void SetSqlFormatSettings(const TFormatSettings& settings);

// The platform's conversion error: malformed text for a number, date or time,
// or a float outside the range of the integer it must become.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Text conversions under SqlFormatSettings(). The parsers raise EConvertError.
std::string IntegerToText(int64_t value);
std::string FloatToText(long double value);   // general format, 15 significant digits
std::string SingleToText(float value);        // shortest text that reads back the same single
std::string DateToText(int32_t dayNumber);    // short date
std::string TimeToText(uint32_t ticks);       // long time (seconds, fraction dropped)
std::string DateTimeToText(TDateTime value);  // short date, and long time unless midnight
int32_t TextToInt32(std::string_view text);
int64_t TextToInt64(std::string_view text);
long double TextToFloat(std::string_view text);
int32_t TextToDate(std::string_view text);             // → day number
uint32_t TextToTime(std::string_view text);            // → time ticks
ISC_TIMESTAMP TextToTimeStamp(std::string_view text);  // date, time, or date blank time

// UTF-16 code units and the system code page (UTF-8) on this platform.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// The bytes read as little-endian UTF-16 code units (size / 2 characters).
std::u16string DecodeWideText(const void* bytes, size_t size);

// Exact value of a decimal text (in the conventions' form) times
// 10^digitsShift, truncated toward zero. False when the text is malformed or
// the result exceeds 64 bits.
bool ScaledDecimalText(std::string_view text, int digitsShift, int64_t& result);
// "true" or "false" in any case, or an integer text (non-zero is true), blanks
// around it allowed. False on anything else.
bool ParseBooleanText(std::string_view text, bool& value);

// ---------------------------------------------------------------------------
// Numbers

// 10^-scale for a scale of -1 to -18; raises EDrelConvertError "Erreur
// inattendue." for any other.
int64_t ScaleDivisor(int scale);
// 10^|scale + 4|: the factor between a currency count and a column of that scale.
int64_t CurrencyScaleFactor(int scale);
// The low 16 or 32 bits of a value, as the narrower column stores them.
inline int16_t Low16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }
inline int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
// The product wrapped to 64 bits, as the integer columns take it.
int64_t WrappingMultiply(int64_t value, int64_t factor);
// Toward zero, or to the nearest with ties to even. Raise EConvertError for a
// value (NaN included) outside the 64-bit range.
int64_t TruncToInt64(long double value);
int64_t RoundToInt64(long double value);
// value / divisor rounded to nearest with ties to even, exactly.
__int128 DivideRoundHalfEven(__int128 value, __int128 divisor);

// A date-time value split into days since 1899-12-30 and ticks of the day, the
// inverse of IscTimeStampToDateTime also before 1899-12-30. A time that
// rounds up to midnight moves to the next day. Raises EConvertError for a
// value that is not finite or beyond 2e9 days.
struct TDaysTicks {
  int64_t Days;
  uint32_t Ticks;
};
TDaysTicks SplitDateTime(long double value);
// The day of a date-time value; the time of day is always the positive part.
int64_t FloorDays(long double value);
ISC_TIMESTAMP ToTimeStamp(TDaysTicks value);
