#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"
#include "process/runner.h"

namespace kp::handbook {

// Builds the handbook with its make target inside the clone, then copies
// the switched-on formats (EPUB, HTML, PDF) from the packed output into the
// handbook directory of the stage.
[[nodiscard]] Status Pack(process::Runner& runner, const std::string& cloneDirectory,
                          const std::string& stageDirectory, const config::Configuration& config);

}  // namespace kp::handbook
