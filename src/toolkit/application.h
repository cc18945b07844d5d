#pragma once

#include <QObject>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "toolkit/scheduler.h"
#include "toolkit/theme.h"

class QEventLoop;

namespace toolkit {

class Dispatcher;
class Window;

// The application object: one window whose content is the root widget that build()
// returns, a theme, and a main loop that runs the one-shot UI callbacks. A QApplication
// must exist before it is created. Subclasses declare Q_OBJECT: the window's title is their
// class name without a trailing "App".
class Application : public QObject {
  Q_OBJECT

 public:
  Application();
  ~Application() override;

  // Calls build(), puts its result into the window, sets the title, calls on_start(), then
  // runs the main loop until stop() or a closed window ends it. An error that leaves
  // build(), on_start() or a callback ends the loop and leaves run() as that same error.
  void run();

  // Ends the main loop: the callback that calls it returns, and nothing scheduled runs after.
  void stop();

  // Whether the main loop has ended; safe to ask from any thread.
  bool has_stopped() const { return stopped_.load(); }

  // Draws the window now, if it is on screen, rather than at the next turn of the loop.
  void draw_now();

  QWidget* root() const { return root_.get(); }
  QWidget* window() const;
  Theme& theme() { return theme_; }
  // The window's title: the class name less a trailing "App".
  QString title() const;

 protected:
  // Returns the root widget of the window, created anew.
  virtual QWidget* build() = 0;
  // Runs once, on the UI thread, after the root is in the window and before the first frame.
  virtual void on_start() {}

 private:
  friend class Dispatcher;
  void run_callback(const Callback& callback, double elapsed_seconds);

  Theme theme_;
  std::unique_ptr<QWidget> root_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<QEventLoop> loop_;
  std::exception_ptr error_;
  std::atomic<bool> stopped_{false};
};

}  // namespace toolkit
