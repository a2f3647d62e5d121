#include "cli_script.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "cli_jobs.h"
#include "cli_output.h"
#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"
#include "job_context.h"

namespace {

// Reads the whole schema of a database. The connection is made in UTF8:
// Firebird 3 keeps names, sources and defaults in UTF8 and converts them to
// the connection's character set, so UTF8 hands them over unchanged and
// with nothing lost, whatever the database's own default set.
std::unique_ptr<TMetaDatabase> LoadSchema(const std::string& connectionString,
                                          const TCliConnection& settings) {
  TDrelDataBase database;
  ApplyConnection(database, connectionString, settings);
  // UTF8 is not one of the character sets a database component names, so
  // it goes into the parameter line directly.
  database.SetParamValue("lc_ctype", "UTF8");
  auto schema = std::make_unique<TMetaDatabase>();
  {
    TDrelTransaction transaction;
    transaction.SetDataBase(&database);
    try {
      schema->LoadFromDatabase(transaction);
    } catch (...) {
      try {
        transaction.Rollback();
      } catch (...) {
        // The load's own failure is the one to report.
      }
      throw;
    }
    transaction.Rollback();
  }
  database.Disconnect();
  return schema;
}

std::string IsqlScript(const TMetaDatabase& schema, bool internalNames) {
  std::string script;
  schema.WriteIsqlScript(script, internalNames);
  return script;
}

// The largest stream file read: a schema of many thousands of objects takes
// a few megabytes.
constexpr size_t kMaxStreamFileBytes = 64u << 20;

std::string ReadStreamFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Exception(fmt::format("Cannot open {}: {}", path, std::strerror(errno)));
  std::string bytes(kMaxStreamFileBytes + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) throw Exception(fmt::format("Cannot read {}", path));
  bytes.resize(static_cast<size_t>(file.gcount()));
  if (bytes.size() > kMaxStreamFileBytes)
    throw Exception(fmt::format("Not a schema stream ({} is larger than {} MB)", path,
                                kMaxStreamFileBytes >> 20));
  return bytes;
}

}  // namespace

// True when the file starts with a Firebird database header page: page type
// 1, and an on-disk structure version with the Firebird flag.
bool IsFirebirdDatabase(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[20] = {};
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  const unsigned ods = header[18] | (header[19] << 8);
  return header[0] == 1 && (ods & 0x8000) != 0;
}

// Writes the stream file. An existing file is replaced only with `replace`,
// and never when it is a database (the source, or any other); the bytes go to
// a new file in the same folder first, which takes the name once complete.
void WriteStreamFile(const std::string& path, const std::string& bytes, bool replace) {
  const std::filesystem::path target(path);
  std::error_code error;
  const auto status = std::filesystem::status(target, error);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status))
      throw Exception(fmt::format("{} is not a regular file; nothing was written.", path));
    if (IsFirebirdDatabase(target))
      throw Exception(fmt::format("{} is a Firebird database; it is never overwritten.", path));
    if (!replace)
      throw Exception(fmt::format("{} already exists; give --replace to overwrite it.", path));
  }
  std::string temporary =
      (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
      ("." + target.filename().string() + ".XXXXXX");
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0)
    throw Exception(fmt::format("Cannot create a file beside {}: {}", path, std::strerror(errno)));
  const char* data = bytes.data();
  size_t left = bytes.size();
  bool written = true;
  while (left > 0 && written) {
    const ssize_t count = ::write(descriptor, data, left);
    written = count > 0;
    if (written) data += count, left -= static_cast<size_t>(count);
  }
  const int writeError = errno;
  written = written && fsync(descriptor) == 0;
  ::close(descriptor);
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int failure = written ? errno : writeError;
    std::filesystem::remove(temporary, error);
    throw Exception(fmt::format("Cannot write {}: {}", path, std::strerror(failure)));
  }
}

namespace {

void WriteStandardOutput(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    throw Exception(fmt::format("Cannot write the script: {}", std::strerror(errno)));
  }
}

}  // namespace

std::string DatabaseScript(const std::string& connectionString, const TCliConnection& settings,
                           bool internalNames) {
  return IsqlScript(*LoadSchema(connectionString, settings), internalNames);
}

std::string DatabaseStream(const std::string& connectionString, const TCliConnection& settings) {
  return LoadSchema(connectionString, settings)->SaveToStreamFile();
}

std::string StreamScript(const std::string& streamBytes, bool internalNames) {
  std::unique_ptr<TMetaDatabase> schema;
  try {
    schema = TMetaDatabase::LoadFromStreamFile(streamBytes);
  } catch (const Exception& error) {
    throw Exception(fmt::format("Not a schema stream ({})", error.Message()));
  }
  return IsqlScript(*schema, internalNames);
}

TCliSchemaCommands::TCliSchemaCommands(CLI::App& app) {
  script_ = app.add_subcommand(
      "script",
      "Write the schema script of SOURCE (or of a saved schema stream) to standard output,\n"
      "as UTF8 text that `isql -ch UTF8` replays on an empty database");
  auto* source = script_->add_option("SOURCE", source_, "Source database");
  auto* fromStream = script_->add_option("--from-stream", streamFile_,
                                         "Write the script of this schema stream file instead "
                                         "(no database is opened)");
  source->excludes(fromStream);
  script_->add_flag("--internal-names", internalNames_,
                    "Also write the index names the server generated");
  // The schema is read in UTF8 (see LoadSchema): no --charset.
  AddConnectionOptions(*script_, settings_, false);

  saveSchema_ = app.add_subcommand(
      "save-schema", "Write the schema of SOURCE to FILE as a schema stream (UTF8 text inside)");
  saveSchema_->add_option("SOURCE", source_, "Source database")->required();
  saveSchema_->add_option("FILE", saveFile_, "Stream file to write")->required();
  saveSchema_->add_flag("--replace", replace_,
                        "Overwrite an existing FILE (never a database, nor the source)");
  AddConnectionOptions(*saveSchema_, settings_, false);
}

bool TCliSchemaCommands::Parsed() const { return script_->parsed() || saveSchema_->parsed(); }

int TCliSchemaCommands::Run() const {
  try {
    if (saveSchema_->parsed()) {
      WriteStreamFile(saveFile_, DatabaseStream(source_, settings_), replace_);
    } else if (!streamFile_.empty()) {
      WriteStandardOutput(StreamScript(ReadStreamFile(streamFile_), internalNames_));
    } else if (!source_.empty()) {
      WriteStandardOutput(DatabaseScript(source_, settings_, internalNames_));
    } else {
      std::cerr << StopMessage("script: give SOURCE or --from-stream FILE") << std::endl;
      return kExitError;
    }
  } catch (const EJobCancelled&) {
    // Ctrl+C at a password prompt.
    std::cerr << StopMessage("Interrupted.") << std::endl;
    return kExitInterrupted;
  } catch (const std::exception& error) {
    std::cerr << TerminalSafe(StopMessage(error.what())) << std::endl;
    return kExitError;
  }
  return kExitOk;
}
