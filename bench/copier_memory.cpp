// Peak memory of the table data copier for tables of different sizes.
//
// For each row count, a child process creates a source and a destination
// database in a temporary folder (embedded engine), fills the source table
// (a few scalar columns and one blob per row), reconnects both with a small
// page cache, resets the process's peak resident size and copies the table.
//
// Per size it prints the resident size before the copy, the peak during it
// and their difference, and how much more the allocator has handed out after
// the copy than before (what the copier and the client keep): a copier that
// holds a bounded number of rows (a few batches) keeps that last figure near
// zero for every size.
// The engine runs in the same process, so the peak also holds its own
// memory. Its part grows by a few bytes per row (a few tens with blobs) on
// the destination side, where all rows go in under one transaction that is
// only ever committed retaining; reading the rows alone stays flat, and none
// of it is on the allocator's heap.
// Prints plain "name value" lines.
//
// Usage: copier_memory [ROWS...] [--blob-bytes=N]
//   default: 10000 100000 rows, 1000 bytes per blob (0: NULL blobs)
// Needs no server; ISC_USER / ISC_PASSWORD are taken from the environment when set.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "copier.h"

namespace {

// A line "Name:   value kB" of /proc/self/status, in kB; -1 when missing.
long StatusKb(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0)
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return -1;
}

// Bytes the process's allocator has handed out and not yet got back.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Makes VmHWM start again from the current resident size.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void UseEnvironmentUser(TDrelDataBase& database, const std::string& path) {
  database.DatabaseName = path;
  if (const char* user = std::getenv("ISC_USER")) database.SetUserName(user);
  if (const char* password = std::getenv("ISC_PASSWORD")) database.SetPassWord(password);
}

void Execute(TDrelDataBase& database, const std::string& sql) {
  TDrelLibrary& library = database.ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database.Handle, "");
  library.ExecuteImmediateSql(database.Handle, transaction, sql, 3);
  library.CommitTransaction(transaction);
}

// Stores a small page cache (256 pages) in the database header, so that the
// engine's cache is full long before the end of either size and what grows
// is the copier's own; and switches forced writes off: the measurement is
// about memory, not about waiting for the disk at each commit. The
// parameter lines send no zero value, hence the direct attachment.
void Prepare(TDrelDataBase& database) {
  database.Disconnect();
  TDrelLibrary& library = database.ClientLibrary();
  const char dpb[] = {
      isc_dpb_version1, isc_dpb_force_write, 1, 0, isc_dpb_set_page_buffers, 4, 0, 1, 0, 0};
  isc_db_handle handle = 0;
  {
    std::lock_guard lock(library.CallLock);
    library.CheckError(library.isc_attach_database(
        library.StatusVector, 0, database.DatabaseName.c_str(), &handle, sizeof dpb, dpb));
  }
  library.DetachDatabase(handle);
  database.Connect();
}

const char* const kTable =
    "CREATE TABLE BENCH (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), AMOUNT "
    "NUMERIC(18,4), CREATED TIMESTAMP, FLAG BOOLEAN, DATA BLOB SUB_TYPE 0)";

