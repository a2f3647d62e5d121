// What a pump checks in the destination before it changes anything.
#pragma once

#include "drelmetadata.h"
#include "job_context.h"

// Compares the tables the pump fills (`schema`, the source's, with the
// context's table selection) with the connected destination and raises
// Exception, one line per difference, each naming its side, the table and
// the column or key, when the destination can't take the source's rows as
// they are, or when emptying its tables would reach tables the pump does
// not fill. Changes nothing.
//
// A read-only destination is refused before anything else. Then each table
// filled must be a persistent table of the destination that has every
// column the source fills, of a type that holds each of its values (see
// pump_check.cpp), not computed, and NOT NULL only where the source's rows
// hold no NULL; a destination column the source does not fill must be
// computed, nullable or defaulted (an identity counts as defaulted). When
// the tables are emptied (context.EmptyTablesOption), the destination's
// foreign keys are checked too: an ON DELETE CASCADE, SET NULL or SET
// DEFAULT key from a table the pump does not fill is refused unless
// context.AllowCascades, and a key whose rows would make a deletion fail
// is refused whatever is allowed.
void CheckPumpDestination(TJobContext& context, TMetaDatabase& schema);

// Raises Exception when the connected destination is read-only: before
// anything else, the record of what the job sets aside included.
void RefuseReadOnlyDestination(TJobContext& context);
