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

// Reconnects the destination with `charset` as its connection character set
// when it isn't that already; what its transaction holds is committed first.
inline void UseDestinationCharset(TJobContext& context, const std::string& charset) {
  if (context.DstDatabase.Connected() &&
      context.DstDatabase.GetParamValue("lc_ctype", "NONE") == charset)
    return;
  context.DstTransaction.Commit();
  context.DstDatabase.Disconnect();
  context.DstDatabase.SetParamValue("lc_ctype", charset);
  context.DstDatabase.Connect();
}
