// The destination's own record of what a job set aside in it for the load.
//
// Each change a job makes to the destination's rules (a trigger switched
// off, a key or a check dropped, an index made inactive, forced writes off)
// is recorded in a small table of the destination, TARVIK$PUT_BACK, with
// the statement that undoes it, in the same transaction as the change: the
// record and the change are committed together, so that a job killed at any
// point leaves a record of exactly what it set aside. Putting a thing back
// records that in the same transaction. The table is dropped once nothing
// is left set aside.
//
// The record is also the destination's lock: it names the job that wrote
// it (user, host, process, its connection and since when). A second job,
// from any machine, is refused while that connection is still attached; of
// two that start together, only one can write its row. Once the job's
// process is dead, the next job finds the record of what it left.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "job_context.h"
#include "put_back.h"

// The table's name (a plain identifier: raw and SQL forms are one).
inline constexpr const char* kSetAsideTable = "TARVIK$PUT_BACK";
// The domains of its columns, dropped with it.
inline constexpr const char* kSetAsideDomains[] = {"TARVIK$PUT_BACK_NUMBER", "TARVIK$PUT_BACK_NAME",
                                                   "TARVIK$PUT_BACK_STEP", "TARVIK$PUT_BACK_SQL"};

class TSetAsideRecord {
 public:
  // Nothing is read or changed before Begin.
  explicit TSetAsideRecord(TJobContext& context);
  // Ends the record as End does; never raises.
  ~TSetAsideRecord();
  TSetAsideRecord(const TSetAsideRecord&) = delete;
  TSetAsideRecord& operator=(const TSetAsideRecord&) = delete;

  // With the destination connected: makes sure no other job is changing it
  // (raises Exception naming that job's user, host, process and start
  // otherwise, with nothing changed), then puts back what a job that did not
  // end left set aside, logging "What a previous job left set aside in DEST
  // (<job>):" and each thing, and from now on records what this job sets
  // aside (SetAside, RunPutBack and Forget in put_back.h find it).
  void Begin();

  // Stops recording; when nothing is left set aside, drops the table (the
  // lock with it), else logs how many things stay recorded for the next
  // job, whose lock this job's row is no longer once its connection ends.
  // Later calls do nothing. Raises nothing.
  void End();

  // How many things a previous job had left set aside, found by Begin.
  int LeftByPreviousJob() const { return leftByPrevious_; }

  // The record registered by Begin for `context`, or none.
  static TSetAsideRecord* Of(const TJobContext& context);

  // Records `undo`, in the destination transaction, not committed.
  void Add(const TPutBack& undo);
  // Records that forced writes must be switched back on, and commits it.
  void AddForcedWritesOn();
  // Records that `undo` (what it puts back) is done, in the destination
  // transaction, not committed.
  void Remove(const TPutBack& undo);
  // Records that forced writes are back on, and commits it.
  void RemoveForcedWritesOn();
  // Add and Remove since the last of these two are committed now, or were
  // rolled back.
  void Committed();
  void RolledBack();

 private:
  // Adds a row numbered nextEntry_ (not committed).
  void Insert(const std::string& action, const TPutBack& entry);

  TJobContext& context_;
  // What is recorded, as this job knows it (it alone changes the record
  // while it runs): the statements of the things set aside, and the
  // changes not committed yet (true: added).
  std::multiset<std::string> recorded_;
  std::vector<std::pair<bool, std::string>> staged_;
  bool locked_ = false;
  // An attachment of the record's own, kept from Begin to End: the job's row
  // names it, not the destination's connection, which the job may make
  // again (in another character set) meanwhile.
  std::unique_ptr<TDrelDataBase> holder_;
  int nextEntry_ = 1;
  int leftByPrevious_ = 0;
};

// What the database (connected) has recorded as set aside by a job, one
// line for each thing, in the order it is put back: the job first
// ("Set aside by <job>"), then each step ("Recreating Foreign Key: T.C").
// Empty when nothing is. Reads in a transaction of its own; changes
// nothing.
std::vector<std::string> SetAsideInDatabase(TDrelDataBase& database);
