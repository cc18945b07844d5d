#include "updater/download_length.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(DownloadLength, Numbers) {
  EXPECT_EQ(updater::parse_length("10000"), 10000);
  EXPECT_EQ(updater::parse_length(" 42\t"), 42);
  EXPECT_EQ(updater::parse_length("+7"), 7);
  EXPECT_EQ(updater::parse_length("-3"), -3);
  EXPECT_EQ(updater::parse_length("0"), 0);
  EXPECT_EQ(updater::parse_length("9223372036854775807"), INT64_MAX);
}

TEST(DownloadLength, OtherTextsFail) {
  for (const char* text : {"", " ", "abc", "12abc", "1 2", "+-1", "--1", "1.5", "0x10", "10, 10"})
    EXPECT_THROW(updater::parse_length(text), std::invalid_argument) << '"' << text << '"';
  EXPECT_THROW(updater::parse_length("99999999999999999999"), std::out_of_range);
}

}  // namespace
