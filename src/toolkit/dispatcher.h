#pragma once

#include <QObject>
#include <chrono>

#include "toolkit/scheduler.h"

namespace toolkit {

class Application;

// Receives the one-shot callbacks on the UI thread while a main loop runs. It exists only
// for that time; hand-overs posted to it die with it.
class Dispatcher : public QObject {
  Q_OBJECT

 public:
  explicit Dispatcher(Application& application);
  ~Dispatcher() override;

  // Runs on the UI thread, once a turn has been posted: at the next frame, every hand-over
  // that has arrived since the last turn, in order.
  void take_turn();

 private:
  // The window draws at most 60 frames per second; turns keep the same pace.
  static constexpr std::chrono::microseconds frame{16'667};

  void arrive_all();
  void arrive(const Callback& callback, double delay_seconds,
              std::chrono::steady_clock::time_point handed_over);

  Application& application_;
  std::chrono::steady_clock::time_point last_turn_{};
};

}  // namespace toolkit
