#include "updater/updater_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <string>

#include "ini/ini_reader.h"
#include "support/temp_dir.h"

namespace {

TEST(UpdaterApp, BuildsTheThemedScreen) {
  UpdaterApp app;
  EXPECT_EQ(app.title(), "Updater");
  std::unique_ptr<QWidget> root(app.build());
  auto* screen = dynamic_cast<UpdaterScreen*>(root.get());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(app.theme().primary_color(), QColor(0x00, 0x96, 0x88));
  EXPECT_EQ(screen->progress_bar->palette().color(QPalette::Highlight), QColor(0x00, 0x96, 0x88));
  EXPECT_EQ(screen->label->palette().color(QPalette::WindowText), QColor(0, 0, 0, 222));
}

// Without config.ini in the parent of the working directory the run ends before its first
// frame: the status stays, no worker starts, nothing is written.
TEST(UpdaterApp, RunWithoutConfigEndsWithTheReaderError) {
  test::TempDir dir;
  std::string before = std::filesystem::current_path();
  std::filesystem::create_directories(dir / "app/updater");
  ASSERT_EQ(chdir((dir / "app/updater").c_str()), 0);

  UpdaterApp app;
  EXPECT_THROW(app.run(), ini::SectionMissingError);
  EXPECT_FALSE(app.proxy_settings.has_value());
  EXPECT_EQ(app.root()->status_text.get(), "Überprüfung auf Updates...");
  EXPECT_EQ(test::tree(dir.path()),
            (std::map<std::string, std::string>{{"app", "<dir>"}, {"app/updater", "<dir>"}}));
  ASSERT_EQ(chdir(before.c_str()), 0);
}

}  // namespace
