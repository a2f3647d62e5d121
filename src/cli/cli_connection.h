// Connection settings shared by the commands of the command-line front end.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "drel.h"

// What one side of a job (the source or the destination) sets for itself;
// each empty field falls back to the shared setting.
struct TCliSide {
  std::string User;          // --source-user, --dest-user
  std::string Role;          // --source-role, --dest-role
  std::string Charset;       // --source-charset, --dest-charset
  std::string Library;       // --source-library, --dest-library
  std::string PasswordFile;  // --source-password-file, --dest-password-file
};

struct TCliConnection {
  std::string User;     // --user, else ISC_USER
  std::string Library;  // --library, else the default client library
  std::string Charset;  // --charset
  std::string Role;     // --role
  // --password-file: the password is its first line ("stdin": the first line
  // of standard input), else ISC_PASSWORD.
  std::string PasswordFile;
  // --connect-timeout: how long a server may take to answer a connection, in
  // seconds; 0 waits as long as the client library does.
  int ConnectTimeout = 30;
  TCliSide Source, Dest;
};

// Reads a password as gbak's -fetch_password does: the first line of `file`
// without its line end (LF, or CR LF), or of standard input when `file` is
// "stdin". A first line that is empty gives an empty password. Raises
// Exception, naming the file and never anything it holds, when the file
// can't be opened or read or holds nothing at all.
std::string ReadPasswordFile(const std::string& file);

// Points `database` at `connectionString` with the user, role, character set
// and library of `settings`; the password from --password-file, else
// ISC_PASSWORD. When neither gives one and standard input is a terminal, a
// server's refusal for want of a password (isc_login) brings a prompt
// without echo on standard error, and one more attempt.
void ApplyConnection(TDrelDataBase& database, const std::string& connectionString,
                     const TCliConnection& settings);

// Points the two databases of a job at their connection strings, each side
// with its own --source- or --dest- settings where given, else the shared
// ones, and its password from its own password file, else --password-file,
// else ISC_PASSWORD (a prompt as for ApplyConnection when there is none).
// Each password file is read once, the source's first; "stdin" given to
// both sides reads two lines, given once to --password-file one line for
// both. Raises Exception when a password file can't be read, and for a
// --dest-charset unlike the source's connection character set: rows travel
// between the two connections in the source's set.
void ApplySides(TDrelDataBase& source, const std::string& sourceName, TDrelDataBase& dest,
                const std::string& destName, const TCliConnection& settings);

// Registers --source-user, --source-role, --source-charset,
// --source-library, --source-password-file and the same with --dest-.
void AddSideOptions(CLI::App& command, TCliConnection& settings);

// Adds the connection options every database command takes: --user,
// --role, --password-file, --charset, --connect-timeout and --library;
// without `charsetAndTimeout`, neither --charset nor --connect-timeout.
void AddConnectionOptions(CLI::App& command, TCliConnection& settings,
                          bool charsetAndTimeout = true);
