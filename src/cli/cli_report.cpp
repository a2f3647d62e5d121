/*
 * Checks the paths of a job's output files, builds the JSON report from the job's record, and
 * collects rejected rows in a replayable script. CheckOutputFile belongs before the job, as it
 * only tests and creates nothing. Both outputs are written to a temporary file in the target's
 * folder and renamed at the end, so a reader sees the old file or the complete new one.
 * TRejectsFile keeps its first error and writes nothing after it.
 */
#include "cli_report.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "cli_script.h"
#include "drelerror.h"

namespace {

// Seconds with millisecond precision.
double Rounded(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace

void CheckOutputFile(const std::string& path, const char* option, bool replace) {
  const std::filesystem::path target(path);
  std::error_code error;
  // symlink_status looks at the link itself; the status call below follows links and would report
  // only what the link points to.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, error)))
    throw Exception(fmt::format("{} {}: a symbolic link; name the file itself. Nothing was done.",
                                option, path));
  const auto status = std::filesystem::status(target, error);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status))
      throw Exception(fmt::format("{} {}: not a regular file; nothing was done.", option, path));
    // Tested before `replace`, so that --replace does not open the way to overwriting a database.
    if (IsFirebirdDatabase(target))
      throw Exception(fmt::format(
          "{} {}: a Firebird database is never overwritten; nothing was done.", option, path));
    if (!replace)
      throw Exception(
          fmt::format("{} {}: the file exists; give --replace to overwrite it. Nothing was done.",
                      option, path));
  }
  // A bare name such as "out.json" has an empty parent path, which stands for the current folder.
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // The folder itself must be writable, even for an existing file, because the new file is created
  // in it and then renamed.
  if (!std::filesystem::is_directory(folder, error) || access(folder.c_str(), W_OK) != 0)
    throw Exception(fmt::format("{} {}: the folder {} can't be written; nothing was done.", option,
                                path, folder.string()));
}

nlohmann::ordered_json ReportJson(const TReportInput& input) {
  using json = nlohmann::ordered_json;
  // Record must be set by the caller; it is used without a null test.
  const TJobRecord& record = *input.Record;
  json tables = json::array();
  for (const TTableRecord& table : record.Tables) {
    // A negative RowsInSource becomes null, which keeps it apart from the 0 of an empty table.
    // Seconds are rounded to milliseconds: 1.23456 becomes 1.235.
    tables.push_back(
        {{"name", table.Name},
         {"rows_in_source", table.RowsInSource >= 0 ? json(table.RowsInSource) : json()},
         {"rows_read", table.RowsRead},
         {"rows_copied", table.RowsCopied},
         {"rows_failed", table.RowsFailed},
         {"seconds", Rounded(table.Seconds)}});
  }
  json failures = json::array();
  for (const TFailureRecord& failure : record.Failures) {
    json entry = {
        {"kind", FailureKindName(failure.Kind)},
        {"step", failure.Step},
        {failure.Kind == TFailureRecord::TKind::Object ? "object" : "table", failure.Object}};
    if (!failure.Statement.empty()) entry["statement"] = failure.Statement;
    if (failure.Kind == TFailureRecord::TKind::Row) {
      // Made an object from the start, so a row without key values gets {} and not null.
      json key = json::object();
      for (const auto& [column, value] : failure.Key) key[column] = value;
      entry["key"] = key;
    }
    entry["gds_code"] = failure.StatusCode;
    entry["error_code"] = failure.ErrorCode;
    entry["sql_code"] = failure.SQLCode;
    entry["message"] = failure.Message;
    failures.push_back(std::move(entry));
  }
  const double copySeconds = record.CopySeconds();
  // The rate uses the copy time, not the whole job's: 1,000 rows in 0.4 copy seconds give 2500.
  // Without copy time it is 0, which avoids a division by zero.
  json summary = {
      {"tables", record.Tables.size()},
      {"rows_copied", record.RowsCopied()},
      {"rows_per_second", copySeconds > 0 ? std::llround(record.RowsCopied() / copySeconds) : 0},
      {"objects_created", record.ObjectsCreated},
      {"failures", record.Failures.size()},
      {"object_failures", record.ObjectFailures()},
      {"row_failures", record.RowFailures()},
      {"rows_not_read", record.RowsNotRead()},
      {"seconds", Rounded(record.Seconds)},
      {"line", input.Summary}};
  json report = {{"command", input.Command}, {"source", input.Source},  {"dest", input.Dest},
                 {"options", input.Options}, {"tables", tables},        {"failures", failures},
                 {"summary", summary},       {"outcome", input.Outcome}};
  // The keys "error" and "rejects_file" are left out when empty, so a reader of the report must
  // test for them.
  if (!input.Error.empty()) report["error"] = input.Error;
  if (!input.RejectsFile.empty()) report["rejects_file"] = input.RejectsFile;
  report["exit_code"] = input.ExitCode;
  return report;
}

