/*
 * Converts between C++ values and the raw column data behind XSQLVAR descriptors, and manages the
 * XSQLDA block that holds those descriptors. A read looks up the descriptor by index, tests its
 * null indicator, then chooses a conversion from the column's type and scale. Numeric, date and
 * string writers funnel into WriteIntegerValue, WriteFloatValue or WriteTextValue, which store the
 * value first and clear the indicator last. Text ends in StoreText, where mode_ decides between
 * filling a column of fixed size and reallocating the buffer, whose new address then goes to
 * descriptors with the same parameter number. Until SetDescriptorCount has allocated the area, the
 * column count is 0 and index checks fail.
 */
#include "drellib_sqlda.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "drelstrings.h"

// The client library reads this block as raw memory, so both sides must agree on its layout: a
// 24-byte header plus one 160-byte descriptor makes 184. Different packing options would break
// that agreement at compile time here rather than at run time.
static_assert(sizeof(void*) != 8 || (sizeof(XSQLVAR) == 160 && XSQLDA_LENGTH(1) == 184),
              "XSQLDA layout of <ibase.h> on 64-bit systems");
// The param_slot fields are laid over the descriptor from sqlname_length onwards. If kMaxParamName
// grew too far, writing a long name would run into the next descriptor.
static_assert(offsetof(XSQLVAR, sqlname_length) + param_slot::kParamName +
                      param_slot::kMaxParamName <=
                  sizeof(XSQLVAR),
              "parameter bookkeeping must fit the descriptor's name fields");

