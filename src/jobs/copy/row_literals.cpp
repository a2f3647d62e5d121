/*
 * Writes the values of a row image as SQL literals, as report text, or as a script block for a row
 * that was refused. ReadValue does the decoding for all of them: it turns a column into a kind and
 * its bytes, and RowValueLiteral and RowValueText differ only in how they dress that pair.
 * RejectedRowScript joins the literals into an INSERT and comments it out when a column reports
 * that it does not fit. Nothing here changes the image or keeps state between calls.
 */
#include "row_literals.h"

#include <fmt/format.h>
#include <ibase.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "drel.h"
#include "drelstrings.h"

namespace {

// Compared with the low byte of the subtype for CHAR and VARCHAR, and of the scale for blobs.
constexpr int kCharsetOctets = 1;
// The longest literal one statement of Firebird 3 (64 KB of text) still
// holds with room for the rest of the row.
constexpr size_t kMaxLiteral = 32000;

// Copies the bytes out, because a value in the image may lie at an address its type could not be
// read from directly.
template <typename T>
T Load(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast a byte such as 0xE9 could be negative and index before the digits; so it
    // gives "E9".
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// An integer scaled by 10^scale (scale <= 0) with its decimal point.
std::string ScaledText(int64_t value, int scale) {
  const bool negative = value < 0;
  // Negated as unsigned, since the lowest 64-bit value has no positive counterpart: it gives
  // 9223372036854775808.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (scale < 0) {
    const size_t places = static_cast<size_t>(-scale);
    // Padded so that one digit is left before the point: 5 with scale -2 becomes "005", then
    // "0.05".
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, 1, '.');
  } else if (scale > 0) {
    digits.append(static_cast<size_t>(scale), '0');
  }
  // The sign comes last, so that the padding zeros land behind it: -5 with scale -2 gives "-0.05".
  if (negative) digits.insert(0, 1, '-');
  return digits;
}

// The shortest text that reads back as the same value, so a float of 0.1 gives "0.1". Infinity and
// NaN give an empty text, which ReadValue turns into Unknown.
template <typename Float>
std::string FloatText(Float value) {
  if (!std::isfinite(value)) return "";
  return fmt::format("{}", value);
}

// How a column's value reads: its kind and its bytes or its text.
struct TValue {
  // Unread is a blob whose bytes are not in memory, Unknown a value with no text form here; both
  // become the literal NULL, but only Unread counts as not fitting.
  enum TKind { Null, Number, Boolean, Temporal, Text, Binary, Array, Unknown, Unread } Kind = Null;
  std::string Bytes;  // the number, TRUE/FALSE, the date text, the text or the bytes
};

TValue ReadValue(const TRowLayout& layout, const uint8_t* image, int column) {
  // Tested first, because the data area of a NULL column holds no value to decode.
  if (layout.IsNull(image, column)) return {};
  const XSQLVAR& var = layout.Descriptors[column];
  const uint8_t* data = image + layout.Columns[column].Data;
  const int scale = var.sqlscale;
  // The low bit only marks a column that can be NULL; without masking it such a column would match
  // no case.
  switch (var.sqltype & ~1) {
    case SQL_SHORT:
      return {TValue::Number, ScaledText(Load<int16_t>(data), scale)};
    case SQL_LONG:
      return {TValue::Number, ScaledText(Load<int32_t>(data), scale)};
    case SQL_INT64:
      return {TValue::Number, ScaledText(Load<int64_t>(data), scale)};
    case SQL_FLOAT: {
      const std::string text = FloatText(Load<float>(data));
      return {text.empty() ? TValue::Unknown : TValue::Number, text};
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      const std::string text = FloatText(Load<double>(data));
      return {text.empty() ? TValue::Unknown : TValue::Number, text};
    }
    case SQL_BOOLEAN:
      return {TValue::Boolean, Load<uint8_t>(data) != 0 ? "TRUE" : "FALSE"};
    case SQL_TYPE_DATE:
      return {TValue::Temporal, IscDateText(Load<ISC_DATE>(data))};
    case SQL_TYPE_TIME:
      return {TValue::Temporal, IscTimeText(Load<ISC_TIME>(data))};
    case SQL_TIMESTAMP: {
      const auto stamp = Load<ISC_TIMESTAMP>(data);
      return {TValue::Temporal,
              IscDateText(stamp.timestamp_date) + " " + IscTimeText(stamp.timestamp_time)};
    }
    case SQL_TEXT: {
      std::string_view text(reinterpret_cast<const char*>(data), static_cast<uint16_t>(var.sqllen));
      // Binary text leaves before the trimming below, since a trailing 0x20 may be data there.
      if ((var.sqlsubtype & 0xFF) == kCharsetOctets) return {TValue::Binary, std::string(text)};
      // CHAR values come padded to the column's length: "AB   " gives "AB", and blanks alone give
      // an empty text.
      const size_t end = text.find_last_not_of(' ');
      text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
      return {TValue::Text, std::string(text)};
    }
    case SQL_VARYING: {
      // A VARCHAR starts with its length in two bytes; its trailing blanks belong to the value and
      // are kept.
      const auto length = Load<uint16_t>(data);
      std::string text(reinterpret_cast<const char*>(data) + 2, length);
      if ((var.sqlsubtype & 0xFF) == kCharsetOctets) return {TValue::Binary, std::move(text)};
      return {TValue::Text, std::move(text)};
    }
    case SQL_BLOB: {
      const TBlobData blob = layout.BlobData(image, column);
      // A blob too large to be read ahead has a size but no bytes here.
      if (!blob.BlobBuffer && blob.BlobSize > 0) return {TValue::Unread, ""};
      std::string bytes(reinterpret_cast<const char*>(blob.BlobBuffer),
                        blob.BlobBuffer ? static_cast<size_t>(blob.BlobSize) : 0);
      // A blob's descriptor has its character set in the scale, so a text blob in OCTETS is
      // written as binary.
      const bool text = var.sqlsubtype == isc_blob_text && (scale & 0xFF) != kCharsetOctets;
      return {text ? TValue::Text : TValue::Binary, std::move(bytes)};
    }
    case SQL_ARRAY:
      return {TValue::Array, ""};
    default:
      return {TValue::Unknown, ""};
  }
}

