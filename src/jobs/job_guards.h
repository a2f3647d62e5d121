// Checks a job makes before it touches anything.
#pragma once

#include <filesystem>
#include <system_error>

#include "job_context.h"

// Raises Exception when the destination names the source's own file: a
// clone would delete the source before reading it, a pump would empty it.
// Connection strings that are not local files are not compared.
inline void RefuseSameDatabase(TJobContext& context) {
  std::error_code error;
  if (std::filesystem::equivalent(context.SrcDatabase.DatabaseName,
                                  context.DstDatabase.DatabaseName, error))
    throw Exception("The destination database is the source database itself.");
}