namespace {

// ---------------------------------------------------------------------------
// Small helpers

template <class T>
T Load(const void* address) {
  // The copy through memcpy allows any address: row buffer columns are laid out without padding,
  // so a double or an int64_t may start at an odd offset, where a plain typed access would be
  // undefined.
  T value;
  std::memcpy(&value, address, sizeof(T));
  return value;
}

template <class T>
void Store(void* address, T value) {
  std::memcpy(address, &value, sizeof(T));
}

// The low bit of sqltype only says that the column may be NULL. Clearing it lets the switches
// compare with the even SQL_ constants, so 453 and 452 both match SQL_TEXT.
int SqlType(const XSQLVAR& var) { return var.sqltype & ~1; }

[[noreturn]] void RaiseBadCast() { throw EDrelConvertError("Transtypage incorrect."); }
[[noreturn]] void RaiseUnexpected() { throw EDrelConvertError("Erreur inattendue."); }

// The data area of a column whose value the conversion needs.
char* DataOf(const XSQLVAR& var) {
  // Readers test the indicator before they get here, so a NULL column without a data area still
  // reads as its default value instead of raising.
  if (var.sqldata == nullptr) RaiseUnexpected();
  return var.sqldata;
}

// A descriptor without an indicator counts as not null, and so does any indicator value other than
// -1.
bool IndicatorIsNull(const XSQLVAR& var) {
  return var.sqlind != nullptr && Load<int16_t>(var.sqlind) == -1;
}

// The name fields are counted, not zero-terminated, and hold 32 bytes. Clamping keeps a bad length
// inside the field; a negative one gives an empty name.
std::string NameField(const char* name, int16_t length) {
  return std::string(name, static_cast<size_t>(std::clamp<int>(length, 0, 32)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Client blocks

void TClientBlockDeleter::operator()(void* block) const noexcept { std::free(block); }

// malloc(0) may return null, which would look like a failure, so at least one byte is requested.
// Blocks come from malloc because TClientBlockDeleter frees them with std::free and
// ResizeClientBlock grows them with realloc.
void* AllocateClientBlock(size_t size) {
  void* block = std::malloc(std::max<size_t>(size, 1));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// A null block makes this a plain allocation. When it throws, realloc has left the old block
// untouched and the caller still owns it; when it returns, the old address must no longer be used.
// The minimum of one byte matters here too, since realloc to size 0 may free the block.
void* ResizeClientBlock(void* block, size_t size) {
  void* resized = std::realloc(block, std::max<size_t>(size, 1));
  if (resized == nullptr) throw std::bad_alloc();
  return resized;
}

// ---------------------------------------------------------------------------
// Parameter bookkeeping

namespace param_slot {
namespace {
// The bookkeeping shares its bytes with sqlname_length and the name fields behind it, so setting a
// parameter's number or name overwrites column names stored in the same descriptor.
uint8_t* SlotBase(XSQLVAR& var) { return reinterpret_cast<uint8_t*>(&var.sqlname_length); }
const uint8_t* SlotBase(const XSQLVAR& var) {
  return reinterpret_cast<const uint8_t*>(&var.sqlname_length);
}
}  // namespace

uint8_t TypeOpen(const XSQLVAR& var) { return SlotBase(var)[kTypeOpen]; }
void SetTypeOpen(XSQLVAR& var, uint8_t value) { SlotBase(var)[kTypeOpen] = value; }
uint16_t ParamNumber(const XSQLVAR& var) { return Load<uint16_t>(SlotBase(var) + kParamNumber); }
void SetParamNumber(XSQLVAR& var, uint16_t value) { Store(SlotBase(var) + kParamNumber, value); }
int16_t ParamNameLength(const XSQLVAR& var) {
  return Load<int16_t>(SlotBase(var) + kParamNameLength);
}
// The view points into the descriptor itself: it ends with the next SetParamName on that
// descriptor or the next resize of the area.
std::string_view ParamName(const XSQLVAR& var) {
  const int length = std::clamp<int>(ParamNameLength(var), 0, kMaxParamName);
  return std::string_view(reinterpret_cast<const char*>(SlotBase(var) + kParamName),
                          static_cast<size_t>(length));
}
// Names beyond kMaxParamName bytes are cut without an error, so two long names that differ only
// after that point become equal. The length test avoids passing memcpy the null pointer an empty
// view may hold.
void SetParamName(XSQLVAR& var, std::string_view name) {
  const size_t length = std::min<size_t>(name.size(), kMaxParamName);
  Store(SlotBase(var) + kParamNameLength, static_cast<int16_t>(length));
  if (length > 0) std::memcpy(SlotBase(var) + kParamName, name.data(), length);
}
}  // namespace param_slot

// ---------------------------------------------------------------------------
// TSQLDA: area and descriptors

TSQLDA::TSQLDA(TDataAreas mode) : mode_(mode) {}

int TSQLDA::ColumnCount() const noexcept { return area_ ? area_->sqln : 0; }

// A negative index is shown as an unsigned 16-bit number, so -1 appears in the message as 65535.
// The check itself uses the real value.
void TSQLDA::CheckIndex(int index) const {
  if (index < 0 || index >= ColumnCount()) {
    const long shown = index < 0 ? static_cast<uint16_t>(index) : index;
    throw Exception(fmt::format("Le champ numéro: {} n'existe pas.", shown));
  }
}

// The reference points into the area block and dangles once SetDescriptorCount reallocates it.
XSQLVAR& TSQLDA::Var(int index) {
  CheckIndex(index);
  return area_->sqlvar[index];
}

// Keeps at least one descriptor in the count, whereas SetDescriptorCount accepts 0 and then
// reports no columns.
void TSQLDA::ResizeArea(int count) { SetDescriptorCount(std::max(count, 1)); }

// Grows or shrinks the block in place and keeps the descriptors that remain, including their data
// pointers. The count is clamped to 32767 because sqln and sqld are 16-bit signed fields.
void TSQLDA::SetDescriptorCount(int count) {
  count = std::clamp(count, 0, int{std::numeric_limits<int16_t>::max()});
  const int old = ColumnCount();
  const bool fresh = !area_;
  // A block never shrinks below one descriptor, so the header is always whole.
  const size_t bytes = XSQLDA_LENGTH(std::max(count, 1));
  // If the resize throws, area_ still owns the old block. Once it succeeds the old address may
  // already be freed, so release() forgets it without freeing; reset() alone would free it a
  // second time.
  auto* block = static_cast<XSQLDA*>(ResizeClientBlock(area_.get(), bytes));
  (void)area_.release();
  area_.reset(block);
  // realloc leaves new bytes uninitialised, and a stray sqldata or sqlind would be taken for a
  // real pointer. Growing from 2 to 5 descriptors clears numbers 2 to 4 only; a first allocation
  // clears the header as well.
  if (fresh) {
    std::memset(block, 0, bytes);
  } else if (count > old) {
    std::memset(&block->sqlvar[old], 0, sizeof(XSQLVAR) * static_cast<size_t>(count - old));
  }
  block->version = SQLDA_VERSION1;
  // With a count of 0 the byte size still covers one descriptor, while sqln and sqld say 0.
  block->sqldabc = static_cast<ISC_LONG>(bytes);
  block->sqln = static_cast<ISC_SHORT>(count);
  block->sqld = static_cast<ISC_SHORT>(count);
}

bool TSQLDA::IsNull(int index) { return IndicatorIsNull(Var(index)); }

bool TSQLDA::IsBlobColumn(int index) {
  const int type = SqlType(Var(index));
  return type == SQL_BLOB || type == SQL_QUAD;
}

std::string TSQLDA::SqlNameOf(int index) {
  const XSQLVAR& var = Var(index);
  return NameField(var.sqlname, var.sqlname_length);
}

std::string TSQLDA::RelationNameOf(int index) {
  const XSQLVAR& var = Var(index);
  return NameField(var.relname, var.relname_length);
}

std::string TSQLDA::AliasNameOf(int index) {
  const XSQLVAR& var = Var(index);
  return NameField(var.aliasname, var.aliasname_length);
}

// Compares aliases, not the underlying column names, and ignores ASCII case. When several columns
// share an alias the lowest index wins. An unknown name raises instead of returning -1.
int TSQLDA::ColumnIndexByName(std::string_view name) {
  for (int i = 0; i < ColumnCount(); ++i) {
    const XSQLVAR& var = area_->sqlvar[i];
    if (EqualsIgnoringAsciiCase(NameField(var.aliasname, var.aliasname_length), name)) return i;
  }
  throw Exception(fmt::format("Le champ \"{}\" n'existe pas.", name));
}

// The scale is tested before the type: an SQL_LONG with scale -2 is fkNumeric, not fkInteger,
// while a double stays fkDouble whatever its scale.
TSQLFieldKind TSQLDA::FieldKind(int index) {
  const XSQLVAR& var = Var(index);
  const int type = SqlType(var);
  if (var.sqlscale < 0 && type != SQL_DOUBLE && type != SQL_D_FLOAT) return fkNumeric;
  switch (type) {
    case SQL_TEXT:
      return fkChar;
    case SQL_VARYING:
      return fkVarchar;
    case SQL_SHORT:
      return fkSmallint;
    case SQL_LONG:
      return fkInteger;
    case SQL_QUAD:
      return fkQuad;
    case SQL_FLOAT:
      return fkFloat;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return fkDouble;
    case SQL_TIMESTAMP:
      return fkTimestamp;
    case SQL_BLOB:
      return fkBlob;
    case SQL_TYPE_DATE:
      return fkDate;
    case SQL_TYPE_TIME:
      return fkTime;
    case SQL_INT64:
      return fkInt64;
    case SQL_ARRAY:
      return fkArray;
    case SQL_BOOLEAN:
      return fkBoolean;
    default:
      return fkUnknown;
  }
}

// ---------------------------------------------------------------------------
// Readers

namespace {

bool IsScaledIntegerType(int type) {
  return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64 || type == SQL_QUAD;
}

// The stored integer of an SQL_SHORT, SQL_LONG, SQL_INT64 or SQL_QUAD column.
int64_t StoredInteger(const XSQLVAR& var) {
  // Smaller integers are sign-extended. The default branch reads eight bytes for whatever type is
  // left, so callers must have established that the column is an integer one.
  const char* data = DataOf(var);
  switch (SqlType(var)) {
    case SQL_SHORT:
      return Load<int16_t>(data);
    case SQL_LONG:
      return Load<int32_t>(data);
    default:
      return Load<int64_t>(data);
  }
}

double StoredDouble(const XSQLVAR& var) { return Load<double>(DataOf(var)); }

// Returns a view into the column's buffer, valid until that buffer is rewritten or reallocated.
// SQL_VARYING data starts with a two-byte count, which is capped at sqllen so that a bad count
// cannot run past the declared length. SQL_TEXT comes back at full length with its padding: "ab"
// in a five-byte column reads as "ab" and three blanks. sqllen is taken as unsigned, and a missing
// buffer gives empty text instead of raising.
std::string_view StoredText(const XSQLVAR& var) {
  const int length = static_cast<uint16_t>(var.sqllen);
  if (SqlType(var) == SQL_VARYING) {
    if (var.sqldata == nullptr) return {};
    const int count = std::min<int>(Load<uint16_t>(var.sqldata), length);
    return std::string_view(var.sqldata + 2, static_cast<size_t>(count));
  }
  if (length == 0 || var.sqldata == nullptr) return {};
  return std::string_view(var.sqldata, static_cast<size_t>(length));
}

ISC_TIMESTAMP StoredTimeStamp(const XSQLVAR& var) {
  // The date and the time are loaded one after the other from the packed data, days first.
  const char* data = DataOf(var);
  return ISC_TIMESTAMP{Load<ISC_DATE>(data), Load<ISC_TIME>(data + sizeof(ISC_DATE))};
}

// Shared by ReadSmallint and ReadInteger, which keep the low bits of it.
int64_t WholeNumberOf(const XSQLVAR& var) {
  const int type = SqlType(var);
  // A negative scale means the stored integer is the value times a power of ten. Integer division
  // drops the fraction towards zero, so -199 with scale -2 gives -1.
  if (var.sqlscale < 0) {
    if (type == SQL_DOUBLE || type == SQL_D_FLOAT) return TruncToInt64(StoredDouble(var));
    if (IsScaledIntegerType(type)) return StoredInteger(var) / ScaleDivisor(var.sqlscale);
    RaiseUnexpected();
  }
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return StoredInteger(var);
    case SQL_FLOAT:
      return TruncToInt64(Load<float>(DataOf(var)));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return TruncToInt64(StoredDouble(var));
    case SQL_TEXT:
    case SQL_VARYING:
      // Text is parsed as a 32-bit integer even though this function returns 64 bits, so
      // ReadInteger and ReadSmallint share one range for text columns.
      return TextToInt32(StoredText(var));
    case SQL_TIMESTAMP:
      // Subtracting kIscDateOffset turns the server's day count into the day number that WriteDate
      // accepts. The 64-bit subtraction cannot overflow; callers cut the result down afterwards.
      return int64_t{StoredTimeStamp(var).timestamp_date} - kIscDateOffset;
    case SQL_TYPE_DATE:
      return int64_t{Load<ISC_DATE>(DataOf(var))} - kIscDateOffset;
    case SQL_TYPE_TIME:
      // A time of day contains no whole day, hence 0. RealNumberOf returns the fraction instead.
      return 0;
    case SQL_BOOLEAN:
      return Load<uint8_t>(DataOf(var)) != 0;
    default:
      RaiseBadCast();
  }
}

// v / P for a scaled integer column, in the widest float type.
long double ScaledValue(const XSQLVAR& var) {
  // Dividing in long double keeps all digits of a 64-bit integer where that type has a 64-bit
  // mantissa; double would already round above 2^53. A stored 1234 with scale -2 gives 12.34.
  return static_cast<long double>(StoredInteger(var)) /
         static_cast<long double>(ScaleDivisor(var.sqlscale));
}

long double RealNumberOf(const XSQLVAR& var) {
  const int type = SqlType(var);
  if (var.sqlscale < 0) {
    if (type == SQL_DOUBLE || type == SQL_D_FLOAT) return StoredDouble(var);
    if (IsScaledIntegerType(type)) return ScaledValue(var);
    RaiseUnexpected();
  }
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return static_cast<long double>(StoredInteger(var));
    case SQL_FLOAT:
      return Load<float>(DataOf(var));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return StoredDouble(var);
    case SQL_TEXT:
    case SQL_VARYING:
      return TextToFloat(StoredText(var));
    case SQL_TIMESTAMP:
      return IscTimeStampToDateTime(StoredTimeStamp(var));
    case SQL_TYPE_DATE:
      return int64_t{Load<ISC_DATE>(DataOf(var))} - kIscDateOffset;
    case SQL_TYPE_TIME:
      // Gives the time as a fraction of a day, so half of kTicksPerDay becomes 0.5, the same
      // convention the date and time writers take apart again.
      return static_cast<long double>(Load<ISC_TIME>(DataOf(var))) / kTicksPerDay;
    case SQL_BOOLEAN:
      return Load<uint8_t>(DataOf(var)) != 0;
    default:
      RaiseBadCast();
  }
}

}  // namespace

// NULL reads as 0, so callers that must tell the two apart ask IsNull first. Larger values wrap
// rather than raise: 70000 comes back as 4464.
int16_t TSQLDA::ReadSmallint(int index) {
  const XSQLVAR& var = Var(index);
  return IndicatorIsNull(var) ? 0 : Low16(WholeNumberOf(var));
}

int32_t TSQLDA::ReadInteger(int index) {
  const XSQLVAR& var = Var(index);
  return IndicatorIsNull(var) ? 0 : Low32(WholeNumberOf(var));
}

float TSQLDA::ReadSingle(int index) {
  const XSQLVAR& var = Var(index);
  return IndicatorIsNull(var) ? 0 : static_cast<float>(RealNumberOf(var));
}

// Copies the eight stored bytes without converting or scaling them, so only column types of that
// width are accepted. NULL gives eight zero bytes, which WriteQuad turns back into NULL.
TQuad TSQLDA::ReadQuad(int index) {
  const XSQLVAR& var = Var(index);
  TQuad quad{};
  if (IndicatorIsNull(var)) return quad;
  switch (SqlType(var)) {
    case SQL_ARRAY:
    case SQL_BLOB:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_QUAD:
    case SQL_INT64:
      std::memcpy(quad.data(), DataOf(var), quad.size());
      return quad;
    default:
      RaiseUnexpected();
  }
}

bool TSQLDA::ReadBoolean(int index) {
  const XSQLVAR& var = Var(index);
  if (IndicatorIsNull(var)) return false;
  const int type = SqlType(var);
  // Only unscaled integers count as booleans. A scaled integer falls through to the cast error at
  // the end, as do floating-point and date columns.
  if (var.sqlscale == 0 && (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64))
    return StoredInteger(var) != 0;
  if (type == SQL_BOOLEAN) return Load<uint8_t>(DataOf(var)) != 0;
  if (type == SQL_TEXT || type == SQL_VARYING) {
    bool value;
    // The variable is uninitialised until ParseBooleanText succeeds, so it must not be used on the
    // failing path.
    if (!ParseBooleanText(StoredText(var), value))
      throw EConvertError(fmt::format("'{}' is not a valid boolean value", StoredText(var)));
    return value;
  }
  RaiseBadCast();
}

std::string TSQLDA::ReadString(int index) {
  const XSQLVAR& var = Var(index);
  if (IndicatorIsNull(var)) return {};
  const int type = SqlType(var);
  if (var.sqlscale < 0) {
    if (type == SQL_DOUBLE || type == SQL_D_FLOAT) return FloatToText(StoredDouble(var));
    if (IsScaledIntegerType(type)) return FloatToText(ScaledValue(var));
    RaiseUnexpected();
  }
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return IntegerToText(StoredInteger(var));
    case SQL_FLOAT:
      return SingleToText(Load<float>(DataOf(var)));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return FloatToText(StoredDouble(var));
    case SQL_TEXT:
    case SQL_VARYING:
      return std::string(StoredText(var));
    case SQL_TIMESTAMP: {
      const ISC_TIMESTAMP stamp = StoredTimeStamp(var);
      std::string text = DateToText(Low32(int64_t{stamp.timestamp_date} - kIscDateOffset));
      // A timestamp at exactly midnight is shown as a date alone.
      if (stamp.timestamp_time != 0) text += ' ' + TimeToText(stamp.timestamp_time);
      return text;
    }
    case SQL_TYPE_DATE:
      return DateToText(Low32(int64_t{Load<ISC_DATE>(DataOf(var))} - kIscDateOffset));
    case SQL_TYPE_TIME:
      return TimeToText(Load<ISC_TIME>(DataOf(var)));
    case SQL_BOOLEAN:
      return Load<uint8_t>(DataOf(var)) != 0 ? "TRUE" : "FALSE";
    default:
      RaiseBadCast();
  }
}

std::u16string TSQLDA::ReadWideString(int index) {
  const XSQLVAR& var = Var(index);
  if (IndicatorIsNull(var)) return {};
  const int type = SqlType(var);
  // Text columns are decoded straight from their bytes. Everything else goes through ReadString, a
  // virtual call, so a derived class that overrides it also changes the wide result.
  if (var.sqlscale >= 0 && (type == SQL_TEXT || type == SQL_VARYING)) {
    const std::string_view bytes = StoredText(var);
    return DecodeWideText(bytes.data(), bytes.size());
  }
  return Utf8ToUtf16(ReadString(index));
}

TVariant TSQLDA::ReadVariant(int index) {
  const XSQLVAR& var = Var(index);
  if (IndicatorIsNull(var)) return TVarNull{};
  const int type = SqlType(var);
  if (var.sqlscale < 0) {
    if (type == SQL_DOUBLE || type == SQL_D_FLOAT) return StoredDouble(var);
    if (IsScaledIntegerType(type)) return static_cast<double>(ScaledValue(var));
    RaiseUnexpected();
  }
  switch (type) {
    case SQL_SHORT:
      // The casts choose the variant alternative: StoredInteger returns int64_t, so without them
      // each integer column would arrive as a 64-bit variant and lose its declared width.
      return static_cast<int16_t>(StoredInteger(var));
    case SQL_LONG:
      return static_cast<int32_t>(StoredInteger(var));
    case SQL_INT64:
      return StoredInteger(var);
    case SQL_FLOAT:
      return static_cast<double>(Load<float>(DataOf(var)));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return StoredDouble(var);
    case SQL_TEXT:
    case SQL_VARYING:
      return std::string(StoredText(var));
    case SQL_TIMESTAMP:
      return TVarDateTime{IscTimeStampToDateTime(StoredTimeStamp(var))};
    case SQL_TYPE_DATE:
      return TVarDateTime{
          static_cast<double>(int64_t{Load<ISC_DATE>(DataOf(var))} - kIscDateOffset)};
    case SQL_TYPE_TIME:
      // A time column yields a plain double, not a TVarDateTime. WriteVariant therefore passes it
      // to WriteDouble, and in a text column it ends up as a number rather than as a formatted
      // time.
      return static_cast<double>(static_cast<long double>(Load<ISC_TIME>(DataOf(var))) /
                                 kTicksPerDay);
    case SQL_BOOLEAN:
      return Load<uint8_t>(DataOf(var)) != 0;
    default:
      RaiseBadCast();
  }
}

// ---------------------------------------------------------------------------
// Writers

void TSQLDA::ClearIndicator(XSQLVAR& var) {
  // The value writers call this after the store has succeeded, so a conversion that raises leaves
  // the old null state in place.
  if (var.sqlind != nullptr) Store<int16_t>(var.sqlind, 0);
}

// The data bytes are left as they are; only the indicator changes. Without an indicator the call
// has no effect and the column cannot become NULL.
void TSQLDA::SetNull(int index, bool flag) {
  XSQLVAR& var = Var(index);
  if (var.sqlind != nullptr) Store<int16_t>(var.sqlind, flag ? -1 : 0);
}

namespace {

// Stores an integer into an SQL_SHORT, SQL_LONG, SQL_INT64 or SQL_QUAD column,
// keeping the bits that fit.
void StoreInteger(XSQLVAR& var, int64_t value) {
  char* data = DataOf(var);
  switch (SqlType(var)) {
    case SQL_SHORT:
      Store(data, Low16(value));
      break;
    case SQL_LONG:
      Store(data, Low32(value));
      break;
    default:
      Store(data, value);
      break;
  }
}

void StoreDouble(XSQLVAR& var, double value) { Store(DataOf(var), value); }

void StoreTimeStamp(XSQLVAR& var, ISC_TIMESTAMP value) {
  char* data = DataOf(var);
  Store(data, value.timestamp_date);
  Store(data + sizeof(ISC_DATE), value.timestamp_time);
}

}  // namespace

void TSQLDA::WriteIntegerValue(int index, int64_t value, TIntWrite how) {
  XSQLVAR& var = Var(index);
  const int type = SqlType(var);
  // Scaled columns ignore the how argument and treat the value as a plain number: 5 written to an
  // integer column with scale -2 is stored as 500. A double column takes the 5 itself.
  if (var.sqlscale < 0) {
    if (type == SQL_DOUBLE || type == SQL_D_FLOAT) {
      StoreDouble(var, static_cast<double>(value));
    } else if (IsScaledIntegerType(type)) {
      StoreInteger(var, WrappingMultiply(value, ScaleDivisor(var.sqlscale)));
    } else {
      RaiseUnexpected();
    }
    ClearIndicator(var);
    return;
  }
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      StoreInteger(var, value);
      break;
    case SQL_FLOAT:
      Store(DataOf(var), static_cast<float>(value));
      break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      StoreDouble(var, static_cast<double>(value));
      break;
    case SQL_TEXT:
    case SQL_VARYING:
      // The same integer means different things here: a number, a day number, a count of ticks or
      // a truth value. A boolean becomes "1" or "0" in a text column, not the "TRUE" and "FALSE"
      // that ReadString produces from an SQL_BOOLEAN column.
      switch (how) {
        case TIntWrite::Plain:
          EncodeText(index, IntegerToText(value));
          break;
        case TIntWrite::Date:
          EncodeText(index, DateToText(Low32(value)));
          break;
        case TIntWrite::Time:
          EncodeText(index, TimeToText(static_cast<uint32_t>(value)));
          break;
        case TIntWrite::Boolean:
          EncodeText(index, value != 0 ? "1" : "0");
          break;
      }
      break;
    case SQL_TIMESTAMP:
      if (how == TIntWrite::Boolean) RaiseBadCast();
      // A plain integer is taken as a day number, just like a date; only TIntWrite::Time reads it
      // as ticks.
      StoreTimeStamp(var, how == TIntWrite::Time
                              ? TimeTicksToIscTimeStamp(static_cast<uint32_t>(value))
                              : DayNumberToIscTimeStamp(Low32(value)));
      break;
    case SQL_TYPE_DATE:
      if (how == TIntWrite::Boolean) RaiseBadCast();
      // A time carries no date, so the raw server date 0 is stored for it. Otherwise the offset is
      // added in 64 bits and then cut to 32, which avoids signed overflow for extreme day numbers.
      Store<ISC_DATE>(DataOf(var),
                      how == TIntWrite::Time ? 0 : Low32(Low32(value) + int64_t{kIscDateOffset}));
      break;
    case SQL_TYPE_TIME:
      if (how == TIntWrite::Boolean) RaiseBadCast();
      // Dates and plain integers hold no time of day and are stored as midnight.
      Store<ISC_TIME>(DataOf(var), how == TIntWrite::Time ? static_cast<uint32_t>(value) : 0);
      break;
    case SQL_BOOLEAN:
      if (how == TIntWrite::Date || how == TIntWrite::Time) RaiseBadCast();
      Store<uint8_t>(DataOf(var), value != 0 ? 1 : 0);
      break;
    default:
      RaiseBadCast();
  }
  ClearIndicator(var);
}

void TSQLDA::WriteFloatValue(int index, long double value, TFloatWrite how, int64_t currency) {
  XSQLVAR& var = Var(index);
  const int type = SqlType(var);
  // A currency amount arrives twice: as a floating-point value and as the exact integer times
  // 10000. Integer columns use the exact form so that no binary rounding creeps in; for the other
  // kinds the currency argument is 0 and ignored.
  const bool isCurrency = how == TFloatWrite::Currency;
  if (var.sqlscale < 0) {
    if (type == SQL_DOUBLE || type == SQL_D_FLOAT) {
      StoreDouble(var, static_cast<double>(value));
    } else if (type == SQL_SHORT || type == SQL_LONG) {
      const int64_t divisor = ScaleDivisor(var.sqlscale);
      // Rescales from four decimals to the column's scale, with ties going to the even digit. For
      // 12.3456 and scale -2: 123456 * 100 / 10000 is 1234.56, stored as 1235; 0.125 gives 12.5
      // and is stored as 12. The product is formed in 128 bits because a large amount times the
      // divisor can exceed 64.
      StoreInteger(var, isCurrency ? static_cast<int64_t>(DivideRoundHalfEven(
                                         static_cast<__int128>(currency) * divisor, 10000))
                                   : RoundToInt64(value * divisor));
    } else if (type == SQL_INT64 || type == SQL_QUAD) {
      if (!isCurrency) {
        StoreInteger(var, RoundToInt64(value * ScaleDivisor(var.sqlscale)));
      } else if (var.sqlscale == -4) {
        StoreInteger(var, currency);
      } else if (var.sqlscale < -4) {
        StoreInteger(var, WrappingMultiply(currency, CurrencyScaleFactor(var.sqlscale)));
      } else {
        StoreInteger(var, currency / CurrencyScaleFactor(var.sqlscale));
      }
    } else {
      RaiseUnexpected();
    }
    ClearIndicator(var);
    return;
  }
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      // Unscaled integers truncate towards zero, unlike the rounding floating-point route for
      // scaled columns: a currency of 1.9999, held as 19999, is stored as 1.
      StoreInteger(var, isCurrency ? currency / 10000 : TruncToInt64(value));
      break;
    case SQL_FLOAT:
      Store(DataOf(var), static_cast<float>(value));
      break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      StoreDouble(var, static_cast<double>(value));
      break;
    case SQL_TEXT:
    case SQL_VARYING:
      switch (how) {
        case TFloatWrite::Single:
          // Going back to float matters: formatted as a wider type, 0.1f would show the digits of
          // its binary approximation.
          EncodeText(index, SingleToText(static_cast<float>(value)));
          break;
        case TFloatWrite::DateTime:
          EncodeText(index, DateTimeToText(static_cast<double>(value)));
          break;
        default:
          EncodeText(index, FloatToText(value));
          break;
      }
      break;
    case SQL_TIMESTAMP:
      StoreTimeStamp(var, ToTimeStamp(SplitDateTime(value)));
      break;
    case SQL_TYPE_DATE:
      Store<ISC_DATE>(DataOf(var), Low32(FloorDays(value) + kIscDateOffset));
      break;
    case SQL_TYPE_TIME:
      Store<ISC_TIME>(DataOf(var), SplitDateTime(value).Ticks);
      break;
    // SQL_BOOLEAN is not among the cases, so a floating-point, currency or date-time value written
    // to a boolean column raises.
    default:
      RaiseBadCast();
  }
  ClearIndicator(var);
}

