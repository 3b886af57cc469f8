// The entry point and the release pipeline: load the configuration, attach
// the log file, empty the work directories, then build one archive per
// branch, publish them together and remove them. Every stage's error ends
// the run in the fatal exit, unchanged; nothing is retried or undone.

#include <string>
#include <vector>

#include "app/app.h"
#include "archive/archive.h"
#include "config/config.h"
#include "filesystem/filesystem.h"
#include "filesystem/path.h"
#include "gdrive/gdrive.h"
#include "git/git.h"
#include "handbook/handbook.h"
#include "log/file_logging.h"
#include "log/logger.h"
#include "platform/system.h"
#include "process/runner.h"
#include "rocket/rocket.h"
#include "rsync/rsync.h"

namespace {

using kp::Result;
using kp::Status;
using kp::config::Configuration;
using kp::filesystem::JoinPath;

// The stage wrappers' common part: an error goes to the fatal exit as is.
void exitOnError(const Status& status) {
  if (!status.ok()) {
    kp::app::ExitFatal(status.error());
  }
}

template <typename T>
T valueOrExit(Result<T> result) {
  if (!result) {
    kp::app::ExitFatal(result.error());
  }
  return std::move(result).value();
}

Configuration loadConfig() { return valueOrExit(kp::config::Load()); }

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

// Leaves the archive, clone and stage directories empty. Package
// directories of the build check are not work directories: they stay.
void cleanUp(const Configuration& config) {
  for (const std::string* directory : {&config.Archive.DirectoryP, &config.Git.CloneDirectoryP,
                                       &config.Rsync.DestinationDirectoryP}) {
    exitOnError(kp::filesystem::CleanUpDirectory(*directory));
  }
}

std::string extractVersion(kp::process::Runner& runner, const Configuration& config) {
  return valueOrExit(kp::git::GetLatestTag(runner, config));
}

void clone(kp::process::Runner& runner, const std::string& branch,
           const std::string& cloneDirectory, const Configuration& config) {
  exitOnError(kp::git::Clone(runner, branch, cloneDirectory, config));
}

void stageArchive(kp::process::Runner& runner, const std::string& cloneDirectory,
                  const std::string& stageDirectory, const Configuration& config) {
  exitOnError(kp::rsync::Stage(runner, cloneDirectory, stageDirectory, config));
}

void packHandbook(kp::process::Runner& runner, const std::string& cloneDirectory,
                  const std::string& stageDirectory, const Configuration& config) {
  exitOnError(kp::handbook::Pack(runner, cloneDirectory, stageDirectory, config));
}

void runRocket(kp::process::Runner& runner, const std::string& branch,
               const std::string& stageDirectory, const std::string& packageDirectory,
               const Configuration& config) {
  const std::string enginePath = valueOrExit(kp::rocket::GetEnginePath(branch, config));
  const std::string ndkPath = valueOrExit(kp::rocket::GetNDKPath(branch, config));
  exitOnError(kp::rocket::RunUAT(runner, enginePath, ndkPath, config.Rocket.UPluginFile,
                                 stageDirectory, packageDirectory, config.Deploy.PasswordEnvVar));
}

// The archive's file name, which must stay one name inside the archive
// directory whatever the branch and the version put into it.
std::string nameArchive(const std::string& nameTemplate, const std::string& branch,
                        const std::string& version) {
  std::string name = kp::archive::GetArchiveName(nameTemplate, branch, version);
  exitOnError(kp::archive::CheckArchiveName(name));
  return name;
}

void createArchive(const std::string& stageDirectory, const std::string& archivePath,
                   std::int64_t compressionLevel) {
  exitOnError(kp::archive::Create(archivePath, stageDirectory, static_cast<int>(compressionLevel)));
}

// Removes the directory with everything in it, where
// kp::filesystem::CleanUpDirectory empties a directory and keeps it.
void cleanUpDirectory(const std::string& directory) {
  exitOnError(kp::filesystem::RemoveTree(directory));
}

void upload(const std::string& version, const std::vector<std::string>& archives,
            const Configuration& config) {
  exitOnError(kp::gdrive::Upload(version, archives, config.GoogleDrive));
}

void cleanUpArchives(const std::vector<std::string>& archives) {
  for (const std::string& archive : archives) {
    exitOnError(kp::filesystem::RemoveFile(archive));
  }
}

// The release: the version once, then per branch clone, stage, handbook,
// build check and archive; one upload of every archive; their removal.
void deploy(const Configuration& config) {
  kp::process::SystemRunner runner(config.Deploy.PasswordEnvVar);

  const std::string version = extractVersion(runner, config);
  std::vector<std::string> archives;
  for (const std::string& branch : config.Deploy.Branches) {
    const std::string cloneDirectory = JoinPath({config.Git.CloneDirectoryP, branch});
    clone(runner, branch, cloneDirectory, config);

    const std::string stageDirectory = JoinPath({config.Rsync.DestinationDirectoryP, branch});
    stageArchive(runner, cloneDirectory, stageDirectory, config);
    if (config.Handbook.Distribute) {
      packHandbook(runner, cloneDirectory, stageDirectory, config);
    }
    cleanUpDirectory(cloneDirectory);

    if (config.Rocket.RunUAT) {
      const std::string packageDirectory = JoinPath({config.Rocket.PackageDirectoryP, branch});
      runRocket(runner, branch, stageDirectory, packageDirectory, config);
      cleanUpDirectory(packageDirectory);
    } else {
      kp::log::Warn("Rocket tests have been disabled for this plugin; ignoring...");
    }

    const std::string archiveName = nameArchive(config.Archive.NameTemplate, branch, version);
    const std::string archivePath = JoinPath({config.Archive.DirectoryP, archiveName});
    createArchive(stageDirectory, archivePath, config.Archive.CompressionLevel);
    cleanUpDirectory(stageDirectory);
    archives.push_back(archivePath);
  }
  upload(version, archives, config);
  cleanUpArchives(archives);
}

}  // namespace

int main() {
  // A console or server that goes away must never kill the run half-way
  // through a stage.
  kp::platform::PrepareSignalHandling();
  kp::log::SetFileThreshold(kp::log::Level::kTrace);
  kp::log::SetConsoleThreshold(kp::log::Level::kTrace);

  const Configuration config = loadConfig();
  setupFileLogging(config.Logging);
  kp::app::PrintAppInfo();
  cleanUp(config);
  deploy(config);

  kp::log::Info("Have a good day :)");
  return 0;
}
