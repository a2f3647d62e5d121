/*
 * Keeps the running state of a job (phase, step, table, row counts, planned builds) and turns it
 * into percentages, rates and time estimates. The job's calls change the state under one mutex,
 * except for the row counters, which are atomics so that counting rows takes no lock. Snapshot
 * copies the state into a plain struct, and the estimates are computed from that copy alone, with
 * -1 for a figure not yet known. Reset starts a new job; BeginTables comes before the BeginTable
 * and AddRows calls, and PlanBuilds before the steps of the Keys phase. Callbacks run with the
 * mutex released, since they may take a snapshot themselves.
 */
#include "job_progress.h"

#include <algorithm>

namespace {

double SecondsBetween(TJobProgress::TClock::time_point from, TJobProgress::TClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

const char* PhaseName(TJobPhase phase) {
  switch (phase) {
    case TJobPhase::Schema:
      return "schema";
    case TJobPhase::Data:
      return "data";
    case TJobPhase::Keys:
      return "keys and indices";
    case TJobPhase::Triggers:
      return "triggers";
    case TJobPhase::Grants:
      return "grants";
    case TJobPhase::None:
      break;
  }
  return "";
}

// Raises only a lowercase ASCII first letter, so "keys and indices" becomes "Keys and indices";
// the empty name of None stays empty.
std::string PhaseCaption(TJobPhase phase) {
  std::string caption = PhaseName(phase);
  if (!caption.empty() && caption[0] >= 'a' && caption[0] <= 'z') caption[0] += 'A' - 'a';
  return caption;
}

// An unknown total gives -1 and an empty table 100. The cap matters when more rows arrive than
// were counted: 250 of 200 would be 125.
int TProgressSnapshot::TablePercent() const {
  if (TableTotal < 0) return -1;
  if (TableTotal == 0) return 100;
  return static_cast<int>(std::min<int64_t>(100, TableRows * 100 / TableTotal));
}

double TProgressSnapshot::RowsPerSecond() const {
  return DataSeconds > 0 ? static_cast<double>(RowsDone) / DataSeconds : 0;
}

// For example, 250 of 1000 rows in 5 seconds is 50 rows a second, so the other 750 need 15
// seconds.
double TProgressSnapshot::EtaSeconds() const {
  if (RowsTotal < 0) return -1;
  if (RowsDone >= RowsTotal) return 0;
  const double rate = RowsPerSecond();
  // The first second's rate says little.
  if (rate <= 0 || DataSeconds < 1) return -1;
  return static_cast<double>(RowsTotal - RowsDone) / rate;
}

double TProgressSnapshot::BuildRate() const {
  if (BuildSecondsPerWeight >= 0) return BuildSecondsPerWeight;
  // Before any build is through, guess from the copy: slower than most
  // builds, so the estimate errs long.
  const double rate = RowsPerSecond();
  return rate > 0 && DataSeconds >= 1 ? 1 / rate : -1;
}

// Adds the builds not yet started to what is left of the running one. With weights 100, 300 and
// 600, the first past, the second running for 10 seconds and 0.1 seconds per weight: 600 * 0.1 +
// (30 - 10) = 80 seconds. A build that overruns its estimate counts as 0 left, never less.
double TProgressSnapshot::BuildsEtaSeconds() const {
  if (BuildCount == 0) return 0;
  const double rate = BuildRate();
  if (rate < 0) return -1;
  const int64_t after = BuildsWeight - BuildsPastWeight - BuildWeight;
  const double running = BuildIndex > 0 ? std::max(0.0, BuildWeight * rate - StepSeconds) : 0;
  return static_cast<double>(after) * rate + running;
}

// Credits the running build by its elapsed time, but at most its full weight. In the example of
// BuildsEtaSeconds, 100 + 10 / 0.1 = 200 of 1000 gives 200.
int TProgressSnapshot::BuildsPermille() const {
  if (BuildsWeight <= 0) return 0;
  double done = static_cast<double>(BuildsPastWeight);
  if (const double rate = BuildRate(); BuildIndex > 0 && rate > 0)
    done += std::min(static_cast<double>(BuildWeight), StepSeconds / rate);
  return static_cast<int>(std::clamp(done * 1000 / static_cast<double>(BuildsWeight), 0.0, 1000.0));
}

// While rows are copied, the planned builds still lie ahead and are added; if either part is
// unknown, so is the sum.
double TProgressSnapshot::JobEtaSeconds() const {
  if (Phase == TJobPhase::Keys) return BuildCount > 0 ? BuildsEtaSeconds() : -1;
  if (Phase != TJobPhase::Data) return -1;
  const double rows = EtaSeconds();
  const double builds = BuildsEtaSeconds();
  return rows < 0 || builds < 0 ? -1 : rows + builds;
}

void TJobProgress::Reset() {
  std::lock_guard lock(mutex_);
  phase_ = TJobPhase::None;
  started_ = stepStarted_ = dataStarted_ = TClock::now();
  dataBegun_ = false;
  dataEnded_.reset();
  step_.clear();
  tableIndex_ = -1;
  tableName_.clear();
  totals_.clear();
  tables_.clear();
  tableCount_ = 0;
  tableRows_ = 0;
  rowsDone_ = 0;
  tableTotal_ = -1;
  rowsTotal_ = -1;
  lastTenth_ = 0;
  tableOpen_ = false;
  builds_.clear();
  buildsPast_ = 0;
  buildRunning_ = false;
  buildsSeconds_ = 0;
  buildsTimedWeight_ = 0;
}

void TJobProgress::SetPhase(TJobPhase phase) {
  {
    std::lock_guard lock(mutex_);
    const auto now = TClock::now();
    // Stops the data clock, so that later phases don't lower the copy rate.
    if (phase_ == TJobPhase::Data && phase != TJobPhase::Data) dataEnded_ = now;
    if (phase != TJobPhase::Keys) EndBuild(now);
    phase_ = phase;
  }
  // Called after the lock's scope has closed, because OnTableEnd may call back into Snapshot,
  // which locks the mutex.
  if (phase != TJobPhase::Data) EndTable();
}

void TJobProgress::EndTable() noexcept {
  if (!tableOpen_) return;
  // Cleared before the callback, so a table's end is reported once even when BeginTable and
  // SetPhase both call here.
  tableOpen_ = false;
  try {
    if (OnTableEnd) OnTableEnd();
  } catch (...) {
    // A front end's line is not worth a job.
  }
}

void TJobProgress::BeginStep(const std::string& text) {
  std::lock_guard lock(mutex_);
  const auto now = TClock::now();
  step_ = text;
  if (phase_ == TJobPhase::Keys && !builds_.empty()) {
    // Must precede the new stepStarted_ below, from which EndBuild measures the finished build's
    // time.
    EndBuild(now);
    // Searches only from the first build not yet past. Planned builds skipped on the way to a
    // match count as past but add no time to the measured rate; a step that matches none leaves no
    // build running.
    const auto build =
        std::find_if(builds_.begin() + static_cast<std::ptrdiff_t>(buildsPast_), builds_.end(),
                     [&text](const TPlannedBuild& b) { return b.Step == text; });
    if (build != builds_.end()) {
      buildsPast_ = static_cast<size_t>(build - builds_.begin());
      buildRunning_ = true;
    }
  }
  stepStarted_ = now;
}

void TJobProgress::PlanBuilds(std::vector<TPlannedBuild> builds) {
  std::lock_guard lock(mutex_);
  builds_ = std::move(builds);
  buildsPast_ = 0;
  buildRunning_ = false;
  buildsSeconds_ = 0;
  buildsTimedWeight_ = 0;
}

// The caller holds the mutex. While a build runs, buildsPast_ is its index, so its weight is taken
// before the increment.
void TJobProgress::EndBuild(TClock::time_point now) {
  if (!buildRunning_) return;
  buildRunning_ = false;
  buildsSeconds_ += SecondsBetween(stepStarted_, now);
  buildsTimedWeight_ += BuildWeightOf(buildsPast_);
  ++buildsPast_;
}

// A table's row count plus one: 999 rows weigh 1000, and an empty or uncounted table still weighs
// 1, so that no build is free.
int64_t TJobProgress::BuildWeightOf(size_t index) const {
  const auto total = totals_.find(builds_[index].Table);
  return (total == totals_.end() ? 0 : std::max<int64_t>(0, total->second)) + 1;
}

void TJobProgress::BeginTables(const std::vector<std::string>& tables) {
  std::lock_guard lock(mutex_);
  phase_ = TJobPhase::Data;
  // A later call keeps the first start time, since rowsDone_ also runs on across calls.
  if (!dataBegun_) dataStarted_ = TClock::now();
  dataBegun_ = true;
  dataEnded_.reset();
  tables_ = tables;
  tableCount_ = static_cast<int>(tables.size());
  SumTotals();
}

// The caller holds the mutex. One table without a total makes the whole sum unknown, as a partial
// sum would make the estimate too short.
void TJobProgress::SumTotals() {
  int64_t sum = 0;
  for (const std::string& table : tables_) {
    const auto total = totals_.find(table);
    if (total == totals_.end()) {
      rowsTotal_.store(-1, std::memory_order_relaxed);
      return;
    }
    sum += total->second;
  }
  rowsTotal_.store(sum, std::memory_order_relaxed);
}

void TJobProgress::BeginTable(int index, const std::string& name) {
  // Comes before the lock and before the fields change, so OnTableEnd still sees the finished
  // table's name and rows.
  EndTable();
  tableOpen_ = true;
  std::lock_guard lock(mutex_);
  tableIndex_ = index;
  tableName_ = name;
  tableRows_.store(0, std::memory_order_relaxed);
  lastTenth_ = 0;
  const auto total = totals_.find(name);
  tableTotal_.store(total == totals_.end() ? -1 : total->second, std::memory_order_relaxed);
}

void TJobProgress::SetTotal(const std::string& name, int64_t rows) {
  std::lock_guard lock(mutex_);
  // The first total given for a name stays; later ones are ignored.
  if (!totals_.emplace(name, rows).second) return;
  if (tableIndex_ >= 0 && name == tableName_) tableTotal_.store(rows, std::memory_order_relaxed);
  if (!tables_.empty()) SumTotals();
}

void TJobProgress::AddRows(int64_t rows) {
  // A separate load and store, not an atomic add: it relies on the job's single thread being the
  // only writer.
  const int64_t done = tableRows_.load(std::memory_order_relaxed) + rows;
  tableRows_.store(done, std::memory_order_relaxed);
  rowsDone_.fetch_add(rows, std::memory_order_relaxed);
  if (!OnTenth) return;
  const int64_t total = tableTotal_.load(std::memory_order_relaxed);
  if (total <= 0 || total < LargeTableRows) return;
  // A big batch may pass several tenths at once: with lastTenth_ at 1 and 420,000 of 1,000,000
  // rows done, tenth is 4 and OnTenth is called once, not three times.
  const int tenth = static_cast<int>(std::min<int64_t>(10, done * 10 / total));
  if (tenth <= lastTenth_) return;
  lastTenth_ = tenth;
  // Unlike OnTableEnd, an exception raised here reaches the caller of AddRows.
  OnTenth(Snapshot());
}

TProgressSnapshot TJobProgress::Snapshot() const {
  TProgressSnapshot snapshot;
  const auto now = TClock::now();
  std::lock_guard lock(mutex_);
  snapshot.Phase = phase_;
  snapshot.Elapsed = SecondsBetween(started_, now);
  snapshot.Step = step_;
  snapshot.StepSeconds = SecondsBetween(stepStarted_, now);
  // The stored index counts from 0 and is -1 before the first table, so the snapshot shows 1 for
  // the first and 0 for none.
  snapshot.TableIndex = tableIndex_ + 1;
  snapshot.TableCount = tableCount_.load(std::memory_order_relaxed);
  snapshot.TableName = tableName_;
  snapshot.TableRows = tableRows_.load(std::memory_order_relaxed);
  snapshot.TableTotal = tableTotal_.load(std::memory_order_relaxed);
  snapshot.RowsDone = rowsDone_.load(std::memory_order_relaxed);
  snapshot.RowsTotal = rowsTotal_.load(std::memory_order_relaxed);
  snapshot.DataSeconds = dataBegun_ ? SecondsBetween(dataStarted_, dataEnded_.value_or(now)) : 0;
  snapshot.BuildCount = static_cast<int>(builds_.size());
  snapshot.BuildsPast = static_cast<int>(buildsPast_);
  for (size_t i = 0; i < builds_.size(); ++i) {
    // Weights are worked out anew each time, so totals that arrive after PlanBuilds still count.
    const int64_t weight = BuildWeightOf(i);
    snapshot.BuildsWeight += weight;
    if (i < buildsPast_) snapshot.BuildsPastWeight += weight;
    if (buildRunning_ && i == buildsPast_) snapshot.BuildWeight = weight;
  }
  if (buildRunning_) snapshot.BuildIndex = static_cast<int>(buildsPast_) + 1;
  snapshot.BuildsSeconds = buildsSeconds_ + (buildRunning_ ? snapshot.StepSeconds : 0);
  // Only finished builds enter the rate; the running one's time would count without its weight.
  if (buildsTimedWeight_ > 0)
    snapshot.BuildSecondsPerWeight = buildsSeconds_ / static_cast<double>(buildsTimedWeight_);
  return snapshot;
}

std::string TJobProgress::Step() const {
  std::lock_guard lock(mutex_);
  return step_;
}

int64_t TJobProgress::Total(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto total = totals_.find(name);
  return total == totals_.end() ? -1 : total->second;
}