void TSQLDA::WriteTextValue(int index, std::string_view text) {
  XSQLVAR& var = Var(index);
  const int type = SqlType(var);
  if (var.sqlscale < 0) {
    if (type == SQL_DOUBLE || type == SQL_D_FLOAT) {
      StoreDouble(var, static_cast<double>(TextToFloat(text)));
    } else if (IsScaledIntegerType(type)) {
      // Decimal texts scale exactly; the float route would turn 1.23 into 122.
      int64_t scaled;
      // The scale is negated because the helper wants the number of decimals: "1.23" with scale -2
      // gives 123. Text it does not accept takes the floating-point route, which truncates.
      if (!ScaledDecimalText(text, -var.sqlscale, scaled))
        scaled = TruncToInt64(TextToFloat(text) * ScaleDivisor(var.sqlscale));
      StoreInteger(var, scaled);
    } else {
      RaiseUnexpected();
    }
    ClearIndicator(var);
    return;
  }
  switch (type) {
    case SQL_SHORT:
      // Text for a smallint column is parsed as 32 bits and then cut to the low 16, so "70000" is
      // stored as 4464.
      StoreInteger(var, Low16(TextToInt32(text)));
      break;
    case SQL_LONG:
      StoreInteger(var, TextToInt32(text));
      break;
    case SQL_INT64:
      StoreInteger(var, TextToInt64(text));
      break;
    case SQL_FLOAT:
      Store(DataOf(var), static_cast<float>(TextToFloat(text)));
      break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      StoreDouble(var, static_cast<double>(TextToFloat(text)));
      break;
    case SQL_TEXT:
    case SQL_VARYING:
      EncodeText(index, text);
      break;
    case SQL_TIMESTAMP:
      StoreTimeStamp(var, TextToTimeStamp(text));
      break;
    case SQL_TYPE_DATE:
      // TextToDate works in day numbers, so the offset that the readers subtract is added here.
      Store<ISC_DATE>(DataOf(var), TextToDate(text) + kIscDateOffset);
      break;
    case SQL_TYPE_TIME:
      Store<ISC_TIME>(DataOf(var), TextToTime(text));
      break;
    case SQL_BOOLEAN: {
      bool value;
      if (!ParseBooleanText(text, value))
        throw EConvertError(fmt::format("'{}' is not a valid boolean value", text));
      Store<uint8_t>(DataOf(var), value ? 1 : 0);
      break;
    }
    default:
      RaiseBadCast();
  }
  ClearIndicator(var);
}

