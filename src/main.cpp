// The entry point and the release pipeline. The command line picks the
// mode: the whole release (no arguments), the pre-flight check, the release
// without its upload, or the upload of archives an earlier run left. Every
// stage's error ends the run in the fatal exit, unchanged; nothing is
// retried or undone.

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/arguments.h"
#include "archive/archive.h"
#include "base/escape.h"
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
#include "marketplace/marketplace.h"
#include "platform/interrupts.h"
#include "platform/system.h"
#include "preflight/preflight.h"
#include "process/runner.h"
#include "rocket/rocket.h"
#include "rsync/rsync.h"

namespace {

using kp::Result;
using kp::Status;
using kp::app::Mode;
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

Configuration loadConfig(const std::string& configFile) {
  return valueOrExit(kp::config::Load(configFile));
}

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

// An interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT; Ctrl+C or a closing
// console on Windows) is passed on to the running child and its own
// children; once they have ended, the run ends in the fatal exit. A further
// interrupt is passed on too, and ends the process at once when no child is
// left to wait for, as does one that comes while the fatal exit waits for
// Enter.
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
// removed. The package directories of the build check are claimed too.
kp::filesystem::ClaimedWorkDirectories claimWorkDirectories(const Configuration& config) {
  std::vector<kp::filesystem::WorkDirectory> claimed;
  for (const kp::config::NamedPath& directory : kp::config::WorkDirectories(config)) {
    claimed.push_back({directory.setting, directory.path});
  }
  return valueOrExit(kp::filesystem::ClaimWorkDirectories(claimed));
}

// Leaves the claimed archive, clone and stage directories empty. The
// package directories of the build check are not emptied.
void cleanUp(const Configuration& config) {
  for (const std::string* directory : {&config.Archive.DirectoryP, &config.Git.CloneDirectoryP,
                                       &config.Rsync.DestinationDirectoryP}) {
    exitOnError(kp::filesystem::CleanUpWorkDirectory(*directory));
  }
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

void checkMarketplace(const std::string& branch, const std::string& stageDirectory,
                      const std::string& version, const Configuration& config) {
  exitOnError(kp::marketplace::CheckBranch(branch, stageDirectory, version, config));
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

// The archive, kept open as it was written, with its size and SHA-256.
kp::archive::OpenArchive createArchive(const std::string& stageDirectory,
                                       const std::string& archivePath,
                                       std::int64_t compressionLevel) {
  return valueOrExit(
      kp::archive::CreateAndOpen(archivePath, stageDirectory, static_cast<int>(compressionLevel)));
}

// Removes a branch's directory below a work directory, and the directories
// above it that only it needed.
void removeBranchDirectory(const std::string& root, const std::string& branch) {
  exitOnError(kp::filesystem::RemoveTree(JoinPath({root, branch})));
  exitOnError(kp::filesystem::RemoveEmptyParents(root, branch));
}

// Uploads the archives as they were written or checked: from the files
// held open since, which are closed when the upload is over.
void upload(const std::string& version, std::vector<kp::archive::OpenArchive> archives,
            const Configuration& config) {
  std::vector<kp::gdrive::CheckedArchive> checked;
  for (kp::archive::OpenArchive& archive : archives) {
    checked.push_back(
        {std::move(archive.file), archive.digest.size, std::move(archive.digest.sha256)});
  }
  exitOnError(kp::gdrive::UploadChecked(version, std::move(checked), config.GoogleDrive));
}

void cleanUpArchives(const std::vector<std::string>& archives) {
  for (const std::string& archive : archives) {
    exitOnError(kp::filesystem::RemoveFile(archive));
  }
}

// The archive, read through and kept open as it was checked.
kp::archive::OpenArchive verifyArchive(const std::string& archivePath) {
  return valueOrExit(kp::archive::OpenVerified(archivePath));
}

// The path of a branch's archive: the template's name in the archive
// directory.
std::string archivePathOf(const std::string& branch, const std::string& version,
                          const Configuration& config) {
  return JoinPath(
      {config.Archive.DirectoryP, nameArchive(config.Archive.NameTemplate, branch, version)});
}

// Each branch's archive path, in branch order. Two branches that would
// make the same archive (a template without {BRANCH}, "release/5.3" beside
// "release-5.3", a branch listed twice) end the run before anything is
// built: the second archive would replace the first.
std::vector<std::string> archivePathsOf(const std::string& version, const Configuration& config) {
  const std::vector<std::string>& branches = config.Deploy.Branches;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    paths.push_back(archivePathOf(branches[i], version, config));
    for (std::size_t j = 0; j < i; ++j) {
      if (paths[j] == paths[i]) {
        kp::app::ExitFatal(
            kp::Error(kp::Format("The branches '%s' and '%s' would both make the archive '%s'!",
                                 branches[j], branches[i], paths[i])));
      }
    }
  }
  return paths;
}

// Per branch clone, stage, handbook, marketplace check, build check and
// archive; the archives in branch order, kept open as they were written.
std::vector<kp::archive::OpenArchive> buildArchives(kp::process::Runner& runner,
                                                    const std::string& version,
                                                    const Configuration& config) {
  const std::vector<std::string> paths = archivePathsOf(version, config);
  std::vector<kp::archive::OpenArchive> archives;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& branch = config.Deploy.Branches[i];
    const std::string cloneDirectory = branchDirectory(config.Git.CloneDirectoryP, branch);
    clone(runner, branch, cloneDirectory, config);

    const std::string stageDirectory = branchDirectory(config.Rsync.DestinationDirectoryP, branch);
    stageArchive(runner, cloneDirectory, stageDirectory, config);
    if (config.Handbook.Distribute) {
      packHandbook(runner, cloneDirectory, stageDirectory, config);
    }
    removeBranchDirectory(config.Git.CloneDirectoryP, branch);

    // What the marketplace review would reject shows before a long build.
    if (config.Marketplace.Check) {
      checkMarketplace(branch, stageDirectory, version, config);
    }

    if (config.Rocket.RunUAT) {
      const std::string packageDirectory = branchDirectory(config.Rocket.PackageDirectoryP, branch);
      runRocket(runner, branch, stageDirectory, packageDirectory, config);
      removeBranchDirectory(config.Rocket.PackageDirectoryP, branch);
    } else {
      kp::log::Warn("Rocket tests have been disabled for this plugin; ignoring...");
    }

    archives.push_back(createArchive(stageDirectory, paths[i], config.Archive.CompressionLevel));
    removeBranchDirectory(config.Rsync.DestinationDirectoryP, branch);
  }
  return archives;
}

// Shows where the archives are, how large and with which checksum, as they
// were written, for whoever publishes them.
void describeArchives(const std::vector<kp::archive::OpenArchive>& archives) {
  kp::log::Info("Keeping the archives without uploading them...");
  for (const kp::archive::OpenArchive& archive : archives) {
    kp::log::Info(" - Archive:", archive.file.path());
    kp::log::Info(" - Size:", kp::Format("%d bytes", archive.digest.size));
    kp::log::Info(" - SHA-256:", archive.digest.sha256);
  }
}

// ---- the modes -------------------------------------------------------------

// The release: empty work directories, the version once, one archive per
// branch, one upload of every archive, their removal.
void release(const Configuration& config) {
  cleanUp(config);
  kp::process::SystemRunner runner(config.Deploy.PasswordEnvVar);
  const std::string version = extractVersion(runner, config);
  std::vector<kp::archive::OpenArchive> archives = buildArchives(runner, version, config);
  std::vector<std::string> paths;
  for (const kp::archive::OpenArchive& archive : archives) {
    paths.push_back(archive.file.path());
  }
  upload(version, std::move(archives), config);
  cleanUpArchives(paths);
}

// The release up to its archives, which stay in the archive directory;
// nothing is sent to Google.
void releaseWithoutUpload(const Configuration& config) {
  cleanUp(config);
  kp::process::SystemRunner runner(config.Deploy.PasswordEnvVar);
  const std::string version = extractVersion(runner, config);
  describeArchives(buildArchives(runner, version, config));
}

// The end of a release whose archives an earlier run built: the version as
// a release finds it, then each branch's archive, which must be there and
// read whole before anything is sent, and which is sent as it was read;
// then the upload and the removal. Nothing is cleaned up or built.
void uploadOnly(const Configuration& config) {
  kp::process::SystemRunner runner(config.Deploy.PasswordEnvVar);
  const std::string version = extractVersion(runner, config);
  const std::vector<std::string> paths = archivePathsOf(version, config);
  std::vector<kp::archive::OpenArchive> archives;
  for (const std::string& path : paths) {
    archives.push_back(verifyArchive(path));
  }
  upload(version, std::move(archives), config);
  cleanUpArchives(paths);
}

// The pre-flight check: every check runs and the summary ends the output;
// status 0 when all have passed, 1 otherwise. The log file is not written.
int check(const std::string& configFile) {
  kp::preflight::Report report;
  const Result<Configuration> config = kp::config::Load(configFile);
  if (!config) {
    report.Fail(config.error().message());
  } else {
    report.Pass();
    hidePassword(*config);
    kp::app::PrintAppInfo();
    kp::process::SystemRunner runner(config->Deploy.PasswordEnvVar);
    kp::preflight::CheckAll(runner, *config, report);
  }
  report.LogSummary();
  return report.passed() ? 0 : 1;
}

// `kelto-packager --lint DIR [--engine ENGINE_ROOT] [--release vX.Y.Z]`:
// the marketplace check of a plug-in folder on its own, without a
// configuration. 0 when it finds nothing, 1 with any finding or when the
// folder cannot be read, 64 for arguments it cannot use.
int lint(const std::vector<std::string>& arguments) {
  const Result<kp::marketplace::Plugin> plugin = kp::marketplace::ParseLintArguments(arguments);
  if (!plugin) {
    kp::log::Err(plugin.error());
    kp::log::Info(kp::marketplace::kLintUsage);
    return 64;
  }
  const Result<kp::marketplace::Outcome> outcome =
      kp::marketplace::Report(*plugin, plugin->directory);
  if (!outcome) {
    kp::log::Fatal(outcome.error());
    return 1;
  }
  return outcome->findings.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Started by ourselves to end our children if we are killed.
  if (argc == 2 && std::string_view(argv[1]) == kp::process::kChildGuardArgument) {
    return kp::process::RunChildGuard();
  }
  // Help, version and a command line we do not take touch nothing: no
  // configuration is read and no directory is looked at.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Result<kp::app::Arguments> parsed = kp::app::ParseArguments(arguments);
  if (!parsed) {
    // The refusal quotes what was given, which may hold anything.
    kp::platform::WriteStderr(
        "kelto-packager: " + kp::EscapeControlChars(parsed.error().message()) + "\n" +
        kp::app::Usage());
    return kp::app::kUsageExitStatus;
  }
  if (parsed->mode == Mode::kHelp) {
    kp::platform::WriteStdout(kp::app::Usage());
    return 0;
  }
  if (parsed->mode == Mode::kVersion) {
    kp::platform::WriteStdout(kp::app::VersionText());
    return 0;
  }

  // A console or server that goes away must never kill the run half-way
  // through a stage.
  kp::platform::PrepareSignalHandling();
  stopOnInterrupt();
  if (parsed->mode != Mode::kLint) {
    kp::process::GuardChildren();  // the check runs programs too
  }
  kp::log::SetFileThreshold(kp::log::Level::kTrace);
  kp::log::SetConsoleThreshold(kp::log::Level::kTrace);
  if (parsed->mode == Mode::kCheck) {
    return check(parsed->configFile);
  }
  if (parsed->mode == Mode::kLint) {
    return lint(parsed->lintArguments);
  }

  const Configuration config = loadConfig(parsed->configFile);
  hidePassword(config);
  setupFileLogging(config.Logging);
  kp::app::PrintAppInfo();
  const kp::filesystem::ClaimedWorkDirectories workDirectories = claimWorkDirectories(config);
  switch (parsed->mode) {
    case Mode::kRelease:
      release(config);
      break;
    case Mode::kNoUpload:
      releaseWithoutUpload(config);
      break;
    case Mode::kUploadOnly:
      uploadOnly(config);
      break;
    case Mode::kHelp:
    case Mode::kVersion:
    case Mode::kCheck:
    case Mode::kLint:
      break;  // answered above
  }

  kp::log::Info("Have a good day :)");
  return 0;
}
