#pragma once

// Process creation for programs that outlive the updater.

#include <string>

namespace platform {

// Starts `program` as a process of its own with no arguments, in `working_dir`, with this
// process's environment and standard streams and no other descriptor, and returns as soon
// as it runs; it is never waited for. Throws std::system_error with the system's
// description when it cannot be started (also when the program itself fails to load).
void start_process(const std::string& program, const std::string& working_dir);

}  // namespace platform
