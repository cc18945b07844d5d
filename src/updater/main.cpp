#include <QApplication>
#include <cxxabi.h>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/executable.h"
#include "toolkit/workers.h"
#include "updater/updater_app.h"

namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 ? name.get() : type.name();
}

// The error report of an error that nothing caught: its type and its message.
void report(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::cerr << type_name(typeid(e)) << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "unknown error" << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  UpdaterApp app;
  int status = 0;
  try {
    platform::executable_dir();
    app.run();
  } catch (...) {
    report(std::current_exception());
    status = 1;
  }
  // The worker uses the application object, so it must end while that object still lives.
  toolkit::join_workers();
  return status;
}
