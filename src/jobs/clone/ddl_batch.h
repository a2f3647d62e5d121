// Metadata statements that don't need each other, run in one transaction.
// A commit costs as much as a statement on the embedded engine and several
// times more through a server; several independent statements share one.
// A failed object still fails alone: a statement the server refuses in the
// batch is run again by itself once the batch is committed (it may have
// needed one of the batch's objects), and when the commit itself fails
// (the server checks some things only then) the batch is rolled back and
// each of its statements runs again in a transaction of its own. Only what
// then fails is logged, after its step's line, and counted.
#pragma once

#include <string>
#include <vector>

#include "job_context.h"

class TDdlBatch {
 public:
  // Statements a batch holds at most.
  static constexpr size_t kLimit = 100;

  explicit TDdlBatch(TJobContext& context) : context_(context) {}
  TDdlBatch(const TDdlBatch&) = delete;
  TDdlBatch& operator=(const TDdlBatch&) = delete;

  // True when a statement of the user `runsAs` (empty: the clone's own)
  // after the steps `after` may join the batch: it is not full, runs in
  // the same attachment, and needs none of the batch's steps.
  template <typename Steps>
  bool Takes(const std::string& runsAs, const Steps& after) const {
    if (entries_.empty()) return true;
    if (entries_.size() >= kLimit || runsAs != runsAs_) return false;
    for (const TEntry& entry : entries_)
      if (after.contains(entry.Step)) return false;
    return true;
  }

  // Runs step `step`'s statement in `transaction` (that of the user
  // `runsAs`), which the batch commits. `line` is the step's log line (empty
  // for a step that has none) and `counted` whether it creates an object
  // the summary counts. Call Flush first unless Takes said yes.
  void Run(int step, TDrelTransaction& transaction, const std::string& runsAs,
           const std::string& sql, const std::string& line, bool counted);

  // Commits the batch, then runs again alone what did not go through.
  void Flush();

 private:
  struct TEntry {
    int Step;
    std::string Sql;
    std::string Line;
    bool Counted;
    bool Failed;  // refused within the batch
  };
  // Runs an entry in a transaction of its own, logging its failure.
  void RunAlone(const TEntry& entry);

  TJobContext& context_;
  TDrelTransaction* transaction_ = nullptr;
  std::string runsAs_;
  std::vector<TEntry> entries_;
};
