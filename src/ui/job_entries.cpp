/*
 * Forwards each start call to the job's own run function.
 */
#include "job_entries.h"

#include "clone.h"
#include "pump.h"

void StartCloneJob(TJobContext& context) { RunCloneJob(context); }

void StartPumpJob(TJobContext& context) { RunPumpJob(context); }
