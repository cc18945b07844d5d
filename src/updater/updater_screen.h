#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <optional>
#include <string>

#include "toolkit/property.h"
#include "toolkit/text.h"

// The updater's only screen: one status line above a progress bar, driven by the two
// properties of the status.
class UpdaterScreen : public QWidget {
  Q_OBJECT

 public:
  explicit UpdaterScreen(QWidget* parent = nullptr);

  // Shows `message` in its text form and, when a progress is given (0 included), sets
  // the progress; without one the bar keeps its value.
  void update_status(const toolkit::Text& message, std::optional<double> progress = std::nullopt);

  toolkit::Property<std::string> status_text{"Überprüfung auf Updates..."};
  // Any number is kept as given; the bar shows it clamped to its range.
  toolkit::Property<double> progress_value{0};

  QLabel* label;
  QProgressBar* progress_bar;
};
