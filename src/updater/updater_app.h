#pragma once

#include <optional>
#include <string>

#include "http/proxies.h"
#include "toolkit/application.h"
#include "updater/updater_screen.h"

// The application object: the update steps of one run, from the start to the restart of
// the main application.
class UpdaterApp : public toolkit::Application {
  Q_OBJECT

 public:
  QWidget* build() override;
  void on_start() override;
  void load_proxy_settings();
  void download_and_install_update_thread();
  void install_update();
  void update_files(const std::string& temp_dir);
  void restart_application();

  UpdaterScreen* root() const { return static_cast<UpdaterScreen*>(Application::root()); }

  // Set by load_proxy_settings(); empty until then.
  std::optional<http::Proxies> proxy_settings;

 private:
  // Hands a status to the UI thread; the screen is looked up only when it runs there.
  // The texts are the program's own constants, so the hand-over need not copy them.
  void hand_over_status(const char* message, double progress);
};

// Runs `app` as the process's module code: the exit status, 0 when the main loop ended
// and 1 after writing the report of an error that escaped to standard error.
int run_updater(UpdaterApp& app);
