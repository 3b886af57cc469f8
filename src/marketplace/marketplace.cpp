#include "marketplace/marketplace.h"

#include <algorithm>

#include "base/format.h"
#include "base/release_tag.h"
#include "log/logger.h"

namespace kp::marketplace {

namespace {

// The engine root of the first Rocket.EnginePaths entry naming the branch
// exactly; empty when there is none.
std::string enginePathOf(const std::string& branch, const config::Configuration& config) {
  for (const config::EnginePath& engine : config.Rocket.EnginePaths) {
    if (engine.Branch == branch) {
      return engine.PathP;
    }
  }
  return "";
}

bool failsStrictCheck(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& finding) { return !finding.adviceOnly; });
}

// Checks and logs; with `strict`, a summary of findings that fail the
// strict check is the cause of a failure and goes to ERROR. `noEngine`
// says why there is no engine root, for the summary.
Result<Outcome> report(const Plugin& plugin, const std::string& name, bool strict,
                       std::string_view noEngine) {
  log::Info("Checking the plug-in against the marketplace rules...");
  log::Info(" - Plug-in Directory:", plugin.directory);
  if (!plugin.descriptorFile.empty()) {
    log::Info(" - UPluginFile:", plugin.descriptorFile);
  }
  if (!plugin.engineRoot.empty()) {
    log::Info(" - Engine Path:", plugin.engineRoot);
  }
  if (!plugin.releaseVersion.empty()) {
    log::Info(" - Release Version:", plugin.releaseVersion);
  }
  Result<Outcome> outcome = Check(plugin);
  if (!outcome) {
    return outcome;
  }
  for (const Finding& finding : outcome->findings) {
    log::Warn(Describe(finding));
  }
  const std::string summary = Summarize(*outcome, name, noEngine);
  if (outcome->findings.empty()) {
    log::Info(summary);
  } else if (strict && failsStrictCheck(outcome->findings)) {
    log::Err(summary);
  } else {
    log::Warn(summary);
  }
  return outcome;
}

std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += i + 1 == names.size() ? " and " : ", ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

std::string Describe(const Finding& finding) {
  return Format("Marketplace rule %d in '%s' (%s): %s", finding.rule, finding.file,
                finding.adviceOnly ? "advice" : "requirement", finding.change);
}

std::string Summarize(const Outcome& outcome, const std::string& name, std::string_view noEngine) {
  std::string summary;
  const std::size_t findings = outcome.findings.size();
  if (findings == 0) {
    summary = "no marketplace findings";
  } else {
    const auto advice = static_cast<std::int64_t>(
        std::count_if(outcome.findings.begin(), outcome.findings.end(),
                      [](const Finding& finding) { return finding.adviceOnly; }));
    const std::int64_t requirements = static_cast<std::int64_t>(findings) - advice;
    summary = Format(findings == 1 ? "%d marketplace finding in '%s': "
                                   : "%d marketplace findings in '%s': ",
                     static_cast<std::int64_t>(findings), name) +
              Format(requirements == 1 ? "%d requirement, %d advice" : "%d requirements, %d advice",
                     requirements, advice);
  }
  if (!outcome.uncheckedDependencies.empty()) {
    summary +=
        Format(outcome.uncheckedDependencies.size() == 1
                   ? "; the dependency on %s was not checked against the engine's plug-ins: %s"
                   : "; the dependencies on %s were not checked against the engine's "
                     "plug-ins: %s",
               quotedList(outcome.uncheckedDependencies), std::string(noEngine));
  }
  return summary;
}

Result<Outcome> Report(const Plugin& plugin, const std::string& name) {
  return report(plugin, name, false, "no --engine was given");
}

Status CheckBranch(const std::string& branch, const std::string& stageDirectory,
                   const std::string& version, const config::Configuration& config) {
  const Plugin plugin{stageDirectory, config.Rocket.UPluginFile, enginePathOf(branch, config),
                      version};
  Result<Outcome> outcome =
      report(plugin, branch, config.Marketplace.Strict,
             Format("Rocket.EnginePaths names no engine for branch '%s'", branch));
  if (!outcome) {
    log::Err(outcome.error());
    return Error(Format("Failed to check the plug-in of branch '%s' against the marketplace rules!",
                        branch));
  }
  if (config.Marketplace.Strict && failsStrictCheck(outcome->findings)) {
    return Error(Format("The plug-in of branch '%s' does not meet the marketplace rules!", branch));
  }
  return {};
}

Result<Plugin> ParseLintArguments(const std::vector<std::string>& arguments) {
  Plugin plugin;
  bool haveFolder = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string* value = nullptr;
    std::string option = argument;
    const std::size_t equals = argument.find('=');
    if (argument.starts_with("--") && equals != std::string::npos) {
      option = argument.substr(0, equals);
    }
    if (option == "--engine") {
      value = &plugin.engineRoot;
    } else if (option == "--release") {
      value = &plugin.releaseVersion;
    }
    if (value != nullptr) {
      if (equals != std::string::npos && option != argument) {
        *value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        *value = arguments[++i];
      } else {
        return Error(Format("'%s' needs a value!", option));
      }
      if (value->empty()) {
        return Error(Format("'%s' needs a value!", option));
      }
      // The version is compared with what the descriptor says: only a
      // release tag, as the release finds it, means one.
      if (value == &plugin.releaseVersion && !ReleaseTagNumbers(*value)) {
        return Error(
            Format("'%s' takes a release tag, 'v' and dot-separated numbers such as "
                   "'v1.4.2', not '%s'!",
                   option, *value));
      }
      continue;
    }
    if (argument.size() > 1 && argument.front() == '-') {
      return Error(Format("Unknown argument '%s'!", argument));
    }
    if (haveFolder) {
      return Error(Format("One plug-in folder at a time: '%s' and '%s' were given!",
                          plugin.directory, argument));
    }
    plugin.directory = argument;
    haveFolder = true;
  }
  if (!haveFolder || plugin.directory.empty()) {
    return Error("No plug-in folder has been given to check!");
  }
  return plugin;
}

}  // namespace kp::marketplace
