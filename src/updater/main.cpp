#include <QApplication>
#include <vector>

#include "updater/updater_app.h"

int main(int argc, char** argv) {
  // Where no display can be reached the window cannot open; the update then runs unseen
  // rather than not at all. An argument, not the environment, so that main.exe still gets
  // the environment the updater was given.
  std::vector<char*> arguments(argv, argv + argc);
  char platform_option[] = "-platform";
  char offscreen[] = "offscreen";
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    arguments.insert(arguments.begin() + 1, {platform_option, offscreen});
  }
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);

  QApplication qt(count, arguments.data());
  UpdaterApp app;
  return run_updater(app);
}
