// The jobs run by the main window's start buttons.
#pragma once

#include "job_context.h"

// Runs the whole clone job, frame included, on the window's context.
// Raises what the job raises.
void StartCloneJob(TJobContext& context);
// Runs the whole pump job, frame included, on the window's context.
void StartPumpJob(TJobContext& context);
