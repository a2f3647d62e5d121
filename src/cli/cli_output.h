// What the clone, pump and verify commands share around their job: the
// signals that stop it, and standard output as the lines it writes.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "cli_progress.h"

class TDrelDataBase;

// Makes Ctrl+C, kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) call
// `handler`. A closed pipe on standard output is a failed write of a line,
// not a signal that ends the process: SIGPIPE is ignored. The client
// library installs its own handlers when it attaches; call this again after
// every attachment.
void InstallInterruptHandlers(void (*handler)(int));

// `text` safe to show on a terminal or to `cat` from a file: every control
// character (C0, DEL and the UTF-8 encoded C1 ones) becomes \xNN, save line
// feeds, tabs and a carriage return before a line feed (these too when
// `oneLine`). Other text, UTF-8 or not, stays as it is.
std::string TerminalSafe(std::string_view text, bool oneLine = false);

// Writes `line` (made TerminalSafe) and a newline to standard output and
// flushes it, with the progress line off the terminal meanwhile. The first
// write that fails (a closed pipe, a full disk) keeps its errno in
// `writeError` and sets `stop` (when not null); once `writeError` is set,
// nothing more is written.
void WriteOutputLine(const std::string& line, std::atomic<int>& writeError,
                     std::atomic<bool>* stop);

// Writes `text` (made TerminalSafe) and a newline to standard error, with
// the progress line off the terminal meanwhile.
void WriteErrorLine(const std::string& text);

// The message of an error that stops a command: "tarvik-cli: ", then, when
// `database` is given, its side ("SOURCE", "DEST"; none when null or
// empty), its connection string and its user in brackets and ": ", then
// `message`, whose own lines follow its first as they are.
std::string StopMessage(const std::string& message, const char* side = nullptr,
                        TDrelDataBase* database = nullptr);
