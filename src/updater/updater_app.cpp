#include "updater/updater_app.h"

QWidget* UpdaterApp::build() {
  theme().set_theme_style(toolkit::Theme::Style::Light);
  theme().set_primary_palette(toolkit::Theme::Palette::Teal);
  return new UpdaterScreen;
}
