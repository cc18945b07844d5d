/*
 * Parses a length strictly: blanks around it and one leading sign are allowed, and anything else
 * throws. A minus is accepted, so the result can be negative.
 */
#include "updater/download_length.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace updater {

std::int64_t parse_length(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string_view digits = text;
  // from_chars takes a minus but no plus.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);

  std::int64_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // Without this, "+-5" would lose its plus and parse as -5.
  bool signed_twice = !digits.empty() && text.front() == '+' && digits.front() == '-';
  if (error == std::errc::result_out_of_range)
    throw std::out_of_range("content-length out of range: '" + std::string(text) + "'");
  // The end check rejects trailing text such as "12x".
  if (error != std::errc() || end != digits.data() + digits.size() || signed_twice)
    throw std::invalid_argument("invalid content-length: '" + std::string(text) + "'");
  return length;
}

}  // namespace updater
