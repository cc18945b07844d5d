#include <QApplication>

#include "updater/updater_app.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  UpdaterApp app;
  return run_updater(app);
}
