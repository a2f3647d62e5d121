// Connection character sets of the jobs.
//
// Firebird 3 keeps metadata text (defaults, checks, sources, messages,
// names) in UTF8. Read through a source connection in NONE it arrives as its
// UTF8 bytes, and only a destination connection in UTF8 stores it again
// unchanged. Row data, by contrast, travels safest without any
// transliteration: read and written through connections in the same
// character set, NONE by default, so that every byte arrives as it was.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "job_context.h"

// The character set the source is connected with ("NONE" when unset).
inline std::string SourceConnectionCharset(TJobContext& context) {
  std::string name = context.SrcDatabase.GetParamValue("lc_ctype", "NONE");
  name.erase(0, name.find_first_not_of(" \t"));
  name.erase(name.find_last_not_of(" \t") + 1);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name.empty() ? "NONE" : name;
}

// The character set in which metadata text read from the source is written
// to the destination.
inline std::string MetadataCharset(TJobContext& context) {
  const std::string source = SourceConnectionCharset(context);
  return source == "NONE" ? "UTF8" : source;
}

// True when `text` is well-formed UTF-8.
inline bool IsWellFormedUtf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = lead <= 0xEF ? 3 : 0;
    } else if (lead >= 0xC2) {
      length = 2;
    } else if (lead >= 0x80) {
      length = 0;
    }
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

// The character set in which one metadata statement is sent. Text read
// through a connection in NONE that is no UTF-8 (8-bit bytes a client in
// NONE stored, as in a database in NONE) is refused by a connection in UTF8
// as malformed: only a connection in NONE passes it on unchanged.
// A statement of plain ASCII goes through `literals`, when given: the
// character set the source's string literals were compiled in
// (SourceLiteralCharset), so that the copy's compiled forms carry the same.
inline std::string StatementCharset(TJobContext& context, std::string_view statement,
                                    const std::string& literals = {}) {
  if (!literals.empty() && std::all_of(statement.begin(), statement.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return literals;
  const std::string metadata = MetadataCharset(context);
  if (SourceConnectionCharset(context) == "NONE" && !IsWellFormedUtf8(statement)) return "NONE";
  return metadata;
}

// The connection character set the source's metadata was compiled through,
// as its compiled forms tell: each string literal of a default, check,
// computed column, trigger, routine or view carries the character set of
// the connection that made it (NONE for an isql script run without -ch).
// The set of most literals; "" when there are none.
std::string SourceLiteralCharset(TDrelTransaction& transaction);

// True when the destination is connected through `charset`.
inline bool DestinationCharsetIs(TJobContext& context, const std::string& charset) {
  return context.DstDatabase.Connected() &&
         context.DstDatabase.GetParamValue("lc_ctype", "NONE") == charset;
}

// Reconnects the destination with `charset` as its connection character set
// when it isn't that already; what its transaction holds is committed first.

inline void UseDestinationCharset(TJobContext& context, const std::string& charset) {
  if (DestinationCharsetIs(context, charset)) return;
  context.DstTransaction.Commit();
  context.DstDatabase.Disconnect();
  context.DstDatabase.SetParamValue("lc_ctype", charset);
  context.DstDatabase.Connect();
}
