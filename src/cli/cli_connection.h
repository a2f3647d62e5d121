// Connection settings shared by the commands of the command-line front end.
#pragma once

#include <string>

#include "drel.h"

struct TCliConnection {
  std::string User;     // --user, else ISC_USER
  std::string Library;  // --library, else the default client library
  std::string Charset;  // --charset
  std::string Role;     // --role
  // --connect-timeout: how long a server may take to answer a connection, in
  // seconds; 0 waits as long as the client library does.
  int ConnectTimeout = 30;
};

// Points `database` at `connectionString` with the user, role, character set
// and library of `settings`. The password comes from ISC_PASSWORD only.
void ApplyConnection(TDrelDataBase& database, const std::string& connectionString,
                     const TCliConnection& settings);
