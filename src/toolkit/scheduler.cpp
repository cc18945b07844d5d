#include "toolkit/scheduler.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/dispatcher.h"

namespace toolkit {
namespace {

using Clock = std::chrono::steady_clock;

struct HandOver {
  Callback callback;
  double delay_seconds;
  Clock::time_point handed_over;
};

// The dispatcher of the running main loop, if any, and what has been handed to it since its
// last turn. The mutex keeps the dispatcher alive while a turn is posted to it from another
// thread. One posted turn carries every hand-over that arrives before it runs, and turns
// come at most once a frame: a worker that hands over thousands of statuses per second
// then wakes the UI thread once a frame, not once a status.
std::mutex dispatcher_mutex;
Dispatcher* running_dispatcher = nullptr;
std::vector<HandOver> waiting;
bool turn_posted = false;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

Dispatcher::Dispatcher(Application& application) : application_(application) {
  std::lock_guard lock(dispatcher_mutex);
  running_dispatcher = this;
}

Dispatcher::~Dispatcher() {
  std::lock_guard lock(dispatcher_mutex);
  if (running_dispatcher == this) {
    running_dispatcher = nullptr;
    waiting.clear();
    turn_posted = false;
  }
}

void Dispatcher::take_turn() {
  const Clock::time_point next_frame = last_turn_ + frame;
  const Clock::time_point now = Clock::now();
  if (now >= next_frame) {
    arrive_all();
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_frame - now);
  QTimer::singleShot(static_cast<int>(wait.count()), Qt::PreciseTimer, this,
                     [this] { arrive_all(); });
}

void Dispatcher::arrive_all() {
  last_turn_ = Clock::now();
  std::vector<HandOver> arrived;
  {
    std::lock_guard lock(dispatcher_mutex);
    arrived.swap(waiting);
    turn_posted = false;
  }
  for (const HandOver& hand_over : arrived)
    arrive(hand_over.callback, hand_over.delay_seconds, hand_over.handed_over);
}

void Dispatcher::arrive(const Callback& callback, double delay_seconds,
                        Clock::time_point handed_over) {
  double remaining = delay_seconds - seconds_since(handed_over);
  if (remaining <= 0) {
    application_.run_callback(callback, seconds_since(handed_over));
    return;
  }
  int milliseconds = static_cast<int>(std::ceil(remaining * 1000));
  // Timers may fire a little early; arriving again re-arms until the delay has passed.
  QTimer::singleShot(milliseconds, Qt::PreciseTimer, this,
                     [this, callback, delay_seconds, handed_over] {
                       arrive(callback, delay_seconds, handed_over);
                     });
}

void schedule_once(Callback callback, double delay_seconds) {
  Clock::time_point handed_over = Clock::now();
  std::lock_guard lock(dispatcher_mutex);
  if (running_dispatcher == nullptr) return;
  // Under this one lock the list keeps the order of hand-overs from every thread.
  waiting.push_back({std::move(callback), delay_seconds, handed_over});
  if (turn_posted) return;
  turn_posted = true;
  Dispatcher* dispatcher = running_dispatcher;
  QMetaObject::invokeMethod(
      dispatcher, [dispatcher] { dispatcher->take_turn(); }, Qt::QueuedConnection);
}

}  // namespace toolkit
