#include "rsync/rsync.h"

#include <vector>

#include "base/format.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "platform/system.h"

namespace kp::rsync {

namespace {

// A trailing separator makes rsync copy what is inside the source directory
// rather than the directory itself. A root already ends with one.
std::string closeWith(std::string cleaned, char separator) {
  if (cleaned.empty() || cleaned.back() != separator) {
    cleaned += separator;
  }
  return cleaned;
}

std::string formPosix(std::string_view path) {
  return closeWith(filesystem::CleanPosixPath(path), '/');
}

std::string formWindows(std::string_view path) {
  return closeWith(filesystem::CleanWindowsPath(path), '\\');
}

Result<std::string> unchanged(const std::string& formed) { return formed; }

}  // namespace

Status Stage(process::Runner& runner, const std::string& cloneDirectory,
             const std::string& stageDirectory, const config::Configuration& config) {
  return detail::stageWith(runner, cloneDirectory, stageDirectory, config,
                           platform::IsWindows() ? detail::WindowsRules() : detail::PosixRules());
}

namespace detail {

Result<std::string> converWindowsPathToCygwin(const std::string& path) {
  if (path.empty()) {
    return Error("Empty Windows path!");
  }
  // The extended form of a drive path names the same folder, and Cygwin
  // knows no such form: "\\?\C:\Work" is converted as "C:\Work".
  const std::string_view extended = "\\\\?\\";
  const bool extendedDrive =
      path.size() > 5 && std::string_view(path).substr(0, 4) == extended && path[5] == ':';
  const std::vector<std::string> parts = Split(extendedDrive ? path.substr(4) : path, ':');
  if (parts.size() == 1) {
    return Error(Format("Path '%s' does not contain any drive name!", path));
  }
  if (parts.size() > 2) {
    return Error(Format("Invalid Windows path '%s'!", path));
  }
  return Format("/cygdrive/%s%s", ToLowerAscii(parts[0]), ReplaceAll(parts[1], "\\", "/"));
}

DirectoryRules PosixRules() { return {formPosix, unchanged}; }

DirectoryRules WindowsRules() { return {formWindows, converWindowsPathToCygwin}; }

Status stageWith(process::Runner& runner, const std::string& cloneDirectory,
                 const std::string& stageDirectory, const config::Configuration& config,
                 const DirectoryRules& rules) {
  log::Info("Staging...");
  log::Info(" - Stage Arguments:", config.Rsync.StageArguments);
  log::Info(" - Clone Directory:", cloneDirectory);
  log::Info(" - Stage Directory:", stageDirectory);

  const std::string sourceFormed = rules.form(cloneDirectory);
  Result<std::string> source = rules.convert(sourceFormed);
  if (!source) {
    log::Err(source.error());
    return Error(
        Format("Failed to convert the clone directory path '%s' to a Cygwin-compatible path!",
               sourceFormed));
  }
  const std::string destinationFormed = rules.form(stageDirectory);
  Result<std::string> destination = rules.convert(destinationFormed);
  if (!destination) {
    log::Err(destination.error());
    return Error(
        Format("Failed to convert the stage directory path '%s' to a Cygwin-compatible path!",
               destinationFormed));
  }
  log::Info(" - Rsync Source Directory:", *source);
  log::Info(" - Rsync Destination Directory:", *destination);

  std::vector<std::string> args = config.Rsync.StageArguments;
  log::Info(" - Deploy Exclusions:");
  for (const std::string& exclusion : config.Deploy.Exclusions) {
    // The leading slash anchors the name at the top of the clone.
    std::string option = Format("--exclude=/%s", exclusion);
    log::Info("\t", option);
    args.push_back(std::move(option));
  }
  // After "--" neither directory can read as an option.
  args.push_back("--");
  args.push_back(*source);
  args.push_back(*destination);

  const process::RunResult run = runner.Run(config.Rsync.ExecutableP, args);
  if (!run.Err.ok()) {
    log::Err(run.Err.error());
    return Error(Format("Failed to stage '%s'!", *source));
  }
  return {};
}

}  // namespace detail

}  // namespace kp::rsync
