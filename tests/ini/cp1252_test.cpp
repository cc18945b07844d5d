#include "ini/cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cp1252, DecodesTheRowThatDiffersFromLatin1) {
  std::string row;
  for (int byte = 0x80; byte < 0xA0; ++byte) {
    if (byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D)
      row += static_cast<char>(byte);
  }
  EXPECT_EQ(ini::cp1252_to_utf8(row), "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
}

TEST(Cp1252, DecodesAsciiAndTheLatin1HalfAsTheSameCodePoints) {
  EXPECT_EQ(ini::cp1252_to_utf8(std::string("a\0=\x7F", 4)), std::string("a\0=\x7F", 4));
  EXPECT_EQ(ini::cp1252_to_utf8("\xA0\xC4\xD7\xDF\xE4\xFF"), "\u00A0Ä×ßäÿ");
}

TEST(Cp1252, FindsTheFirstOfTheFiveUndefinedBytes) {
  for (char undefined : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
    EXPECT_EQ(ini::find_undefined_cp1252_byte(std::string("ab") + undefined + "c\x81"), 2u)
        << static_cast<int>(static_cast<unsigned char>(undefined));
  }
  std::string defined;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D)
      defined += static_cast<char>(byte);
  }
  EXPECT_EQ(ini::find_undefined_cp1252_byte(defined), std::string_view::npos);
}

TEST(Cp1252, TrimsEveryWhiteSpaceCharacterTheCodePageCanProduce) {
  const std::string spaces = ini::cp1252_to_utf8("\t\n\v\f\r\x1C\x1D\x1E\x1F \xA0");
  EXPECT_EQ(ini::trim(spaces + "a b" + spaces), "a b");
  EXPECT_EQ(ini::trim_end(spaces + "a" + spaces), spaces + "a");
  EXPECT_EQ(ini::indentation(spaces + "a"), 11u);
  EXPECT_EQ(ini::trim(spaces), "");
}

TEST(Cp1252, KeepsCharactersThatAreNotWhiteSpace) {
  // 0x85 is the ellipsis in this code page, not the next-line control.
  const std::string others = ini::cp1252_to_utf8("\x1B\x7F\x85\xAD");
  EXPECT_EQ(ini::trim(others), others);
  EXPECT_EQ(ini::indentation(others), 0u);
}

TEST(Cp1252, LowerCasesEveryCapitalOfTheCodePage) {
  EXPECT_EQ(
      ini::to_lower(ini::cp1252_to_utf8("ABCXYZ\xC0\xC4\xC9\xD0\xD6\xD8\xDC\xDE\x8A\x8C\x8E\x9F")),
      "abcxyzàäéðöøüþšœžÿ");
}

TEST(Cp1252, LeavesSmallLettersAndOtherCharactersAlone) {
  const std::string others = ini::cp1252_to_utf8("az09_-[]\xD7\xDF\xB5\x83\x80\x85\xE0\xFF\x9A");
  EXPECT_EQ(ini::to_lower(others), others);
}

}  // namespace
