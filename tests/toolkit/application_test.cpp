/*
 * Runs a small application through its whole life and checks the order of its hooks, how its loop
 * ends and that exceptions come out of run. Behaviour is set on the app before run, which blocks;
 * the start hook therefore schedules the callback that stops the loop, closes the window or
 * throws.
 */
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <stdexcept>

#include "test_app.h"
#include "toolkit/scheduler.h"

namespace {

using test::ProbeApp;

TEST(Application, TitleComesFromTheClassName) {
  ProbeApp app;
  EXPECT_EQ(app.title(), "Probe");
}

TEST(Application, RunsHooksInOrderAndStartsBeforeTheFirstPaint) {
  ProbeApp app;
  app.start = [](ProbeApp& self) {
    EXPECT_EQ(self.window()->windowTitle(), "Probe");
    EXPECT_EQ(self.root()->parentWidget(), self.window());
    EXPECT_EQ(self.window()->size(), QSize(800, 600));
    // Stop once the window has been drawn, so the events show what came before.
    toolkit::schedule_once([&self](double) { self.stop(); }, 0.05);
  };
  app.run();
  // An ASSERT, as the indexes below need three entries; more are allowed, since painting may
  // repeat.
  ASSERT_GE(app.events.size(), 3u);
  EXPECT_EQ(app.events[0], "build");
  EXPECT_EQ(app.events[1], "on_start");
  EXPECT_EQ(app.events[2], "paint");
  EXPECT_EQ(app.root()->parent(), nullptr) << "the root is taken out of the window at the end";
  EXPECT_TRUE(app.has_stopped());
}

TEST(Application, ClosingTheWindowEndsTheLoop) {
  ProbeApp app;
  app.start = [](ProbeApp& self) {
    // Nothing here calls stop, so closing the window must end run by itself.
    toolkit::schedule_once([&self](double) { self.window()->close(); });
  };
  app.run();
  EXPECT_TRUE(app.has_stopped());
}

TEST(Application, ErrorsLeaveRunUnchanged) {
  struct Case {
    const char* where;
    std::function<void(ProbeApp&)> arrange;
  } cases[] = {
      {"build",
       [](ProbeApp& app) { app.before_build = [] { throw std::runtime_error("build"); }; }},
      {"on_start",
       [](ProbeApp& app) { app.start = [](ProbeApp&) { throw std::runtime_error("on_start"); }; }},
      {"callback",
       [](ProbeApp& app) {
         app.start = [](ProbeApp&) {
           toolkit::schedule_once([](double) { throw std::runtime_error("callback"); });
           // Queued behind the throwing callback with the same delay; the error must keep it from
           // running.
           toolkit::schedule_once([](double) { ADD_FAILURE() << "ran after the error"; });
         };
       }},
  };
  for (const Case& c : cases) {
    ProbeApp app;
    c.arrange(app);
    try {
      app.run();
      ADD_FAILURE() << c.where << ": run returned";
    } catch (const std::runtime_error& e) {
      // Each case throws its own name, so a match shows that the error came from the intended
      // place with its text intact.
      EXPECT_STREQ(e.what(), c.where);
    }
  }
}

}  // namespace
