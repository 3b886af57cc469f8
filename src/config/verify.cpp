#include "base/format.h"
#include "config/command_texts.h"
#include "config/config.h"
#include "config/loader.h"
#include "filesystem/path.h"
#include "filesystem/work_directory.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "platform/resolve.h"

namespace kp::config::detail {

namespace {

// Stands in for the password in every line.
constexpr const char* kMaskedPassword = "********";
// Indents the entries of a list written one per line: with the space that
// joins the operands, an entry follows five spaces.
constexpr const char* kIndent = "    ";
// What the archive name template is tried with: a branch and a version that
// add nothing of their own to the file name.
constexpr const char* kSampleBranch = "master";
constexpr const char* kSampleVersion = "v1.0.0";

// A reference that the expansion could not fill stays in the path as
// written and names a folder or file of that very name: worth a word,
// though such a name may be meant.
void warnOfUndefinedVariables(std::string_view setting, const std::string& path) {
  for (const std::string& variable : platform::UndefinedVariables(path)) {
    log::Warn(Format("The variable %s in Config.%s is not defined: the path keeps it as written!",
                     variable, std::string(setting)));
  }
}

bool isFound(const std::string& executable) {
  // The lookup's own reason is not shown; the rule's message says enough.
  return platform::FindProgram(executable).ok();
}

void logBranchPaths(const std::string& setting, const std::vector<BranchPath>& paths) {
  for (const BranchPath& path : paths) {
    warnOfUndefinedVariables(Format("%s of the branch '%s'", setting, path.Branch), path.PathP);
  }
  log::Info(" - Config." + setting + ":");
  for (const BranchPath& path : paths) {
    log::Info(kIndent, path.Branch, " => ", path.PathP);
  }
}

void logFileLogging(const LoggingSection& logging) {
  if (logging.FilenameP.empty()) {
    log::Warn("No log file has been specified in the configuration file!");
    log::Warn("No logs will be preserved!");
    return;
  }
  warnOfUndefinedVariables("Logging.Filename", logging.FilenameP);
  log::Info("File logging is enabled and all logs will be preserved!");
  log::Info(" - Config.Logging.Filename:", logging.FilenameP);
  log::Info(" - Config.Logging.MaxSize:", logging.MaxSize);
  log::Info(" - Config.Logging.MaxAge:", logging.MaxAge);
  log::Info(" - Config.Logging.MaxBackups:", logging.MaxBackups);
  log::Info(" - Config.Logging.LocalTime:", logging.LocalTime);
  log::Info(" - Config.Logging.Compress:", logging.Compress);
}

// A name that becomes one file name inside a directory of ours.
Status requirePlainName(const std::string& value, const char* setting) {
  if (!filesystem::IsPlainName(value)) {
    return Error(Format("The %s '%s' must be a single file name, without '..' or path separators!",
                        setting, value));
  }
  return {};
}

// A relative path that must stay inside the directory it is joined to.
Status requireRelativeInside(const std::string& value, const char* setting, const char* base) {
  if (!filesystem::IsRelativeInside(value)) {
    return Error(Format("The %s '%s' must be a relative path inside the %s, without '..'!", setting,
                        value, base));
  }
  return {};
}

// The archive file name is the template with the branch and the version
// filled in; tried with harmless ones here, and again with the real ones
// when each archive is named.
Status requireArchiveName(const std::string& nameTemplate) {
  const std::string sample =
      ReplaceAll(ReplaceAll(nameTemplate, "{BRANCH}", kSampleBranch), "{VERSION}", kSampleVersion);
  if (!filesystem::IsPlainName(sample)) {
    return Error(
        Format("The archive name template '%s' must make a single file name, without '..' or path "
               "separators!",
               nameTemplate));
  }
  if (filesystem::NamesWorkDirectoryMarker(sample)) {
    return Error(Format(
        "The archive name template '%s' must not make '%s', the name of the file that marks a "
        "work directory!",
        nameTemplate, std::string(filesystem::kWorkDirectoryMarker)));
  }
  return {};
}

// The clone is copied into the stage (by rsync, then the handbook): a
// directory that holds the other would copy files onto themselves.
Status requireApart(const std::string& cloneDirectory, const std::string& stageDirectory) {
  Result<std::string> clone = platform::ResolvePath(cloneDirectory, true);
  Result<std::string> stage = platform::ResolvePath(stageDirectory, true);
  const std::string& cloneText = clone ? *clone : cloneDirectory;
  const std::string& stageText = stage ? *stage : stageDirectory;
  if (platform::IsWithin(cloneText, stageText) || platform::IsWithin(stageText, cloneText)) {
    return Error(Format(
        "The Git clone directory '%s' and the Rsync destination directory '%s' must lie apart!",
        cloneDirectory, stageDirectory));
  }
  return {};
}

Status verifyBuildCheck(const RocketSection& rocket) {
  log::Info(" - Config.Rocket.RunUAT:", rocket.RunUAT);
  if (!rocket.RunUAT) {
    // The marketplace check reads the descriptor all the same.
    if (!rocket.UPluginFile.empty()) {
      return requireRelativeInside(rocket.UPluginFile, ".uplugin file", "stage");
    }
    return {};
  }
  if (rocket.UPluginFile.empty()) {
    return Error("No .uplugin file for running UAT has been specified!");
  }
  if (Status s = requireRelativeInside(rocket.UPluginFile, ".uplugin file", "stage"); !s.ok()) {
    return s;
  }
  log::Info(" - Config.Rocket.UPluginFile:", rocket.UPluginFile);
  warnOfUndefinedVariables("Rocket.PackageDirectory", rocket.PackageDirectoryP);
  if (rocket.PackageDirectoryP.empty()) {
    return Error("No Rocket package directory for running UAT has been specified!");
  }
  log::Info(" - Config.Rocket.PackageDirectory:", rocket.PackageDirectoryP);
  if (rocket.EnginePaths.empty()) {
    return Error("No Rocket engine paths for running UAT has been specified!");
  }
  logBranchPaths("Rocket.EnginePaths", rocket.EnginePaths);
  if (rocket.NDKPaths.empty()) {
    return Error("No Rocket NDK paths for running UAT has been specified!");
  }
  logBranchPaths("Rocket.NDKPaths", rocket.NDKPaths);
  return {};
}

// Passes when `value` is not empty, logging it under `label`.
Status requireText(const std::string& value, const char* label, const char* message) {
  if (value.empty()) {
    return Error(message);
  }
  log::Info(label, value);
  return {};
}

}  // namespace

Status verify(const Configuration& c) {
  log::Info("Verifying the loaded configuration...");

  if (c.Archive.CompressionLevel < -2 || c.Archive.CompressionLevel > 9) {
    return Error(Format("Invalid archive compression level %d!", c.Archive.CompressionLevel));
  }
  log::Info(" - Config.Archive.CompressionLevel:", c.Archive.CompressionLevel);
  warnOfUndefinedVariables("Archive.Directory", c.Archive.DirectoryP);
  if (Status s = requireText(c.Archive.DirectoryP, " - Config.Archive.Directory:",
                             "No archive directory has been specified!");
      !s.ok()) {
    return s;
  }
  if (c.Archive.NameTemplate.empty()) {
    return Error("No archive name template has been specified!");
  }
  if (Status s = requireArchiveName(c.Archive.NameTemplate); !s.ok()) {
    return s;
  }
  log::Info(" - Config.Archive.NameTemplate:", c.Archive.NameTemplate);

  // Git would read a repository text that starts with "-" as an option.
  if (c.Deploy.Repository.starts_with('-')) {
    return Error(Format("Invalid repository '%s': it starts with '-'!", c.Deploy.Repository));
  }
  if (Status s = requireText(c.Deploy.Repository, " - Config.Deploy.Repository:",
                             "No repository has been specified for deployment!");
      !s.ok()) {
    return s;
  }
  if (Status s = requireText(
          c.Deploy.UsernameEnvVar, " - Config.Deploy.UsernameEnvVar:",
          "No deploy repository username environment variable name has been specified!");
      !s.ok()) {
    return s;
  }
  if (Status s = requireText(c.Deploy.Username, " - Config.Deploy.Username:",
                             "No deploy repository username has been specified!");
      !s.ok()) {
    return s;
  }
  if (Status s = requireText(
          c.Deploy.PasswordEnvVar, " - Config.Deploy.PasswordEnvVar:",
          "No deploy repository password environment variable name has been specified!");
      !s.ok()) {
    return s;
  }
  if (c.Deploy.Password.empty()) {
    return Error("No deploy repository password has been specified!");
  }
  log::Info(" - Config.Deploy.Password:", kMaskedPassword);
  // Anywhere else the password would reach git's command line, its error
  // messages or the clone's own settings.
  if (!passwordOnlyInUserInfo(c.Deploy.Repository, c.Deploy.Username)) {
    return Error(
        "The {PASSWORD} placeholder may only stand in the user information of an http or https "
        "repository address, as in 'https://{USERNAME}:{PASSWORD}@git.example.com/plugin.git'!");
  }
  if (c.Deploy.Branches.empty()) {
    return Error("No branches has been specified for deployment!");
  }
  for (const std::string& branch : c.Deploy.Branches) {
    if (std::optional<std::string> fault = branchNameFault(branch)) {
      return Error(Format("Invalid branch name '%s': %s!", branch, *fault));
    }
  }
  log::Info(" - Config.Deploy.Branches:", c.Deploy.Branches);
  log::Info(" - Config.Deploy.Exclusions:");
  for (const std::string& exclusion : c.Deploy.Exclusions) {
    log::Info(kIndent, exclusion);
  }

  warnOfUndefinedVariables("Git.Executable", c.Git.ExecutableP);
  if (!isFound(c.Git.ExecutableP)) {
    return Error("Could not find the Git executable!");
  }
  log::Info(" - Config.Git.Executable:", c.Git.ExecutableP);
  log::Info(" - Config.Git.CloneArguments:", c.Git.CloneArguments);
  warnOfUndefinedVariables("Git.CloneDirectory", c.Git.CloneDirectoryP);
  if (Status s = requireText(c.Git.CloneDirectoryP, " - Config.Git.CloneDirectory:",
                             "No Git clone directory has been specified!");
      !s.ok()) {
    return s;
  }

  log::Info(" - Config.GoogleDrive.LocalAuthServerPort:", c.GoogleDrive.LocalAuthServerPort);
  warnOfUndefinedVariables("GoogleDrive.CredentialsFile", c.GoogleDrive.CredentialsFileP);
  if (Status s =
          requireText(c.GoogleDrive.CredentialsFileP, " - Config.GoogleDrive.CredentialFile:",
                      "No Google Drive credentials file has been specified!");
      !s.ok()) {
    return s;
  }
  warnOfUndefinedVariables("GoogleDrive.TokenFile", c.GoogleDrive.TokenFileP);
  if (Status s = requireText(c.GoogleDrive.TokenFileP, " - Config.GoogleDrive.TokenFile:",
                             "No Google Drive token file has been specified!");
      !s.ok()) {
    return s;
  }
  if (Status s =
          requireText(c.GoogleDrive.FolderNameTemplate, " - Config.GoogleDrive.FolderNameTemplate:",
                      "No Google Drive folder has been specified!");
      !s.ok()) {
    return s;
  }
  // Shown only when the Drive interface is not Google's own.
  if (c.GoogleDrive.ApiBaseUrl != kDefaultApiBaseUrl) {
    log::Info(" - Config.GoogleDrive.ApiBaseUrl:", c.GoogleDrive.ApiBaseUrl);
  }
  if (c.GoogleDrive.UnattendedAuthTimeout < 1) {
    return Error(Format("Invalid unattended Google Drive authorization timeout %d!",
                        c.GoogleDrive.UnattendedAuthTimeout));
  }
  if (c.GoogleDrive.UnattendedAuthTimeout != kDefaultUnattendedAuthTimeout) {
    log::Info(" - Config.GoogleDrive.UnattendedAuthTimeout:", c.GoogleDrive.UnattendedAuthTimeout);
  }

  // The handbook settings are checked even when the handbook is not built.
  log::Info(" - Config.Handbook.Distribute:", c.Handbook.Distribute);
  const HandbookBuild& build = c.Handbook.Build;
  if (build.MakeTarget.empty()) {
    return Error("No build make target has been specified!");
  }
  if (std::optional<std::string> fault = makeTargetFault(build.MakeTarget)) {
    return Error(Format("Invalid make target '%s': %s!", build.MakeTarget, *fault));
  }
  log::Info(" - Config.Handbook.Build.MakeTarget:", build.MakeTarget);
  // Where the handbook is built, read and staged: each stays inside the
  // clone or the stage it is joined to, and each file is one name.
  const struct {
    const std::string& value;
    const char* label;
    const char* emptyMessage;
    const char* setting;
    const char* base;  // nullptr: a single file name
  } handbookNames[] = {
      {build.SourceDirectory, " - Config.Handbook.Build.SourceDirectory:",
       "No make handbook build source directory has been specified!",
       "make handbook build source directory", "clone"},
      {build.OutputDirectory, " - Config.Handbook.Build.OutputDirectory:",
       "No make handbook build output directory has been specified!",
       "make handbook build output directory", "clone"},
      {build.OutputPackedDirectory, " - Config.Handbook.Build.OutputPackedDirectory:",
       "No make handbook build output packed directory has been specified!",
       "make handbook build output packed directory", "output directory"},
      {build.EpubFile,
       " - Config.Handbook.Build.EpubFile:", "No make handbook build EPUB file has been specified!",
       "make handbook build EPUB file", nullptr},
      {build.HtmlFile,
       " - Config.Handbook.Build.HtmlFile:", "No make handbook build HTML file has been specified!",
       "make handbook build HTML file", nullptr},
      {build.PdfFile,
       " - Config.Handbook.Build.PdfFile:", "No make handbook build PDF file has been specified!",
       "make handbook build PDF file", nullptr},
      {c.Handbook.Pack.Directory,
       " - Config.Handbook.Pack.Directory:", "No make handbook pack directory has been specified!",
       "make handbook pack directory", "stage"},
  };
  for (const auto& name : handbookNames) {
    if (name.value.empty()) {
      return Error(name.emptyMessage);
    }
    if (Status s = name.base != nullptr ? requireRelativeInside(name.value, name.setting, name.base)
                                        : requirePlainName(name.value, name.setting);
        !s.ok()) {
      return s;
    }
    log::Info(name.label, name.value);
  }
  log::Info(" - Config.Handbook.Pack.Epub:", c.Handbook.Pack.Epub);
  log::Info(" - Config.Handbook.Pack.Html:", c.Handbook.Pack.Html);
  log::Info(" - Config.Handbook.Pack.Pdf:", c.Handbook.Pack.Pdf);

  logFileLogging(c.Logging);

  warnOfUndefinedVariables("Make.Executable", c.Make.ExecutableP);
  if (!isFound(c.Make.ExecutableP)) {
    return Error("Could not find the make executable!");
  }
  log::Info(" - Config.Make.Executable:", c.Make.ExecutableP);

  // Strict mode means nothing without the check, so it is shown only with it.
  log::Info(" - Config.Marketplace.Check:", c.Marketplace.Check);
  if (c.Marketplace.Check) {
    log::Info(" - Config.Marketplace.Strict:", c.Marketplace.Strict);
  }

  if (Status s = verifyBuildCheck(c.Rocket); !s.ok()) {
    return s;
  }

  warnOfUndefinedVariables("Rsync.Executable", c.Rsync.ExecutableP);
  if (!isFound(c.Rsync.ExecutableP)) {
    return Error("Could not find the rsync executable!");
  }
  log::Info(" - Config.Rsync.Executable:", c.Rsync.ExecutableP);
  log::Info(" - Config.Rsync.StageArguments:", c.Rsync.StageArguments);
  warnOfUndefinedVariables("Rsync.DestinationDirectory", c.Rsync.DestinationDirectoryP);
  if (c.Rsync.DestinationDirectoryP.empty()) {
    return Error("No Rsync destination directory has been specified!");
  }
  if (Status s = requireApart(c.Git.CloneDirectoryP, c.Rsync.DestinationDirectoryP); !s.ok()) {
    return s;
  }
  log::Info(" - Config.Rsync.DestinationDirectory:", c.Rsync.DestinationDirectoryP);

  log::Info("The configuration file has been verified successfully!");
  return {};
}

}  // namespace kp::config::detail
