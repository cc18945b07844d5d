#pragma once

#include <cstdint>
#include <string_view>

namespace updater {

// The announced length of a download: decimal digits with an optional sign, blanks
// around them ignored. Throws std::invalid_argument for any other text, the empty one
// included, and std::out_of_range beyond 64 bits.
std::int64_t parse_length(std::string_view text);

}  // namespace updater
