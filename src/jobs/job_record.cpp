/*
 * Totals here are worked out on each call from the table and failure records, so they follow
 * whatever the job has appended so far. RowFailures is the base of two others: RowsNotRead and
 * ObjectFailures both subtract it. AddFailure goes the other way and splits a step's log line into
 * a new failure record.
 */
#include "job_record.h"

#include <algorithm>

const char* FailureKindName(TFailureRecord::TKind kind) {
  switch (kind) {
    case TFailureRecord::TKind::Table:
      return "table";
    case TFailureRecord::TKind::Row:
      return "row";
    case TFailureRecord::TKind::Object:
      break;
  }
  return "object";
}

// The fresh record takes a new Started from its initialiser, so this also restarts the clock.
void TJobRecord::Reset() { *this = TJobRecord(); }

double TJobRecord::Elapsed() const {
  return std::chrono::duration<double>(TClock::now() - Started).count();
}

int64_t TJobRecord::RowsCopied() const {
  int64_t rows = 0;
  for (const TTableRecord& table : Tables) rows += table.RowsCopied;
  return rows;
}

int64_t TJobRecord::RowFailures() const {
  int64_t count = 0;
  for (const TFailureRecord& failure : Failures)
    if (failure.Kind == TFailureRecord::TKind::Row) ++count;
  return count;
}

int64_t TJobRecord::RowsNotRead() const {
  int64_t failed = 0;
  for (const TTableRecord& table : Tables) failed += table.RowsFailed;
  // Failed rows of 10 with 3 row failures recorded give 7 not read; the floor keeps the result
  // from going negative.
  return std::max<int64_t>(0, failed - RowFailures());
}

int64_t TJobRecord::ObjectFailures() const {
  return static_cast<int64_t>(Failures.size()) - RowFailures();
}

double TJobRecord::CopySeconds() const {
  double seconds = 0;
  for (const TTableRecord& table : Tables) seconds += table.Seconds;
  return seconds;
}

void TJobRecord::AddFailure(const std::string& step, const std::string& statement,
                            uint32_t statusCode, int32_t sqlCode, const std::string& message) {
  TFailureRecord failure;
  // Only the first ": " splits, so an object name that contains one stays whole.
  const size_t colon = step.find(": ");
  if (colon == std::string::npos) {
    failure.Step = step;
  } else {
    failure.Step = step.substr(0, colon);
    failure.Object = step.substr(colon + 2);
  }
  if (failure.Step == "Filling Table") failure.Kind = TFailureRecord::TKind::Table;
  failure.Statement = statement;
  failure.StatusCode = statusCode;
  failure.ErrorCode = statusCode & 0xFFFF;
  failure.SQLCode = sqlCode;
  failure.Message = message;
  Failures.push_back(std::move(failure));
}
