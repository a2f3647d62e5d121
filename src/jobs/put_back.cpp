/*
 * Each change and each undo is one short transaction on the destination: the statement and its
 * entry in the record are sent, committed together, and then the record's copy in memory follows.
 * A failure goes through one shared rollback, which clears the staged entries too. Without a
 * record for the job, the statements run the same way.
 */
#include "put_back.h"

#include "set_aside_record.h"

namespace {

void RollbackQuietly(TJobContext& context, TSetAsideRecord* record) {
  if (record) record->RolledBack();
  try {
    if (context.DstTransaction.Handle != 0) context.DstTransaction.Rollback();
  } catch (const Exception&) {
    // Gone with the connection; the caller raises the failure itself.
  }
}

}  // namespace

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
  TSetAsideRecord* record = TSetAsideRecord::Of(context);
  try {
    context.DstTransaction.ExecuteImmediate(put.Sql);
    if (!put.After.empty()) context.DstTransaction.ExecuteImmediate(put.After);
    if (record) record->Remove(put);
    context.DstTransaction.Commit();
    // Only after the commit: merged earlier, a failed commit would leave the thing counted as put
    // back, and End could drop the table with its entry.
    if (record) record->Committed();
  } catch (const Exception& error) {
    RollbackQuietly(context, record);
    context.LogFailure(put.Failure + ": " + error.Message(), put.Sql);
    if (IsDatabaseFailure(error)) throw;
  }
}

void SetAsideOrRaise(TJobContext& context, const std::string& sql, const TPutBack& undo) {
  // Outside the try, since nothing is staged or run yet that a rollback should undo.
  context.ThrowIfCancelled();
  TSetAsideRecord* record = TSetAsideRecord::Of(context);
  try {
    if (record) record->Add(undo);
    context.DstTransaction.ExecuteImmediate(sql);
    context.DstTransaction.Commit();
    if (record) record->Committed();
  } catch (...) {
    RollbackQuietly(context, record);
    throw;
  }
}

bool SetAside(TJobContext& context, const std::string& sql, const TPutBack& undo) {
  try {
    SetAsideOrRaise(context, sql, undo);
    return true;
  } catch (const Exception& error) {
    context.LogFailure(error.Message(), sql);
    if (IsDatabaseFailure(error)) throw;
    return false;
  }
}

void Forget(TJobContext& context, const TPutBack& undo) {
  TSetAsideRecord* record = TSetAsideRecord::Of(context);
  if (!record) return;
  try {
    // Adds a DONE row matched by the text of `undo.Sql`, so that must equal what was recorded when
    // it was set aside.
    record->Remove(undo);
    context.DstTransaction.Commit();
    record->Committed();
  } catch (const Exception& error) {
    RollbackQuietly(context, record);
    context.LogFailure(error.Message());
    if (IsDatabaseFailure(error)) throw;
  }
}
