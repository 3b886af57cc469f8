// The entry point and the release pipeline: load the configuration, attach
// the log file, empty the work directories, then build one archive per
// branch, publish them together and remove them. Every stage's error ends
// the run in the fatal exit, unchanged; nothing is retried or undone.

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app.h"
#include "archive/archive.h"
#include "base/format.h"
#include "config/config.h"
#include "filesystem/filesystem.h"
#include "filesystem/path.h"
#include "filesystem/work_directory.h"
#include "gdrive/gdrive.h"
#include "git/git.h"
#include "handbook/handbook.h"
#include "log/file_logging.h"
#include "log/logger.h"
#include "platform/interrupts.h"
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

// An interrupt (SIGINT, SIGTERM; Ctrl+C or a closing console on Windows) is
// passed on to the running child and its own children; once they have
// ended, the run ends in the fatal exit. A further interrupt is passed on
// too, and ends the process at once when no child is left to wait for, as
// does one that comes while the fatal exit waits for Enter.
void stopOnInterrupt() {
  kp::platform::WatchInterrupts([first = true](kp::platform::Interrupt interrupt) mutable {
    const std::size_t running = kp::process::InterruptChildren(interrupt);
    if (running == 0 && (!first || kp::app::FatalExitStarted())) {
      std::_Exit(1);
    }
    if (!first) {
      return;
    }
    first = false;
    const std::string name(kp::platform::InterruptName(interrupt));
    if (running > 0 && !kp::app::FatalExitStarted()) {
      kp::log::Warn(kp::Format("%s received: waiting for the running program to end...", name));
    }
    const auto end = [name] {
      kp::process::WaitForChildren();
      kp::app::ExitFatal(kp::Error(kp::Format("The run was interrupted by %s!", name)));
    };
    try {
      std::thread(end).detach();  // the watcher stays free for the next one
    } catch (const std::system_error&) {
      end();
    }
  });
}

// No child inherits the password: git gets it through a variable of its
// own credential helper, the build check gets none.
void hidePassword(const Configuration& config) {
  kp::platform::UnsetEnv(config.Deploy.PasswordEnvVar);
}

// Claims the work directories for this run, or ends it before anything is
// removed, and leaves the archive, clone and stage directories empty. The
// package directories of the build check are claimed but not emptied.
kp::filesystem::ClaimedWorkDirectories prepareWorkDirectories(const Configuration& config) {
  const std::vector<kp::filesystem::WorkDirectory> emptied = {
      {"Archive.Directory", config.Archive.DirectoryP},
      {"Git.CloneDirectory", config.Git.CloneDirectoryP},
      {"Rsync.DestinationDirectory", config.Rsync.DestinationDirectoryP},
  };
  std::vector<kp::filesystem::WorkDirectory> claimed = emptied;
  if (config.Rocket.RunUAT) {
    claimed.push_back({"Rocket.PackageDirectory", config.Rocket.PackageDirectoryP});
  }
  kp::filesystem::ClaimedWorkDirectories locks =
      valueOrExit(kp::filesystem::ClaimWorkDirectories(claimed));
  for (const kp::filesystem::WorkDirectory& directory : emptied) {
    exitOnError(kp::filesystem::CleanUpWorkDirectory(directory.path));
  }
  return locks;
}

// A branch's directory below a work directory. A branch such as
// "release/5.3" gets the directories above its own made first.
std::string branchDirectory(const std::string& root, const std::string& branch) {
  if (const std::size_t slash = branch.rfind('/'); slash != std::string::npos) {
    exitOnError(kp::filesystem::CreateDirectories(JoinPath({root, branch.substr(0, slash)})));
  }
  return JoinPath({root, branch});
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

// Removes a branch's directory below a work directory, and the directories
// above it that only it needed.
void cleanUpDirectory(const std::string& root, const std::string& branch) {
  exitOnError(kp::filesystem::RemoveTree(JoinPath({root, branch})));
  exitOnError(kp::filesystem::RemoveEmptyParents(root, branch));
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
    const std::string cloneDirectory = branchDirectory(config.Git.CloneDirectoryP, branch);
    clone(runner, branch, cloneDirectory, config);

    const std::string stageDirectory = branchDirectory(config.Rsync.DestinationDirectoryP, branch);
    stageArchive(runner, cloneDirectory, stageDirectory, config);
    if (config.Handbook.Distribute) {
      packHandbook(runner, cloneDirectory, stageDirectory, config);
    }
    cleanUpDirectory(config.Git.CloneDirectoryP, branch);

    if (config.Rocket.RunUAT) {
      const std::string packageDirectory = branchDirectory(config.Rocket.PackageDirectoryP, branch);
      runRocket(runner, branch, stageDirectory, packageDirectory, config);
      cleanUpDirectory(config.Rocket.PackageDirectoryP, branch);
    } else {
      kp::log::Warn("Rocket tests have been disabled for this plugin; ignoring...");
    }

    const std::string archiveName = nameArchive(config.Archive.NameTemplate, branch, version);
    const std::string archivePath = JoinPath({config.Archive.DirectoryP, archiveName});
    createArchive(stageDirectory, archivePath, config.Archive.CompressionLevel);
    cleanUpDirectory(config.Rsync.DestinationDirectoryP, branch);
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
  stopOnInterrupt();
  kp::log::SetFileThreshold(kp::log::Level::kTrace);
  kp::log::SetConsoleThreshold(kp::log::Level::kTrace);

  const Configuration config = loadConfig();
  hidePassword(config);
  setupFileLogging(config.Logging);
  kp::app::PrintAppInfo();
  const kp::filesystem::ClaimedWorkDirectories workDirectories = prepareWorkDirectories(config);
  deploy(config);

  kp::log::Info("Have a good day :)");
  return 0;
}
