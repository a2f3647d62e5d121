#include "cli_progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

std::string Plural(int64_t count, const char* one, const char* many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

std::string RowsOf(int64_t done, int64_t total) {
  return total >= 0 ? fmt::format("{}/{} rows", done, total) : fmt::format("{}/? rows", done);
}

void WriteAll(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (count <= 0) return;
    written += static_cast<size_t>(count);
  }
}

size_t TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Cuts UTF-8 text to `columns` characters.
std::string CutToWidth(const std::string& text, size_t columns) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string DurationText(double seconds) {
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
    const double eta = progress.EtaSeconds();
    line += eta >= 0 ? " | ETA " + DurationText(eta) : " | ETA ?";
  } else if (!progress.Step.empty()) {
    line += fmt::format(": {} (for {})", progress.Step, DurationText(progress.StepSeconds));
  }
  return line;
}

std::string ProgressTenthText(const TProgressSnapshot& progress) {
  std::string line = fmt::format("Progress: {} {}% ({} of {} rows), table {} of {}, {:.0f} rows/s",
                                 progress.TableName, progress.TablePercent(), progress.TableRows,
                                 progress.TableTotal, progress.TableIndex, progress.TableCount,
                                 progress.RowsPerSecond());
  if (const double eta = progress.EtaSeconds(); eta >= 0)
    line += ", about " + DurationText(eta) + " left";
  return line;
}

std::string SummaryText(const TSummaryInput& input) {
  const TJobRecord& record = *input.Record;
  const int64_t rows = record.RowsCopied();
  std::string text =
      "Summary: " + Plural(static_cast<int64_t>(record.Tables.size()), "table", "tables") + ", " +
      Plural(rows, "row", "rows") + " copied";
  if (const double seconds = record.CopySeconds(); seconds > 0 && rows > 0)
    text += fmt::format(" ({:.0f} rows/s)", static_cast<double>(rows) / seconds);
  if (input.Clone) text += ", " + Plural(record.ObjectsCreated, "object", "objects") + " created";
  const auto failures = static_cast<int64_t>(record.Failures.size());
  if (failures == 0) {
    text += ", no failures";
  } else {
    text += fmt::format(", {} ({}, {})", Plural(failures, "failure", "failures"),
                        Plural(record.ObjectFailures(), "object", "objects"),
                        Plural(record.RowFailures(), "row", "rows"));
  }
  text += fmt::format(" in {:.1f} s", record.Seconds);
  if (!input.Stop.empty()) text += "; " + input.Stop;
  if (failures > 0) text += "; details above in the log (--- failed --- blocks)";
  if (!input.RejectsFile.empty()) text += "; rejected rows in " + input.RejectsFile;
  if (!input.ReportFile.empty()) text += "; report in " + input.ReportFile;
  return text;
}

TCliProgressLine::TCliProgressLine(const TJobProgress& progress) : progress_(progress) {
  const char* term = std::getenv("TERM");
  plain_ = term && std::strcmp(term, "dumb") == 0;
  thread_ = std::thread([this] { Run(); });
}

TCliProgressLine::~TCliProgressLine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
  std::lock_guard lock(mutex_);
  Erase();
}

TCliProgressLine::TAside::TAside(TCliProgressLine* line) : line_(line) {
  if (!line_) return;
  lock_ = std::unique_lock(line_->mutex_);
  line_->Erase();
}

TCliProgressLine::TAside::~TAside() {
  if (line_ && !line_->stopping_ && !line_->text_.empty()) line_->Draw(line_->text_);
}

void TCliProgressLine::Erase() {
  if (!drawn_) return;
  std::string blank = "\r\x1b[K";
  if (plain_) {
    blank.assign(drawnLength_ + 2, ' ');
    blank.front() = blank.back() = '\r';
  }
  WriteAll(blank);
  drawn_ = false;
}

void TCliProgressLine::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    stop_.wait_for(lock, std::chrono::milliseconds(200));
    if (stopping_) break;
    const std::string text =
        CutToWidth(ProgressLineText(progress_.Snapshot()), TerminalWidth() - 1);
    if (!text.empty()) Draw(text);
  }
}

void TCliProgressLine::Draw(const std::string& text) {
  if (plain_) {
    const size_t pad = drawn_ && drawnLength_ > text.size() ? drawnLength_ - text.size() : 0;
    WriteAll("\r" + text + std::string(pad, ' '));
  } else {
    WriteAll("\r" + text + "\x1b[K");
  }
  drawn_ = true;
  drawnLength_ = text.size();
  text_ = text;
}
