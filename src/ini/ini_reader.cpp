/*
 * Turns the bytes of an INI file into a Config and answers lookups on it. parse rejects undefined
 * bytes, decodes the rest to UTF-8, sorts the lines into raw keys in one pass and joins each key's
 * lines afterwards. Values are stored with their "%" sequences untouched: Config::get finds the
 * key in the section or the defaults and has expand resolve them on each call, so a bad reference
 * shows up at lookup and not while reading.
 */
#include "ini/ini_reader.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "ini/cp1252.h"
#include "platform/text_file.h"

namespace ini {
namespace {

constexpr std::string_view default_section = "DEFAULT";
// get starts at depth 1, so the value looked up counts as the first level; with "a = %(a)s" the
// call at depth 11 throws.
constexpr int max_depth = 10;

// Keys and their values as lines, while the file is read.
using RawKeys = std::map<std::string, std::vector<std::string>>;

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string at_line(const std::string& source, std::size_t line) {
  return source + ", line " + std::to_string(line) + ": ";
}

// Line number of the byte at `offset`, counting CR LF, LF and a lone CR as one line end.
std::size_t line_of(std::string_view bytes, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
      ++line;
  }
  return line;
}

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
  return text;
}

std::string line_list(const std::vector<std::size_t>& lines) {
  std::string list = lines.size() == 1 ? "line " : "lines ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(lines[i]);
  }
  return list;
}

bool is_comment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';');
}

// The name of a section header line, which runs from the first "[" to the last "]" and
// holds at least one character; nullopt for any other line.
std::optional<std::string_view> header_name(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
  std::size_t close = trimmed.rfind(']');
  // "[]" has its "]" at 1 and is no header, "[a]b]" names "a]b", and text after the last "]" is
  // ignored.
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  return trimmed.substr(1, close - 1);
}

std::string join_value(const std::vector<std::string>& lines) {
  std::string value;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) value += '\n';
    value += lines[i];
  }
  // Blank lines after a value were collected with it and drop off here, while inner ones stay:
  // "a", "", "b", "" becomes "a\n\nb".
  return std::string(trim_end(value));
}

}  // namespace

Config parse(std::string_view bytes, const std::string& source) {
  // Must come before decoding, which would turn an undefined byte into a NUL character; the offset
  // also refers to the undecoded bytes.
  if (std::size_t bad = find_undefined_cp1252_byte(bytes); bad != std::string_view::npos) {
    throw DecodingError(at_line(source, line_of(bytes, bad)) + "byte " +
                        hex_byte(static_cast<unsigned char>(bytes[bad])) + " at offset " +
                        std::to_string(bad) + " is not defined in code page 1252");
  }
  const std::string text = cp1252_to_utf8(bytes);

  std::map<std::string, RawKeys> sections;
  RawKeys defaults;
  // Null until the first header. This pointer and value stay valid while keys and sections are
  // added, because a std::map never moves its elements.
  RawKeys* section = nullptr;
  std::string section_name;
  // The lines of the value of the current key; null when no key is current.
  std::vector<std::string>* value = nullptr;
  // Indentation of the last line that was not a comment, blank or continuation; a continuation
  // must exceed it.
  std::size_t reference_indentation = 0;
  std::vector<std::size_t> bad_lines;

  std::size_t line_number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    // On a last line without a line end, end equals the size, so start passes it and the loop
    // stops.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    ++line_number;

    const std::string_view trimmed = trim(line);
    // A comment inside a continued value neither ends it nor adds a line to it.
    if (is_comment(trimmed)) continue;
    if (trimmed.empty()) {
      if (value != nullptr) value->emplace_back();
      continue;
    }
    const std::size_t line_indentation = indentation(line);
    // Tested before headers and keys, so below "key = a" an indented "[x]" or "c = d" is text of
    // that value.
    if (value != nullptr && line_indentation > reference_indentation) {
      value->emplace_back(trimmed);
      continue;
    }
    reference_indentation = line_indentation;

    if (std::optional<std::string_view> name = header_name(trimmed)) {
      value = nullptr;
      section_name = *name;
      // The name is matched with its case. This section may appear repeatedly and keeps filling
      // the same keys, so a repeated key is still caught.
      if (section_name == default_section) {
        section = &defaults;
      } else if (sections.contains(section_name)) {
        throw DuplicateSectionError(at_line(source, line_number) + "section " +
                                    quoted(section_name) + " appears a second time");
      } else {
        section = &sections[section_name];
      }
      continue;
    }
    if (section == nullptr) {
      throw MissingHeaderError(at_line(source, line_number) +
                               "an entry stands before the first section header");
    }
    // The earlier delimiter wins: "a:b=c" gives the key "a" and the value "b=c".
    const std::size_t delimiter = trimmed.find_first_of("=:");
    if (delimiter == std::string_view::npos) {
      // The current key stays current: a deeper-indented line still continues its value.
      bad_lines.push_back(line_number);
      continue;
    }
    std::string key = to_lower(trim(trimmed.substr(0, delimiter)));
    if (key.empty()) bad_lines.push_back(line_number);
    // Keys are already lower-cased here, so "Path" and "path" in one section collide.
    if (section->contains(key)) {
      throw DuplicateOptionError(at_line(source, line_number) + "option " + quoted(key) +
                                 " appears a second time in section " + quoted(section_name));
    }
    std::vector<std::string>& lines = (*section)[key];
    lines.emplace_back(trim(trimmed.substr(delimiter + 1)));
    value = key.empty() ? nullptr : &lines;
  }

  if (!bad_lines.empty()) throw ParsingError(source + ": cannot parse " + line_list(bad_lines));

  Config config;
  config.source_ = source;
  for (const auto& [key, lines] : defaults) config.defaults_[key] = join_value(lines);
  for (const auto& [name, keys] : sections) {
    Config::Keys& joined = config.sections_[name];
    for (const auto& [key, lines] : keys) joined[key] = join_value(lines);
  }
  return config;
}

