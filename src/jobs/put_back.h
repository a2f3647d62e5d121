// Putting back what a job set aside in the destination for the load
// (triggers switched off, foreign keys, keys and checks dropped, indices
// made inactive), the same way for each kind, on every path the job ends
// by, and, through the destination's record of the job
// (set_aside_record.h), after a job that did not end.
#pragma once

#include <string>
#include <vector>

#include "job_context.h"

// One statement that puts back one thing.
struct TPutBack {
  std::string Step;     // its log line: "Activating Index: T.I"
  std::string Failure;  // what a failure says before the server's message
  std::string Sql;
  // Run after Sql in the same transaction when not empty (the description
  // of an index made again).
  std::string After = {};
};

// Commits what the destination transaction holds: the rows go in first,
// so that a statement that fails does not take them along when its
// transaction is undone. A failure is logged and counted; one of the
// database itself is raised.
void CommitBeforePuttingBack(TJobContext& context);

// Runs one statement (and its After) in the destination transaction and
// commits it, logging its step first; with the destination's record of the
// job (set_aside_record.h), the record of it goes in the same commit. A
// failure is rolled back, logged and counted with the statement
// ("<Failure>: <message>"), and stays recorded; one of the database itself
// is raised after that.
void RunPutBack(TJobContext& context, const TPutBack& put);

// Runs `sql`, which sets something aside that `undo` puts back, and commits
// it, with the record of `undo` in the same commit when the job keeps one:
// a job that dies at any point leaves recorded exactly what it set aside.
// Returns whether it was done. A failure is rolled back, logged and counted
// with the statement (as by RunDdl); one of the database itself is raised
// after that. A stop asked raises before anything is done.
bool SetAside(TJobContext& context, const std::string& sql, const TPutBack& undo);
// The same, but a failure is rolled back and raised, not logged.
void SetAsideOrRaise(TJobContext& context, const std::string& sql, const TPutBack& undo);

// Drops the record of `undo` without running it: what it would put back
// stays as it is now (a trigger the source has inactive).
void Forget(TJobContext& context, const TPutBack& undo);

// With entries in `pending`: commits, then puts back each one, front first,
// with the statement `make(entry)` gives, and empties the list. An entry
// that fails is a failure naming it; the others are put back all the same.
// A stop asked meanwhile waits until every entry was tried. Raises only for
// a failure of the destination itself (or of the log), with the entries
// not yet put back left in `pending`.
template <typename T, typename Make>
void PutBackAll(TJobContext& context, std::vector<T>& pending, Make make) {
  if (pending.empty()) return;
  TJobContext::TCleanup cleanup(context);
  CommitBeforePuttingBack(context);
  while (!pending.empty()) {
    const T entry = pending.front();
    pending.erase(pending.begin());
    try {
      RunPutBack(context, make(entry));
    } catch (...) {
      pending.insert(pending.begin(), entry);
      throw;
    }
  }
}
