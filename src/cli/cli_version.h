// --version: Tarvik's version, the client library's, and a server's.
#pragma once

#include <string>

#include "cli_connection.h"

// The lines --version prints: "Tarvik VERSION", then "Client library: FILE
// (VERSION)" (what the loaded library's isc_get_client_version says), then,
// with a database, "Server: VERSION (IMPLEMENTATION)" as the server that
// opens it reports (the engine for a local path). Raises Exception when
// the library can't be loaded or the database can't be opened.
std::string VersionText(const std::string& database, const TCliConnection& settings);
