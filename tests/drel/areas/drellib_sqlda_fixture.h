// Result areas built in memory, as a describe would leave them, and raw
// column values for the descriptor-area tests.
#pragma once

#include <ibase.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "drellib_result.h"

// One column as the client describes it. Types are given without the
// nullable bit; every column built here is nullable unless said otherwise.
struct TColumnDesc {
  int16_t Type;
  int16_t Scale = 0;
  int16_t Length = 0;  // 0: the type's natural length
  bool Nullable = true;
};

inline int16_t NaturalLength(int16_t type) {
  switch (type) {
    case SQL_SHORT:
      return 2;
    case SQL_LONG:
    case SQL_FLOAT:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return 4;
    case SQL_BOOLEAN:
      return 1;
    default:
      return 8;
  }
}

// A laid-out result area with the given columns, all values zero.
inline std::unique_ptr<TSQLResult> MakeArea(std::initializer_list<TColumnDesc> columns,
                                            bool cachedFetch = false, bool fetchBlobs = false,
                                            int32_t bufferChunks = 1000) {
  auto area = std::make_unique<TSQLResult>(static_cast<int>(columns.size()), cachedFetch,
                                           fetchBlobs, bufferChunks);
  int i = 0;
  for (const TColumnDesc& column : columns) {
    XSQLVAR& var = area->Area()->sqlvar[i++];
    var.sqltype = static_cast<int16_t>(column.Type | (column.Nullable ? 1 : 0));
    var.sqlscale = column.Scale;
    var.sqllen = column.Length != 0 ? column.Length : NaturalLength(column.Type);
    if (column.Type == SQL_ARRAY) {
      // An INTEGER[1:2] array unless the test fills ArrayInfos itself.
      TArrayInfo info;
      info.ColumnIndex = i - 1;
      info.Desc.array_desc_dtype = 8;  // blr_long
      info.Desc.array_desc_length = 4;
      info.Desc.array_desc_dimensions = 1;
      info.Desc.array_desc_bounds[0] = {1, 2};
      area->ArrayInfos.push_back(info);
    }
  }
  area->LayOutRowBuffer();
  return area;
}

// The bytes of a value as the client stores it.
template <class T>
std::string Raw(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

inline std::string RawVarying(const std::string& text) {
  return Raw(static_cast<uint16_t>(text.size())) + text;
}

inline std::string RawTimeStamp(int32_t date, uint32_t ticks) { return Raw(date) + Raw(ticks); }

// Copies raw bytes into a column's data area and clears its indicator.
inline void PutRaw(TSQLDA& area, int index, const std::string& raw) {
  XSQLVAR& var = area.Var(index);
  std::memcpy(var.sqldata, raw.data(), raw.size());
  area.SetNull(index, false);
}

// The first n bytes of a column's data area.
inline std::string DataBytes(TSQLDA& area, int index, size_t n) {
  return std::string(area.Var(index).sqldata, n);
}

inline int16_t Indicator(TSQLDA& area, int index) {
  int16_t value;
  std::memcpy(&value, area.Var(index).sqlind, sizeof value);
  return value;
}
