// What the tests of whole jobs read back from a source and its copy, always
// through the server: rows with their blob and array contents, generator
// values, the states and positions of indices and triggers, and the schema
// as isql -x writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "job_context.h"

using TLines = std::vector<std::string>;

// A metadata-only clone of `source` at `dest`: the destination a pump
// expects; the clone must end cleanly.
void MakeEmptyCopy(const std::string& source, const std::string& dest);

// The log and failure count of a pump job run on two databases; the run
// itself must have started (an error stopping it fails the test).
struct TPumpRun {
  TLines Log;
  int Errors = 0;
};
TPumpRun Pump(const std::string& source, const std::string& dest,
              const std::function<void(TJobContext&)>& options = {});

// Points the job's databases at two local files, with the user from
// ISC_USER when set, and collects the log in `log`.
void UseDatabases(TJobContext& context, const std::string& source, const std::string& dest,
                  TLines& log);

// Every row of a SELECT on a local database, read through a connection in
// NONE (no transliteration). Each row is one line of column images: the
// stored bytes of the column (text of a VARCHAR without its length), the
// contents of a blob, the slice of an array, or NULL; bytes outside
// printable ASCII are written as \xNN.
TLines QueryRows(const std::string& path, const std::string& select);

// The rows of every user table (views left out), each table's rows sorted,
// keyed by table name.
std::map<std::string, TLines> TableContents(const std::string& path);

// Name and current value of every user generator.
std::map<std::string, int64_t> GeneratorValues(const std::string& path);

// One line per user index (name, table, unique, descending, inactive) and
// per user trigger (name, table, type, position, inactive), with the names
// the server generates normalised, sorted.
TLines ObjectStates(const std::string& path);

// One line per column of each foreign key, with every name exactly as the
// server holds it (generated ones included): the key, its table, the
// column's position and name, the referenced table, column and key, the
// update and delete rules, and the index with its direction. Sorted.
TLines ForeignKeyDefinitions(const std::string& path);

// isql -x of the database, generated names normalised, cut into its blocks
// (the texts between blank lines) and sorted: isql lists some objects, such
// as checks and views, in an order that depends on names and numbers the
// server chose, which a copy need not share.
TLines ComparableSchema(const std::string& path);

// Puts the blob or array identifier `value` (of `type`) into `column` of the
// row `id` and commits the transaction.
void SetIdentifierAndCommit(TDrelDataBase& database, isc_tr_handle& transaction,
                            const std::string& table, const std::string& column, int32_t id,
                            short type, TQuad value);

// Writes a new array into `column` of the row whose ID is `id`. `bounds`
// narrows the dimensions to the elements `slice` holds.
void StoreArray(const std::string& path, const std::string& table, const std::string& column,
                int32_t id, const std::vector<std::pair<short, short>>& bounds, void* slice,
                int32_t length);

// Creates at `path` a database in WIN1252 that uses every kind of schema
// object (roles, external functions, domains, generators above 32 bits,
// exceptions, procedures calling later ones, tables of every type with
// blobs and arrays, views with triggers, keys, foreign-key chains and a
// self-reference, descending, inactive and expression indices, checks, inactive and
// multi-action triggers, grants of every kind) and rows in every table.
// STREET's triggers call C_LOG, which adds a row to AUDIT_LOG; NODE_BI is
// inactive.
void MakeEveryKindDatabase(const std::string& path);

// The page size of a local database.
int32_t PageSizeOf(const std::string& path);

// The number of log lines equal to `line`.
int CountLines(const TLines& log, const std::string& line);
// The position of the first log line equal to `line`, or -1.
int FindLine(const TLines& log, const std::string& line);
