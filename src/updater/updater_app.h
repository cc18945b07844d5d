#pragma once

#include <optional>
#include <string>

#include "http/proxies.h"
#include "toolkit/application.h"
#include "updater/updater_screen.h"

// The application object: the update steps of one run, from the start to the restart of
// the main application.
class UpdaterApp : public toolkit::Application {
  Q_OBJECT

 public:
  QWidget* build() override;

  UpdaterScreen* root() const { return static_cast<UpdaterScreen*>(Application::root()); }
};
