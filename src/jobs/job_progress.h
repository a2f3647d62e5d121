// How far a running job is: its phase, the step or table it is at, the rows
// copied of the rows the source holds. The job's thread writes it; any
// thread (a front end's timer, the source row counter) may read it or add
// the row totals, so that a front end draws progress without slowing the
// copy down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The phases of a clone, in order; a pump goes through schema (generators,
// triggers off), data, keys and indices (foreign keys made again) and
// triggers.
enum class TJobPhase { None, Schema, Data, Keys, Triggers, Grants };

// "schema", "data", "keys and indices", "triggers", "grants"; "" for None.
const char* PhaseName(TJobPhase phase);
// The name with a capital first letter, for the start of a caption:
// "Schema", "Keys and indices"; "" for None.
std::string PhaseCaption(TJobPhase phase);

// One reading of the progress.
struct TProgressSnapshot {
  TJobPhase Phase = TJobPhase::None;
  double Elapsed = 0;  // seconds since the job began
  // The last step begun ("Create Primary: PK_T"), and its seconds so far.
  std::string Step;
  double StepSeconds = 0;
  // During the data phase: table TableIndex (from 1) of TableCount.
  int TableIndex = 0;
  int TableCount = 0;
  std::string TableName;
  int64_t TableRows = 0;    // rows of the current table done (copied or failed)
  int64_t TableTotal = -1;  // rows the source holds in it; -1 while not counted
  int64_t RowsDone = 0;     // rows of every table done
  int64_t RowsTotal = -1;   // rows of every table; -1 until each one is counted
  double DataSeconds = 0;   // seconds since the data phase began
  // The key and index builds planned (see TJobProgress::PlanBuilds), each
  // weighed by the rows of its table plus one.
  int BuildCount = 0;
  int BuildIndex = 0;        // the build running now, from 1; 0 when none is
  int BuildsPast = 0;        // builds through or passed over
  int64_t BuildsWeight = 0;  // of every build planned
  int64_t BuildsPastWeight = 0;
  int64_t BuildWeight = 0;   // of the build running now
  double BuildsSeconds = 0;  // seconds the builds have run so far
  // Seconds per unit of weight of the builds through; -1 before the first.
  double BuildSecondsPerWeight = -1;

  // Percent of the current table; -1 while its total is unknown.
  int TablePercent() const;
  // Rows per second of the data phase; 0 before any.
  double RowsPerSecond() const;
  // Seconds left for the rows still to copy; -1 when unknown.
  double EtaSeconds() const;
  // The seconds per unit of build weight: measured on the builds through,
  // before them taken from the copy's rows per second; -1 when neither is
  // known yet.
  double BuildRate() const;
  // An estimate of the seconds the builds not through yet take; 0 without
  // builds planned, -1 when there is nothing to estimate from yet.
  double BuildsEtaSeconds() const;
  // Permille of the builds' weight through (the running one by its
  // estimate); 0 without builds planned.
  int BuildsPermille() const;
  // The time left for the whole job's rows and builds, an estimate; -1
  // when unknown. Outside the data and keys phases, -1.
  double JobEtaSeconds() const;
};

// One key or index build the keys phase runs: the text of its step's log
// line ("Create Primary: PK_T"), and its table (SQL name, as SetTotal
// names it) whose rows weigh it.
struct TPlannedBuild {
  std::string Step;
  std::string Table;
};

class TJobProgress {
 public:
  using TClock = std::chrono::steady_clock;

  // A table of at least this many rows (by the source's count) calls
  // OnTenth each time its rows done pass another tenth of its total.
  int64_t LargeTableRows = 100000;
  // Called on the job's thread, with the progress as it is then.
  std::function<void(const TProgressSnapshot&)> OnTenth;
  // Called on the job's thread once for each table begun, when it is
  // through: at EndTable, else when the next table begins or the data
  // phase ends.
  std::function<void()> OnTableEnd;

  // Back to the start of a job: no phase, nothing done, the clock at zero.
  void Reset();
  void SetPhase(TJobPhase phase);
  // A step begins: the text of its log line. In the keys phase, a step of
  // the planned builds (the first of that text from the current one on)
  // begins that build and ends the one before; any other step ends it.
  void BeginStep(const std::string& text);
  // The keys phase will run these builds, in this order. Any time before
  // them, also before the data phase (so that the job's time left counts
  // them in); the rows of their tables may be counted later.
  void PlanBuilds(std::vector<TPlannedBuild> builds);
  // The data phase copies these tables (SQL names), in this order.
  void BeginTables(const std::vector<std::string>& tables);
  // Table `index` (from 0) of the data phase begins.
  void BeginTable(int index, const std::string& name);
  // The table begun last is through, whichever way. Never raises: it may
  // run while an exception unwinds.
  void EndTable() noexcept;
  // The source holds `rows` rows in table `name`. From any thread, also
  // before the data phase.
  void SetTotal(const std::string& name, int64_t rows);
  // Rows of the current table done (copied or failed). Cheap: two atomic
  // additions and a comparison, and OnTenth when a tenth was passed.
  void AddRows(int64_t rows);

  TProgressSnapshot Snapshot() const;
  std::string Step() const;
  // The source's count for table `name`; -1 when unknown.
  int64_t Total(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  TJobPhase phase_ = TJobPhase::None;
  TClock::time_point started_ = TClock::now();
  TClock::time_point stepStarted_ = started_;
  TClock::time_point dataStarted_ = started_;
  bool dataBegun_ = false;
  std::optional<TClock::time_point> dataEnded_;
  std::string step_;
  int tableIndex_ = -1;
  std::string tableName_;
  std::map<std::string, int64_t> totals_;
  std::vector<std::string> tables_;  // of the data phase
  void SumTotals();
  // With mutex_ held: the build running is through at `now`.
  void EndBuild(TClock::time_point now);
  int64_t BuildWeightOf(size_t index) const;
  std::vector<TPlannedBuild> builds_;
  size_t buildsPast_ = 0;  // builds before the next one that may begin
  bool buildRunning_ = false;
  double buildsSeconds_ = 0;       // of the builds through
  int64_t buildsTimedWeight_ = 0;  // their weight
  std::atomic<int> tableCount_{0};
  std::atomic<int64_t> tableRows_{0};
  std::atomic<int64_t> rowsDone_{0};
  std::atomic<int64_t> tableTotal_{-1};
  std::atomic<int64_t> rowsTotal_{-1};
  int lastTenth_ = 0;       // job thread only
  bool tableOpen_ = false;  // job thread only: OnTableEnd is due
};
