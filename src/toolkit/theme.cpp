#include "toolkit/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

namespace toolkit {

Theme::Theme() {
  // The font travels inside the binary, so the window looks the same whatever fonts the
  // user's machine has.
  QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Roboto-Regular.ttf"));
  // Fusion draws with the palette alone, so the theme's colours are what the user sees.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  apply();
}

void Theme::set_theme_style(Style style) {
  style_ = style;
  apply();
}

void Theme::set_primary_palette(Palette palette) {
  palette_ = palette;
  apply();
}

QColor Theme::primary_color() const {
  switch (palette_) {
    case Palette::Teal:
      return QColor(0x00, 0x96, 0x88);
    case Palette::Blue:
      break;
  }
  return QColor(0x21, 0x96, 0xF3);
}

QColor Theme::background_color() const { return QColor(0xFA, 0xFA, 0xFA); }

QColor Theme::primary_text_color() const { return QColor(0, 0, 0, qRound(0.87 * 255)); }

QFont Theme::body_font() const {
  QFont font(QStringLiteral("Roboto"));
  font.setPixelSize(16);
  font.setWeight(QFont::Normal);
  return font;
}

void Theme::apply() const {
  QPalette palette = QApplication::palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, background_color());
    palette.setColor(group, QPalette::WindowText, primary_text_color());
    palette.setColor(group, QPalette::Text, primary_text_color());
    palette.setColor(group, QPalette::Highlight, primary_color());
  }
  QApplication::setPalette(palette);
  QApplication::setFont(body_font());
}

}  // namespace toolkit
