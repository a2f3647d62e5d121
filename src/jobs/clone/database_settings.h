// The settings of the source database that a new copy takes over: linger,
// sweep interval, space reservation and, last of all, read-only.
#pragma once

#include "job_context.h"
#include "source_catalog.h"

// Linger, sweep interval and space reservation, on the new destination
// before anything is loaded. A setting refused is a failure in the log.
void ApplyDatabaseSettings(TJobContext& context, const TDatabaseSettings& settings);
// Read-only, when the source is: the last change of the destination, made
// with no attachment of the job open.
void ApplyReadOnly(TJobContext& context, const TDatabaseSettings& settings);