// Runs in the child: one measurement, printed with the row count as prefix.
int Measure(long rows, long blobBytes, const std::filesystem::path& folder) {
  TJobContext context;
  UseEnvironmentUser(context.SrcDatabase, (folder / "src.fdb").string());
  UseEnvironmentUser(context.DstDatabase, (folder / "dst.fdb").string());
  context.SrcDatabase.CreateDatabase(8192);
  context.DstDatabase.CreateDatabase(8192);
  Prepare(context.SrcDatabase);
  Prepare(context.DstDatabase);
  Execute(context.SrcDatabase, kTable);
  Execute(context.DstDatabase, kTable);
  Execute(context.SrcDatabase,
          "EXECUTE BLOCK AS DECLARE I INTEGER = 1; DECLARE B BLOB SUB_TYPE 0; BEGIN B = " +
              (blobBytes > 0 ? "CAST(RPAD('', " + std::to_string(blobBytes) +
                                   ", 'blob data ') AS BLOB SUB_TYPE 0)"
                             : std::string("NULL")) +
              "; WHILE (I <= " + std::to_string(rows) +
              ") DO BEGIN INSERT INTO BENCH VALUES (:I, 'name ' || :I, :I * 1.25, "
              "CURRENT_TIMESTAMP, MOD(:I, 2) = 0, :B); I = I + 1; END END");

  // A fresh start of both databases with the small cache.
  for (TDrelDataBase* database : {&context.SrcDatabase, &context.DstDatabase}) {
    database->Disconnect();
    database->Connect();
  }

  TMetaDatabase schema;
  auto* table = schema.AddChild<TMetaTable>(OIDTable);
  table->Name = "BENCH";
  for (const char* name : {"ID", "NAME", "AMOUNT", "CREATED", "FLAG", "DATA"})
    table->AddChild<TMetaTableField>(OIDTableField)->Name = name;
  table->AddChild<TMetaPrimary>(OIDPrimary)->KeyFieldIndexes = {0};
  context.SrcTransaction.Start();
  context.DstTransaction.Start();

  const size_t heapBefore = HeapInUse();
  const long before = StatusKb("VmRSS");
  const bool reset = ResetPeak();
  const auto start = std::chrono::steady_clock::now();
  CopyTables(context, context.DstDatabase.Handle, schema, false, false);
  context.DstTransaction.Commit();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = StatusKb("VmHWM");
  const long heapGrowth = (static_cast<long>(HeapInUse()) - static_cast<long>(heapBefore)) / 1024;

  if (context.ErrorCount != 0) {
    std::fprintf(stderr, "copy of %ld rows failed with %d error(s)\n", rows, context.ErrorCount);
    return 1;
  }
  const std::string prefix = "rows_" + std::to_string(rows) + "_";
  std::printf("%srss_before_copy_kb %ld\n", prefix.c_str(), before);
  std::printf("%speak_rss_kb %ld\n", prefix.c_str(), peak);
  std::printf("%speak_growth_kb %ld\n", prefix.c_str(), reset ? peak - before : -1);
  std::printf("%sheap_in_use_growth_kb %ld\n", prefix.c_str(), heapGrowth);
  std::printf("%sseconds %.2f\n", prefix.c_str(), seconds);
  std::printf("%srows_per_second %.0f\n", prefix.c_str(), rows / seconds);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  long blobBytes = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--blob-bytes=", 0) == 0)
      blobBytes = std::strtol(argument.c_str() + 13, nullptr, 10);
    else
      sizes.push_back(std::strtol(argument.c_str(), nullptr, 10));
  }
  if (sizes.empty()) sizes = {10000, 100000};
  if (blobBytes < 0 || blobBytes > 32000) {
    std::fprintf(stderr, "--blob-bytes takes 0 (NULL blobs) to 32000\n");
    return 2;
  }
  std::printf("blob_bytes_per_row %ld\n", blobBytes);
  std::fflush(stdout);

  int failures = 0;
  for (const long rows : sizes) {
    if (rows < 1) {
      std::fprintf(stderr, "row counts must be positive\n");
      return 2;
    }
    std::random_device random;
    const auto folder =
        std::filesystem::temp_directory_path() / ("tarvik-bench-" + std::to_string(random()));
    std::filesystem::create_directory(folder);
    // A fresh process per size: the peak of one measurement can't hide in the next.
    const pid_t child = fork();
    if (child == 0) {
      int result = 1;
      try {
        result = Measure(rows, blobBytes, folder);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%ld rows: %s\n", rows, error.what());
      }
      std::fflush(nullptr);
      _exit(result);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      ++failures;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return failures == 0 ? 0 : 1;
}
