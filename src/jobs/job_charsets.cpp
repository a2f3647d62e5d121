#include "job_charsets.h"

#include <map>

#include "drel_statement.h"
#include "drel_transaction.h"

namespace {

// Every compiled form of the source's own objects that may hold string
// literals: defaults, checks, computed columns, triggers (check triggers
// among them), routines and views.
constexpr const char* kCompiledFormsSql =
    "SELECT F.RDB$DEFAULT_VALUE FROM RDB$FIELDS F WHERE F.RDB$DEFAULT_VALUE IS NOT NULL AND "
    "COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT F.RDB$VALIDATION_BLR FROM RDB$FIELDS F WHERE F.RDB$VALIDATION_BLR IS NOT "
    "NULL AND COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT F.RDB$COMPUTED_BLR FROM RDB$FIELDS F WHERE F.RDB$COMPUTED_BLR IS NOT NULL "
    "AND COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT R.RDB$DEFAULT_VALUE FROM RDB$RELATION_FIELDS R WHERE R.RDB$DEFAULT_VALUE IS "
    "NOT NULL AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT T.RDB$TRIGGER_BLR FROM RDB$TRIGGERS T WHERE T.RDB$TRIGGER_BLR IS NOT NULL "
    "AND COALESCE(T.RDB$SYSTEM_FLAG, 0) IN (0, 3) "
    "UNION ALL SELECT P.RDB$PROCEDURE_BLR FROM RDB$PROCEDURES P WHERE P.RDB$PROCEDURE_BLR IS NOT "
    "NULL AND COALESCE(P.RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT U.RDB$FUNCTION_BLR FROM RDB$FUNCTIONS U WHERE U.RDB$FUNCTION_BLR IS NOT "
    "NULL AND COALESCE(U.RDB$SYSTEM_FLAG, 0) = 0 "
    "UNION ALL SELECT V.RDB$VIEW_BLR FROM RDB$RELATIONS V WHERE V.RDB$VIEW_BLR IS NOT NULL AND "
    "COALESCE(V.RDB$SYSTEM_FLAG, 0) = 0";

// The BLR codes of a string literal: blr_literal, then a text type that
// names its character set (two bytes, low first).
constexpr unsigned char kLiteral = 21, kText2 = 15, kVarying2 = 38, kCString2 = 41;

void CountLiteralCharsets(const std::string& blr, std::map<int, int>& counts) {
  for (size_t at = 0; at + 3 < blr.size(); ++at) {
    if (static_cast<unsigned char>(blr[at]) != kLiteral) continue;
    const auto type = static_cast<unsigned char>(blr[at + 1]);
    if (type != kText2 && type != kVarying2 && type != kCString2) continue;
    ++counts[static_cast<unsigned char>(blr[at + 2]) |
             (static_cast<unsigned char>(blr[at + 3]) << 8)];
  }
}

}  // namespace

std::string SourceLiteralCharset(TDrelTransaction& transaction) {
  std::map<int, int> counts;
  {
    TDrelQuery query(&transaction);
    query.CachedFetch = false;
    query.SetSQLText(kCompiledFormsSql);
    std::string blr;
    for (query.Open(); !query.Eof(); query.Next()) {
      query.ReadBlob(0, blr);
      CountLiteralCharsets(blr, counts);
    }
    query.Close(etmStayIn);
  }
  // The character set of most literals; NONE (0) counts, OCTETS (1) says
  // nothing of a connection.
  counts.erase(1);
  int charset = -1, most = 0;
  for (const auto& [id, count] : counts)
    if (count > most) charset = id, most = count;
  if (charset < 0) return {};
  if (charset == 0) return "NONE";
  TDrelQuery names(&transaction);
  names.SetSQLText(
      "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$CHARACTER_SETS WHERE RDB$CHARACTER_SET_ID = " +
      std::to_string(charset));
  names.Open();
  std::string name = names.Eof() ? std::string() : names.Fields().ReadString(0);
  names.Close(etmStayIn);
  return name;
}
