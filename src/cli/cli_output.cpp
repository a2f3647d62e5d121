/*
 * Routes the stop signals to one handler and writes standard output a line at a time, flushed so
 * that a failed write shows at once.
 */
#include "cli_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

void InstallInterruptHandlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void WriteOutputLine(const std::string& line, std::atomic<int>& writeError, std::atomic<bool>* stop,
                     TCliProgressLine* progressLine) {
  if (writeError) return;
  const TCliProgressLine::TAside aside(progressLine);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // EIO stands in for a zero errno, since zero in writeError means no failure.
    writeError = errno ? errno : EIO;
    if (stop) *stop = true;
  }
}
