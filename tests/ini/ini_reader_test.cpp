#include "ini/ini_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

const std::string source = "./../config.ini";

std::string get(std::string_view text, const std::string& section, const std::string& key) {
  return ini::parse(text, source).get(section, key);
}

// The text of the error that `action` throws, or a note that it threw none of ours.
template <typename ErrorType, typename Action>
std::string error_text(Action action) {
  try {
    action();
  } catch (const ErrorType& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
  return "no error";
}

TEST(IniRead, FileThatCannotBeReadHasNoSections) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "folder.ini");
  for (const char* name : {"missing.ini", "folder.ini"}) {
    ini::Config config = ini::read_file((dir / name).string());
    EXPECT_EQ(error_text<ini::SectionMissingError>([&] { config.get("PROXY", "http"); }),
              "No section: 'PROXY'")
        << name;
  }
}

TEST(IniRead, ReadsTheFileAtThePath) {
  test::TempDir dir;
  test::write_file(dir / "config.ini", "[PROXY]\nhttp = http://127.0.0.1:3128\n");
  EXPECT_EQ(ini::read_file((dir / "config.ini").string()).get("PROXY", "http"),
            "http://127.0.0.1:3128");
}

TEST(IniParse, KeysAreLowerCasedForEveryCapitalOfTheCodePage) {
  const std::string text = "[S]\n\xC4RGER \x8A\x9F = 1\nMy Key = a  b\n";
  EXPECT_EQ(get(text, "S", "ärger šÿ"), "1");
  EXPECT_EQ(get(text, "S", "ÄRGER ŠŸ"), "1");
  EXPECT_EQ(get(text, "S", "my key"), "a  b");
}

TEST(IniParse, ValuesDecodeFromTheCodePage) {
  EXPECT_EQ(get("[S]\nk = \x80 \xE4\xDF\n", "S", "k"), "€ äß");
}

TEST(IniParse, ContinuationLinesByIndentation) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      // Blank lines inside stay; a comment line is skipped; trailing blank lines go.
      {"[S]\nk = a\n  b\n\n  c\n  # note\n; note\n  d\n\n\n", "a\nb\n\nc\nd"},
      {"[S]\nk =\n  a\n", "\na"},
      {"[S]\n  k = a\n   b\n", "a\nb"},
      // A deeper-indented header or key line belongs to the value.
      {"[S]\nk = a\n  [T]\n  j = b\n", "a\n[T]\nj = b"},
      // A tab counts as one character, like a space.
      {"[S]\n\tk = a\n  b\n", "a\nb"},
      // The no-break space counts as one character, not as two bytes.
      {"[S]\n\xA0k = a\n  b\n", "a\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.text, "S", "k"), c.expected) << c.text;
}

TEST(IniParse, SameIndentationStartsTheNextKey) {
  const ini::Config config = ini::parse("[S]\n\tk = a\n j = b\n\xA0i = c\n", source);
  EXPECT_EQ(config.get("S", "k"), "a");
  EXPECT_EQ(config.get("S", "j"), "b");
  EXPECT_EQ(config.get("S", "i"), "c");
}

TEST(IniParse, SectionNameRunsFromTheFirstToTheLastBracket) {
  EXPECT_EQ(get("[a]b] x\nk = 1\n", "a]b", "k"), "1");
  EXPECT_EQ(get("[]]\nk = 1\n", "]", "k"), "1");
  // "[]" is no header: before any header that is the missing-header error.
  EXPECT_NE(error_text<ini::MissingHeaderError>([] { get("[]\n", "S", "k"); }), "no error");
}

TEST(IniParse, DefaultIsNotASectionOfItsOwn) {
  EXPECT_EQ(error_text<ini::SectionMissingError>([] { get("[DEFAULT]\nk = 1\n", "DEFAULT", "k"); }),
            "No section: 'DEFAULT'");
  EXPECT_EQ(get("[default]\nk = 1\n", "default", "k"), "1");
}

TEST(IniParse, EmptyKeyIsAParsingErrorAndStillCountsAsAKey) {
  EXPECT_EQ(error_text<ini::ParsingError>([] { get("[S]\n= a\nk = 1\n", "S", "k"); }),
            "./../config.ini: cannot parse line 2");
  EXPECT_EQ(error_text<ini::DuplicateOptionError>([] { get("[S]\n= a\n : b\n", "S", "k"); }),
            "./../config.ini, line 3: option '' appears a second time in section 'S'");
  // After an empty key no key is current, so the indented header is a header.
  EXPECT_NE(error_text<ini::DuplicateSectionError>([] { get("[S]\n= a\n  [S]\n", "S", "k"); }),
            "no error");
}

TEST(IniParse, FaultyLineLeavesTheKeyCurrent) {
  // The indented header continues k's value, so no duplicate section is reported.
  EXPECT_EQ(error_text<ini::ParsingError>([] { get("[S]\nk = a\nfaulty\n  [S]\n", "S", "k"); }),
            "./../config.ini: cannot parse line 3");
}

