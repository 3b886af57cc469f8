#include "preflight/preflight.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "gdrive/gdrive.h"
#include "git/git.h"
#include "log/logger.h"
#include "platform/items.h"
#include "platform/paths.h"
#include "rocket/rocket.h"

namespace kp::preflight {

namespace {

std::string firstLine(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  return std::string(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
}

// What is at `path`, links followed; nothing when nothing is there.
std::optional<platform::ItemKind> typeOf(const std::string& path) {
  Result<platform::ItemInfo> info = platform::Examine(path);
  if (!info) {
    return std::nullopt;
  }
  return info->kind;
}

void checkPrograms(process::Runner& runner, const config::Configuration& config, Report& report) {
  log::Info("Checking the programs...");
  const struct {
    const char* name;
    const std::string& path;
  } programs[] = {
      {"git", config.Git.ExecutableP},
      {"rsync", config.Rsync.ExecutableP},
      {"make", config.Make.ExecutableP},
  };
  for (const auto& program : programs) {
    const process::RunResult run = runner.Run({program.path, {"--version"}});
    if (!run.outcome.ok()) {
      log::Err(run.outcome.error());
      report.Fail(Format("The %s program '%s' does not run!", program.name, program.path));
      continue;
    }
    report.Pass();
    log::Info(Format(" - %s:", program.name), firstLine(run.stdoutText));
  }
}

void checkRepository(process::Runner& runner, const config::Configuration& config, Report& report) {
  log::Info("Checking the repository...");
  const Result<std::string> tag = git::GetLatestTag(runner, config);
  if (!tag) {
    report.Fail(tag.error().message());
  } else {
    report.Pass();
    log::Info(" - A release would get the version:", *tag);
  }

  const Result<std::vector<std::string>> found = git::FindRemoteBranches(runner, config);
  if (!found) {
    log::Err(found.error());
  }
  for (const std::string& branch : config.Deploy.Branches) {
    if (!found) {
      report.Fail(
          Format("The branch '%s' could not be confirmed: the repository did not answer!", branch));
    } else if (std::find(found->begin(), found->end(), branch) == found->end()) {
      report.Fail(Format("The branch '%s' does not exist on the remote!", branch));
    } else {
      report.Pass();
      log::Info(" - Branch found:", branch);
    }
  }
}

void checkEngines(const config::Configuration& config, Report& report) {
  if (!config.Rocket.RunUAT) {
    log::Warn("Rocket tests have been disabled for this plugin; no engine to check.");
    return;
  }
  log::Info("Checking the engines of the build check...");
  for (const std::string& branch : config.Deploy.Branches) {
    if (const Result<std::string> engine = rocket::GetEnginePath(branch, config); !engine) {
      report.Fail(engine.error().message());
    } else if (const std::string script = rocket::GetBatchFile(*engine);
               typeOf(script) != platform::ItemKind::kRegular) {
      report.Fail(Format("The engine '%s' of the branch '%s' has no automation tool script '%s'!",
                         *engine, branch, script));
    } else {
      report.Pass();
      log::Info(Format(" - Engine of '%s':", branch), script);
    }

    if (const Result<std::string> ndk = rocket::GetNDKPath(branch, config); !ndk) {
      report.Fail(ndk.error().message());
    } else if (typeOf(*ndk) != platform::ItemKind::kDirectory) {
      report.Fail(Format("The NDK folder '%s' of the branch '%s' does not exist!", *ndk, branch));
    } else {
      report.Pass();
      log::Info(Format(" - NDK of '%s':", branch), *ndk);
    }
  }
}

void checkGoogle(const config::Configuration& config, Report& report) {
  log::Info("Checking the Google Drive authorisation...");
  const Result<gdrive::Authorisation> authorisation =
      gdrive::CheckAuthorisation(config.GoogleDrive);
  if (!authorisation) {
    report.Fail(authorisation.error().message());
    return;
  }
  report.Pass();
  if (*authorisation == gdrive::Authorisation::kBrowserNeeded) {
    log::Warn("No Google Drive token is cached yet: the next release opens the browser once.");
  } else {
    log::Info(" - The cached token has been renewed.");
  }
}

}  // namespace

void Report::Fail(std::string message) {
  ++checks_;
  log::Err(message);
  failures_.push_back(std::move(message));
}

void Report::LogSummary() const {
  if (passed()) {
    log::Info(Format("All %d checks have passed!", static_cast<std::int64_t>(checks_)));
    return;
  }
  log::Err("The check has found these problems:");
  for (const std::string& failure : failures_) {
    log::Err(" -", failure);
  }
  log::Err(Format("%d of %d checks have failed!", static_cast<std::int64_t>(failures_.size()),
                  static_cast<std::int64_t>(checks_)));
}

void CheckWorkDirectories(const config::Configuration& config, Report& report) {
  log::Info("Checking the work directories...");
  for (const config::NamedPath& directory : config::WorkDirectories(config)) {
    const std::vector<std::string> undefined = platform::UndefinedVariables(directory.path);
    if (undefined.empty()) {
      report.Pass();
      log::Info(Format(" - Config.%s:", directory.setting), directory.path);
      continue;
    }
    std::string names;
    for (const std::string& variable : undefined) {
      names += (names.empty() ? "" : ", ") + variable;
    }
    report.Fail(Format("The work directory Config.%s '%s' refers to the undefined %s %s!",
                       directory.setting, directory.path,
                       undefined.size() == 1 ? "variable" : "variables", names));
  }
}

void CheckAll(process::Runner& runner, const config::Configuration& config, Report& report) {
  CheckWorkDirectories(config, report);
  checkPrograms(runner, config, report);
  checkRepository(runner, config, report);
  checkEngines(config, report);
  checkGoogle(config, report);
}

}  // namespace kp::preflight
