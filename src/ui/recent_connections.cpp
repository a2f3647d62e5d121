/*
 * Keeps a short list of connections in the program's settings and moves them to and from a
 * database object. Passwords are filtered out when a connection is taken from a database, when it
 * is added, when it is loaded and when it is applied. Adding is a read, change and rewrite of the
 * whole list, so the stored array always matches the one built in memory.
 */
#include "recent_connections.h"

#include <QStringList>
#include <algorithm>
#include <cctype>

#include "dreldatabaseedit.h"

namespace {

constexpr const char* kGroup = "RecentConnections";

// "password=..." and "password_enc=...", whatever their letter case.
bool IsPasswordLine(const std::string& line) {
  // Just the part before "=" is searched, so "user_name=password" is kept. A line without "="
  // counts as a name in full.
  std::string name = line.substr(0, line.find('='));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("password") != std::string::npos;
}

std::vector<std::string> WithoutPasswords(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines)
    if (!IsPasswordLine(line)) kept.push_back(line);
  return kept;
}

}  // namespace

TRecentConnection RecentConnectionOf(const TDrelDataBase& database) {
  return {database.DatabaseName, database.LibraryName(), WithoutPasswords(database.Params())};
}

void ApplyRecentConnection(const TRecentConnection& connection, TDrelDataBase& database) {
  // The parameters come from the stored connection, the password lines from the database. They are
  // gathered before anything is set, since SetParams replaces the list they are read from.
  std::vector<std::string> params = WithoutPasswords(connection.Params);
  for (const std::string& line : database.Params())
    if (IsPasswordLine(line)) params.push_back(line);
  database.DatabaseName = connection.DatabaseName;
  database.SetLibraryName(connection.LibraryName);
  database.SetParams(std::move(params));
}

std::vector<TRecentConnection> TRecentConnections::Load() const {
  QSettings settings(kSettingsOrganisation, kSettingsApplication);
  std::vector<TRecentConnection> list;
  const int count = settings.beginReadArray(kGroup);
  // Stops at kKept even when the settings hold a longer array.
  for (int i = 0; i < count && i < kKept; ++i) {
    settings.setArrayIndex(i);
    TRecentConnection connection;
    connection.DatabaseName = settings.value("Database").toString().toStdString();
    connection.LibraryName = settings.value("Library").toString().toStdString();
    for (const QString& line : settings.value("Params").toStringList())
      connection.Params.push_back(line.toStdString());
    // A settings file edited by hand may hold a password: it is not used.
    connection.Params = WithoutPasswords(connection.Params);
    if (!connection.DatabaseName.empty()) list.push_back(std::move(connection));
  }
  settings.endArray();
  return list;
}

void TRecentConnections::Add(const TRecentConnection& connection) const { AddAll({connection}); }

void TRecentConnections::AddAll(const std::vector<TRecentConnection>& connections) const {
  std::vector<TRecentConnection> added;
  for (const TRecentConnection& connection : connections) {
    if (connection.DatabaseName.empty()) continue;
    added.push_back(connection);
    // With the passwords gone, two connections that differ in nothing else compare equal below and
    // share one entry.
    added.back().Params = WithoutPasswords(connection.Params);
  }
  // With nothing to add, the settings are neither read nor rewritten.
  if (added.empty()) return;
  std::vector<TRecentConnection> list = Load();
  // Each connection moves to the front in turn: adding B, then C, to A, B gives B, A and then C,
  // B, A. Equality covers name, library and parameters, so one database opened as two users has
  // two entries.
  for (const TRecentConnection& connection : added) {
    list.erase(std::remove(list.begin(), list.end(), connection), list.end());
    list.insert(list.begin(), connection);
  }
  if (list.size() > static_cast<size_t>(kKept)) list.resize(kKept);
  QSettings settings(kSettingsOrganisation, kSettingsApplication);
  // Clears the old array first, so no keys of earlier entries linger beside the new ones.
  settings.remove(kGroup);
  settings.beginWriteArray(kGroup, static_cast<int>(list.size()));
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    settings.setArrayIndex(i);
    settings.setValue("Database", QString::fromStdString(list[i].DatabaseName));
    settings.setValue("Library", QString::fromStdString(list[i].LibraryName));
    QStringList params;
    for (const std::string& line : list[i].Params) params << QString::fromStdString(line);
    settings.setValue("Params", params);
  }
  settings.endArray();
}

QString TRecentConnections::Caption(const TRecentConnection& connection) {
  QString caption = QString::fromStdString(connection.DatabaseName);
  if (const std::string user = ParamListValue(connection.Params, "user_name"); !user.empty())
    caption += QString(" (%1)").arg(QString::fromStdString(user));
  return caption;
}
