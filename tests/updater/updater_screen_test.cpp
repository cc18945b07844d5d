/*
 * Shows a real UpdaterScreen off a fixture and checks what its widgets display after status
 * updates. Each test gets a fresh screen, drives it through update_status or a resize, and reads
 * back both the observable values and the label and bar that mirror them. Layout and colour checks
 * rely on the 800 by 600 size set by the fixture, so changing that size means recomputing their
 * coordinates.
 */
#include "updater/updater_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <optional>

#include "toolkit/theme.h"

namespace {

// The screen as the window shows it: themed, at the window's default size.
class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    theme.set_primary_palette(toolkit::Theme::Palette::Teal);
    screen.resize(800, 600);
    screen.show();
    QApplication::processEvents();
  }

  // Declared before the screen, so it is destroyed after it. Both exist before SetUp runs, so the
  // palette is chosen once the screen is already built.
  toolkit::Theme theme;
  UpdaterScreen screen;
};

TEST_F(ScreenTest, StartsWithTheInitialStatus) {
  EXPECT_EQ(screen.status_text.get(), "Überprüfung auf Updates...");
  EXPECT_EQ(screen.progress_value.get(), 0);
  EXPECT_EQ(screen.label->text(), "Überprüfung auf Updates...");
  EXPECT_EQ(screen.progress_bar->value(), 0);
  EXPECT_EQ(screen.progress_bar->maximum(), 100);
}

// The rows share one screen and depend on their order: a row without progress expects the value
// left by the row before it, so 30 stays 30 and -5 stays -5. The property keeps the raw number
// while the bar is clamped to 0..100, as with 150 giving 150 and 100.
TEST_F(ScreenTest, UpdateStatus) {
  struct Case {
    toolkit::Text message;
    std::optional<double> progress;
    const char* text;
    double property;
    int bar;
  } cases[] = {
      {"Download des Updates...", 30, "Download des Updates...", 30, 30},
      {"Verbindung zum Update-Server...", std::nullopt, "Verbindung zum Update-Server...", 30, 30},
      {"Fehler beim Herunterladen des Updates", 0, "Fehler beim Herunterladen des Updates", 0, 0},
      {"Installation des Updates...", 50, "Installation des Updates...", 50, 50},
      {"Update abgeschlossen. Anwendung wird neu gestartet...", 100,
       "Update abgeschlossen. Anwendung wird neu gestartet...", 100, 100},
      {"Download des Updates...", 150, "Download des Updates...", 150, 100},
      {"Download des Updates...", -5, "Download des Updates...", -5, 0},
      {42, std::nullopt, "42", -5, 0},
      {2.5, 7, "2.5", 7, 7},
  };
  for (const Case& c : cases) {
    screen.update_status(c.message, c.progress);
    EXPECT_EQ(screen.status_text.get(), c.text);
    EXPECT_EQ(screen.label->text().toStdString(), c.text);
    EXPECT_EQ(screen.progress_value.get(), c.property) << c.text;
    EXPECT_EQ(screen.progress_bar->value(), c.bar) << c.text;
  }
}

TEST_F(ScreenTest, LabelAboveAFortyPixelBarAtTheBottom) {
  ASSERT_EQ(screen.devicePixelRatio(), 1);
  EXPECT_EQ(screen.label->geometry(), QRect(0, 0, 800, 560));
  EXPECT_EQ(screen.progress_bar->geometry(), QRect(0, 560, 800, 40));
  EXPECT_EQ(screen.label->alignment(), Qt::AlignCenter);
  EXPECT_EQ(screen.label->font().family(), "Roboto");
  EXPECT_EQ(screen.label->font().pixelSize(), 16);

  screen.resize(1024, 300);
  QApplication::processEvents();
  // The bar keeps its 40 pixels and the label takes the rest: 300 - 40 = 260.
  EXPECT_EQ(screen.label->geometry(), QRect(0, 0, 1024, 260));
  EXPECT_EQ(screen.progress_bar->geometry(), QRect(0, 260, 1024, 40));
}

TEST_F(ScreenTest, LongTextWrapsAndStaysCentred) {
  std::string long_text;
  // Twenty copies of 28 characters make 560, far too many for one line at 800 pixels.
  for (int i = 0; i < 20; ++i) long_text += "Installation des Updates... ";
  screen.update_status(long_text);
  QApplication::processEvents();
  QFontMetrics metrics(screen.label->font());
  EXPECT_GT(screen.label->heightForWidth(800), metrics.height()) << "more than one line";
  EXPECT_TRUE(screen.label->wordWrap());
  EXPECT_EQ(screen.label->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
}

TEST_F(ScreenTest, DrawsTheThemeColoursAndSavesAPicture) {
  screen.update_status("Download des Updates...", 50);
  QImage image = screen.grab().toImage();
  // QImage::save does not create missing directories.
  QDir().mkpath(SCREENSHOT_DIR);
  image.save(QStringLiteral(SCREENSHOT_DIR "/updater_screen.png"));

  // Background at the top corner, the bar's filled part at its left end, its track at the right.
  EXPECT_EQ(image.pixelColor(5, 5), QColor(0xFA, 0xFA, 0xFA));
  // At 50 of 100 the fill ends near x = 400, so x = 100 lies in it and x = 700 in the track; y =
  // 580 is mid-bar. The tolerance accepts green from 126 to 174.
  QColor filled = image.pixelColor(100, 580);
  EXPECT_NEAR(filled.red(), 0x00, 24);
  EXPECT_NEAR(filled.green(), 0x96, 24);
  EXPECT_NEAR(filled.blue(), 0x88, 24);
  EXPECT_NE(image.pixelColor(700, 580), filled);
}

}  // namespace
