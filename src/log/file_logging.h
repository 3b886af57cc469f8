#pragma once

#include "log/rotating_file.h"

namespace kp::log {

// Attaches the rotating log file described by `settings` as the logger's
// file output; an empty file name attaches nothing. The file itself is
// opened by the first line written after this call.
void SetupFileLogging(const FileLogSettings& settings);

}  // namespace kp::log
