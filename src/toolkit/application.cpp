#include "toolkit/application.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QVBoxLayout>

#include "toolkit/dispatcher.h"

namespace toolkit {

// The top-level window. Closing it ends the main loop as stop() does.
class Window : public QWidget {
 public:
  explicit Window(Application& application) : application_(application) {
    resize(800, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

  void set_content(QWidget* content) {
    if (content != nullptr) layout()->addWidget(content);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    application_.stop();
    event->accept();
  }

 private:
  Application& application_;
};

Application::Application() = default;

Application::~Application() {
  // The root was taken out of the window when the loop ended; if run() never got that
  // far, it is still a child of the window and goes with it.
  if (root_ && root_->parent() != nullptr) root_.release();
}

QWidget* Application::window() const { return window_.get(); }

QString Application::title() const {
  QString name = QString::fromLatin1(metaObject()->className());
  name = name.section(QStringLiteral("::"), -1);
  if (name.endsWith(QStringLiteral("App"))) name.chop(3);
  return name;
}

void Application::run() {
  stopped_ = false;
  error_ = nullptr;
  loop_ = std::make_unique<QEventLoop>();

  root_.reset(build());
  window_ = std::make_unique<Window>(*this);
  window_->set_content(root_.get());
  window_->setWindowTitle(title());

  {
    // Hand-overs from on_start() onwards are accepted; they run once the loop turns.
    Dispatcher dispatcher(*this);
    on_start();
    window_->show();
    if (!stopped_) loop_->exec();
    stopped_ = true;
  }

  window_->hide();
  if (root_) {
    window_->layout()->removeWidget(root_.get());
    root_->setParent(nullptr);
  }
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void Application::stop() {
  stopped_ = true;
  if (loop_) loop_->exit(0);
}

void Application::draw_now() {
  if (window_ && window_->isVisible()) window_->repaint();
}

void Application::run_callback(const Callback& callback, double elapsed_seconds) {
  if (stopped_) return;
  try {
    callback(elapsed_seconds);
  } catch (...) {
    // The error must not pass through Qt's event loop; run() raises it once the loop is out.
    error_ = std::current_exception();
    stop();
  }
}

}  // namespace toolkit
