/*
 * Runs the statements that restore what a job set aside; a failure is logged, and only a database
 * failure is rethrown.
 */
#include "put_back.h"

void CommitBeforePuttingBack(TJobContext& context) {
  try {
    context.DstTransaction.Commit();
  } catch (const Exception& error) {
    context.LogFailure(error.Message());
    if (IsDatabaseFailure(error)) throw;
  }
}

void RunPutBack(TJobContext& context, const TPutBack& put) {
  context.LogStep("%s", put.Step);
  try {
    context.DstTransaction.ExecuteImmediate(put.Sql);
    // Committed singly, so a later failure can't undo it.
    context.DstTransaction.Commit();
  } catch (const Exception& error) {
    context.LogFailure(put.Failure + ": " + error.Message(), put.Sql);
    if (IsDatabaseFailure(error)) throw;
  }
}
