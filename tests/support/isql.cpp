/*
 * Runs Firebird's isql and a sample-database script as child processes and returns what they
 * print. RunIsql passes its script through a temporary file, while ExtractSchema takes isql's
 * schema listing and replaces the parts that vary between a database and its copy. Both build a
 * shell command with ShellQuote and run it through RunCommand, which turns a failed command into
 * an exception.
 */
#include "isql.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

namespace {

// Within single quotes the shell treats every character literally except the quote itself, so that
// one is written as close, escaped quote, reopen: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'')
      result += "'\\''";
    else
      result += c;
  }
  return result + "'";
}

std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start: " + command);
  std::string output;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // A command killed by a signal counts as failed too. The callers redirect standard error into
  // the pipe, so the message carries the tool's own error text.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("command failed: " + command + "\n" + output);
  return output;
}

std::string TempScript(const std::string& script) {
  std::random_device random;
  const auto path =
      std::filesystem::temp_directory_path() / ("tarvik-isql-" + std::to_string(random()) + ".sql");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before isql reads it.
  std::ofstream(path, std::ios::binary) << script;
  return path.string();
}

}  // namespace

std::string RunIsql(const std::string& databasePath, const std::string& script) {
  const std::string file = TempScript(script);
  try {
    std::string output = RunCommand("isql-fb -q -b -ch UTF8 -i " + ShellQuote(file) + " " +
                                    ShellQuote(databasePath) + " 2>&1");
    std::filesystem::remove(file);
    return output;
  } catch (...) {
    // The script file is removed on failure as well, before the exception goes on to the caller.
    std::filesystem::remove(file);
    throw;
  }
}

std::string NormaliseGeneratedNames(std::string text) {
  // The prefix is kept and the number becomes n: INTEG_12 turns into INTEG_n and RDB$PRIMARY7 into
  // RDB$PRIMARYn. The closing word boundary leaves names alone whose digits are followed by more
  // letters.
  static const std::regex generated(R"(\b(INTEG_|RDB\$PRIMARY|RDB\$FOREIGN|RDB\$|SQL\$)[0-9]+\b)");
  return std::regex_replace(text, generated, "$1n");
}

std::string ExtractSchema(const std::string& databasePath) {
  std::string text = RunCommand("isql-fb -x -ch UTF8 " + ShellQuote(databasePath) + " 2>&1");
  static const std::regex createDatabase(R"(/\* CREATE DATABASE .*\*/)");
  static const std::regex owner(R"(, Owner: [^ ]+ \*/)");
  text = std::regex_replace(text, createDatabase, "/* CREATE DATABASE */");
  text = std::regex_replace(text, owner, " */");
  return NormaliseGeneratedNames(text);
}

void MakeEmployeeDatabase(const std::string& path) {
  RunCommand("bash " + ShellQuote(std::string(TARVIK_SOURCE_DIR) + "/scripts/make-employee.sh") +
             " " + ShellQuote(path) + " 2>&1");
}
