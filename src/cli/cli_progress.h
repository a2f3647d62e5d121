// The line the command line draws on a terminal while a job runs, updated
// in place; the texts it shows are in job_summary.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "job_progress.h"
#include "job_summary.h"

// Draws ProgressLineText on standard error (a terminal) about five times a
// second from a thread of its own, in place ("\r", then the line, then the
// rest of the terminal line cleared), cut to the terminal's width.
class TCliProgressLine {
 public:
  explicit TCliProgressLine(const TJobProgress& progress);
  // Stops the thread and takes the line off the terminal.
  ~TCliProgressLine();
  TCliProgressLine(const TCliProgressLine&) = delete;
  TCliProgressLine& operator=(const TCliProgressLine&) = delete;

  // The line on the terminal now; null when there is none. There is one at
  // most: the latest constructed, until its destruction.
  static TCliProgressLine* Current() { return current_; }

  // Takes the line (when there is one) off the terminal and keeps it off
  // while it lives, so that the log, a question or a password prompt is
  // written meanwhile; draws it again at its end. Nothing for null.
  class TAside {
   public:
    explicit TAside(TCliProgressLine* line);
    ~TAside();
    TAside(const TAside&) = delete;
    TAside& operator=(const TAside&) = delete;

   private:
    TCliProgressLine* line_;
    std::unique_lock<std::mutex> lock_;
  };

 private:
  void Run();
  // With mutex_ held.
  void Erase();
  void Draw(const std::string& text);

  const TJobProgress& progress_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool drawn_ = false;
  bool plain_ = false;  // TERM=dumb: blanks instead of the clear sequence
  size_t drawnLength_ = 0;
  std::string text_;  // the last line drawn
  std::thread thread_;
  static inline std::atomic<TCliProgressLine*> current_{nullptr};
};
