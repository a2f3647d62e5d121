// Checks of the destination whose condition reads other rows: another
// table, a view, a procedure, or its own table through a subquery. Such a
// check judges a row by what the other rows hold when it arrives, not by
// the row alone: a source row that passed it once (a sale whose customer
// went on hold later) is refused, and the pump would lose it. The pump
// copies every source row, so these checks are dropped for the load and
// added again after it, as they were; the server does not test the rows
// already there when a check is added.
#pragma once

#include <string>
#include <vector>

#include "drelmetadata.h"
#include "job_context.h"
#include "put_back.h"

// One check as the destination's system tables hold it. Names are raw.
struct TCheckDefinition {
  std::string Name;
  std::string Table;
  std::string Source;  // "CHECK (...)" as the server keeps it

  bool operator==(const TCheckDefinition&) const = default;
};

// The checks of the database behind `transaction` whose condition reads
// other rows, ordered by table and name, read in that transaction (started
// when needed, left as it is).
std::vector<TCheckDefinition> LoadReadingChecks(TDrelTransaction& transaction);

// The ALTER TABLE t ADD CONSTRAINT c CHECK (...) that makes it again with
// its own name and text (dropped by DropConstraintText, fk_cycles.h).
std::string AddCheckText(const TCheckDefinition& check, const TMetaNode& names);
// "Recreating Check: T.C" and AddCheckText.
TPutBack CheckPutBack(const TCheckDefinition& check, const TMetaNode& names);

// Drops those checks of the tables the pump fills, one statement each,
// logging "Dropping Check: T.C (reads other rows)". Each check is appended
// to `dropped` as soon as it is gone. A check that can't be dropped is
// logged and counted, and stays.
void DropReadingChecks(TJobContext& context, const TMetaDatabase& schema,
                       std::vector<TCheckDefinition>& dropped);

// With checks in `dropped`: commits, then adds each again, logging
// "Recreating Check: T.C", and empties the list; as the other put-backs
// (put_back.h).
void RecreateChecks(TJobContext& context, const TMetaNode& names,
                    std::vector<TCheckDefinition>& dropped);
