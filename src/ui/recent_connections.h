// The last connections the jobs used, kept between runs of the program
// without their passwords, so that the window can offer them again.
#pragma once

#include <QSettings>
#include <QString>
#include <string>
#include <vector>

#include "drel.h"

struct TRecentConnection {
  std::string DatabaseName;
  std::string LibraryName;  // "" for the default library
  // The connection parameters without any password.
  std::vector<std::string> Params;
  bool operator==(const TRecentConnection&) const = default;
};

// The connection of `database`, its password lines left out.
TRecentConnection RecentConnectionOf(const TDrelDataBase& database);
// Gives `database` the connection, keeping the password it has.
void ApplyRecentConnection(const TRecentConnection& connection, TDrelDataBase& database);

// Where the program keeps its settings: QSettings of this organisation and
// application ($XDG_CONFIG_HOME/Tarvik/Tarvik.conf).
inline constexpr const char* kSettingsOrganisation = "Tarvik";
inline constexpr const char* kSettingsApplication = "Tarvik";

// The list, most recent first, in the program's settings.
class TRecentConnections {
 public:
  static constexpr int kKept = 8;

  // Reads the list from the settings.
  std::vector<TRecentConnection> Load() const;
  // Puts `connection` first (removing an equal one further down), keeps
  // kKept and writes the list. Nothing is kept of a connection without a
  // database name.
  void Add(const TRecentConnection& connection) const;
  // Adds each of `connections` in turn as Add does, the last one ending
  // first, with one read and one write of the settings.
  void AddAll(const std::vector<TRecentConnection>& connections) const;
  // A menu caption: the database name, then the user when there is one.
  static QString Caption(const TRecentConnection& connection);
};
