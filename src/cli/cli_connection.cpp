#include "cli_connection.h"

#include <cstdlib>

void ApplyConnection(TDrelDataBase& database, const std::string& connectionString,
                     const TCliConnection& settings) {
  database.DatabaseName = connectionString;
  if (!settings.Library.empty()) database.SetLibraryName(settings.Library);
  std::string user = settings.User;
  if (user.empty())
    if (const char* env = std::getenv("ISC_USER")) user = env;
  if (!user.empty()) database.SetUserName(user);
  if (const char* password = std::getenv("ISC_PASSWORD"); password && *password)
    database.SetPassWord(password);
  if (!settings.Role.empty()) database.SetRole(settings.Role);
  if (!settings.Charset.empty()) database.SetCharacterSet(FindCharacterSet(settings.Charset));
  if (settings.ConnectTimeout > 0)
    database.SetParamValue("connect_timeout", std::to_string(settings.ConnectTimeout));
}
