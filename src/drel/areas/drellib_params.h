// The parameter area of a statement: one descriptor per marker of its SQL
// text, named markers turned into "?" and sharing one value per name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drellib_sqlda.h"

// The input side of a statement. Owns the XSQLDA and every parameter's data
// area and indicator; positions of one name share the first position's
// buffers. The first typed write to a parameter fixes its SQL type.
class TSQLParams : public TSQLDA {
 public:
  TSQLParams();
  ~TSQLParams() override;

  // Rebuilds every parameter from text and returns the text the client
  // prepares: named markers become "?", comments are dropped, quoted parts
  // are copied untouched, and everything after a leading word BEGIN or
  // DECLARE is copied as is. Raises Exception "La taille du nom est trop
  // grande (%s)" for a name over 125 characters; the parameters found up to
  // there remain.
  std::string ParseSql(std::string_view text);
  // Adds one marker position named name (empty for "?") and returns its
  // index. A name already present shares that parameter's number and buffers.
  int AddParam(std::string_view name);
  // The first position whose name equals name ignoring ASCII case.
  bool FindParam(std::string_view name, int& index) const;
  // Frees every parameter's buffers and leaves the area without descriptors.
  void ClearParams() noexcept;
  // Fixes a parameter's type while it is still open: type, scale, length and
  // a new zero-filled data area of length bytes, copied to every position of
  // the same name. Does nothing once the type is fixed.
  void SetParamType(int index, int16_t sqlType, int16_t scale, int length);

  uint16_t ParamNameCount() const { return paramNameCount_; }
  bool TypeOpen(int index);
  uint16_t ParamNumber(int index);
  std::string ParamName(int index);

  // Raises Exception "Le Parametre \"%s\" n'existe pas." when name is unknown.
  int ColumnIndexByName(std::string_view name) override;
  // fkUnknown while the parameter is NULL and its type still open.
  TSQLFieldKind FieldKind(int index) override;

  void WriteDouble(int index, double value) override;
  void WriteCurrency(int index, TCurrency value) override;
  void WriteInt64(int index, int64_t value) override;
  void WriteInteger(int index, int32_t value) override;
  void WriteSingle(int index, float value) override;
  void WriteSmallint(int index, int16_t value) override;
  void WriteString(int index, std::string_view value) override;
  void WriteWideString(int index, std::u16string_view value) override;
  void WriteQuad(int index, const TQuad& value) override;
  void WriteDateTime(int index, TDateTime value) override;
  void WriteBoolean(int index, bool value) override;
  void WriteDate(int index, int32_t dayNumber) override;
  void WriteTime(int index, uint32_t ticks) override;
  void WriteGuid(int index, const TGuid& value) override;

 private:
  uint16_t paramNameCount_ = 0;
};
