// What the clone, pump and verify commands share around their job: the
// signals that stop it, and standard output as the lines it writes.
#pragma once

#include <atomic>
#include <string>

#include "cli_progress.h"

// Makes Ctrl+C, kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) call
// `handler`. A closed pipe on standard output is a failed write of a line,
// not a signal that ends the process: SIGPIPE is ignored. The client
// library installs its own handlers when it attaches; call this again after
// every attachment.
void InstallInterruptHandlers(void (*handler)(int));

// Writes `line` and a newline to standard output and flushes it, with
// `progressLine` (when not null) off the terminal meanwhile. The first write
// that fails (a closed pipe, a full disk) keeps its errno in `writeError` and
// sets `stop` (when not null); once `writeError` is set, nothing more is
// written.
void WriteOutputLine(const std::string& line, std::atomic<int>& writeError, std::atomic<bool>* stop,
                     TCliProgressLine* progressLine = nullptr);
