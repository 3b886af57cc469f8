/*
 * Hands the logger a rotating writer built from settings, replacing any earlier file output.
 */
#include "log/file_logging.h"

#include <memory>

namespace kp::log {

void SetupFileLogging(const FileLogSettings& settings) {
  if (settings.Filename.empty()) {
    return;
  }
  SetFileOutput(std::make_shared<RotatingFile>(settings));
}

}  // namespace kp::log
