/*
 * Keeps a status line current on standard error from a worker thread. Run turns snapshots of the
 * job's progress into a single line and draws it; TAside erases that line and holds mutex_ while
 * others write, then draws the kept text_ again. The progress object must outlive the line, since
 * only a reference to it is kept.
 */
#include "cli_progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli_output.h"

namespace {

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
    // Continuation bytes are not counted, so a cut falls between characters: "aé" cut to 1 column
    // stops at the first byte of é and gives "a".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

TCliProgressLine::TCliProgressLine(const TJobProgress& progress) : progress_(progress) {
  const char* term = std::getenv("TERM");
  plain_ = term && std::strcmp(term, "dumb") == 0;
  thread_ = std::thread([this] { Run(); });
  current_ = this;
}

TCliProgressLine::~TCliProgressLine() {
  TCliProgressLine* self = this;
  current_.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  // Joined without mutex_, which Run must take again to leave its wait; holding it here would
  // deadlock.
  thread_.join();
  std::lock_guard lock(mutex_);
  Erase();
}

TCliProgressLine::TAside::TAside(TCliProgressLine* line) : line_(line) {
  if (!line_) return;
  // The mutex is not recursive: a thread that holds a TAside must not call WriteOutputLine or make
  // another TAside for this line.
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
    // The wait releases mutex_, which is what lets a TAside in between two drawings.
    stop_.wait_for(lock, std::chrono::milliseconds(200));
    if (stopping_) break;
    // Controls are escaped before the cut, so that their \xNN forms count towards the width; one
    // column stays free to keep a full line from wrapping.
    const std::string text =
        CutToWidth(TerminalSafe(ProgressLineText(progress_.Snapshot()), true), TerminalWidth() - 1);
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
