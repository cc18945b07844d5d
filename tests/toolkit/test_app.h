#pragma once

#include <QEvent>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/application.h"

namespace test {

// A root widget that records what happened to it, so tests see the order of events.
class ProbeWidget : public QWidget {
 public:
  explicit ProbeWidget(std::vector<std::string>& events) : events_(events) {}

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Paint) events_.push_back("paint");
    return QWidget::event(e);
  }

 private:
  std::vector<std::string>& events_;
};

// An application whose hooks are given by the test.
class ProbeApp : public toolkit::Application {
  Q_OBJECT

 public:
  std::vector<std::string> events;
  std::function<void(ProbeApp&)> start = [](ProbeApp&) {};
  std::function<void()> before_build = [] {};

 protected:
  QWidget* build() override {
    before_build();
    events.push_back("build");
    return new ProbeWidget(events);
  }
  void on_start() override {
    events.push_back("on_start");
    start(*this);
  }
};

}  // namespace test
