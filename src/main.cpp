#include "app/app.h"
#include "config/config.h"
#include "log/logger.h"

namespace {

using kp::config::Configuration;

Configuration loadConfig() {
  kp::Result<Configuration> config = kp::config::Load();
  if (!config) {
    kp::app::ExitFatal(config.error());
  }
  return std::move(config).value();
}

}  // namespace

int main() {
  kp::log::SetFileThreshold(kp::log::Level::kTrace);
  kp::log::SetConsoleThreshold(kp::log::Level::kTrace);

  const Configuration config = loadConfig();
  (void)config;
  kp::app::PrintAppInfo();

  kp::log::Info("Have a good day :)");
  return 0;
}
