#pragma once

// Process creation for programs that outlive the updater.

#include <string>

namespace platform {

// Starts `program` as a process of its own with no arguments, in `working_dir`, with this
// process's environment and standard streams and no other descriptor, and returns as soon
// as it runs; it is never waited for. Throws std::system_error with the system's
// description when it cannot be started (also when the program itself fails to load).
void start_process(const std::string& program, const std::string& working_dir);

// Makes a write to a pipe that nobody reads any more fail as an ordinary error instead of
// ending this process, so a parent that stops reading the diagnostic lines cannot cut an
// update short. Programs started afterwards get the system's default back.
void survive_broken_pipes();

}  // namespace platform
