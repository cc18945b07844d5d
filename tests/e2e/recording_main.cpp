// A test build of the updater: the shipped program plus a record of what its screen
// receives, and a way for the tests to close its window as a user would. The shipped
// binary has neither.
//
//   RECORDING_LOG=<file>              every assignment to the status, one line each:
//                                     "status_text <text>" or "progress_value <number>",
//                                     and "painted <text>" each time the status line is drawn
//   RECORDING_CLOSE_ON=<status text>  close the window once that status has been drawn
//   RECORDING_CLOSE_AFTER=<seconds>   close the window that long after the start

#include <QApplication>
#include <QEvent>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "toolkit/scheduler.h"
#include "toolkit/text.h"
#include "updater/updater_app.h"

namespace {

// Writes a line each time the widget it watches is drawn, with the text it shows.
class PaintRecorder : public QObject {
 public:
  PaintRecorder(QLabel* label, std::shared_ptr<std::ofstream> log)
      : QObject(label), label_(label), log_(std::move(log)) {
    label->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::Paint)
      *log_ << "painted " << label_->text().toStdString() << std::endl;
    return false;
  }

 private:
  QLabel* label_;
  std::shared_ptr<std::ofstream> log_;
};

// No Q_OBJECT: the window keeps the updater's own title.
class RecordingApp : public UpdaterApp {
 public:
  QWidget* build() override {
    auto* screen = static_cast<UpdaterScreen*>(UpdaterApp::build());
    if (const char* path = std::getenv("RECORDING_LOG")) {
      log_ = std::make_shared<std::ofstream>(path, std::ios::app);
      screen->status_text.bind(
          [log = log_](const std::string& text) { *log << "status_text " << text << std::endl; });
      screen->progress_value.bind([log = log_](double value) {
        *log << "progress_value " << toolkit::Text(value).str() << std::endl;
      });
      new PaintRecorder(screen->label, log_);
    }
    if (const char* close_on = std::getenv("RECORDING_CLOSE_ON")) {
      screen->status_text.bind([this, text = std::string(close_on)](const std::string& shown) {
        if (shown == text) toolkit::schedule_once([this](double) { window()->close(); }, 0.05);
      });
    }
    return screen;
  }

  void on_start() override {
    UpdaterApp::on_start();
    if (const char* seconds = std::getenv("RECORDING_CLOSE_AFTER"))
      toolkit::schedule_once([this](double) { window()->close(); }, std::atof(seconds));
  }

 private:
  std::shared_ptr<std::ofstream> log_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  RecordingApp app;
  return run_updater(app);
}
