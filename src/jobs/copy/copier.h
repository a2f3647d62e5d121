// The table data copier: moves the rows of every table of a schema tree from
// the job's source database into the tables of the same names in the
// destination, each row travelling in the server's own representation.
#pragma once

#include <ibase.h>

#include <functional>
#include <memory>
#include <string>

#include "drellib_sqlda.h"
#include "drelmetadata.h"
#include "job_context.h"
#include "row_counter.h"

// Copies the rows of every table of `schema` that context.TableSelection
// copies (logging "Skipping Table" for the others), with its condition: in foreign-key order
// (FillOrder, which passes over keys on a cycle) when pumpMode, else in the
// order the tables were loaded.
// Each table is read through context.SrcQuery and written by one INSERT
// prepared on `dstDatabase` (the connected destination's handle) inside
// context.DstTransaction, which is started when it is not active. The rows
// are fetched on a thread of their own a few dozen ahead of the writer, and
// go to the destination in blocks of up to 25 (an EXECUTE BLOCK of INSERTs,
// see CopyBatchText) except with failsafeDataPump or array columns; a
// block carries blobs of up to 1 KB of one segment as text, which the
// server turns into blobs of one segment. Every other blob is made through
// the client with the source's type (segmented or stream) and segment
// lengths. Blobs of up to 1 MB are read ahead with their rows; a larger
// one is copied on the job's thread from the source blob into the new one,
// a segment at a time, so memory stays bounded whatever the blobs' sizes.
// The job's thread does everything else, the log included.
//
// A read that ends without an error before the table's count (a damaged
// source) is a failure of the table that names the rows not copied and
// counts them as failed rows.
//
// Commits retaining every 500 rows of a table, or after every row with
// failsafeDataPump; whatever follows the last commit stays pending for the
// caller to commit. A row whose insert fails is logged with its source
// values (NULL as "<null>") and counted, and costs only that row: the
// server undoes the failed statement and every other row is kept (a failed
// block is undone whole and its rows are inserted again one by one). Any
// other failure within a table (select, prepare, blob or array writing,
// commit) is logged and counted once, and the next table follows.
//
// `beforeTable`, when given, runs before each table is filled, on the job's
// thread; it may commit the destination transaction.
//
// Raises what comes from outside the per-table guard: a failed start of the
// destination transaction, what `beforeTable` raises, and any exception
// outside the Exception family.
using TBeforeTable = std::function<void(const TMetaTable&)>;
void CopyTables(TJobContext& context, isc_db_handle dstDatabase, TMetaDatabase& schema,
                bool pumpMode, bool failsafeDataPump, const TBeforeTable& beforeTable = {});

// Starts counting the rows the copier reads from each table of `schema`
// (CopyCountText; temporary tables aside) on a connection and a thread of
// their own, handing each count to context.Progress. The copy never waits
// for them; the counting stops when the object returned goes. A job starts
// it once the schema is read, so that the totals are in when the rows go.
std::unique_ptr<TRowCounter> CountSourceRows(TJobContext& context, const TMetaDatabase& schema);

// The copier's SELECT of a table: its columns that are not computed, in
// field order, only the rows `condition` selects when it is given (the
// user's SQL, as the WHERE clause), ordered by the primary key when the
// table has one.
std::string CopySelectText(const TMetaTable& table, const std::string& condition = "");

// The statement that counts the rows the copier's SELECT of a table reads
// (with `condition`, when given), for the progress's totals and to check
// that a read was complete.
std::string CopyCountText(const TMetaTable& table, const std::string& condition = "");

// The copier's INSERT of a table for the columns the source reported for the
// select (`columns`, its result area), with one "?" marker per column.
std::string CopyInsertText(const TMetaTable& table, TSQLDA& columns);

// The copier's EXECUTE BLOCK that inserts `rows` rows of those columns at
// once: one input parameter per column and row, typed as the column.
std::string CopyBatchText(const TMetaTable& table, TSQLDA& columns, int rows);
