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

  // Runs on the UI thread every hand-over that has arrived since the last turn, in order.
  void arrive_all();

 private:
  void arrive(const Callback& callback, double delay_seconds,
              std::chrono::steady_clock::time_point handed_over);

  Application& application_;
};

}  // namespace toolkit
