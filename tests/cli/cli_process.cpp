/*
 * Starts tarvik-cli in a child process, on plain descriptors or on a pseudo-terminal, and follows
 * it by polling in short steps against a steady clock. Both classes keep the child's wait status
 * in an optional that is filled once; while it is empty the child has not been collected, and its
 * pid may still be signalled. Collected output is read back from files in the object's temporary
 * directory, while terminal output gathers in shown_, which grows only when a method reads the
 * terminal.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using std::chrono::steady_clock;

// A filled status returns true without another waitpid, because the system may give a collected
// pid to a new process. Without `block`, false usually means the child still runs.
bool Reap(pid_t pid, std::optional<int>& status, bool block) {
  if (status) return true;
  int value = 0;
  const pid_t done = waitpid(pid, &value, block ? 0 : WNOHANG);
  if (done != pid) return false;
  status = value;
  return true;
}

// The test's environment, ISC_PASSWORD the marker, then `env` applied (an
// empty value unsets a variable).
std::vector<std::string> Environment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Only the first '=' separates: "A=b=c" gives the name A and the value "b=c".
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  variables["ISC_PASSWORD"] = kPasswordMarker;
  for (const auto& [name, value] : env) {
    if (value.empty())
      variables.erase(name);
    else
      variables[name] = value;
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
  return envText;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pointers lead into `texts`, which must outlive them unchanged; the closing nullptr is the
// end mark execve looks for.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// tarvik-cli's arguments and environment as execve takes them.
struct TCommand {
  // Both string vectors are complete before pointers are taken, since a later insertion could move
  // the strings. A copy of this object would still point into the first one's strings.
  TCommand(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : envText(Environment(env)), argText{TARVIK_CLI_PATH} {
    argText.insert(argText.end(), args.begin(), args.end());
    envp = Pointers(envText);
    argv = Pointers(argText);
  }
  std::vector<std::string> envText, argText;
  std::vector<char*> envp, argv;
};

// Ends a process still running.
void Kill(pid_t pid, std::optional<int>& status) {
  if (pid <= 0 || Reap(pid, status, false)) return;
  kill(pid, SIGKILL);
  // Blocks until the killed child is collected, so no zombie stays and `status` has a value for
  // the caller to read.
  Reap(pid, status, true);
}

}  // namespace

TCliProcess::TCliProcess(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, TCliOutput output) {
  TCommand command(args, env);
  const std::string out = dir_.File("out"), err = dir_.File("err");

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    int outFd = -1;
    switch (output) {
      case TCliOutput::Collected:
        outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case TCliOutput::DevFull:
        outFd = open("/dev/full", O_WRONLY);
        break;
      case TCliOutput::ClosedPipe: {
        int ends[2];
        if (pipe(ends) == 0) {
          // The pipe is made after the fork, so this closes its only read end: writing to it then
          // raises SIGPIPE, or fails with EPIPE if that signal is ignored.
          close(ends[0]);
          outFd = ends[1];
        }
        break;
      }
    }
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stream flushing inherited from the test process. A failed
    // start thus shows up as exit code 127.
    if (in < 0 || outFd < 0 || errFd < 0) _exit(127);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    execve(command.argv[0], command.argv.data(), command.envp.data());
    _exit(127);
  }
}

TCliProcess::~TCliProcess() { Kill(pid_, status_); }

std::string TCliProcess::ReadFile(const std::string& path) const { return ReadWholeFile(path); }

bool TCliProcess::WaitForOutput(const std::string& text, std::chrono::seconds bound) {
  const auto end = steady_clock::now() + bound;
  while (steady_clock::now() < end) {
    if (ReadFile(dir_.File("out")).find(text) != std::string::npos) return true;
    if (Reap(pid_, status_, false)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void TCliProcess::Signal(int signal) {
  // Collecting first keeps the signal from going to a pid that is no longer this child's.
  if (!Reap(pid_, status_, false)) kill(pid_, signal);
}

TCliResult TCliProcess::Wait(std::chrono::seconds bound) {
  const auto end = steady_clock::now() + bound;
  while (!Reap(pid_, status_, false) && steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Must be read before Kill, which fills status_ in either case; empty here means that the bound
  // passed.
  const bool killed = !status_;
  Kill(pid_, status_);
  TCliResult result;
  // A child ended by a signal, even one the test sent, keeps Code at -1; one that exits with 2
  // gives 2.
  if (!killed && WIFEXITED(*status_)) result.Code = WEXITSTATUS(*status_);
  result.Out = ReadFile(dir_.File("out"));
  result.Err = ReadFile(dir_.File("err"));
  return result;
}

TCliResult RunCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, TCliOutput output) {
  return TCliProcess(args, env, output).Wait();
}

TCliTerminal::TCliTerminal(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, bool outputToFile)
    : outputToFile_(outputToFile) {
  std::map<std::string, std::string> withTerm = env;
  // emplace leaves a TERM from `env` alone, even an empty one, which then unsets the variable.
  withTerm.emplace("TERM", "xterm");
  TCommand command(args, withTerm);
  const std::string out = dir_.File("out");
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 200;
  // The child gets the terminal as its standard input, output and error; the parent keeps only the
  // master end.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (outputToFile) {
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (outFd < 0) _exit(127);
      dup2(outFd, 1);
    }
    execve(command.argv[0], command.argv.data(), command.envp.data());
    _exit(127);
  }
}

TCliTerminal::~TCliTerminal() {
  Kill(pid_, status_);
  if (master_ >= 0) close(master_);
}

// False may mean silence, a hangup or a read error, so callers ask Ended() to learn whether the
// child is gone. One call takes at most 4096 bytes.
bool TCliTerminal::ReadSome(std::chrono::milliseconds wait) {
  pollfd ready{master_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0 || !(ready.revents & POLLIN))
    return false;
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) return false;
  shown_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool TCliTerminal::Ended() { return Reap(pid_, status_, false); }

bool TCliTerminal::WaitFor(const std::string& text, std::chrono::milliseconds bound) {
  const auto end = steady_clock::now() + bound;
  while (shown_.find(text) == std::string::npos) {
    if (steady_clock::now() >= end) return false;
    if (!ReadSome(std::chrono::milliseconds(20)) && Ended()) {
      // The child may have written between the last read and its end, so what is left is drained
      // before the final search.
      while (ReadSome(std::chrono::milliseconds(0))) {
      }
      return shown_.find(text) != std::string::npos;
    }
  }
  return true;
}

std::string TCliTerminal::During(std::chrono::milliseconds span) {
  // Only text read from here on is returned: with 300 bytes gathered before, the result starts at
  // offset 300. Output already waiting unread in the terminal is included.
  const size_t from = shown_.size();
  const auto end = steady_clock::now() + span;
  while (steady_clock::now() < end) ReadSome(std::chrono::milliseconds(20));
  return shown_.substr(from);
}

// The text passes through the terminal's input handling as keystrokes do, so a line needs its own
// "\n" while the terminal is in line mode.
void TCliTerminal::Type(const std::string& text) {
  if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("typing failed");
}

// Reading goes on during the wait because a child that fills the terminal's buffer would block in
// its write and never end.
TCliResult TCliTerminal::Wait(std::chrono::seconds bound) {
  const auto end = steady_clock::now() + bound;
  while (!Ended() && steady_clock::now() < end) ReadSome(std::chrono::milliseconds(20));
  // What the process wrote before it ended.
  while (ReadSome(std::chrono::milliseconds(50))) {
  }
  const bool killed = !status_;
  Kill(pid_, status_);
  TCliResult result;
  if (!killed && WIFEXITED(*status_)) result.Code = WEXITSTATUS(*status_);
  result.Err = shown_;
  // Without a file the terminal mixes both streams, so Out and Err hold the same text.
  result.Out = outputToFile_ ? ReadWholeFile(dir_.File("out")) : shown_;
  return result;
}
