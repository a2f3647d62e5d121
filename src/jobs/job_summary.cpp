/*
 * Turns progress snapshots and the finished job's record into the lines a front end shows. The
 * functions keep no state and write nothing themselves: each takes its input by reference and
 * returns a string. Durations go through DurationText and counted nouns mostly through Plural, so
 * the lines agree in form. In the snapshot -1 marks an unknown value, and the updating line tests
 * for it before it prints a percent or a time left.
 */
#include "job_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

std::string Plural(int64_t count, const char* one, const char* many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

// A negative total means the source is not counted yet, shown as "500/? rows".
std::string RowsOf(int64_t done, int64_t total) {
  return total >= 0 ? fmt::format("{}/{} rows", done, total) : fmt::format("{}/? rows", done);
}

}  // namespace

std::string DurationText(double seconds) {
  // Rounding comes before the split, so 59.6 seconds reads 1:00 and not 0:60. From 3600 on the
  // hour form is used: 3725 gives 1:02:05. Negative input counts as zero.
  const auto total = static_cast<int64_t>(std::llround(std::max(0.0, seconds)));
  if (total >= 3600)
    return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
  return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::string ProgressLineText(const TProgressSnapshot& progress) {
  if (progress.Phase == TJobPhase::None) return "";
  std::string line =
      fmt::format("[{}] {}", DurationText(progress.Elapsed), PhaseName(progress.Phase));
  if (progress.Phase == TJobPhase::Data && progress.TableIndex > 0) {
    line += fmt::format(": table {}/{} {} {}", progress.TableIndex, progress.TableCount,
                        progress.TableName, RowsOf(progress.TableRows, progress.TableTotal));
    if (const int percent = progress.TablePercent(); percent >= 0)
      line += fmt::format(" {}%", percent);
    line += fmt::format(" | {:.0f} rows/s", progress.RowsPerSecond());
    // With builds planned the time left covers them too, so it comes from JobEtaSeconds and is
    // marked as an estimate; without them the rows alone decide.
    if (progress.BuildCount > 0) {
      const double eta = progress.JobEtaSeconds();
      line +=
          eta >= 0 ? " | ETA ~" + DurationText(eta) + " (estimate, with the builds)" : " | ETA ?";
    } else {
      const double eta = progress.EtaSeconds();
      line += eta >= 0 ? " | ETA " + DurationText(eta) : " | ETA ?";
    }
  } else if (progress.Phase == TJobPhase::Keys && progress.BuildIndex > 0) {
    line += fmt::format(": {} of {} {} (for {}) | builds {}", progress.BuildIndex,
                        progress.BuildCount, progress.Step, DurationText(progress.StepSeconds),
                        DurationText(progress.BuildsSeconds));
    const double eta = progress.BuildsEtaSeconds();
    line += eta >= 0 ? " | ETA ~" + DurationText(eta) + " (estimate)" : " | ETA estimating";
  } else if (!progress.Step.empty()) {
    line += fmt::format(": {} (for {})", progress.Step, DurationText(progress.StepSeconds));
  }
  return line;
}

bool IsRowCountLine(const std::string& line) {
  constexpr std::string_view kStart = "Pumped ", kEnd = " records";
  // At least one character must stand between the two parts. The length test also keeps "Pumped
  // records" out, where both parts would share the one blank and the digit range would end before
  // it starts.
  if (line.size() <= kStart.size() + kEnd.size() || !line.starts_with(kStart) ||
      !line.ends_with(kEnd))
    return false;
  return std::all_of(line.begin() + kStart.size(), line.end() - kEnd.size(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string ProgressTenthText(const TProgressSnapshot& progress) {
  // Meant for a table whose total is known: percent and total are printed as they are, with no "?"
  // form. Only the time left is dropped when unknown.
  std::string line = fmt::format("Progress: {} {}% ({} of {} rows), table {} of {}, {:.0f} rows/s",
                                 progress.TableName, progress.TablePercent(), progress.TableRows,
                                 progress.TableTotal, progress.TableIndex, progress.TableCount,
                                 progress.RowsPerSecond());
  if (const double eta = progress.EtaSeconds(); eta >= 0)
    line += ", about " + DurationText(eta) + " left";
  return line;
}

std::string TableEndText(const TTableRecord& table) {
  std::string line = fmt::format("{}: {} copied in {:.2f} s", table.Name,
                                 Plural(table.RowsCopied, "row", "rows"), table.Seconds);
  if (table.RowsFailed > 0) line += ", " + Plural(table.RowsFailed, "row", "rows") + " failed";
  return line;
}

std::string SummaryText(const TSummaryInput& input) {
  // The caller must set Record; it is null by default and is dereferenced at once.
  const TJobRecord& record = *input.Record;
  const int64_t rows = record.RowsCopied();
  std::string text =
      "Summary: " + Plural(static_cast<int64_t>(record.Tables.size()), "table", "tables") + ", " +
      Plural(rows, "row", "rows") + " copied";
  // The rate is over the tables' copy time, not the whole job's: 1000 rows in 4 seconds of copying
  // give 250 rows/s. Without time or rows there is no rate, which also avoids a division by zero.
  if (const double seconds = record.CopySeconds(); seconds > 0 && rows > 0)
    text += fmt::format(" ({:.0f} rows/s)", static_cast<double>(rows) / seconds);
  if (input.Clone) text += ", " + Plural(record.ObjectsCreated, "object", "objects") + " created";
  const auto failures = static_cast<int64_t>(record.Failures.size());
  if (failures == 0) {
    text += ", no failures";
  } else {
    // A failed table counts under "object" here, since ObjectFailures is everything that is not a
    // row.
    text += fmt::format(", {} ({}, {})", Plural(failures, "failure", "failures"),
                        Plural(record.ObjectFailures(), "object", "objects"),
                        Plural(record.RowFailures(), "row", "rows"));
  }
  // These rows are not in Failures, so this part can follow "no failures".
  if (const int64_t unread = record.RowsNotRead(); unread > 0)
    text += ", " + Plural(unread, "row", "rows") + " not read from SOURCE";
  // Seconds is filled in when the job ends, so End must have run before this text is made.
  text += fmt::format(" in {:.1f} s", record.Seconds);
  if (!input.Stop.empty()) text += "; " + input.Stop;
  if (failures > 0) text += "; details above in the log (--- failed --- blocks)";
  if (!input.RejectsFile.empty()) text += "; rejected rows in " + input.RejectsFile;
  if (!input.ReportFile.empty()) text += "; report in " + input.ReportFile;
  return text;
}
