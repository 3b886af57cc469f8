#include "make/make.h"

#include "base/format.h"
#include "log/logger.h"

namespace kp::make {

Status InvokeTarget(process::Runner& runner, const std::string& directory,
                    const std::string& target, const config::Configuration& config) {
  log::Info("Invoking make...");
  log::Info(" - Directory:", directory);
  log::Info(" - Target:", target);
  // After "--" the target cannot read as an option.
  const process::RunResult run =
      runner.Run({config.Make.ExecutableP, {"-C", directory, "--", target}});
  if (!run.outcome.ok()) {
    log::Err(run.outcome.error());
    return Error(Format("Failed to invoke the make target '%s' inside '%s'!", target, directory));
  }
  return {};
}

}  // namespace kp::make
