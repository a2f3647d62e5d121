/*
 * Starts the command-line program in a child process and gathers its exit code and output for a
 * test. The constructor prepares arguments and environment, forks, and redirects the child's
 * streams to files in a temporary directory or to a failing output. The waiting methods then poll
 * those files and the process state, sharing status_, which is filled once when the child's end is
 * collected.
 */
#include "cli_process.h"

#include <fcntl.h>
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

// Collects the end of the child at most once: after waitpid has returned it, the system may give
// the pid to another process, so a known status answers straight away. Without `block` a child
// still running gives false.
bool Reap(pid_t pid, std::optional<int>& status, bool block) {
  if (status) return true;
  int value = 0;
  const pid_t done = waitpid(pid, &value, block ? 0 : WNOHANG);
  if (done != pid) return false;
  status = value;
  return true;
}

}  // namespace

TCliProcess::TCliProcess(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, TCliOutput output) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Set over the inherited value but before `env` is applied, so a test can replace it or, with an
  // empty value, remove it.
  variables["ISC_PASSWORD"] = kPasswordMarker;
  for (const auto& [name, value] : env) {
    if (value.empty())
      variables.erase(name);
    else
      variables[name] = value;
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
  // The pointers are taken once the string vectors are complete, because growing a vector moves
  // its strings and would leave them dangling. Both lists end in the null pointer execve needs.
  std::vector<char*> envp, argv;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{TARVIK_CLI_PATH};
  argText.insert(argText.end(), args.begin(), args.end());
  for (auto& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);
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
        // Opening this device works, but writes to it fail as on a full disk.
        outFd = open("/dev/full", O_WRONLY);
        break;
      case TCliOutput::ClosedPipe: {
        int ends[2];
        if (pipe(ends) == 0) {
          // With the reading end closed, a write raises SIGPIPE, or fails with EPIPE where that
          // signal is ignored.
          close(ends[0]);
          outFd = ends[1];
        }
        break;
      }
    }
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves the child without running the exit handlers or flushing the buffers it copied
    // from the test process. A failed setup or execve thus shows up as exit code 127.
    if (in < 0 || outFd < 0 || errFd < 0) _exit(127);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

// The body runs before dir_ is destroyed, so the child has ended by the time its directory goes.
// The blocking Reap leaves no zombie.
TCliProcess::~TCliProcess() {
  if (pid_ > 0 && !Reap(pid_, status_, false)) {
    kill(pid_, SIGKILL);
    Reap(pid_, status_, true);
  }
}

// A file that cannot be opened reads as "", which is what Out holds when standard output went
// elsewhere.
std::string TCliProcess::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  // Checking first avoids signalling a pid whose process was already collected.
  if (!Reap(pid_, status_, false)) kill(pid_, signal);
}

TCliResult TCliProcess::Wait(std::chrono::seconds bound) {
  const auto end = steady_clock::now() + bound;
  while (!Reap(pid_, status_, false) && steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // No status after the bound means the child is still running. Code stays -1 then, and also when
  // a signal ended the child, since WIFEXITED is false.
  const bool killed = !status_;
  if (killed) {
    kill(pid_, SIGKILL);
    Reap(pid_, status_, true);
  }
  TCliResult result;
  if (!killed && WIFEXITED(*status_)) result.Code = WEXITSTATUS(*status_);
  result.Out = ReadFile(dir_.File("out"));
  result.Err = ReadFile(dir_.File("err"));
  return result;
}

TCliResult RunCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, TCliOutput output) {
  return TCliProcess(args, env, output).Wait();
}
