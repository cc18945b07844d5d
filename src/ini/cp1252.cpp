#include "ini/cp1252.h"

#include <array>

namespace ini {
namespace {

// Code points of the bytes 0x80 to 0x9F, the only ones that differ from Latin-1; 0 marks
// the five bytes that the code page leaves undefined.
constexpr std::array<char32_t, 32> high_controls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};

char32_t code_point(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? high_controls[byte - 0x80] : byte;
}

bool undefined(unsigned char byte) { return byte != 0 && code_point(byte) == 0; }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // The code page reaches no further than the Basic Multilingual Plane.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::size_t find_undefined_cp1252_byte(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (undefined(static_cast<unsigned char>(bytes[i]))) return i;
  }
  return std::string_view::npos;
}

std::string cp1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) append_utf8(out, code_point(static_cast<unsigned char>(byte)));
  return out;
}

std::size_t space_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  auto c = static_cast<unsigned char>(text[at]);
  // Tab to carriage return, the four information separators, and the space.
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
  // The no-break space, U+00A0.
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xA0)
    return 2;
  return 0;
}

std::size_t indentation(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0, length; (length = space_length(text, at)) != 0; at += length) ++count;
  return count;
}

std::string_view trim_end(std::string_view text) {
  for (;;) {
    if (!text.empty() && space_length(text, text.size() - 1) == 1) {
      text.remove_suffix(1);
    } else if (text.size() >= 2 && space_length(text, text.size() - 2) == 2) {
      text.remove_suffix(2);
    } else {
      return text;
    }
  }
}

std::string_view trim(std::string_view text) {
  for (std::size_t length; (length = space_length(text, 0)) != 0;) text.remove_prefix(length);
  return trim_end(text);
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 0x20);
      continue;
    }
    if (i + 1 == out.size()) break;
    auto next = static_cast<unsigned char>(out[i + 1]);
    if (c == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
      // U+00C0 to U+00DE, except the multiplication sign: the small letter is 0x20 above.
      out[i + 1] = static_cast<char>(next + 0x20);
    } else if (c == 0xC5 && (next == 0x92 || next == 0xA0 || next == 0xBD)) {
      // Œ, Š and Ž: the small letter follows the capital.
      out[i + 1] = static_cast<char>(next + 1);
    } else if (c == 0xC5 && next == 0xB8) {
      // Ÿ has its small letter ÿ in Latin-1.
      out[i] = static_cast<char>(0xC3);
      out[i + 1] = static_cast<char>(0xBF);
    }
  }
  return out;
}

}  // namespace ini
