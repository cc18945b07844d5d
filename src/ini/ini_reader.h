#pragma once

// A reader for INI files as the main application writes its config.ini: sections in
// brackets, "key = value" or "key: value" lines, values continued on deeper-indented
// lines, a shared "DEFAULT" section, and "%%" and "%(name)s" expanded on lookup.
// No error text carries a value or a line of the file, since values may hold passwords.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ini {

// Every failure of the reader.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Looking up: the section is not in the file.
class SectionMissingError : public Error {
 public:
  using Error::Error;
};

// Looking up: the key is neither in the section nor in "DEFAULT".
class OptionMissingError : public Error {
 public:
  using Error::Error;
};

// Reading: a byte that code page 1252 does not define.
class DecodingError : public Error {
 public:
  using Error::Error;
};

// Reading: an entry before the first section header.
class MissingHeaderError : public Error {
 public:
  using Error::Error;
};

// Reading: a section header whose name appeared before in the file.
class DuplicateSectionError : public Error {
 public:
  using Error::Error;
};

// Reading: a key that its section received before in the file.
class DuplicateOptionError : public Error {
 public:
  using Error::Error;
};

// Reading: lines that are neither comment, blank, header, key line nor continuation, or
// that have an empty key; raised once the whole file is read, listing all of them.
class ParsingError : public Error {
 public:
  using Error::Error;
};

// Looking up: the value's "%" sequences cannot be expanded.
class ExpansionError : public Error {
 public:
  using Error::Error;
};

// A "%" followed by neither "%" nor "(", or a "%(" without a name and ")s".
class ExpansionSyntaxError : public ExpansionError {
 public:
  using ExpansionError::ExpansionError;
};

// A "%(name)s" whose key is neither in the section nor in "DEFAULT".
class ExpansionReferenceError : public ExpansionError {
 public:
  using ExpansionError::ExpansionError;
};

// References nested deeper than ten levels, as with a key that refers to itself.
class ExpansionDepthError : public ExpansionError {
 public:
  using ExpansionError::ExpansionError;
};

// The sections and keys of one INI file.
class Config {
 public:
  // The value of `key` (lower-cased) in `section`, else in "DEFAULT", expanded.
  // Throws SectionMissingError, OptionMissingError or an ExpansionError.
  std::string get(const std::string& section, const std::string& key) const;

 private:
  using Keys = std::map<std::string, std::string>;
  friend Config parse(std::string_view bytes, const std::string& source);

  const std::string* find(const Keys& keys, const std::string& key) const;
  void expand(const std::string& section, const Keys& keys, const std::string& key,
              std::string_view value, int depth, std::string& out) const;

  std::string source_;
  std::map<std::string, Keys> sections_;
  Keys defaults_;
};

// Reads the INI file at `path`. A file that cannot be read gives a config without
// sections. Throws DecodingError, MissingHeaderError, DuplicateSectionError,
// DuplicateOptionError or ParsingError, whose texts name `path` as given.
Config read_file(const std::string& path);

// Reads the bytes of an INI file, code page 1252; `source` names it in error texts.
// Throws as read_file does.
Config parse(std::string_view bytes, const std::string& source);

}  // namespace ini
