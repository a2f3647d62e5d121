/*
 * Turns a statement's SQL text into text with positional markers and keeps one input descriptor
 * per marker. ParseSql scans the text once and calls AddParam at each marker; a new parameter
 * starts as NULL text with its type open. The first typed write goes through SetParamType, which
 * allocates the data block and closes the type, and the base class then stores the value.
 * Positions of one name carry the same parameter number and point at the same data and indicator
 * blocks, so code that frees or replaces a block must update every position with that number.
 */
#include "drellib_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "drelstrings.h"

namespace {

// Bytes outside ASCII do not count, so an unquoted marker name ends at the first accented letter;
// a quoted name runs to its closing quote.
bool IsIdentifierChar(char c) {
  return c == '$' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// True when the word starts at pos of text as a whole word.
bool WordAt(std::string_view text, size_t pos, std::string_view word, bool outputEmpty) {
  if (!outputEmpty && pos > 0 && IsIdentifierChar(text[pos - 1])) return false;
  if (text.size() - pos < word.size()) return false;
  if (!EqualsIgnoringAsciiCase(text.substr(pos, word.size()), word)) return false;
  const size_t after = pos + word.size();
  // A longer identifier such as begin_date must not match, or the rest of the text would be copied
  // with its markers unconverted.
  return after == text.size() || !IsIdentifierChar(text[after]);
}

// The low bit of an SQL type code marks the value as nullable, so that its indicator counts.
constexpr int16_t kNullableText = SQL_TEXT + 1;

}  // namespace

TSQLParams::TSQLParams() : TSQLDA(TDataAreas::Owned) { SetDescriptorCount(0); }

TSQLParams::~TSQLParams() { ClearParams(); }

// The first position that still has an indicator frees both blocks and clears the later positions
// with its number. For markers :a, :b, :a, numbered 1, 2, 1, position 0 frees the blocks of a and
// clears position 2, which the loop then skips instead of freeing them twice.
void TSQLParams::ClearParams() noexcept {
  XSQLDA* area = Area();
  const int count = ColumnCount();
  for (int i = 0; i < count; ++i) {
    XSQLVAR& var = area->sqlvar[i];
    if (var.sqlind == nullptr) continue;
    TClientBlockDeleter{}(var.sqlind);
    TClientBlockDeleter{}(var.sqldata);
    const uint16_t number = param_slot::ParamNumber(var);
    for (int j = i + 1; j < count; ++j) {
      XSQLVAR& twin = area->sqlvar[j];
      if (param_slot::ParamNumber(twin) != number) continue;
      twin.sqldata = nullptr;
      twin.sqlind = nullptr;
    }
    var.sqldata = nullptr;
    var.sqlind = nullptr;
  }
  try {
    SetDescriptorCount(0);  // shrinking a block does not fail in practice
  } catch (...) {
  }
  paramNameCount_ = 0;
}

bool TSQLParams::FindParam(std::string_view name, int& index) const {
  const XSQLDA* area = Area();
  for (int i = 0; i < ColumnCount(); ++i) {
    const XSQLVAR& var = area->sqlvar[i];
    if (param_slot::ParamNameLength(var) == static_cast<int>(name.size()) &&
        EqualsIgnoringAsciiCase(param_slot::ParamName(var), name)) {
      index = i;
      return true;
    }
  }
  return false;
}

int TSQLParams::AddParam(std::string_view name) {
  if (name.size() > static_cast<size_t>(param_slot::kMaxParamName))
    throw Exception(fmt::format("La taille du nom est trop grande ({})", name));
  const int n = ColumnCount();
  if (n >= std::numeric_limits<int16_t>::max() ||
      paramNameCount_ == std::numeric_limits<uint16_t>::max())
    throw Exception(fmt::format("a statement takes at most {} parameters",
                                std::numeric_limits<int16_t>::max()));
  int found;
  // An empty name never looks for a match, so every "?" becomes a parameter of its own.
  if (!name.empty() && FindParam(name, found)) {
    SetDescriptorCount(n + 1);
    // The copy takes over number, name, type state and block pointers, and paramNameCount_ stays
    // as it is. Area() is read again here because the resize may have replaced the block.
    std::memcpy(&Area()->sqlvar[n], &Area()->sqlvar[found], sizeof(XSQLVAR));
    return n;
  }
  auto* indicator = static_cast<ISC_SHORT*>(AllocateClientBlock(sizeof(ISC_SHORT)));
  // An indicator of -1 means NULL, the state of a parameter until a value is written.
  const ISC_SHORT null = -1;
  std::memcpy(indicator, &null, sizeof null);
  try {
    // The descriptor does not own the indicator yet, so a failed resize has to free it here.
    SetDescriptorCount(n + 1);
  } catch (...) {
    TClientBlockDeleter{}(indicator);
    throw;
  }
  // Counted only after the steps that can throw; numbers therefore start at 1 and have no gaps.
  ++paramNameCount_;
  XSQLVAR& var = Area()->sqlvar[n];
  var.sqltype = kNullableText;
  var.sqlscale = 0;
  var.sqlsubtype = 0;
  var.sqllen = 0;
  var.sqldata = nullptr;
  var.sqlind = indicator;
  param_slot::SetTypeOpen(var, 1);
  param_slot::SetParamNumber(var, paramNameCount_);
  param_slot::SetParamName(var, name);
  return n;
}

std::string TSQLParams::ParseSql(std::string_view text) {
  ClearParams();
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '?') {
      AddParam({});
      out += c;
      ++i;
    } else if (c == '-' && next == '-') {
      // The line break itself is left for the next round, which copies it and so keeps the words
      // on both sides apart.
      i = text.find_first_of("\n\r", i);
      if (i == std::string_view::npos) i = text.size();
    } else if (c == '/' && next == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      // A doubled quote needs no special case: 'it''s' is copied as 'it' and then 's'. Brackets
      // are skipped over in the same way, so the colon in [1:3] is not taken for a marker.
      const size_t end = text.find(close, i + 1);
      const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
      out.append(text.substr(i, stop - i));
      i = stop;
    } else if (c == ':') {
      out += '?';
      ++i;
      if (i < text.size() && text[i] == '"') {
        const size_t end = text.find('"', i + 1);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        // The name goes in without its quotes; when the closing quote is absent, the rest of the
        // text is the name.
        AddParam(text.substr(i + 1, stop - i - 1));
        i = end == std::string_view::npos ? text.size() : end + 1;
      } else {
        size_t stop = i;
        while (stop < text.size() && IsIdentifierChar(text[stop])) ++stop;
        // A colon with no identifier character after it gives an empty name and so acts like "?".
        AddParam(text.substr(i, stop - i));
        i = stop;
      }
    } else if (((c == 'b' || c == 'B') && WordAt(text, i, "begin", out.empty())) ||
               ((c == 'd' || c == 'D') && WordAt(text, i, "declare", out.empty()))) {
      // A PSQL body keeps its own colons and markers.
      out.append(text.substr(i));
      break;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

void TSQLParams::SetParamType(int index, int16_t sqlType, int16_t scale, int length) {
  XSQLVAR& var = Var(index);
  // After WriteInteger has fixed SQL_LONG, a later WriteDouble leaves the descriptor alone and its
  // value goes to the base class with the type still SQL_LONG.
  if (param_slot::TypeOpen(var) != 1) return;
  // sqllen is a signed 16-bit field, so 32767 is the longest length it can hold.
  length = std::clamp(length, 0, int{std::numeric_limits<int16_t>::max()});
  // Allocated before the descriptor changes, so a failed allocation leaves the parameter open and
  // intact.
  char* data =
      length >= 1 ? static_cast<char*>(AllocateClientBlock(static_cast<size_t>(length))) : nullptr;
  if (data != nullptr) std::memset(data, 0, static_cast<size_t>(length));
  TClientBlockDeleter{}(var.sqldata);
  param_slot::SetTypeOpen(var, 0);
  var.sqltype = sqlType;
  var.sqlscale = scale;
  var.sqllen = static_cast<ISC_SHORT>(length);
  var.sqldata = data;
  if (param_slot::ParamNameLength(var) <= 0) return;
  const uint16_t number = param_slot::ParamNumber(var);
  // Starts at 0 because the write may come through any position of the name, not just the first.
  // The other positions still hold the old data pointer, so each must receive the new one.
  for (int i = 0; i < ColumnCount(); ++i) {
    XSQLVAR& twin = Area()->sqlvar[i];
    if (i == index || param_slot::ParamNumber(twin) != number) continue;
    twin.sqltype = var.sqltype;
    twin.sqlscale = var.sqlscale;
    twin.sqlsubtype = var.sqlsubtype;
    twin.sqllen = var.sqllen;
    twin.sqldata = var.sqldata;
    twin.sqlind = var.sqlind;
    param_slot::SetTypeOpen(twin, 0);
  }
}

bool TSQLParams::TypeOpen(int index) { return param_slot::TypeOpen(Var(index)) == 1; }

uint16_t TSQLParams::ParamNumber(int index) { return param_slot::ParamNumber(Var(index)); }

std::string TSQLParams::ParamName(int index) {
  return std::string(param_slot::ParamName(Var(index)));
}

int TSQLParams::ColumnIndexByName(std::string_view name) {
  int index;
  if (!FindParam(name, index))
    throw Exception(fmt::format("Le Parametre \"{}\" n'existe pas.", name));
  return index;
}

// An unwritten parameter is described as text of length 0, which would otherwise pass for a real
// text type.
TSQLFieldKind TSQLParams::FieldKind(int index) {
  if (IsNull(index) && TypeOpen(index)) return fkUnknown;
  return TSQLDA::FieldKind(index);
}

// The order is the same in all the typed writes: SetParamType must come first, since an open
// parameter has no data block for the base class to fill.
void TSQLParams::WriteDouble(int index, double value) {
  SetParamType(index, SQL_DOUBLE + 1, 0, 8);
  TSQLDA::WriteDouble(index, value);
}

void TSQLParams::WriteCurrency(int index, TCurrency value) {
  // Scale -4 stores ten-thousandths, so 12.5 is held as 125000.
  SetParamType(index, SQL_INT64 + 1, -4, 8);
  TSQLDA::WriteCurrency(index, value);
}

void TSQLParams::WriteInt64(int index, int64_t value) {
  SetParamType(index, SQL_INT64 + 1, 0, 8);
  TSQLDA::WriteInt64(index, value);
}

void TSQLParams::WriteInteger(int index, int32_t value) {
  SetParamType(index, SQL_LONG + 1, 0, 4);
  TSQLDA::WriteInteger(index, value);
}

void TSQLParams::WriteSingle(int index, float value) {
  SetParamType(index, SQL_FLOAT + 1, 0, 4);
  TSQLDA::WriteSingle(index, value);
}

void TSQLParams::WriteSmallint(int index, int16_t value) {
  SetParamType(index, SQL_SHORT + 1, 0, 2);
  TSQLDA::WriteSmallint(index, value);
}

void TSQLParams::WriteString(int index, std::string_view value) {
  // The first string fixes the length: "abc" gives a 3-byte block. The cap is applied to the
  // size_t, before the cast to int could lose high bits.
  SetParamType(index, kNullableText, 0, static_cast<int>(std::min<size_t>(value.size(), 32767)));
  TSQLDA::WriteString(index, value);
}

void TSQLParams::WriteWideString(int index, std::u16string_view value) {
  SetParamType(index, kNullableText, 0, static_cast<int>(std::min<size_t>(value.size(), 32767)));
  TSQLDA::WriteWideString(index, value);
}

void TSQLParams::WriteQuad(int index, const TQuad& value) {
  SetParamType(index, SQL_QUAD + 1, 0, 8);
  TSQLDA::WriteQuad(index, value);
}

void TSQLParams::WriteDateTime(int index, TDateTime value) {
  SetParamType(index, SQL_TIMESTAMP + 1, 0, 8);
  TSQLDA::WriteDateTime(index, value);
}

void TSQLParams::WriteBoolean(int index, bool value) {
  SetParamType(index, SQL_SHORT + 1, 0, 2);
  TSQLDA::WriteBoolean(index, value);
}

void TSQLParams::WriteDate(int index, int32_t dayNumber) {
  SetParamType(index, SQL_TYPE_DATE + 1, 0, 4);
  TSQLDA::WriteDate(index, dayNumber);
}

void TSQLParams::WriteTime(int index, uint32_t ticks) {
  SetParamType(index, SQL_TYPE_TIME + 1, 0, 4);
  TSQLDA::WriteTime(index, ticks);
}

void TSQLParams::WriteGuid(int index, const TGuid& value) {
  // Sixteen bytes hold the binary form of a GUID, not its 36-character text.
  SetParamType(index, kNullableText, 0, 16);
  TSQLDA::WriteGuid(index, value);
}
