#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"
#include "process/runner.h"

namespace kp::make {

// Runs make on `target` inside `directory` ("make -C directory target").
[[nodiscard]] Status InvokeTarget(process::Runner& runner, const std::string& directory,
                                  const std::string& target, const config::Configuration& config);

}  // namespace kp::make
