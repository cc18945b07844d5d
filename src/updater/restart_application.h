#pragma once

#include <ostream>
#include <string>

namespace updater {

// Starts main.exe of the application folder (the parent of `BASE_DIR`), then the command
// interpreter's pause, writing the start, success and error lines to `out`. An error in
// the start or the pause is caught and reported as the error line; an error outside that
// guarded block (forming the paths, writing the start line) passes through.
void restart_application(const std::string& BASE_DIR, std::ostream& out);

}  // namespace updater
