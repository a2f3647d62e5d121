// Descriptor areas: typed access to the columns of one client XSQLDA block,
// with every conversion between SQL types and the program's value types.
#pragma once

#include <ibase.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dreldates.h"
#include "drelerror.h"
#include "drellib_convert.h"

// ---------------------------------------------------------------------------
// Value types

// A money amount counting 1/10000 units.
struct TCurrency {
  int64_t Value = 0;
  bool operator==(const TCurrency&) const = default;
};

// A date-time value carried by a variant (days since 1899-12-30, time as fraction).
struct TVarDateTime {
  TDateTime Value = 0;
  bool operator==(const TVarDateTime&) const = default;
};

// The Null kind of a variant (distinct from Empty).
struct TVarNull {
  bool operator==(const TVarNull&) const = default;
};

using TBytes = std::vector<uint8_t>;
using TQuad = std::array<uint8_t, 8>;   // a blob or array identifier; all zero means none
using TGuid = std::array<uint8_t, 16>;  // raw GUID bytes

// The tagged value of the variant readers and writers. The alternatives are
// listed in the order of TVarKind.
using TVariant = std::variant<std::monostate, TVarNull, int16_t, int32_t, int64_t, float, double,
                              TCurrency, TVarDateTime, bool, int8_t, uint8_t, uint16_t, uint32_t,
                              std::string, std::u16string, TBytes>;

enum class TVarKind {
  Empty,
  Null,
  Smallint,
  Integer,
  Int64,
  Single,
  Double,
  Currency,
  DateTime,
  Boolean,
  ShortInt,
  Byte,
  Word,
  LongWord,
  String,
  WideString,
  ByteArray,
};

inline TVarKind KindOf(const TVariant& value) { return static_cast<TVarKind>(value.index()); }

// ---------------------------------------------------------------------------
// Descriptor areas

// Classification of a column's SQL type. The values are part of the interface:
// callers compare kinds by value and treat 11 to 12 as blob.
enum TSQLFieldKind : int {
  fkUnknown = 0,
  fkNumeric = 1,
  fkChar = 2,
  fkVarchar = 3,
  fkSmallint = 5,
  fkInteger = 6,
  fkQuad = 7,
  fkFloat = 8,
  fkDouble = 9,
  fkTimestamp = 10,
  fkBlob = 11,
  fkDate = 13,
  fkTime = 14,
  fkInt64 = 15,
  fkArray = 16,
  fkBoolean = 17,  // SQL_BOOLEAN (Firebird 3)
};

// Frees a block handed out by AllocateClientBlock or ResizeClientBlock. The
// one deleter of the descriptor areas' per-column buffers and blob buffers.
struct TClientBlockDeleter {
  void operator()(void* block) const noexcept;
};
void* AllocateClientBlock(size_t size);
void* ResizeClientBlock(void* block, size_t size);

// Base of the result and parameter areas. Owns one XSQLDA block in the exact
// <ibase.h> layout, so Area() goes unchanged to the client calls. Subclasses
// own the memory the descriptors' data and indicator addresses point to.
// Index arguments are column positions from 0; an index outside the area
// raises Exception "Le champ numéro: %d n'existe pas.".
class TSQLDA {
 public:
  virtual ~TSQLDA() = default;
  TSQLDA(const TSQLDA&) = delete;
  TSQLDA& operator=(const TSQLDA&) = delete;

  // The block handed to isc_dsql_prepare, describe, execute and fetch.
  XSQLDA* Area() const noexcept { return area_.get(); }
  XSQLVAR& Var(int index);  // CheckIndex, then the descriptor
  int ColumnCount() const noexcept;
  void CheckIndex(int index) const;
  // Sets the descriptor count to n (0 becomes 1) keeping the existing
  // descriptors; new ones are zero-filled. sqln, sqld and version are set.
  void ResizeArea(int count);

  bool IsNull(int index);
  bool IsBlobColumn(int index);
  std::string SqlNameOf(int index);
  std::string RelationNameOf(int index);
  std::string AliasNameOf(int index);
  // First column whose alias equals name ignoring ASCII case; raises
  // Exception "Le champ \"%s\" n'existe pas." when there is none.
  virtual int ColumnIndexByName(std::string_view name);
  virtual TSQLFieldKind FieldKind(int index);

