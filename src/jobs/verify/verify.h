// Verify: compares two databases, schema and data, and names every
// difference. No front-end code: the command line and the desktop program
// both call VerifyDatabases.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drel.h"

class TDrelTransaction;
class TJobProgress;

// What VerifyDatabases compares and where its lines go.
struct TVerifyOptions {
  // Every object as the system tables describe it (see catalog.h): the
  // database's settings, domains, tables, columns, views, triggers,
  // routines and their parameters, packages, generators, exceptions,
  // collations, filters, roles, with their owners, comments and states, the
  // compiled forms (BLR) compared by hash. The names the server makes up
  // (INTEG_n, RDB$PRIMARYn, RDB$n, CHECK_n) are mapped to what they belong
  // to.
  bool Schema = true;
  // With Schema (or TableObjects): keys, foreign keys, indices and checks.
  bool Constraints = true;
  // With Schema: grants, with their grantors (the owners' own rights aside).
  bool Grants = true;
  // The rows of every table (global temporary tables have none to compare).
  bool Data = true;
  // The values of generators and identity columns.
  bool GeneratorValues = true;
  // Without Schema: the keys, indices and checks of the tables both
  // databases have, with their states, and the states of their triggers.
  bool TableObjects = false;
  // How the two databases are called in the lines.
  std::string NameA = "SOURCE";
  std::string NameB = "DEST";
  // Lines that say what was compared and found equal ("Table T: 100 rows,
  // equal"). Called on the calling thread, like `report`; may be unset.
  std::function<void(const std::string&)> Progress;
  // When set, counts the tables and rows compared, for a live line.
  TJobProgress* Meter = nullptr;
  // When set, lists what an unfinished pump left set aside in the second
  // database (keys, indices, triggers), read in its snapshot; each item is a
  // difference: "Set aside by an unfinished pump: ...".
  std::function<std::vector<std::string>(TDrelTransaction&)> ListSetAside;
  // When set and true, the comparison stops at its next row or step with
  // EJobCancelled.
  const std::atomic<bool>* Cancel = nullptr;
};

struct TVerifyResult {
  int Differences = 0;  // lines given to `report`
  int Objects = 0;      // schema objects compared (those of both sides counted once)
  int Tables = 0;       // tables whose rows were compared
  int64_t RowsA = 0;    // rows read from the first database
  int64_t RowsB = 0;    // and from the second
  bool Equal() const { return Differences == 0; }
};

// Compares database `a` with database `b` and calls `report` once for each
// difference, with a line that names it:
//   "Column T.C: collation UNICODE_CI in SOURCE, UTF8 in DEST"   an attribute
//   "Procedure P: compiled form differs"    its BLR
//   "View V: source differs: line 2: ..."   a long text, with its first differing line
//   "Missing in DEST: View V"               an object only in `a`
//   "Only in DEST: Index IX"                an object only in `b`
//   "Index IX_A: active in SOURCE, inactive in DEST"
//   "Generator G: 15 in SOURCE, 14 in DEST"
//   "Rows of T differ: 10 in SOURCE, 9 in DEST; the row ID=5 is missing in DEST"
// A table's rows are compared by count and by an order-independent
// fingerprint of every row's exact bytes (each column's value as the server
// hands it over in the connection's character set, NULL flags, blob and
// array contents, and the segments of blobs too large to come inside a row;
// a blob is hashed a segment at a time): the sum of the rows' XXH3 128-bit
// hashes. Both sides read the columns both have, in the first side's order.
// When they differ, further passes over that table find one differing row
// and name it by its primary key when both sides have the same one (by its
// values otherwise): the passes sum the rows per 64 groups of key hashes,
// and only the rows of the first group that differs are kept in memory (16
// bytes each).
//
// Each database is read on a thread of its own, both at once, inside one
// read-only snapshot transaction each. A table's rows come 32 to a fetch
// through an EXECUTE BLOCK (small binary and text blobs inside them), a
// table with arrays a row at a time. A database that is not connected is
// connected and disconnected again at the end; one that is stays connected.
// The lines come in a fixed order: what an unfinished pump set aside, then
// schema objects by kind and name, then the tables' rows by table name, each
// table's as soon as it has been compared.
//
// Raises what a database raises (a failed connection, a failed query), its
// message led by the database's name in the lines ("DEST: ..."), the first
// one if both fail, after both threads ended; EJobCancelled when
// options.Cancel asked to stop.
TVerifyResult VerifyDatabases(TDrelDataBase& a, TDrelDataBase& b,
                              const std::function<void(const std::string&)>& report,
                              const TVerifyOptions& options = {});

// What is compared after a clone made with these options: what it left out
// is not looked for.
TVerifyOptions VerifyOptionsAfterClone(bool metadataOnly, bool ignoreConstraints, bool skipGrants);
// After a pump: the rows and the generator values, and the keys, indices,
// checks and their states and the trigger states of the tables both have;
// not the rest of the schema (the destination's own).
TVerifyOptions VerifyOptionsAfterPump();

// The closing line of a comparison: "Verify: the databases are equal (85
// object(s), 12 table(s) with 1234 rows)." or "Verify: 3 difference(s)."
std::string VerifyResultText(const TVerifyResult& result);