TEST(IniParse, ReadingErrorsNameThePathAndTheLine) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"\n; c\n[S]\nk = 1\n[T]\n[S]\nnever read\n",
       "./../config.ini, line 6: section 'S' appears a second time"},
      {"[DEFAULT]\nk = 1\n[S]\n[DEFAULT]\nK = 2\n",
       "./../config.ini, line 5: option 'k' appears a second time in section 'DEFAULT'"},
      {"; c\n\nk = 1\n",
       "./../config.ini, line 3: an entry stands before the first section header"},
      {"[S]\na\nk = 1\n  b\nc d\n[T]\n=\n", "./../config.ini: cannot parse lines 2, 5, 7"},
      {"[S]\r\nk = 1\r\rj = \x9D\n",
       "./../config.ini, line 4: byte 0x9D at offset 16 is not defined in code page 1252"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text<ini::Error>([&] { ini::parse(c.text, source); }), c.expected) << c.text;
  }
}

TEST(IniParse, DecodingFailsBeforeAnyLineIsRead) {
  EXPECT_NE(error_text<ini::DecodingError>([] { ini::parse("k = 1\n\x81", source); }), "no error");
}

TEST(IniGet, ExpandsPercentSequences) {
  const std::string text =
      "[DEFAULT]\nhost = 127.0.0.1\nport = %(PORT_NUMBER)s\nport_number = 3128\n"
      "[S]\nurl = http://%(host)s:%(port)s/%%41\nhost = 127.0.0.2\nplain = 100%%\n"
      "spaced = %(my key)s\nmy key = x%%y\nbroken = % is never looked up\n"
      "[T]\nsecret = hidden\n";
  EXPECT_EQ(get(text, "S", "url"), "http://127.0.0.2:3128/%41");
  EXPECT_EQ(get(text, "S", "plain"), "100%");
  EXPECT_EQ(get(text, "S", "spaced"), "x%y");
  EXPECT_EQ(get(text, "T", "port"), "3128");
}

TEST(IniGet, ReferenceSeesTheSameSectionAndDefaultOnly) {
  const std::string text = "[S]\nk = %(secret)s\n[T]\nsecret = x\n";
  EXPECT_EQ(error_text<ini::ExpansionReferenceError>([&] { get(text, "S", "k"); }),
            "./../config.ini: option 'k' in section 'S': a reference names a key that neither "
            "section 'S' nor 'DEFAULT' holds");
}

TEST(IniGet, SyntaxErrorsInBothForms) {
  const std::string lone =
      "./../config.ini: option 'k' in section 'S': '%' must be followed by '%' or '('";
  const std::string bad_reference =
      "./../config.ini: option 'k' in section 'S': '%(' is not followed by a name and ')s'";
  struct Case {
    const char* value;
    const std::string& expected;
  } cases[] = {
      {"%", lone},
      {"50%", lone},
      {"p%40ss", lone},
      {"%s", lone},
      {"%(", bad_reference},
      {"%()s", bad_reference},
      {"%(j)", bad_reference},
      {"%(j)x", bad_reference},
      {"%(j", bad_reference},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("[S]\nj = 1\nk = ") + c.value + "\n";
    EXPECT_EQ(error_text<ini::ExpansionSyntaxError>([&] { get(text, "S", "k"); }), c.expected)
        << c.value;
  }
}

// A chain of `levels` values, k1 referring to k2 and so on; the last one holds no "%".
std::string chain(int levels) {
  std::string text = "[S]\n";
  for (int i = 1; i < levels; ++i)
    text += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s.\n";
  text += "k" + std::to_string(levels) + " = end\n";
  return text;
}

TEST(IniGet, ExpandsTenLevelsDeepAndNoDeeper) {
  EXPECT_EQ(get(chain(11), "S", "k1"), "end..........");
  EXPECT_EQ(error_text<ini::ExpansionDepthError>([] { get(chain(12), "S", "k1"); }),
            "./../config.ini: option 'k1' in section 'S': references nest deeper than 10 levels");
  EXPECT_NE(
      error_text<ini::ExpansionDepthError>([] { get("[S]\nk = %(j)s\nj = %(K)s\n", "S", "k"); }),
      "no error");
}

TEST(IniErrors, NoErrorTextCarriesAValueOrALine) {
  const char* secret = "s3cret";
  const std::vector<std::string> texts = {
      "[S]\nk = http://user:s3cret@127.0.0.1\nuser:s3cret@\ns3cret\n",
      "k = s3cret\n",
      "s3cret\n[S]\n",
      "[S]\nk = s3cret\nk = s3cret\n",
      "[S]\nk = s3cret\xE4\x81\n",
  };
  for (const std::string& text : texts) {
    std::string what = error_text<ini::Error>([&] { ini::parse(text, source); });
    EXPECT_EQ(what.find(secret), std::string::npos) << what;
    EXPECT_NE(what.find(source), std::string::npos) << what;
  }
  const std::string lookups =
      "[S]\nlone = s3cret%\nbad = s3cret%(x\nref = s3cret%(nothing)s\nself = s3cret%(self)s\n";
  for (const char* key : {"lone", "bad", "ref", "self"}) {
    std::string what = error_text<ini::ExpansionError>([&] { get(lookups, "S", key); });
    EXPECT_EQ(what.find(secret), std::string::npos) << what;
    EXPECT_NE(what.find(std::string("option '") + key + "'"), std::string::npos) << what;
  }
}

}  // namespace
