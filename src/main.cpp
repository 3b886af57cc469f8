#include "app/app.h"
#include "config/config.h"
#include "log/file_logging.h"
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

// Attaches the log file of the Logging section, if one is configured.
void setupFileLogging(const kp::config::LoggingSection& logging) {
  kp::log::SetupFileLogging({
      .Filename = logging.FilenameP,
      .MaxSize = logging.MaxSize,
      .MaxAge = logging.MaxAge,
      .MaxBackups = logging.MaxBackups,
      .LocalTime = logging.LocalTime,
      .Compress = logging.Compress,
  });
}

}  // namespace

int main() {
  kp::log::SetFileThreshold(kp::log::Level::kTrace);
  kp::log::SetConsoleThreshold(kp::log::Level::kTrace);

  const Configuration config = loadConfig();
  setupFileLogging(config.Logging);
  kp::app::PrintAppInfo();

  kp::log::Info("Have a good day :)");
  return 0;
}
