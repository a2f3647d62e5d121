// The pump job: the rows of every table of the source into an existing
// destination whose schema matches.
#pragma once

#include <ibase.h>

#include "drelmetadata.h"
#include "job_context.h"

// Runs the whole pump inside the pump frame. Returns false when a database
// could not be connected (the reason is in context.LastConnectFailure).
// Raises Exception, before anything else, when the destination is the
// source's own file.
bool RunPumpJob(TJobContext& context);

// Deletes every row of every table of `schema` that context.TableSelection
// copies in the destination, in the
// reverse of foreign-key order (FillOrder); a table that can't be emptied is logged,
// counted and keeps its rows. The deletions that succeeded are committed.
void EmptyTables(TJobContext& context, isc_db_handle dstDatabase, TMetaDatabase& schema);
