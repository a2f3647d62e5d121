/*
 * Runs one piece of work at a time on a worker thread and passes its log lines and calls to the
 * window's thread as queued events. Lines gather in lines_ under mutex_ until DeliverLines takes
 * them. When the work returns, WorkEnded joins the thread, delivers what is left and calls
 * OnFinished.
 */
#include "job_runner.h"

#include <QThread>
#include <chrono>
#include <future>
#include <memory>

TJobRunner::TJobRunner(QObject* parent) : QObject(parent) {}

TJobRunner::~TJobRunner() { Abandon(); }

void TJobRunner::Abandon() {
  abandoned_ = true;
  if (thread_.joinable()) thread_.join();
}

void TJobRunner::Start(std::function<void()> work) {
  if (Running()) return;
  abandoned_ = false;
  thread_ = std::thread([this, work = std::move(work)] {
    work();
    QMetaObject::invokeMethod(
        this, [this] { WorkEnded(); }, Qt::QueuedConnection);
  });
}

void TJobRunner::WorkEnded() {
  if (!thread_.joinable()) return;  // abandoned
  thread_.join();
  DeliverLines();
  if (OnFinished) OnFinished();
}

bool TJobRunner::CallOnWindow(const std::function<void()>& call) {
  if (QThread::currentThread() == thread()) {
    call();
    return true;
  }
  if (abandoned_) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  // Queued behind any delivery of lines posted before, so the window sees
  // the lines first.
  QMetaObject::invokeMethod(
      this,
      [call, done] {
        try {
          call();
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      },
      Qt::QueuedConnection);
  // Waits in steps of 20 ms, because a window blocked in Abandon()'s join would never run the
  // queued call.
  while (ran.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (abandoned_) return false;
  ran.get();  // what the call raised, raised here
  return true;
}

void TJobRunner::HandOver(TLogLine line) {
  bool post;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    // Only the first line of a batch posts an event; lines added before DeliverLines clears the
    // flag travel with it.
    post = !deliveryPosted_;
    deliveryPosted_ = true;
  }
  if (post)
    QMetaObject::invokeMethod(
        this, [this] { DeliverLines(); }, Qt::QueuedConnection);
}

void TJobRunner::DeliverLines() {
  std::vector<TLogLine> lines;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines.swap(lines_);
    deliveryPosted_ = false;
  }
  // Called outside the lock, so the worker can go on handing over lines.
  if (!lines.empty() && OnLines) OnLines(std::move(lines));
}
