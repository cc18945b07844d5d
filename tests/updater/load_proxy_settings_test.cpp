#include "updater/load_proxy_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ini/ini_reader.h"
#include "support/temp_dir.h"

namespace {

// An application folder with config.ini beside the updater's folder, which is the working
// directory while a test runs, so that the step reads its default path.
class LoadProxySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(app_ / "updater");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(app_ / "updater");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  void write_config(const std::string& text) { test::write_file(app_ / "config.ini", text); }

  // The settings as "http=<value> https=<value>", or the error as "<kind>: <text>".
  static std::string outcome() {
    try {
      http::Proxies proxies = updater::load_proxy_settings();
      return "http=" + proxies.http + " https=" + proxies.https;
    } catch (const ini::SectionMissingError& e) {
      return std::string("section missing: ") + e.what();
    } catch (const ini::OptionMissingError& e) {
      return std::string("option missing: ") + e.what();
    } catch (const ini::DecodingError& e) {
      return std::string("decoding: ") + e.what();
    } catch (const ini::MissingHeaderError& e) {
      return std::string("missing header: ") + e.what();
    } catch (const ini::DuplicateSectionError& e) {
      return std::string("duplicate section: ") + e.what();
    } catch (const ini::DuplicateOptionError& e) {
      return std::string("duplicate option: ") + e.what();
    } catch (const ini::ParsingError& e) {
      return std::string("parsing: ") + e.what();
    } catch (const ini::ExpansionSyntaxError& e) {
      return std::string("expansion syntax: ") + e.what();
    } catch (const ini::ExpansionReferenceError& e) {
      return std::string("expansion reference: ") + e.what();
    } catch (const ini::ExpansionDepthError& e) {
      return std::string("expansion depth: ") + e.what();
    }
  }

  test::TempDir app_;
  std::filesystem::path previous_;
};

const char* const no_section = "section missing: No section: 'PROXY'";

