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
                     [](const Finding& finding) { return !finding.AdviceOnly; });
}

// Checks and logs; with `strict`, a summary of findings that fail the
// strict check is the cause of a failure and goes to ERROR.
Result<std::vector<Finding>> report(const Plugin& plugin, const std::string& name, bool strict) {
  log::Info("Checking the plug-in against the marketplace rules...");
  log::Info(" - Plug-in Directory:", plugin.Directory);
  if (!plugin.DescriptorFile.empty()) {
    log::Info(" - UPluginFile:", plugin.DescriptorFile);
  }
  if (!plugin.EngineRoot.empty()) {
    log::Info(" - Engine Path:", plugin.EngineRoot);
  }
  if (!plugin.ReleaseVersion.empty()) {
    log::Info(" - Release Version:", plugin.ReleaseVersion);
  }
  Result<std::vector<Finding>> findings = Check(plugin);
  if (!findings) {
    return findings;
  }
  for (const Finding& finding : *findings) {
    log::Warn(Describe(finding));
  }
  const std::string summary = Summarize(findings->size(), name);
  if (findings->empty()) {
    log::Info(summary);
  } else if (strict && failsStrictCheck(*findings)) {
    log::Err(summary);
  } else {
    log::Warn(summary);
  }
  return findings;
}

}  // namespace

std::string Describe(const Finding& finding) {
  return Format("Marketplace rule %d in '%s': %s", finding.Rule, finding.File, finding.Change);
}

std::string Summarize(std::size_t findings, const std::string& name) {
  if (findings == 0) {
    return "no marketplace findings";
  }
  return Format(
      findings == 1 ? "%d marketplace finding in '%s'" : "%d marketplace findings in '%s'",
      static_cast<std::int64_t>(findings), name);
}

Result<std::vector<Finding>> Report(const Plugin& plugin, const std::string& name) {
  return report(plugin, name, false);
}

Status CheckBranch(const std::string& branch, const std::string& stageDirectory,
                   const std::string& version, const config::Configuration& config) {
  const Plugin plugin{stageDirectory, config.Rocket.UPluginFile, enginePathOf(branch, config),
                      version};
  Result<std::vector<Finding>> findings = report(plugin, branch, config.Marketplace.Strict);
  if (!findings) {
    log::Err(findings.error());
    return Error(Format("Failed to check the plug-in of branch '%s' against the marketplace rules!",
                        branch));
  }
  if (config.Marketplace.Strict && failsStrictCheck(*findings)) {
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
      value = &plugin.EngineRoot;
    } else if (option == "--release") {
      value = &plugin.ReleaseVersion;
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
      if (value == &plugin.ReleaseVersion && !ReleaseTagNumbers(*value)) {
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
                          plugin.Directory, argument));
    }
    plugin.Directory = argument;
    haveFolder = true;
  }
  if (!haveFolder || plugin.Directory.empty()) {
    return Error("No plug-in folder has been given to check!");
  }
  return plugin;
}

}  // namespace kp::marketplace