// The message's lines, each after "-- ".
std::string CommentLines(const std::string& text) {
  std::string comment;
  std::vector<std::string> lines = SplitLines(text);
  // A message that ends its last line gives no empty comment line after it.
  if (lines.back().empty()) lines.pop_back();
  // Each line gets its own prefix; a line break in a message or a quoted value would otherwise let
  // the rest run as a statement.
  for (const std::string& line : lines) comment += "-- " + line + "\n";
  return comment;
}

}  // namespace

// Years are counted from 1 March, which puts the leap day last. For 60369, z is 739250, era 5, doe
// 8765, yoe 23, doy 365 and mp 11: day 29, month 2, and year 2023 + 1, giving 2024-02-29.
std::string IscDateText(int32_t days) {
  // Days since 1970-01-01, then the civil date (H. Hinnant's algorithm).
  const int64_t z = int64_t{days} - 40587 + 719468;
  // Rounds down for days before year 0 as well, where plain division would round towards zero; doe
  // therefore stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

// For 471001234 the fraction is 1234 and the seconds are 47100, which gives 13:05:00.1234.
std::string IscTimeText(uint32_t time) {
  const uint32_t fraction = time % 10000;
  const uint32_t seconds = time / 10000;
  return fmt::format("{:02}:{:02}:{:02}.{:04}", seconds / 3600, seconds / 60 % 60, seconds % 60,
                     fraction);
}

std::string RowValueLiteral(const TRowLayout& layout, const uint8_t* image, int column,
                            bool* fits) {
  const TValue value = ReadValue(layout, image, column);
  std::string literal;
  switch (value.Kind) {
    case TValue::Number:
    case TValue::Boolean:
      literal = value.Bytes;
      break;
    case TValue::Temporal:
    case TValue::Text:
      literal = QuotedSqlString(value.Bytes);
      break;
    case TValue::Binary:
      literal = "x'" + Hex(value.Bytes) + "'";
      break;
    case TValue::Null:
    case TValue::Array:
    case TValue::Unknown:
    case TValue::Unread:
      literal = "NULL";
      break;
  }
  // The length is that of the finished literal, with doubled quotes and hexadecimal digits: 15,998
  // binary bytes make 31,999 characters and fit, 15,999 make 32,001 and do not. Arrays and unread
  // blobs are refused although their NULL is short, because it would lose the value.
  if (fits)
    *fits = value.Kind != TValue::Array && value.Kind != TValue::Unread &&
            literal.size() <= kMaxLiteral;
  return literal;
}

std::string RowValueText(const TRowLayout& layout, const uint8_t* image, int column) {
  const TValue value = ReadValue(layout, image, column);
  switch (value.Kind) {
    case TValue::Null:
      return "NULL";
    case TValue::Binary:
      // OCTETS text and binary blobs share the Binary kind, so the column's type decides between
      // digits and the placeholder.
      return (layout.Descriptors[column].sqltype & ~1) == SQL_BLOB ? "[BLOB]" : Hex(value.Bytes);
    case TValue::Array:
      return "[ARRAY]";
    case TValue::Unread:
      return "[BLOB]";
    case TValue::Text:
      return (layout.Descriptors[column].sqltype & ~1) == SQL_BLOB ? "[BLOB]" : value.Bytes;
    default:
      return value.Bytes;
  }
}

std::string RejectedRowScript(const std::string& table, const std::string& insertHead,
                              const TRowLayout& layout, const uint8_t* image,
                              const EDrelError& error) {
  std::string script = "-- " + table + ": the row could not be inserted\n";
  script += CommentLines(error.Message());
  script += fmt::format("-- (ErrorCode = {}, SQLCode = {})\n", error.ErrorCode, error.SQLCode);
  std::string values;
  std::string why;
  const int count = static_cast<int>(layout.Columns.size());
  for (int i = 0; i < count; ++i) {
    bool fits = true;
    if (i > 0) values += ", ";
    values += RowValueLiteral(layout, image, i, &fits);
    // Only the first column that does not fit is named, but the loop goes on so that the INSERT
    // shows the whole row.
    if (!fits && why.empty()) {
      // The descriptor's name comes with a length and is not taken to end in a zero byte.
      const std::string name(layout.Descriptors[i].sqlname,
                             static_cast<size_t>(layout.Descriptors[i].sqlname_length));
      why = (layout.Descriptors[i].sqltype & ~1) == SQL_ARRAY
                ? "column " + name + " is an array, which no INSERT can carry"
                : "the value of column " + name + " is too long for one statement";
    }
  }
  const std::string insert = insertHead + "(" + values + ");";
  if (why.empty()) return script + insert + "\n";
  return script + "-- Not replayable as it is: " + why + ".\n" + CommentLines(insert);
}