void WriteReport(const std::string& path, const TReportInput& input) {
  // Bytes that are no UTF-8 (text of a database in another character set)
  // are replaced rather than stop the report.
  const std::string text =
      ReportJson(input).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
      "\n";
  // Passing true means the user's --replace is not asked about here; that is up to
  // CheckOutputFile. WriteStreamFile still throws for a database or anything that is not a regular
  // file.
  WriteStreamFile(path, text, true);
}

TRejectsFile::TRejectsFile(const std::string& path, const std::string& dest,
                           const std::string& charset)
    : path_(path),
      header_(fmt::format(
          "-- The rows tarvik-cli could not insert into {}, one INSERT each, the error above it.\n"
          "-- Once the causes are fixed, replay them with:\n"
          "--   isql-fb -ch {} -i {} DEST\n",
          dest, charset, path)) {}

TRejectsFile::~TRejectsFile() {
  // file_ is still open only when Close was not reached, as after an exception; the unfinished
  // script is then removed and a file at path_ stays as it was.
  if (!file_) return;
  std::fclose(file_);
  std::remove(temporary_.c_str());
}

bool TRejectsFile::Write(const std::string& text) {
  if (error_) return false;
  if (!file_) {
    const std::filesystem::path target(path_);
    // For "rows.sql" this gives "./.rows.sql.XXXXXX". The same folder keeps the later rename
    // within one file system, and mkstemp puts the real name into temporary_ in place of the X's.
    temporary_ =
        ((target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
         ("." + target.filename().string() + ".XXXXXX"))
            .string();
    const int descriptor = mkstemp(temporary_.data());
    if (descriptor < 0 || !(file_ = fdopen(descriptor, "wb"))) {
      error_ = errno ? errno : EIO;
      if (descriptor >= 0) {
        ::close(descriptor);
        std::remove(temporary_.c_str());
      }
      return false;
    }
    // This calls Write again, but only one level deep: file_ is set by now, so the inner call goes
    // straight to the writing.
    if (!Write(header_)) return false;
  }
  // Flushed for each block, so that rows already handed over do not wait in the buffer and a full
  // disk shows at the block that met it.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool TRejectsFile::Add(const std::string& block) {
  // Counted before the write, so Rows() also includes rows whose block could not be written.
  ++rows_;
  return Write("\n" + block);
}

bool TRejectsFile::Close() {
  // With no row rejected this is a success without a file; when the temporary file could not be
  // created, error_ is set and the result is false.
  if (!file_) return error_ == 0;
  Write("\nCOMMIT;\n");
  // The data is forced to disk before the rename, so that the final name is not given to content
  // that a crash could still lose.
  if (!error_ && fsync(fileno(file_)) != 0) error_ = errno;
  if (std::fclose(file_) != 0 && !error_) error_ = errno ? errno : EIO;
  // Cleared so that the destructor does not close it twice. Add must not follow Close: it would
  // start a new file, which a second Close would rename over the first.
  file_ = nullptr;
  if (!error_ && std::rename(temporary_.c_str(), path_.c_str()) != 0) error_ = errno;
  if (error_) std::remove(temporary_.c_str());
  return error_ == 0;
}