void TSQLDA::WriteDouble(int index, double value) {
  WriteFloatValue(index, value, TFloatWrite::Double, 0);
}

void TSQLDA::WriteCurrency(int index, TCurrency value) {
  // Value holds the amount times 10000, so 125000 becomes 12.5 for floating-point, date and text
  // columns, while the untouched integer goes along for the exact conversions.
  WriteFloatValue(index, static_cast<long double>(value.Value) / 10000, TFloatWrite::Currency,
                  value.Value);
}

void TSQLDA::WriteInt64(int index, int64_t value) {
  WriteIntegerValue(index, value, TIntWrite::Plain);
}

void TSQLDA::WriteInteger(int index, int32_t value) {
  WriteIntegerValue(index, value, TIntWrite::Plain);
}

void TSQLDA::WriteSingle(int index, float value) {
  WriteFloatValue(index, value, TFloatWrite::Single, 0);
}

void TSQLDA::WriteSmallint(int index, int16_t value) {
  WriteIntegerValue(index, value, TIntWrite::Plain);
}

void TSQLDA::WriteString(int index, std::string_view value) { WriteTextValue(index, value); }

void TSQLDA::WriteWideString(int index, std::u16string_view value) {
  const XSQLVAR& var = Var(index);
  const int type = SqlType(var);
  // Text columns receive the UTF-16 code units as bytes. Other columns need the text parsed, and
  // the parsers work on UTF-8.
  if (var.sqlscale >= 0 && (type == SQL_TEXT || type == SQL_VARYING)) {
    EncodeWideText(index, value);
    ClearIndicator(Var(index));
    return;
  }
  WriteTextValue(index, Utf16ToUtf8(value));
}

