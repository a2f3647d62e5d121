#include "cli_connection.h"

#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "cli_progress.h"
#include "job_context.h"

namespace {

// What one database of a command is connected with, the fallbacks applied.
struct TSideSettings {
  std::string User, Role, Charset, Library;
  std::optional<std::string> Password;  // from a password file
  int ConnectTimeout = 30;
};

const std::string& Either(const std::string& own, const std::string& shared) {
  return own.empty() ? shared : own;
}

volatile sig_atomic_t gPromptSignal = 0;

extern "C" void OnPromptSignal(int signal) { gPromptSignal = signal; }

// Asks for a password on standard error and reads one line from the
// terminal on standard input, without echo; the progress line stays off
// the terminal until the answer is in, so that the prompt stays alone on
// its line. The terminal gets its settings
// back whatever happens: a Ctrl+C, kill or hang-up meanwhile ends the read,
// and the signal then goes to the handler that was there before (which ends
// a command that is connecting, or raises EJobCancelled here when it
// returns). Nothing when standard input ends before a line.
std::optional<std::string> PromptWithoutEcho(const std::string& prompt) {
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous[3];
  struct sigaction action {};
  action.sa_handler = OnPromptSignal;
  sigemptyset(&action.sa_mask);
  gPromptSignal = 0;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous[i]);
  std::optional<TCliProgressLine::TAside> aside;
  aside.emplace(TCliProgressLine::Current());

