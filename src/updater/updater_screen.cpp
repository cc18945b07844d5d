/*
 * Builds the window's label and bar and binds each to a property, so that a status change reaches
 * the widgets through the bindings. The constructor ends by sending the default values through
 * update_status, after the bindings exist, so both widgets start out filled.
 */
#include "updater/updater_screen.h"

#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

UpdaterScreen::UpdaterScreen(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  label = new QLabel;
  label->setAlignment(Qt::AlignCenter);
  // Plain text keeps Qt from reading markup into a message.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

  progress_bar = new QProgressBar;
  progress_bar->setOrientation(Qt::Horizontal);
  progress_bar->setMaximum(100);
  progress_bar->setTextVisible(false);
  progress_bar->setFixedHeight(40);
  progress_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  status_text.bind(
      [this](const std::string& text) { label->setText(QString::fromStdString(text)); });
  progress_value.bind([this](double value) {
    // Clamped before rounding, so the conversion to int below cannot overflow: 1e300 becomes 100.
    double shown = std::clamp(value, 0.0, static_cast<double>(progress_bar->maximum()));
    // A NaN would compare false both ways; the bar then stays empty.
    progress_bar->setValue(std::isnan(shown) ? 0 : static_cast<int>(std::lround(shown)));
  });

  layout->addWidget(label);
  layout->addWidget(progress_bar);
  setLayout(layout);

  update_status(status_text.get(), progress_value.get());
}

void UpdaterScreen::update_status(const toolkit::Text& message, std::optional<double> progress) {
  status_text = message.str();
  if (progress) progress_value = *progress;
}
