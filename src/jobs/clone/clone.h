// The clone job: a new destination database with every schema object and
// every row of the source.
#pragma once

#include "job_context.h"

// Runs the whole clone inside the clone frame. Returns false when the user
// declined to replace an existing destination file. Object and row failures
// are logged and counted; a failure to load the source's schema or to create
// the destination ends the job with its exception, after the frame's end.
// Raises Exception, before anything else, when the destination is the
// source's own file.
bool RunCloneJob(TJobContext& context);
