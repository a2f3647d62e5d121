// The loopback Firebird server of the tests labelled `server`, started by
// scripts/fbserver.sh (through the CTest fixture, or by hand with
// `eval "$(scripts/fbserver.sh start)"`).
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "testdb.h"

struct TTestServer {
  std::string Address;  // host/port, to put before ":path"
  std::string User;
  std::string Password;

  // The connection string of a database file on this server.
  std::string Path(const std::string& file) const { return Address + ":" + file; }
};

namespace testserver_detail {

inline std::string Env(const std::map<std::string, std::string>& file, const char* name) {
  if (const char* value = std::getenv(name); value && *value) return value;
  const auto found = file.find(name);
  return found == file.end() ? std::string() : found->second;
}

// The "export NAME=value" lines that the script writes to DIR/server.env.
inline std::map<std::string, std::string> ReadServerEnv() {
  std::map<std::string, std::string> values;
  const char* dir = std::getenv("TARVIK_FBSERVER_DIR");
  if (!dir || !*dir) return values;
  std::ifstream in(std::string(dir) + "/server.env");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) == 0) line.erase(0, 7);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

}  // namespace testserver_detail

// The server from TARVIK_TEST_SERVER, TARVIK_TEST_USER and
// TARVIK_TEST_PASSWORD_FILE, each taken from the environment or else from
// $TARVIK_FBSERVER_DIR/server.env; ISC_PASSWORD, when set, wins over the
// file. Nothing when no server is configured.
inline std::optional<TTestServer> TestServer() {
  const auto file = testserver_detail::ReadServerEnv();
  TTestServer server;
  server.Address = testserver_detail::Env(file, "TARVIK_TEST_SERVER");
  if (server.Address.empty()) return std::nullopt;
  server.User = testserver_detail::Env(file, "TARVIK_TEST_USER");
  if (server.User.empty()) server.User = testserver_detail::Env(file, "ISC_USER");
  if (const char* password = std::getenv("ISC_PASSWORD"); password && *password) {
    server.Password = password;
  } else {
    std::ifstream in(testserver_detail::Env(file, "TARVIK_TEST_PASSWORD_FILE"));
    std::getline(in, server.Password);
  }
  return server;
}

// A database component for `file` on the server, with its user and password.
inline std::unique_ptr<TDrelDataBase> MakeServerDatabase(const TTestServer& server,
                                                         const std::string& file) {
  auto database = MakeDatabase(server.Path(file));
  database->SetUserName(server.User);
  database->SetPassWord(server.Password);
  return database;
}
