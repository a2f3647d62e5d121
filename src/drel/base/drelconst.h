// Kinds of schema child lists. Each value names the child list at its ordinal
// and doubles as a load option; the set types are bit sets, bit n for ordinal n.
#pragma once

#include <cstdint>

// clang-format off
enum TOIDDatabase : uint8_t {
  OIDDomain, OIDTable, OIDView, OIDProcedure, OIDGenerator, OIDException, OIDUDF, OIDRole,
  OIDDBCharset
};
enum TOIDTable : uint8_t {
  OIDTableField, OIDPrimary, OIDForeign, OIDTableTrigger, OIDUnique, OIDIndex, OIDCheck,
  OIDTableGrant, OIDTableFieldGrant
};
enum TOIDView : uint8_t { OIDViewField, OIDViewTrigers, OIDViewGrant, OIDViewFieldGrant };
enum TOIDProcedure : uint8_t { OIDProcFieldIn, OIDProcFieldOut, OIDProcedureGrant };
enum TOIDUDF : uint8_t { OIDUDFField };
enum TOIDRole : uint8_t { OIDRoleGrant };
// clang-format on

using TOIDDatabases = uint16_t;
using TOIDTables = uint16_t;
using TOIDViews = uint8_t;
using TOIDProcedures = uint8_t;
using TOIDUDFs = uint8_t;
using TOIDRoles = uint8_t;

inline constexpr TOIDDatabases kAllOIDDatabases = 511;
inline constexpr TOIDTables kAllOIDTables = 511;
inline constexpr TOIDViews kAllOIDViews = 15;
inline constexpr TOIDProcedures kAllOIDProcedures = 7;
inline constexpr TOIDUDFs kAllOIDUDFs = 1;
inline constexpr TOIDRoles kAllOIDRoles = 1;

// Bit of one member in its set.
template <typename E>
constexpr unsigned OIDBit(E member) {
  return 1u << static_cast<unsigned>(member);
}
