#include "ddl_batch.h"

void TDdlBatch::Run(int step, TDrelTransaction& transaction, const std::string& runsAs,
                    const std::string& sql, const std::string& line, bool counted) {
  context_.ThrowIfCancelled();
  transaction_ = &transaction;
  runsAs_ = runsAs;
  TEntry& entry = entries_.emplace_back(TEntry{step, sql, line, counted, false});
  try {
    transaction.ExecuteImmediate(sql);
  } catch (const Exception& error) {
    if (IsDatabaseFailure(error)) throw;
    // The statement undid itself; it runs again once the batch is in.
    entry.Failed = true;
  }
}

void TDdlBatch::Flush() {
  if (entries_.empty()) return;
  const std::vector<TEntry> entries = std::move(entries_);
  entries_.clear();
  bool committed = true;
  try {
    transaction_->Commit();
  } catch (const Exception& error) {
    if (IsDatabaseFailure(error)) throw;
    // The failed commit rolled the batch back.
    committed = false;
  }
  for (const TEntry& entry : entries) {
    if (committed && !entry.Failed) {
      if (entry.Counted) ++context_.Record.ObjectsCreated;
      continue;
    }
    RunAlone(entry);
  }
}

void TDdlBatch::RunAlone(const TEntry& entry) {
  context_.ThrowIfCancelled();
  try {
    transaction_->ExecuteImmediate(entry.Sql);
    transaction_->Commit();
  } catch (const Exception& error) {
    if (IsDatabaseFailure(error)) throw;
    // The failure follows its own step's line.
    if (!entry.Line.empty()) context_.LogStep("%s", entry.Line);
    context_.LogFailure(error.Message(), entry.Sql);
    return;
  }
  if (entry.Counted) ++context_.Record.ObjectsCreated;
}
