#include "updater/restart_application.h"

#include <exception>
#include <ios>

#include "platform/console.h"
#include "platform/path.h"
#include "platform/process.h"

namespace updater {
namespace {

// A parent process may read these lines through a pipe, so each leaves at once. A refused
// line is an error: after a lost success line the pause must not run.
void write_line(std::ostream& out, const std::string& line) {
  out << line << '\n' << std::flush;
  if (!out) throw std::ios_base::failure("a diagnostic line could not be written");
}

}  // namespace

void restart_application(const std::string& BASE_DIR, std::ostream& out) {
  std::string main_exe_path =
      platform::absolute(platform::join(platform::join(BASE_DIR, ".."), "main.exe"));
  write_line(out, "Versuche, " + main_exe_path + " neu zu starten...");
  try {
    platform::start_process(main_exe_path, platform::folder_part(main_exe_path));
    write_line(out, "Neustart von " + main_exe_path + " erfolgreich initiiert.");
    platform::pause();
  } catch (const std::exception& error) {
    write_line(out, std::string("Fehler beim Neustart der Anwendung: ") + error.what());
  }
}

}  // namespace updater
