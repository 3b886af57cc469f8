#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The label alone, then one entry a line.
void logList(std::string_view setting, const std::vector<std::string>& entries) {
  log::Info(Format(" - Config.%s:", setting));
  for (const std::string& entry : entries) {
    log::Info(kIndent, entry);
  }
}

void logBranchPaths(std::string_view setting, const std::vector<BranchPath>& paths) {
  for (const BranchPath& path : paths) {
    warnOfUndefinedVariables(Format("%s of the branch '%s'", setting, path.Branch), path.PathP);
  }
  log::Info(Format(" - Config.%s:", setting));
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

bool buildCheckRuns(const Configuration& c) { return c.Rocket.RunUAT; }

// The marketplace check reads the descriptor too, with or without the build
// check: it must stay inside the stage either way.
Status requireUPluginFileInside(const Configuration& c) {
  return requireRelativeInside(c.Rocket.UPluginFile, ".uplugin file", "stage");
}

// One rule of verification: the setting it reads, the label its value is
// shown under, the check it must pass and the message when it does not.
// The rules run in the order of the table, which is the order of the log;
// each in its turn
//  1. is skipped when it does not apply;
//  2. for a path, warns of the variables the value still holds;
//  3. fails with `message` when `passes` says no (without `passes`: when the
//     value is empty); a %s or %d in the message takes the value;
//  4. fails with the error of `check`, a rule with a message of its own;
//  5. shows " - Config.<label>: <value>", or what `show` writes instead.
// Without a message, step 3 never fails; without a value or `show`, nothing
// is shown.
struct Rule {
  const char* setting;
  const char* label = nullptr;  // nullptr: the setting's own name
  bool path = false;
  bool (*applies)(const Configuration&) = nullptr;  // nullptr: always
  std::string (*value)(const Configuration&) = nullptr;
  bool (*passes)(const Configuration&) = nullptr;
  const char* message = nullptr;
  Status (*check)(const Configuration&) = nullptr;
  void (*show)(std::string_view setting, const Configuration&) = nullptr;
};

// Keeps each rule's lambdas on a line or two.
using C = Configuration;

constexpr Rule kRules[] = {
    {.setting = "Archive.CompressionLevel",
     .value = [](const C& c) { return log::Render(c.Archive.CompressionLevel); },
     .passes =
         [](const C& c) {
           return c.Archive.CompressionLevel >= -2 && c.Archive.CompressionLevel <= 9;
         },
     .message = "Invalid archive compression level %d!"},
    {.setting = "Archive.Directory",
     .path = true,
     .value = [](const C& c) { return c.Archive.DirectoryP; },
     .message = "No archive directory has been specified!"},
    {.setting = "Archive.NameTemplate",
     .value = [](const C& c) { return c.Archive.NameTemplate; },
     .message = "No archive name template has been specified!",
     .check = [](const C& c) { return requireArchiveName(c.Archive.NameTemplate); }},

    // Git would read a repository text that starts with "-" as an option.
    {.setting = "Deploy.Repository",
     .check = [](const C& c) -> Status {
       if (c.Deploy.Repository.starts_with('-')) {
         return Error(Format("Invalid repository '%s': it starts with '-'!", c.Deploy.Repository));
       }
       return {};
     }},
    {.setting = "Deploy.Repository",
     .value = [](const C& c) { return c.Deploy.Repository; },
     .message = "No repository has been specified for deployment!"},
    {.setting = "Deploy.UsernameEnvVar",
     .value = [](const C& c) { return c.Deploy.UsernameEnvVar; },
     .message = "No deploy repository username environment variable name has been specified!"},
    {.setting = "Deploy.Username",
     .value = [](const C& c) { return c.Deploy.Username; },
     .message = "No deploy repository username has been specified!"},
    {.setting = "Deploy.PasswordEnvVar",
     .value = [](const C& c) { return c.Deploy.PasswordEnvVar; },
     .message = "No deploy repository password environment variable name has been specified!"},
    {.setting = "Deploy.Password",
     .value = [](const C&) { return std::string(kMaskedPassword); },
     .passes = [](const C& c) { return !c.Deploy.Password.empty(); },
     .message = "No deploy repository password has been specified!"},
    // Anywhere else the password would reach git's command line, its error
    // messages or the clone's own settings.
    {.setting = "Deploy.Repository",
     .passes =
         [](const C& c) { return passwordOnlyInUserInfo(c.Deploy.Repository, c.Deploy.Username); },
     .message = "The {PASSWORD} placeholder may only stand in the user information of an http or "
                "https repository address, as in "
                "'https://{USERNAME}:{PASSWORD}@git.example.com/plugin.git'!"},
    {.setting = "Deploy.Branches",
     .value = [](const C& c) { return log::Render(c.Deploy.Branches); },
     .passes = [](const C& c) { return !c.Deploy.Branches.empty(); },
     .message = "No branches has been specified for deployment!",
     .check = [](const C& c) -> Status {
       for (const std::string& branch : c.Deploy.Branches) {
         if (std::optional<std::string> fault = branchNameFault(branch)) {
           return Error(Format("Invalid branch name '%s': %s!", branch, *fault));
         }
       }
       return {};
     }},
    {.setting = "Deploy.Exclusions",
     .show = [](std::string_view setting, const C& c) { logList(setting, c.Deploy.Exclusions); }},

    {.setting = "Git.Executable",
     .path = true,
     .value = [](const C& c) { return c.Git.ExecutableP; },
     .passes = [](const C& c) { return isFound(c.Git.ExecutableP); },
     .message = "Could not find the Git executable!"},
    {.setting = "Git.CloneArguments",
     .value = [](const C& c) { return log::Render(c.Git.CloneArguments); }},
    {.setting = "Git.CloneDirectory",
     .path = true,
     .value = [](const C& c) { return c.Git.CloneDirectoryP; },
     .message = "No Git clone directory has been specified!"},

    {.setting = "GoogleDrive.LocalAuthServerPort",
     .value = [](const C& c) { return log::Render(c.GoogleDrive.LocalAuthServerPort); }},
    {.setting = "GoogleDrive.CredentialsFile",
     .label = "GoogleDrive.CredentialFile",
     .path = true,
     .value = [](const C& c) { return c.GoogleDrive.CredentialsFileP; },
     .message = "No Google Drive credentials file has been specified!"},
    {.setting = "GoogleDrive.TokenFile",
     .path = true,
     .value = [](const C& c) { return c.GoogleDrive.TokenFileP; },
     .message = "No Google Drive token file has been specified!"},
    {.setting = "GoogleDrive.FolderNameTemplate",
     .value = [](const C& c) { return c.GoogleDrive.FolderNameTemplate; },
     .message = "No Google Drive folder has been specified!"},
    // Shown only when the Drive interface is not Google's own.
    {.setting = "GoogleDrive.ApiBaseUrl",
     .applies = [](const C& c) { return c.GoogleDrive.ApiBaseUrl != kDefaultApiBaseUrl; },
     .value = [](const C& c) { return c.GoogleDrive.ApiBaseUrl; }},
    // Shown only when it is not the default, which passes.
    {.setting = "GoogleDrive.UnattendedAuthTimeout",
     .applies =
         [](const C& c) {
           return c.GoogleDrive.UnattendedAuthTimeout != kDefaultUnattendedAuthTimeout;
         },
     .value = [](const C& c) { return log::Render(c.GoogleDrive.UnattendedAuthTimeout); },
     .passes = [](const C& c) { return c.GoogleDrive.UnattendedAuthTimeout >= 1; },
     .message = "Invalid unattended Google Drive authorization timeout %d!"},

    // The handbook settings are checked even when the handbook is not built.
    // Where it is built, read and staged, each stays inside the clone or the
    // stage it is joined to, and each file is one name.
    {.setting = "Handbook.Distribute",
     .value = [](const C& c) { return log::Render(c.Handbook.Distribute); }},
    {.setting = "Handbook.Build.MakeTarget",
     .value = [](const C& c) { return c.Handbook.Build.MakeTarget; },
     .message = "No build make target has been specified!",
     .check = [](const C& c) -> Status {
       if (std::optional<std::string> fault = makeTargetFault(c.Handbook.Build.MakeTarget)) {
         return Error(Format("Invalid make target '%s': %s!", c.Handbook.Build.MakeTarget, *fault));
       }
       return {};
     }},
    {.setting = "Handbook.Build.SourceDirectory",
     .value = [](const C& c) { return c.Handbook.Build.SourceDirectory; },
     .message = "No make handbook build source directory has been specified!",
     .check =
         [](const C& c) {
           return requireRelativeInside(c.Handbook.Build.SourceDirectory,
                                        "make handbook build source directory", "clone");
         }},
    {.setting = "Handbook.Build.OutputDirectory",
     .value = [](const C& c) { return c.Handbook.Build.OutputDirectory; },
     .message = "No make handbook build output directory has been specified!",
     .check =
         [](const C& c) {
           return requireRelativeInside(c.Handbook.Build.OutputDirectory,
                                        "make handbook build output directory", "clone");
         }},
    {.setting = "Handbook.Build.OutputPackedDirectory",
     .value = [](const C& c) { return c.Handbook.Build.OutputPackedDirectory; },
     .message = "No make handbook build output packed directory has been specified!",
     .check =
         [](const C& c) {
           return requireRelativeInside(c.Handbook.Build.OutputPackedDirectory,
                                        "make handbook build output packed directory",
                                        "output directory");
         }},
    {.setting = "Handbook.Build.EpubFile",
     .value = [](const C& c) { return c.Handbook.Build.EpubFile; },
     .message = "No make handbook build EPUB file has been specified!",
     .check =
         [](const C& c) {
           return requirePlainName(c.Handbook.Build.EpubFile, "make handbook build EPUB file");
         }},
    {.setting = "Handbook.Build.HtmlFile",
     .value = [](const C& c) { return c.Handbook.Build.HtmlFile; },
     .message = "No make handbook build HTML file has been specified!",
     .check =
         [](const C& c) {
           return requirePlainName(c.Handbook.Build.HtmlFile, "make handbook build HTML file");
         }},
    {.setting = "Handbook.Build.PdfFile",
     .value = [](const C& c) { return c.Handbook.Build.PdfFile; },
     .message = "No make handbook build PDF file has been specified!",
     .check =
         [](const C& c) {
           return requirePlainName(c.Handbook.Build.PdfFile, "make handbook build PDF file");
         }},
    {.setting = "Handbook.Pack.Directory",
     .value = [](const C& c) { return c.Handbook.Pack.Directory; },
     .message = "No make handbook pack directory has been specified!",
     .check =
         [](const C& c) {
           return requireRelativeInside(c.Handbook.Pack.Directory, "make handbook pack directory",
                                        "stage");
         }},
    {.setting = "Handbook.Pack.Epub",
     .value = [](const C& c) { return log::Render(c.Handbook.Pack.Epub); }},
    {.setting = "Handbook.Pack.Html",
     .value = [](const C& c) { return log::Render(c.Handbook.Pack.Html); }},
    {.setting = "Handbook.Pack.Pdf",
     .value = [](const C& c) { return log::Render(c.Handbook.Pack.Pdf); }},

    {.setting = "Logging.Filename",
     .show = [](std::string_view, const C& c) { logFileLogging(c.Logging); }},

    {.setting = "Make.Executable",
     .path = true,
     .value = [](const C& c) { return c.Make.ExecutableP; },
     .passes = [](const C& c) { return isFound(c.Make.ExecutableP); },
     .message = "Could not find the make executable!"},

    // Strict mode means nothing without the check, so it is shown only with it.
    {.setting = "Marketplace.Check",
     .value = [](const C& c) { return log::Render(c.Marketplace.Check); }},
    {.setting = "Marketplace.Strict",
     .applies = [](const C& c) { return c.Marketplace.Check; },
     .value = [](const C& c) { return log::Render(c.Marketplace.Strict); }},

    // Without the build check, only the descriptor's place is checked.
    {.setting = "Rocket.RunUAT", .value = [](const C& c) { return log::Render(c.Rocket.RunUAT); }},
    {.setting = "Rocket.UPluginFile",
     .applies = [](const C& c) { return !c.Rocket.RunUAT && !c.Rocket.UPluginFile.empty(); },
     .check = requireUPluginFileInside},
    {.setting = "Rocket.UPluginFile",
     .applies = buildCheckRuns,
     .value = [](const C& c) { return c.Rocket.UPluginFile; },
     .message = "No .uplugin file for running UAT has been specified!",
     .check = requireUPluginFileInside},
    {.setting = "Rocket.PackageDirectory",
     .path = true,
     .applies = buildCheckRuns,
     .value = [](const C& c) { return c.Rocket.PackageDirectoryP; },
     .message = "No Rocket package directory for running UAT has been specified!"},
    {.setting = "Rocket.EnginePaths",
     .applies = buildCheckRuns,
     .passes = [](const C& c) { return !c.Rocket.EnginePaths.empty(); },
     .message = "No Rocket engine paths for running UAT has been specified!",
     .show = [](std::string_view setting,
                const C& c) { logBranchPaths(setting, c.Rocket.EnginePaths); }},
    {.setting = "Rocket.NDKPaths",
     .applies = buildCheckRuns,
     .passes = [](const C& c) { return !c.Rocket.NDKPaths.empty(); },
     .message = "No Rocket NDK paths for running UAT has been specified!",
     .show = [](std::string_view setting,
                const C& c) { logBranchPaths(setting, c.Rocket.NDKPaths); }},

    {.setting = "Rsync.Executable",
     .path = true,
     .value = [](const C& c) { return c.Rsync.ExecutableP; },
     .passes = [](const C& c) { return isFound(c.Rsync.ExecutableP); },
     .message = "Could not find the rsync executable!"},
    {.setting = "Rsync.StageArguments",
     .value = [](const C& c) { return log::Render(c.Rsync.StageArguments); }},
    {.setting = "Rsync.DestinationDirectory",
     .path = true,
     .value = [](const C& c) { return c.Rsync.DestinationDirectoryP; },
     .message = "No Rsync destination directory has been specified!",
     .check =
         [](const C& c) {
           return requireApart(c.Git.CloneDirectoryP, c.Rsync.DestinationDirectoryP);
         }},
};

}  // namespace

Status verify(const Configuration& c) {
  log::Info("Verifying the loaded configuration...");
  for (const Rule& rule : kRules) {
    if (rule.applies != nullptr && !rule.applies(c)) {
      continue;
    }
    const std::string value = rule.value != nullptr ? rule.value(c) : std::string();
    if (rule.path) {
      warnOfUndefinedVariables(rule.setting, value);
    }
    if (rule.message != nullptr && !(rule.passes != nullptr ? rule.passes(c) : !value.empty())) {
      return Error(Format(rule.message, value));
    }
    if (rule.check != nullptr) {
      if (Status s = rule.check(c); !s.ok()) {
        return s;
      }
    }
    if (rule.show != nullptr) {
      rule.show(rule.setting, c);
    } else if (rule.value != nullptr) {
      log::Info(Format(" - Config.%s:", rule.label != nullptr ? rule.label : rule.setting), value);
    }
  }
  log::Info("The configuration file has been verified successfully!");
  return {};
}

}  // namespace kp::config::detail
