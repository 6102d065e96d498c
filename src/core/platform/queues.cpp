#include "platform/queues.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace velto::platform {

namespace {

void nameCurrentThread(const std::string& label) {
#ifdef __APPLE__
  pthread_setname_np(label.c_str());
#else
  // Linux keeps at most 15 bytes and refuses longer names outright.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
#endif
}

// Runs `job` through `submit` and waits until it has run.
template <typename Submit>
void runAndWait(const std::function<void()>& job, Submit submit) {
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  submit([&] {
    job();
    std::lock_guard lock(mutex);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock lock(mutex);
  doneChanged.wait(lock, [&] { return done; });
}

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), thread_([this] { serve(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& job) {
  if (isCurrent()) {
    job();
    return;
  }
  runAndWait(job, [this](std::function<void()> wrapped) { async(std::move(wrapped)); });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::serve() {
  nameCurrentThread(label_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closing, and everything queued has run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before taking the lock again
    lock.lock();
  }
}

// ---------------------------------------------------------------------------
// MainQueue

using Clock = std::chrono::steady_clock;

struct MainQueue::Timer::State {
  std::function<void()> fire;
  Clock::duration interval;
  Clock::time_point next;
  bool cancelled = false;  // guarded by the main queue's mutex
};

namespace {

struct MainState {
  struct Job {
    std::function<void()> run;
    Clock::time_point queued;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::vector<std::shared_ptr<MainQueue::Timer::State>> timers;
  bool stopRequested = false;
  std::atomic<std::thread::id> mainThread{};
};

// Never destroyed: jobs may still be queued from other threads while static
// objects are torn down at exit.
MainState& mainState() {
  static MainState* state = new MainState;
  return *state;
}

enum class Drained { ran, stopped, timedOut };

Clock::time_point after(double seconds) {
  if (!(seconds > 0)) return Clock::now();
  if (seconds > 1e9) return Clock::time_point::max();
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Runs the job or timer firing that became due first, or waits until one is
// due, `until` has passed or (when `honourStop`) a stop was requested.
Drained drainOne(Clock::time_point until, bool honourStop) {
  MainState& st = mainState();
  st.mainThread.store(std::this_thread::get_id());
  std::function<void()> job;
  std::shared_ptr<MainQueue::Timer::State> timer;
  {
    std::unique_lock lock(st.mutex);
    for (;;) {
      if (honourStop && st.stopRequested) return Drained::stopped;
      Clock::time_point now = Clock::now();
      std::erase_if(st.timers, [](const auto& t) { return t->cancelled; });
      auto due = std::min_element(st.timers.begin(), st.timers.end(),
                                  [](const auto& a, const auto& b) { return a->next < b->next; });
      bool timerDue = due != st.timers.end() && (*due)->next <= now;
      if (!st.jobs.empty() && (!timerDue || st.jobs.front().queued <= (*due)->next)) {
        job = std::move(st.jobs.front().run);
        st.jobs.pop_front();
        break;
      }
      if (timerDue) {
        timer = *due;
        // Late firings are dropped rather than bunched up.
        timer->next += timer->interval;
        if (timer->next <= now) timer->next = now + timer->interval;
        break;
      }
      if (now >= until) return Drained::timedOut;
      Clock::time_point wakeAt = until;
      if (due != st.timers.end()) wakeAt = std::min(wakeAt, (*due)->next);
      if (wakeAt == Clock::time_point::max())
        st.wake.wait(lock);
      else
        st.wake.wait_until(lock, wakeAt);
    }
  }
  if (job) job();
  if (timer) timer->fire();
  return Drained::ran;
}

void wakeMain() { mainState().wake.notify_all(); }

}  // namespace

void MainQueue::async(std::function<void()> job) {
  MainState& st = mainState();
  {
    std::lock_guard lock(st.mutex);
    st.jobs.push_back({std::move(job), Clock::now()});
  }
  wakeMain();
}

void MainQueue::sync(const std::function<void()>& job) {
  if (isMainThread()) {
    job();
    return;
  }
  runAndWait(job, [](std::function<void()> wrapped) { async(std::move(wrapped)); });
}

MainQueue::TimerHandle MainQueue::repeating(double interval, std::function<void()> fire) {
  auto state = std::make_shared<Timer::State>();
  state->fire = std::move(fire);
  // A floor keeps a zero or negative interval from spinning the main thread.
  state->interval =
      std::max<Clock::duration>(std::chrono::milliseconds(1),
                                std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(interval > 0 ? interval : 0)));
  state->next = Clock::now();
  auto handle = std::make_shared<Timer>();
  handle->state_ = state;
  MainState& st = mainState();
  {
    std::lock_guard lock(st.mutex);
    st.timers.push_back(std::move(state));
  }
  wakeMain();
  return handle;
}

void MainQueue::Timer::cancel() {
  MainState& st = mainState();
  std::lock_guard lock(st.mutex);
  state_->cancelled = true;
  // The callback (and what it holds) is released on the main thread's next
  // pass, when the timer leaves the list.
}

bool MainQueue::Timer::isCancelled() const {
  MainState& st = mainState();
  std::lock_guard lock(st.mutex);
  return state_->cancelled;
}

void MainQueue::run() {
  while (drainOne(Clock::time_point::max(), true) != Drained::stopped) {
  }
  std::lock_guard lock(mainState().mutex);
  mainState().stopRequested = false;
}

void MainQueue::stop() {
  {
    std::lock_guard lock(mainState().mutex);
    mainState().stopRequested = true;
  }
  wakeMain();
}

void MainQueue::runFor(double seconds) {
  Clock::time_point until = after(seconds);
  while (drainOne(until, false) != Drained::timedOut) {
  }
}

bool MainQueue::drainUntil(const std::function<bool()>& predicate, double timeout) {
  mainState().mainThread.store(std::this_thread::get_id());
  Clock::time_point until = after(timeout);
  for (;;) {
    if (predicate()) return true;
    Clock::time_point now = Clock::now();
    if (now >= until) return false;
    // Short waits, so a predicate that watches another thread is seen soon.
    drainOne(std::min(until, now + std::chrono::milliseconds(10)), false);
  }
}

bool MainQueue::isMainThread() {
  return mainState().mainThread.load() == std::this_thread::get_id();
}

}  // namespace velto::platform
