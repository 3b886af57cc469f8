#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kp::config {

// One path written once per operating system; only the running platform's
// member is used, through the resolved sibling field ending in "P".
struct PlatformPath {
  std::string Linux;
  std::string Windows;
};

// An engine installation or Android NDK root serving one deploy branch.
struct BranchPath {
  std::string Branch;
  PlatformPath Path;
  std::string PathP;
};
using EnginePath = BranchPath;
using NDKPath = BranchPath;

struct ArchiveSection {
  std::int64_t CompressionLevel = 0;
  PlatformPath Directory;
  std::string DirectoryP;
  std::string NameTemplate;
};

struct DeploySection {
  std::string Repository;
  std::string UsernameEnvVar;
  std::string Username;
  std::string PasswordEnvVar;
  std::string Password;
  std::vector<std::string> Branches;
  std::vector<std::string> Exclusions;
};

struct GitSection {
  PlatformPath Executable;
  std::string ExecutableP;
  std::vector<std::string> CloneArguments;
  PlatformPath CloneDirectory;
  std::string CloneDirectoryP;
};

struct GoogleDriveSection {
  std::int64_t LocalAuthServerPort = 0;
  PlatformPath CredentialsFile;
  std::string CredentialsFileP;
  PlatformPath TokenFile;
  std::string TokenFileP;
  std::string FolderNameTemplate;
  // Base address of the Drive REST interface; a Google-compatible endpoint
  // can stand in for Google's own.
  std::string ApiBaseUrl;
};

struct HandbookBuild {
  std::string MakeTarget;
  std::string SourceDirectory;
  std::string OutputDirectory;
  std::string OutputPackedDirectory;
  std::string EpubFile;
  std::string HtmlFile;
  std::string PdfFile;
};

struct HandbookPack {
  std::string Directory;
  bool Epub = false;
  bool Html = false;
  bool Pdf = false;
};

struct HandbookSection {
  bool Distribute = false;
  HandbookBuild Build;
  HandbookPack Pack;
};

struct LoggingSection {
  PlatformPath Filename;
  std::string FilenameP;
  std::int64_t MaxSize = 0;
  std::int64_t MaxAge = 0;
  std::int64_t MaxBackups = 0;
  bool LocalTime = false;
  bool Compress = false;
};

struct MakeSection {
  PlatformPath Executable;
  std::string ExecutableP;
};

struct RocketSection {
  bool RunUAT = false;
  std::string UPluginFile;
  PlatformPath PackageDirectory;
  std::string PackageDirectoryP;
  std::vector<EnginePath> EnginePaths;
  std::vector<NDKPath> NDKPaths;
};

struct RsyncSection {
  PlatformPath Executable;
  std::string ExecutableP;
  std::vector<std::string> StageArguments;
  PlatformPath DestinationDirectory;
  std::string DestinationDirectoryP;
};

// The whole configuration of a run, filled, resolved and verified once by
// Load and only read afterwards.
struct Configuration {
  ArchiveSection Archive;
  DeploySection Deploy;
  GitSection Git;
  GoogleDriveSection GoogleDrive;
  HandbookSection Handbook;
  LoggingSection Logging;
  MakeSection Make;
  RocketSection Rocket;
  RsyncSection Rsync;
};

// The default of GoogleDrive.ApiBaseUrl: Google's own REST endpoint.
inline constexpr const char* kDefaultApiBaseUrl = "https://www.googleapis.com";

// Finds, reads, decodes, resolves and verifies the configuration file.
// On failure the record is empty and the error says which step failed.
Result<Configuration> Load();

}  // namespace kp::config
