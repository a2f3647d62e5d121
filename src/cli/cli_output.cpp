/*
 * Sets up the signals that end a command and writes its text as lines fit for a terminal. A line
 * for either stream passes through TerminalSafe and goes out while a TAside keeps the progress
 * line away, so the two do not mix on screen. The first failed write to standard output is kept in
 * an atomic the caller owns, and later lines are then dropped.
 */
#include "cli_output.h"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "drel.h"

void InstallInterruptHandlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // sa_flags stays 0, without SA_RESTART, so a blocking call such as a read at a prompt can return
  // with EINTR once the handler has run.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

std::string TerminalSafe(std::string_view text, bool oneLine) {
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, since with a signed char the byte C3 would be negative and pass for a control
    // below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    const bool lineEnd = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    const bool kept = !oneLine && (c == '\n' || c == '\t' || lineEnd);
    if ((c < 0x20 && !kept) || c == 0x7F) {
      safe += fmt::format("\\x{:02x}", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: CSI and the other C1 controls.
      safe += fmt::format("\\xc2\\x{:02x}", static_cast<unsigned char>(text[++i]));
    } else {
      safe += static_cast<char>(c);
    }
  }
  return safe;
}

void WriteOutputLine(const std::string& line, std::atomic<int>& writeError,
                     std::atomic<bool>* stop) {
  if (writeError) return;
  const TCliProgressLine::TAside aside(TCliProgressLine::Current());
  const std::string text = TerminalSafe(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // Zero means no failure yet, so EIO is used when errno is 0; otherwise the test at the top
    // would let the next line through.
    writeError = errno ? errno : EIO;
    if (stop) *stop = true;
  }
}

void WriteErrorLine(const std::string& text) {
  const TCliProgressLine::TAside aside(TCliProgressLine::Current());
  // Lines still buffered for standard output go out first, which keeps the order when both streams
  // share a terminal.
  std::fflush(stdout);
  const std::string safe = TerminalSafe(text) + "\n";
  std::fwrite(safe.data(), 1, safe.size(), stderr);
  std::fflush(stderr);
}

std::string StopMessage(const std::string& message, const char* side, TDrelDataBase* database) {
  std::string text = "tarvik-cli: ";
  if (database) {
    if (side && *side) text += fmt::format("{} ", side);
    text += database->DatabaseName;
    if (const std::string user = database->UserName(); !user.empty())
      text += fmt::format(" (user {})", user);
    text += ": ";
  }
  return text + message;
}