void TSQLDA::WriteQuad(int index, const TQuad& value) {
  XSQLVAR& var = Var(index);
  switch (SqlType(var)) {
    case SQL_ARRAY:
    case SQL_BLOB:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_QUAD:
    case SQL_INT64:
      std::memcpy(DataOf(var), value.data(), value.size());
      break;
    default:
      RaiseUnexpected();
  }
  if (var.sqlind != nullptr) {
    // An identifier of eight zero bytes is recorded as NULL. The bytes are copied in either case,
    // so a column without an indicator holds the zeros themselves.
    const bool zero = std::all_of(value.begin(), value.end(), [](uint8_t b) { return b == 0; });
    Store<int16_t>(var.sqlind, zero ? -1 : 0);
  }
}

void TSQLDA::WriteDateTime(int index, TDateTime value) {
  WriteFloatValue(index, value, TFloatWrite::DateTime, 0);
}

void TSQLDA::WriteBoolean(int index, bool value) {
  WriteIntegerValue(index, value ? 1 : 0, TIntWrite::Boolean);
}

void TSQLDA::WriteDate(int index, int32_t dayNumber) {
  WriteIntegerValue(index, dayNumber, TIntWrite::Date);
}

void TSQLDA::WriteTime(int index, uint32_t ticks) {
  WriteIntegerValue(index, ticks, TIntWrite::Time);
}