TEST_F(LoadProxySettings, Cases) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", no_section},
      {"# written by the application\n; nothing else\n", no_section},
      {"[PROXY]\nhttp = http://127.0.0.1:3128\nhttps = http://127.0.0.1:3129\n",
       "http=http://127.0.0.1:3128 https=http://127.0.0.1:3129"},
      {"[PROXY]\nhttp =\nhttps=\n", "http= https="},
      {"[PROXY]\nHTTP = a\nHttpS = b\n", "http=a https=b"},
      {"[proxy]\nhttp = a\nhttps = b\n", no_section},
      {"[ PROXY ]\nhttp = a\nhttps = b\n", no_section},
      {"[PROXY] ; set by the application\nhttp = a\nhttps = b\n", "http=a https=b"},
      {"[PROXY] ; see [help]\nhttp = a\nhttps = b\n", no_section},
      {"[DEFAULT]\nhttp = a\nhttps = b\n[PROXY]\n", "http=a https=b"},
      {"[DEFAULT]\nhttp = a\nhttps = b\n[PROXY]\nhttps = c\n", "http=a https=c"},
      {"[DEFAULT]\nhttp = a\nhttps = b\n", no_section},
      {"[PROXY]\nhttp: http://user:pw@127.0.0.1:8080/?a=b\nhttps : x=y:z\n",
       "http=http://user:pw@127.0.0.1:8080/?a=b https=x=y:z"},
      {"[PROXY]\nhttp = http://127.0.0.1:1 ; old\nhttps = http://127.0.0.1:2 # new\n",
       "http=http://127.0.0.1:1 ; old https=http://127.0.0.1:2 # new"},
      {"[PROXY]\nhttp = http://user:p%40ss@127.0.0.1\nhttps =\n",
       "expansion syntax: ./../config.ini: option 'http' in section 'PROXY': '%' must be followed "
       "by '%' or '('"},
      {"[PROXY]\nhttp = http://user:p%%40ss@127.0.0.1\nhttps = 100%%\n",
       "http=http://user:p%40ss@127.0.0.1 https=100%"},
      {"[DEFAULT]\nhost = 127.0.0.1:3128\n[PROXY]\nhttp = http://%(host)s\nhttps = %(http)s\n",
       "http=http://127.0.0.1:3128 https=http://127.0.0.1:3128"},
      {"[PROXY]\nhttp = %(http)s\nhttps =\n",
       "expansion depth: ./../config.ini: option 'http' in section 'PROXY': references nest deeper "
       "than 10 levels"},
      {"[PROXY]\nhttp = %(user)s@127.0.0.1\nhttps =\n",
       "expansion reference: ./../config.ini: option 'http' in section 'PROXY': a reference names "
       "a key that neither section 'PROXY' nor 'DEFAULT' holds"},
      {"[PROXY]\nhttp = a\n  https = b\n", "option missing: No option 'https' in section: 'PROXY'"},
      {"[PROXY]\nhttp = a\n\n  b\n# note\n  c\nhttps = d\n", "http=a\n\nb\nc https=d"},
      {"[PROXY]\n", "option missing: No option 'http' in section: 'PROXY'"},
      {"[PROXY]\nhttp = a\nhttps = b\n[PROXY]\n",
       "duplicate section: ./../config.ini, line 4: section 'PROXY' appears a second time"},
      {"[PROXY]\nhttp = a\nHTTP = b\nhttps = c\n",
       "duplicate option: ./../config.ini, line 3: option 'http' appears a second time in section "
       "'PROXY'"},
      {"[DEFAULT]\nhttp = a\n[PROXY]\n[DEFAULT]\nhttps = b\n", "http=a https=b"},
      {"http = a\n[PROXY]\n",
       "missing header: ./../config.ini, line 1: an entry stands before the first section header"},
      {"[PROXY]\nhttp = a\nproxy on\nhttps = b\nno proxy\n",
       "parsing: ./../config.ini: cannot parse lines 3, 5"},
      {"\xEF\xBB\xBF[PROXY]\nhttp = a\nhttps = b\n",
       "missing header: ./../config.ini, line 1: an entry stands before the first section header"},
      {"[PROXY]\nhttp = a\x81\nhttps = b\n",
       "decoding: ./../config.ini, line 2: byte 0x81 at offset 16 is not defined in code page "
       "1252"},
      {"[PROXY]\nhttp =\xA0http://127.0.0.1\xA0\nhttps = \xA0\n", "http=http://127.0.0.1 https="},
      {"[PROXY]\nhttp = \xE4\n", "option missing: No option 'https' in section: 'PROXY'"},
  };
  for (const Case& c : cases) {
    write_config(c.text);
    EXPECT_EQ(outcome(), c.expected) << c.text;
  }
}

TEST_F(LoadProxySettings, LineEndsReadAlike) {
  for (const char* end : {"\r\n", "\n", "\r"}) {
    std::string text =
        "[PROXY]" + std::string(end) + "http = a" + end + "  b" + end + end + "https = c" + end;
    write_config(text);
    EXPECT_EQ(outcome(), "http=a\nb https=c") << testing::PrintToString(end);
  }
}

TEST_F(LoadProxySettings, FileThatCannotBeOpenedIsPassedOver) {
  EXPECT_EQ(outcome(), no_section);
  std::filesystem::create_directory(app_ / "config.ini");
  EXPECT_EQ(outcome(), no_section);
}

TEST_F(LoadProxySettings, FileWithoutReadRightIsPassedOver) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their rights";
  write_config("[PROXY]\nhttp = a\nhttps = b\n");
  ASSERT_EQ(chmod((app_ / "config.ini").c_str(), 0200), 0);
  EXPECT_EQ(outcome(), no_section);
}

TEST_F(LoadProxySettings, ReadsTheParentOfTheWorkingDirectoryOnly) {
  test::write_file(app_ / "updater/config.ini", "[PROXY]\nhttp = a\nhttps = b\n");
  EXPECT_EQ(outcome(), no_section);
  write_config("[PROXY]\nhttp = c\nhttps = d\n");
  EXPECT_EQ(outcome(), "http=c https=d");
}

TEST_F(LoadProxySettings, ReadsAnotherPathWhenGivenOne) {
  test::write_file(app_ / "other.ini", "[PROXY]\nhttp = a\nhttps = b\n");
  EXPECT_EQ(updater::load_proxy_settings((app_ / "other.ini").string()), (http::Proxies{"a", "b"}));
}

}  // namespace