Config read_file(const std::string& path) {
  // Without bytes, parse gets an empty text and returns a Config on which every get throws
  // SectionMissingError.
  std::optional<std::string> bytes = platform::read_file_if_readable(path);
  return parse(bytes ? std::string_view(*bytes) : std::string_view(), path);
}

std::string Config::get(const std::string& section, const std::string& key) const {
  // The defaults are kept apart from sections_, so asking for "DEFAULT" itself throws as well.
  auto found = sections_.find(section);
  if (found == sections_.end()) throw SectionMissingError("No section: " + quoted(section));
  const std::string name = to_lower(key);
  const std::string* value = find(found->second, name);
  if (value == nullptr) {
    throw OptionMissingError("No option " + quoted(name) + " in section: " + quoted(section));
  }
  std::string expanded;
  expand(section, found->second, name, *value, 1, expanded);
  return expanded;
}

const std::string* Config::find(const Keys& keys, const std::string& key) const {
  // A key in the section hides the same key in the defaults.
  if (auto it = keys.find(key); it != keys.end()) return &it->second;
  if (auto it = defaults_.find(key); it != defaults_.end()) return &it->second;
  return nullptr;
}

void Config::expand(const std::string& section, const Keys& keys, const std::string& key,
                    std::string_view value, int depth, std::string& out) const {
  // Names the key looked up, never the value: values may hold passwords.
  auto where = [&] {
    return source_ + ": option " + quoted(key) + " in section " + quoted(section) + ": ";
  };
  if (depth > max_depth) {
    throw ExpansionDepthError(where() + "references nest deeper than " + std::to_string(max_depth) +
                              " levels");
  }
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t percent = value.find('%', at);
    if (percent == std::string_view::npos) {
      out += value.substr(at);
      return;
    }
    out += value.substr(at, percent - at);
    const std::string_view rest = value.substr(percent + 1);
    if (rest.starts_with('%')) {
      out += '%';
      at = percent + 2;
    } else if (rest.starts_with('(')) {
      const std::size_t close = rest.find(')');
      // When nothing follows the ")", substr yields an empty view, which also differs from "s".
      if (close == std::string_view::npos || close == 1 || rest.substr(close + 1, 1) != "s") {
        throw ExpansionSyntaxError(where() + "'%(' is not followed by a name and ')s'");
      }
      const std::string name = to_lower(rest.substr(1, close - 1));
      // Looked up from the requested section even when the value came from the defaults, so a
      // default can refer to a key that each section sets differently.
      const std::string* referenced = find(keys, name);
      if (referenced == nullptr) {
        throw ExpansionReferenceError(where() + "a reference names a key that neither section " +
                                      quoted(section) + " nor " + quoted(default_section) +
                                      " holds");
      }
      // Text without "%" is copied directly and uses up no level.
      if (referenced->find('%') != std::string::npos) {
        expand(section, keys, key, *referenced, depth + 1, out);
      } else {
        out += *referenced;
      }
      // Skips "%", the rest up to ")" and the "s": in "%(ab)s!" close is 3, so at becomes 6, the
      // "!".
      at = percent + 1 + close + 2;
    } else {
      throw ExpansionSyntaxError(where() + "'%' must be followed by '%' or '('");
    }
  }
}

}  // namespace ini
