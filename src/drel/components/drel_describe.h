// What a connected database says about itself and its server: the facts a
// user checks before a job (server version, on-disk structure, page size,
// dialect, character set).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drel.h"

struct TDrelDatabaseFacts {
  std::string Engine;  // "3.0.11", from RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION')
  // The implementation strings of isc_info_firebird_version, one per layer
  // the connection goes through ("LI-V3.0.11.33703 Firebird 3.0", ...).
  std::vector<std::string> Implementations;
  int32_t OdsMajor = 0, OdsMinor = 0;
  int32_t PageSize = 0;
  int32_t Dialect = 0;
  std::string CharacterSet;  // the database's default character set
};

// Reads the facts of `database`, connecting it first when it isn't; it stays
// connected. Raises EDrelError when the server refuses.
TDrelDatabaseFacts DescribeDatabase(TDrelDataBase& database);

// "Firebird 3.0.11 (LI-V3.0.11.33703 Firebird 3.0; ...)".
std::string ServerVersionText(const TDrelDatabaseFacts& facts);

// Several lines: the server's version, then "ODS 12.0, page size 8192,
// dialect 3, character set UTF8".
std::string DatabaseFactsText(const TDrelDatabaseFacts& facts);
