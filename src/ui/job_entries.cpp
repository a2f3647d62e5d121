#include "job_entries.h"

// The clone and pump sequences are not part of this build yet; until they
// are, a start button reports that and changes nothing.

void StartCloneJob(TJobContext&) {
  throw Exception("The clone job is not available in this build.");
}

void StartPumpJob(TJobContext&) { throw Exception("The pump job is not available in this build."); }