  // Echo goes off before the prompt shows, so that nothing typed after it
  // is echoed or thrown away.
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  bool ended = false;
  while (!gPromptSignal) {
    char c;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got == 1) {
      if (c == '\n') {
        ended = true;
        break;
      }
      line += c;
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
  aside.reset();
  if (const int signal = gPromptSignal) {
    std::raise(signal);
    throw EJobCancelled();
  }
  if (!ended && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A database given no password asks for one on the terminal, once, when its
// server refuses it for want of one.
void PromptWhenRefused(TDrelDataBase& database, const std::string& label) {
  auto asked = std::make_shared<bool>(false);
  database.OnLoginRefused = [asked, label](TDrelDataBase& refused) {
    if (*asked || !isatty(STDIN_FILENO)) return false;
    *asked = true;
    const std::string user = refused.UserName();
    const std::optional<std::string> password = PromptWithoutEcho(
        "Password for " + label + (user.empty() ? "" : " (user " + user + ")") + ": ");
    if (!password) return false;
    refused.SetPassWord(*password);
    return true;
  };
}

void Apply(TDrelDataBase& database, const std::string& connectionString,
           const TSideSettings& side) {
  database.DatabaseName = connectionString;
  if (!side.Library.empty()) database.SetLibraryName(side.Library);
  std::string user = side.User;
  if (user.empty())
    if (const char* env = std::getenv("ISC_USER")) user = env;
  if (!user.empty()) database.SetUserName(user);
  if (side.Password) {
    database.SetPassWord(*side.Password);
  } else if (const char* password = std::getenv("ISC_PASSWORD"); password && *password) {
    database.SetPassWord(password);
  } else {
    PromptWhenRefused(database, connectionString);
  }
  if (!side.Role.empty()) database.SetRole(side.Role);
  if (!side.Charset.empty()) database.SetCharacterSet(FindCharacterSet(side.Charset));
  if (side.ConnectTimeout > 0)
    database.SetParamValue("connect_timeout", std::to_string(side.ConnectTimeout));
}

}  // namespace

std::string ReadPasswordFile(const std::string& file) {
  const bool standardInput = file == "stdin";
  FILE* in = standardInput ? stdin : std::fopen(file.c_str(), "r");
  if (!in)
    throw Exception(
        fmt::format("The password file {} could not be opened: {}.", file, std::strerror(errno)));
  // As gbak: up to the first line feed, which is not part of the password;
  // a carriage return before it neither.
  std::string line;
  bool any = false;
  int c;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  const int error = std::ferror(in) ? errno : 0;
  if (!standardInput) std::fclose(in);
  if (error)
    throw Exception(
        fmt::format("The password file {} could not be read: {}.", file, std::strerror(error)));
  if (!any) throw Exception(fmt::format("The password file {} is empty.", file));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void ApplyConnection(TDrelDataBase& database, const std::string& connectionString,
                     const TCliConnection& settings) {
  TSideSettings side{settings.User,    settings.Role, settings.Charset,
                     settings.Library, std::nullopt,  settings.ConnectTimeout};
  if (!settings.PasswordFile.empty()) side.Password = ReadPasswordFile(settings.PasswordFile);
  Apply(database, connectionString, side);
}

void ApplySides(TDrelDataBase& source, const std::string& sourceName, TDrelDataBase& dest,
                const std::string& destName, const TCliConnection& settings) {
  // Each option's file is read once: the shared one serves both sides.
  std::map<std::string, std::string> passwords;
  auto side = [&](const TCliSide& own, const std::string& key) {
    TSideSettings result{Either(own.User, settings.User),
                         Either(own.Role, settings.Role),
                         Either(own.Charset, settings.Charset),
                         Either(own.Library, settings.Library),
                         std::nullopt,
                         settings.ConnectTimeout};
    const std::string& file = Either(own.PasswordFile, settings.PasswordFile);
    if (!file.empty()) {
      const std::string option = own.PasswordFile.empty() ? "shared" : key;
      if (!passwords.contains(option)) passwords[option] = ReadPasswordFile(file);
      result.Password = passwords[option];
    }
    return result;
  };
  const TSideSettings sourceSide = side(settings.Source, "source");
  const TSideSettings destSide = side(settings.Dest, "dest");
  if (!settings.Dest.Charset.empty() &&
      FindCharacterSet(settings.Dest.Charset) != FindCharacterSet(sourceSide.Charset))
    throw Exception(fmt::format(
        "--dest-charset {} differs from the source's connection character set {}: rows travel "
        "between the two connections byte for byte in the source's set, and each server "
        "converts them to its columns' sets. Leave --dest-charset out.",
        settings.Dest.Charset, sourceSide.Charset.empty() ? "NONE" : sourceSide.Charset));
  Apply(source, sourceName, sourceSide);
  Apply(dest, destName, destSide);
}

void AddSideOptions(CLI::App& command, TCliConnection& settings) {
  const struct {
    const char* Prefix;
    TCliSide* Side;
    const char* Name;
  } sides[] = {{"--source-", &settings.Source, "SOURCE"}, {"--dest-", &settings.Dest, "DEST"}};
  auto* group = command.add_option_group(
      "Per side", "Settings of one side; each defaults to the shared option of the same name");
  for (const auto& [prefix, side, name] : sides) {
    const std::string p = prefix;
    group->add_option(p + "user", side->User, fmt::format("User name on {}", name))
        ->type_name("NAME");
    group->add_option(p + "role", side->Role, fmt::format("SQL role on {}", name))
        ->type_name("ROLE");
    group
        ->add_option(p + "charset", side->Charset,
                     std::string(name) == "SOURCE"
                         ? "Connection character set of SOURCE, in which rows travel"
                         : "Connection character set of DEST: only the source's is taken")
        ->type_name("SET");
    group
        ->add_option(p + "library", side->Library,
                     fmt::format("Firebird client library for {}", name))
        ->type_name("FILE");
    group
        ->add_option(p + "password-file", side->PasswordFile,
                     fmt::format("Password for {}: the file's first line (\"stdin\": of "
                                 "standard input)",
                                 name))
        ->type_name("FILE");
  }
}

void AddConnectionOptions(CLI::App& command, TCliConnection& settings, bool charsetAndTimeout) {
  command.add_option("--user", settings.User, "User name (default: the ISC_USER variable)");
  command.add_option("--role", settings.Role, "SQL role to connect with");
  command
      .add_option("--password-file", settings.PasswordFile,
                  "Read the password from the file's first line (\"stdin\": from standard "
                  "input), as gbak -fetch_password does (default: ISC_PASSWORD)")
      ->type_name("FILE");
  if (charsetAndTimeout) {
    command.add_option("--charset", settings.Charset,
                       "Connection character set (default: NONE, bytes unchanged)");
    command
        .add_option("--connect-timeout", settings.ConnectTimeout,
                    "Seconds a server may take to answer a connection (default: 30; 0: no limit)")
        ->check(CLI::Range(0, 3600));
  }
  command.add_option("--library", settings.Library,
                     "Firebird client library to load (default: $FIREBIRD/lib/libfbclient.so.2 "
                     "when it exists, else libfbclient.so.2)");
}