void TSQLDA::WriteVariant(int index, const TVariant& value) {
  switch (KindOf(value)) {
    // An unassigned variant is treated like NULL. SetNull only acts on a column that has an
    // indicator.
    case TVarKind::Empty:
    case TVarKind::Null:
      SetNull(index, true);
      break;
    case TVarKind::Smallint:
      WriteSmallint(index, std::get<int16_t>(value));
      break;
    case TVarKind::ShortInt:
      WriteSmallint(index, std::get<int8_t>(value));
      break;
    // Unsigned kinds move to the next wider signed writer so that large values stay positive: Byte
    // to 16 bits, Word to 32 and LongWord to 64. A Word of 65535 is thus written as 65535, not -1.
    case TVarKind::Byte:
      WriteSmallint(index, std::get<uint8_t>(value));
      break;
    case TVarKind::Integer:
      WriteInteger(index, std::get<int32_t>(value));
      break;
    case TVarKind::Word:
      WriteInteger(index, std::get<uint16_t>(value));
      break;
    case TVarKind::LongWord:
      WriteInt64(index, std::get<uint32_t>(value));
      break;
    case TVarKind::Int64:
      WriteInt64(index, std::get<int64_t>(value));
      break;
    case TVarKind::Single:
      WriteSingle(index, std::get<float>(value));
      break;
    case TVarKind::Double:
      WriteDouble(index, std::get<double>(value));
      break;
    case TVarKind::Currency:
      WriteCurrency(index, std::get<TCurrency>(value));
      break;
    case TVarKind::DateTime:
      WriteDateTime(index, std::get<TVarDateTime>(value).Value);
      break;
    case TVarKind::String:
      WriteString(index, std::get<std::string>(value));
      break;
    case TVarKind::WideString:
      // A wide string inside a variant is stored as UTF-8, whereas WriteWideString puts UTF-16
      // bytes into a text column. The two routes leave different bytes for the same text.
      WriteString(index, Utf16ToUtf8(std::get<std::u16string>(value)));
      break;
    default:
      RaiseBadCast();
  }
}

