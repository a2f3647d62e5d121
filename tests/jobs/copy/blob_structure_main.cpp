// blob-structure DATABASE: prints how every blob of the database's user
// tables is stored (see BlobStructureLines), one line each. The user comes
// from ISC_USER (SYSDBA when unset), a password only from ISC_PASSWORD; a
// local path is opened by the embedded engine.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "blob_structure.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: blob-structure DATABASE\n");
    return 2;
  }
  try {
    TDrelDataBase database;
    database.DatabaseName = argv[1];
    const char* user = std::getenv("ISC_USER");
    database.SetUserName(user && *user ? user : "SYSDBA");
    if (const char* password = std::getenv("ISC_PASSWORD")) database.SetPassWord(password);
    for (const std::string& line : BlobStructureLines(database)) std::printf("%s\n", line.c_str());
    database.Disconnect();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "blob-structure: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
