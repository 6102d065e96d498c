// Work queues: a labelled serial queue with a thread of its own, and the
// process-wide main queue with its repeating timers. Each class says which
// threads may use it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velto::platform {

// A labelled work queue served by one thread of its own, first in, first out.
// The thread carries the label as its name (cut to 15 bytes on Linux) so it
// can be told apart in a debugger. Destruction runs every job already queued,
// then joins the thread; jobs must not destroy their own queue, nor throw.
//
// async and sync may be called from any thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues `job` and returns at once.
  void async(std::function<void()> job);

  // Queues `job` and waits until it has run. Called from the queue's own
  // thread it runs `job` inline rather than waiting for itself forever.
  void sync(const std::function<void()>& job);

  // True on the queue's own thread.
  bool isCurrent() const;

 private:
  void serve();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::thread thread_;  // last: started once everything above exists
};

// The process-wide queue of the app's main thread: the host drains it with
// run(), tests with runFor or drainUntil. The thread that drains it becomes
// the main thread (and stays so until another thread drains). Jobs and timer
// firings run one at a time, in the order they became due.
//
// Every function may be called from any thread; drains must not overlap.
// Jobs and timer callbacks must not throw.
class MainQueue {
 public:
  class Timer;
  using TimerHandle = std::shared_ptr<Timer>;

  // Queues `job` and returns at once.
  static void async(std::function<void()> job);

  // Runs `job` on the main thread and returns when it has run: inline when
  // already there, else waiting (forever if nobody drains the queue).
  static void sync(const std::function<void()>& job);

  // A repeating timer: fires at once (as soon as the drain gets to it), then
  // every `interval` seconds, until cancelled. Firings that fall behind are
  // dropped rather than bunched.
  static TimerHandle repeating(double interval, std::function<void()> fire);

  // Drains until stop() is called, returning once the job in progress has
  // finished; jobs still queued stay queued. A stop() that came before run()
  // makes the next run() return at once. Not async-signal-safe.
  static void run();
  static void stop();

  // Drains for `seconds`, then returns.
  static void runFor(double seconds);

  // Drains until `predicate` (checked on the main thread before each wait)
  // holds or `timeout` seconds have passed; returns the predicate's last value.
  static bool drainUntil(const std::function<bool()>& predicate, double timeout);

  static bool isMainThread();
};

// A repeating timer of the main queue. Dropping the handle does not cancel it.
class MainQueue::Timer {
 public:
  // Thread-safe. Once it returns no new firing is picked up; a firing the
  // main thread has already picked up still runs (on the main thread itself,
  // none does). Jobs queued after cancel() therefore run after every firing.
  void cancel();
  bool isCancelled() const;

  // The main queue's bookkeeping, shared between the handle and the queue.
  struct State;

 private:
  friend class MainQueue;
  std::shared_ptr<State> state_;
};

}  // namespace velto::platform
