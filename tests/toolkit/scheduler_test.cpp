#include "toolkit/scheduler.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_app.h"

namespace {

using test::ProbeApp;

TEST(Scheduler, HandOversFromAnotherThreadArriveInOrderOnTheUiThread) {
  ProbeApp app;
  std::vector<int> seen;
  QThread* ui_thread = QThread::currentThread();
  std::thread worker;
  app.start = [&](ProbeApp& self) {
    worker = std::thread([&] {
      for (int i = 0; i < 1000; ++i) {
        toolkit::schedule_once([&, i](double) {
          EXPECT_EQ(QThread::currentThread(), ui_thread);
          seen.push_back(i);
        });
      }
      toolkit::schedule_once([&self](double) { self.stop(); });
    });
  };
  app.run();
  worker.join();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

TEST(Scheduler, DelayedCallbackRunsNoEarlierThanItsDelay) {
  ProbeApp app;
  double elapsed = -1;
  std::chrono::steady_clock::duration waited{};
  app.start = [&](ProbeApp& self) {
    auto handed_over = std::chrono::steady_clock::now();
    toolkit::schedule_once(
        [&, handed_over](double dt) {
          waited = std::chrono::steady_clock::now() - handed_over;
          elapsed = dt;
          self.stop();
        },
        0.2);
  };
  app.run();
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_GE(elapsed, 0.2);
}

TEST(Scheduler, NothingRunsAfterTheLoopHasEnded) {
  std::atomic<int> ran_after_stop{0};
  std::thread late;
  {
    ProbeApp app;
    app.start = [&](ProbeApp& self) {
      toolkit::schedule_once([&self](double) { self.stop(); });
      toolkit::schedule_once([&](double) { ++ran_after_stop; });
      toolkit::schedule_once([&](double) { ++ran_after_stop; }, 0.01);
    };
    app.run();
    // Hand-overs after the end, from this thread and another, are accepted and dropped.
    toolkit::schedule_once([&](double) { ++ran_after_stop; });
    late = std::thread([&] {
      for (int i = 0; i < 100; ++i) toolkit::schedule_once([&](double) { ++ran_after_stop; });
    });
    late.join();
  }
  // A later loop must not receive what was handed to the ended one.
  ProbeApp next;
  next.start = [](ProbeApp& self) {
    toolkit::schedule_once([&self](double) { self.stop(); }, 0.05);
  };
  next.run();
  EXPECT_EQ(ran_after_stop.load(), 0);
}

}  // namespace
