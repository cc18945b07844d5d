#pragma once

#include <string>

namespace platform {

// The folder of the running executable: its final path with links resolved, cut before
// the last separator. Recorded on the first call; call it early at start-up.
// Throws std::system_error when the system cannot tell the executable's path.
const std::string& executable_dir();

}  // namespace platform