  // Readers: a NULL column gives 0, empty text, a Null variant, a zero quad.
  // A type without a rule raises EDrelConvertError; malformed text raises
  // EConvertError.
  int16_t ReadSmallint(int index);
  int32_t ReadInteger(int index);
  float ReadSingle(int index);
  TQuad ReadQuad(int index);
  bool ReadBoolean(int index);
  virtual std::string ReadString(int index);
  virtual std::u16string ReadWideString(int index);
  virtual TVariant ReadVariant(int index);

  // Writers convert into the column's type, then clear the indicator. A
  // failing conversion raises before anything is stored, so the column keeps
  // its previous value and indicator.
  virtual void SetNull(int index, bool flag);
  virtual void WriteDouble(int index, double value);
  virtual void WriteCurrency(int index, TCurrency value);
  virtual void WriteInt64(int index, int64_t value);
  virtual void WriteInteger(int index, int32_t value);
  virtual void WriteSingle(int index, float value);
  virtual void WriteSmallint(int index, int16_t value);
  virtual void WriteString(int index, std::string_view value);
  virtual void WriteWideString(int index, std::u16string_view value);
  // Stores the identifier; a zero identifier makes a nullable column NULL.
  virtual void WriteQuad(int index, const TQuad& value);
  virtual void WriteDateTime(int index, TDateTime value);
  virtual void WriteBoolean(int index, bool value);
  virtual void WriteDate(int index, int32_t dayNumber);
  virtual void WriteTime(int index, uint32_t ticks);
  // Dispatches on the value's kind through the writers above (so overrides
  // apply); Empty and Null set NULL; Boolean and byte arrays raise.
  virtual void WriteVariant(int index, const TVariant& value);
  virtual void WriteGuid(int index, const TGuid& value);

 protected:
  // How text encoders treat a descriptor's data area.
  enum class TDataAreas {
    Fixed,  // point into a row buffer: text is stored within sqllen
    Owned,  // one block per parameter: text encoders resize it
  };
  explicit TSQLDA(TDataAreas mode);

  // Text into a text column: resize the descriptor's own block (Owned areas)
  // or store within the column's length (Fixed areas, CHAR padded with blanks).
  void EncodeText(int index, std::string_view bytes);
  void EncodeWideText(int index, std::u16string_view text);
  void EncodeGuidText(int index, const TGuid& value);
  // Gives every descriptor sharing this named parameter's number the data
  // address and length of descriptor index.
  void ShareBufferWithTwins(int index);

  // Sets the descriptor count to exactly count (0 allowed: the header only).
  void SetDescriptorCount(int count);
  void ClearIndicator(XSQLVAR& var);
  void FreeArea() noexcept { area_.reset(); }

 private:
  enum class TIntWrite { Plain, Date, Time, Boolean };
  enum class TFloatWrite { Single, Double, DateTime, Currency };
  void WriteIntegerValue(int index, int64_t value, TIntWrite how);
  void WriteFloatValue(int index, long double value, TFloatWrite how, int64_t currency);
  void WriteTextValue(int index, std::string_view text);
  void StoreText(int index, std::string_view bytes);

  std::unique_ptr<XSQLDA, TClientBlockDeleter> area_;
  TDataAreas mode_;
};

// Bookkeeping that a parameter area keeps in the name fields of each of its
// descriptors, counted from sqlname_length.
namespace param_slot {
inline constexpr size_t kTypeOpen = 0;         // 1 byte
inline constexpr size_t kParamNumber = 2;      // 16-bit
inline constexpr size_t kParamNameLength = 4;  // 16-bit signed
inline constexpr size_t kParamName = 6;        // up to kMaxParamName bytes
inline constexpr int kMaxParamName = 125;

uint8_t TypeOpen(const XSQLVAR& var);
void SetTypeOpen(XSQLVAR& var, uint8_t value);
uint16_t ParamNumber(const XSQLVAR& var);
void SetParamNumber(XSQLVAR& var, uint16_t value);
int16_t ParamNameLength(const XSQLVAR& var);
std::string_view ParamName(const XSQLVAR& var);
void SetParamName(XSQLVAR& var, std::string_view name);
}  // namespace param_slot
