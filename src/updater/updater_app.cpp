/*
 * Carries one update through a chain of steps on two threads. Once the settings are read, a worker
 * downloads the archive to master.zip in the working directory, handing its statuses to the UI
 * thread as scheduled calls. The worker then schedules the installation, which schedules the
 * completion text, which schedules the restart; a step that throws leaves the later ones
 * unscheduled. An error on the worker is printed and the window stays open, while one that leaves
 * the main loop ends the process with status 1.
 */
#include "updater/updater_app.h"

#include <cxxabi.h>

#include <array>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "archive/zip_reader.h"
#include "http/client.h"
#include "platform/executable.h"
#include "platform/filesystem.h"
#include "platform/path.h"
#include "platform/process.h"
#include "toolkit/scheduler.h"
#include "toolkit/workers.h"
#include "updater/download_length.h"
#include "updater/load_proxy_settings.h"
#include "updater/restart_application.h"
#include "updater/update_files.h"

QWidget* UpdaterApp::build() {
  theme().set_theme_style(toolkit::Theme::Style::Light);
  theme().set_primary_palette(toolkit::Theme::Palette::Teal);
  return new UpdaterScreen;
}

// The settings come first: a failure there ends the run before any request, and the worker
// dereferences proxy_settings without asking whether it is set.
void UpdaterApp::on_start() {
  load_proxy_settings();
  root()->update_status("Verbindung zum Update-Server...");
  toolkit::start_worker([this] { download_and_install_update_thread(); });
}

void UpdaterApp::load_proxy_settings() { proxy_settings = updater::load_proxy_settings(); }

void UpdaterApp::hand_over_status(const char* message, double progress) {
  toolkit::schedule_once(
      [this, message, progress](double) { root()->update_status(message, progress); });
}

void UpdaterApp::download_and_install_update_thread() {
  try {
    hand_over_status("Verbindung zum Update-Server...", 0);
    const std::string update_url =
        "https://" UPDATER_RELEASE_HOST "/Orvik/halvorn_release/archive/master.zip";
    http::Options options;
    options.ca_bundle = platform::join(platform::executable_dir(), "certs/ca-bundle.pem");
    // A closed window ends the download: nobody is left to wait for it.
    options.cancelled = [this] { return has_stopped(); };
    http::Response response = http::get(update_url, *proxy_settings, options);

    std::optional<std::string> length = response.header("content-length");
    if (!length) {
      hand_over_status("Fehler beim Herunterladen des Updates", 0);
      return;
    }
    const std::int64_t total_length = updater::parse_length(*length);
    std::int64_t dl = 0;

    platform::OutputFile file("master.zip");
    std::array<char, 4096> data;
    while (std::size_t size = response.read(data)) {
      dl += static_cast<std::int64_t>(size);
      file.write(data.data(), size);
      // A zero length with an empty body does not get here and goes on to the installation; one
      // received byte makes it an error.
      if (total_length == 0) throw std::domain_error("division by zero");
      // The download fills the first half of the bar: 4096 of 8192 bytes give 4096 * 50 / 8192 =
      // 25. Multiplying first matters, since 4096 / 8192 is 0 in integers.
      const std::int64_t done = dl * 50 / total_length;
      hand_over_status("Download des Updates...", static_cast<double>(done));
    }
    file.close();

    hand_over_status("Installation des Updates...", 50);
    toolkit::schedule_once([this](double) { install_update(); }, 1);
  } catch (const std::exception& e) {
    std::cout << "Ein Fehler ist aufgetreten: " << e.what() << std::endl;
  }
}

void UpdaterApp::install_update() {
  archive::extract_all("master.zip", "update_temp");
  update_files("update_temp/halvorn_release");
  // Reached when both steps above succeeded; after a failure master.zip stays behind.
  platform::delete_file("master.zip");
  toolkit::schedule_once([this](double) {
    root()->update_status("Update abgeschlossen. Anwendung wird neu gestartet...", 100);
    // The restart blocks the window; the user must have seen the completion first.
    draw_now();
    toolkit::schedule_once([this](double) { restart_application(); });
  });
}

void UpdaterApp::update_files(const std::string& temp_dir) {
  updater::update_files(platform::executable_dir(), temp_dir, std::cout);
}

void UpdaterApp::restart_application() {
  updater::restart_application(platform::executable_dir(), std::cout);
  stop();
}

namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates the text with malloc, hence std::free; when it fails, the raw name is
  // returned.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 ? name.get() : type.name();
}

}  // namespace

int run_updater(UpdaterApp& app) {
  int status = 0;
  platform::survive_broken_pipes();
  try {
    // The result is dropped: an exception from the lookup ends the run here with status 1, where
    // on the worker it would just be printed.
    platform::executable_dir();
    app.run();
  } catch (const std::exception& e) {
    std::cerr << type_name(typeid(e)) << ": " << e.what() << std::endl;
    status = 1;
  } catch (...) {
    std::cerr << "unknown error" << std::endl;
    status = 1;
  }
  // The worker uses the application object, so it must end while that object still lives.
  toolkit::join_workers();
  return status;
}
