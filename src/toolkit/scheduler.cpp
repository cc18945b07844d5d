#include "toolkit/scheduler.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <mutex>

#include "toolkit/application.h"
#include "toolkit/dispatcher.h"

namespace toolkit {
namespace {

using Clock = std::chrono::steady_clock;

// The dispatcher of the running main loop, if any. The mutex keeps it alive while a
// hand-over is posted to it from another thread.
std::mutex dispatcher_mutex;
Dispatcher* running_dispatcher = nullptr;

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
  if (running_dispatcher == this) running_dispatcher = nullptr;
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
  Dispatcher* dispatcher = running_dispatcher;
  // Events posted from one thread, or under this one lock from several, keep their order.
  QMetaObject::invokeMethod(
      dispatcher,
      [dispatcher, callback = std::move(callback), delay_seconds, handed_over] {
        dispatcher->arrive(callback, delay_seconds, handed_over);
      },
      Qt::QueuedConnection);
}

}  // namespace toolkit
