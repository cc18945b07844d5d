#pragma once

#include <QColor>
#include <QFont>

namespace toolkit {

// The application's look: a style and a primary palette, applied to every widget of the
// application as soon as they are set.
class Theme {
 public:
  enum class Style { Light };
  // The primary palettes by name, each at its hue 500.
  enum class Palette { Blue, Teal };

  // Registers the bundled fonts and applies the defaults: light style, blue palette.
  Theme();

  void set_theme_style(Style style);
  void set_primary_palette(Palette palette);

  QColor primary_color() const;
  QColor background_color() const;
  QColor primary_text_color() const;
  // The body text style: Roboto Regular at 16 scale-independent pixels.
  QFont body_font() const;

 private:
  void apply() const;

  Style style_ = Style::Light;
  Palette palette_ = Palette::Blue;
};

}  // namespace toolkit
