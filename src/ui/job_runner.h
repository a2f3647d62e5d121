// Runs a job on a thread of its own while the window stays responsive, and
// carries what the job says to the window's thread.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One line of a job's log; Failure marks the lines that report a failed
// object, row or job.
struct TLogLine {
  std::string Text;
  bool Failure = false;
};

// Owned by a window; every member but those marked for the worker is used
// on the window's thread.
class TJobRunner : public QObject {
  Q_OBJECT

 public:
  explicit TJobRunner(QObject* parent = nullptr);
  // Abandon()s.
  ~TJobRunner() override;

  // Abandons the calls still waiting for the window, then waits for the
  // work to end (the owner makes it stop first); OnFinished is not called.
  void Abandon();

  bool Running() const { return thread_.joinable(); }
  // Runs `work` on a new thread. Once it has returned, the lines it handed
  // over are given to OnLines and then OnFinished is called, both on the
  // window's thread. Does nothing while work runs.
  void Start(std::function<void()> work);

  // Worker: runs `call` on the window's thread and waits until it has run,
  // after the lines handed over before. Returns false without running it
  // once the runner is being destroyed; raises what `call` raised. On the
  // window's thread it simply runs it.
  bool CallOnWindow(const std::function<void()>& call);
  // Worker: hands one log line to the window's thread. Lines arrive in the
  // order given, in batches, without the worker waiting for the window.
  void HandOver(TLogLine line);

  // The window's side: receives the lines handed over, oldest first.
  std::function<void(std::vector<TLogLine>&&)> OnLines;
  // The window's side: the work has ended.
  std::function<void()> OnFinished;

 private:
  void DeliverLines();
  void WorkEnded();

  std::thread thread_;
  std::mutex mutex_;
  std::vector<TLogLine> lines_;  // handed over, not yet delivered
  bool deliveryPosted_ = false;
  std::atomic<bool> abandoned_{false};
};