void TSQLDA::WriteGuid(int index, const TGuid& value) {
  const XSQLVAR& var = Var(index);
  // The GUID is stored as its raw bytes, not as formatted text, so only unscaled text columns can
  // take it.
  if (var.sqlscale < 0) RaiseUnexpected();
  const int type = SqlType(var);
  if (type != SQL_TEXT && type != SQL_VARYING) RaiseBadCast();
  EncodeGuidText(index, value);
}

// ---------------------------------------------------------------------------
// Text encoders

void TSQLDA::StoreText(int index, std::string_view bytes) {
  // Leaves the indicator alone; callers clear it once the text is stored. The text is treated as
  // plain bytes, so lengths and limits count bytes, not characters.
  XSQLVAR& var = Var(index);
  const bool varying = SqlType(var) == SQL_VARYING;
  // In this mode sqldata points into a shared row buffer and must not be reallocated. Here sqllen
  // excludes the two-byte count of SQL_VARYING, and text that is too long raises before anything
  // is written.
  if (mode_ == TDataAreas::Fixed) {
    // A row buffer column keeps its size: the text must fit its declared length.
    const size_t length = static_cast<uint16_t>(var.sqllen);
    if (bytes.size() > length)
      throw EConvertError(fmt::format("a text of {} bytes does not fit the {} bytes of column {}",
                                      bytes.size(), length, index));
    char* data = DataOf(var);
    if (varying) {
      Store(data, static_cast<uint16_t>(bytes.size()));
      if (!bytes.empty()) std::memcpy(data + 2, bytes.data(), bytes.size());
    } else {
      if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
      // SQL_TEXT has no stored length, so the rest is filled with blanks: "ab" in a five-byte
      // column is followed by three. Without this the tail of the previous value would become part
      // of the new one.
      std::memset(data + bytes.size(), ' ', length - bytes.size());
    }
    return;
  }
  // The total size must fit the signed 16-bit sqllen, whose maximum is 32767. A varying value
  // spends two of those bytes on its count, which leaves 32765.
  const size_t limit = varying ? 32765 : 32767;
  if (bytes.size() > limit)
    throw EConvertError(
        fmt::format("a text of {} bytes exceeds the {} bytes of a parameter", bytes.size(), limit));
  // Kept to detect whether the descriptor changed, which decides at the end whether its twins need
  // updating.
  const char* oldData = var.sqldata;
  const ISC_SHORT oldLength = var.sqllen;
  if (!bytes.empty()) {
    // For a parameter, sqllen includes the count prefix: "abc" as SQL_VARYING takes 5 bytes and
    // sets sqllen to 5, as SQL_TEXT it takes 3.
    const size_t size = bytes.size() + (varying ? 2 : 0);
    var.sqldata = static_cast<char*>(ResizeClientBlock(var.sqldata, size));
    var.sqllen = static_cast<ISC_SHORT>(size);
    if (varying) Store(var.sqldata, static_cast<uint16_t>(bytes.size()));
    std::memcpy(var.sqldata + (varying ? 2 : 0), bytes.data(), bytes.size());
  } else {
    // Empty text still needs a non-null buffer, because DataOf raises on null. An existing buffer
    // is kept at its size; a varying value is emptied through its count of 0, a fixed one through
    // sqllen 0.
    if (var.sqldata == nullptr) {
      var.sqldata = static_cast<char*>(AllocateClientBlock(4));
      var.sqllen = varying ? 2 : 0;
    }
    if (varying) {
      Store<uint16_t>(var.sqldata, 0);
    } else {
      var.sqllen = 0;
    }
  }
  // Twins already point at the same buffer, so new contents reach them by themselves. Only a moved
  // block or a new length has to be copied; skipping that would leave them with a freed address.
  if (var.sqldata != oldData || var.sqllen != oldLength) ShareBufferWithTwins(index);
}

