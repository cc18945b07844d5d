#pragma once

// Text from code page 1252, held as UTF-8. White space and lower case follow Unicode's
// rules, for the characters that the code page can produce.

#include <cstddef>
#include <string>
#include <string_view>

namespace ini {

// The offset of the first byte that code page 1252 leaves undefined, or npos if none.
std::size_t find_undefined_cp1252_byte(std::string_view bytes);

// `bytes` decoded from code page 1252 into UTF-8. Undefined bytes must be ruled out first.
std::string cp1252_to_utf8(std::string_view bytes);

// The length in bytes of the white-space character that starts at `at` in `text`, or 0.
std::size_t space_length(std::string_view text, std::size_t at);

// The number of white-space characters (not bytes) that `text` begins with.
std::size_t indentation(std::string_view text);

// `text` without its leading and trailing white space.
std::string_view trim(std::string_view text);

// `text` without its trailing white space.
std::string_view trim_end(std::string_view text);

// `text` with every capital letter of code page 1252 replaced by its small letter.
std::string to_lower(std::string_view text);

}  // namespace ini