void TSQLDA::EncodeText(int index, std::string_view bytes) { StoreText(index, bytes); }

void TSQLDA::EncodeWideText(int index, std::u16string_view text) {
  // Each code unit becomes two bytes, low byte first, so U+00E9 is stored as E9 00. Surrogate
  // pairs pass through as two units. The explicit split makes the order independent of the
  // machine.
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  StoreText(index, bytes);
}

void TSQLDA::EncodeGuidText(int index, const TGuid& value) {
  XSQLVAR& var = Var(index);
  const bool zero = std::all_of(value.begin(), value.end(), [](uint8_t b) { return b == 0; });
  // An all-zero GUID becomes NULL and the old data bytes stay. Without an indicator that cannot be
  // expressed, so the zero bytes are stored as text instead.
  if (zero && var.sqlind != nullptr) {
    Store<int16_t>(var.sqlind, -1);
    return;
  }
  StoreText(index, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  ClearIndicator(Var(index));
}

void TSQLDA::ShareBufferWithTwins(int index) {
  // A parameter used several times in a statement has one descriptor per use, all with the same
  // number and one common buffer. Since these descriptors alias a single block, it must be freed
  // once, not once per descriptor. Indicators are not copied here, so a NULL set on one use does
  // not reach the others through this method.
  if (mode_ != TDataAreas::Owned) return;
  const XSQLVAR& source = area_->sqlvar[index];
  // A descriptor without a recorded parameter name does not pass its buffer on, whatever its
  // number field holds.
  if (param_slot::ParamNameLength(source) <= 0) return;
  const uint16_t number = param_slot::ParamNumber(source);
  for (int i = 0; i < ColumnCount(); ++i) {
    XSQLVAR& twin = area_->sqlvar[i];
    if (i == index || param_slot::ParamNumber(twin) != number) continue;
    twin.sqldata = source.sqldata;
    twin.sqllen = source.sqllen;
  }
}
