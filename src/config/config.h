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

  friend bool operator==(const PlatformPath&, const PlatformPath&) = default;
};

// An engine installation or Android NDK root serving one deploy branch.
struct BranchPath {
  std::string Branch;
  PlatformPath Path;
  std::string PathP;

  friend bool operator==(const BranchPath&, const BranchPath&) = default;
};
using EnginePath = BranchPath;
using NDKPath = BranchPath;

struct ArchiveSection {
  std::int64_t CompressionLevel = 0;
  PlatformPath Directory;
  std::string DirectoryP;
  std::string NameTemplate;

  friend bool operator==(const ArchiveSection&, const ArchiveSection&) = default;
};

struct DeploySection {
  std::string Repository;
  std::string UsernameEnvVar;
  std::string Username;
  std::string PasswordEnvVar;
  std::string Password;
  std::vector<std::string> Branches;
  std::vector<std::string> Exclusions;

  friend bool operator==(const DeploySection&, const DeploySection&) = default;
};

struct GitSection {
  PlatformPath Executable;
  std::string ExecutableP;
  std::vector<std::string> CloneArguments;
  PlatformPath CloneDirectory;
  std::string CloneDirectoryP;

  friend bool operator==(const GitSection&, const GitSection&) = default;
};

// The default of GoogleDrive.UnattendedAuthTimeout: five minutes.
inline constexpr std::int64_t kDefaultUnattendedAuthTimeout = 300;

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
  // How long a run that nobody can answer at the console (its standard
  // input is not a terminal) waits for the browser's authorization, in
  // seconds.
  std::int64_t UnattendedAuthTimeout = kDefaultUnattendedAuthTimeout;

  friend bool operator==(const GoogleDriveSection&, const GoogleDriveSection&) = default;
};

struct HandbookBuild {
  std::string MakeTarget;
  std::string SourceDirectory;
  std::string OutputDirectory;
  std::string OutputPackedDirectory;
  std::string EpubFile;
  std::string HtmlFile;
  std::string PdfFile;

  friend bool operator==(const HandbookBuild&, const HandbookBuild&) = default;
};

struct HandbookPack {
  std::string Directory;
  bool Epub = false;
  bool Html = false;
  bool Pdf = false;

  friend bool operator==(const HandbookPack&, const HandbookPack&) = default;
};

struct HandbookSection {
  bool Distribute = false;
  HandbookBuild Build;
  HandbookPack Pack;

  friend bool operator==(const HandbookSection&, const HandbookSection&) = default;
};

struct LoggingSection {
  PlatformPath Filename;
  std::string FilenameP;
  std::int64_t MaxSize = 0;
  std::int64_t MaxAge = 0;
  std::int64_t MaxBackups = 0;
  bool LocalTime = false;
  bool Compress = false;

  friend bool operator==(const LoggingSection&, const LoggingSection&) = default;
};

struct MakeSection {
  PlatformPath Executable;
  std::string ExecutableP;

  friend bool operator==(const MakeSection&, const MakeSection&) = default;
};

// The check of every branch's stage against the marketplace's rules, before
// its build check.
struct MarketplaceSection {
  bool Check = false;
  // Any finding other than advice fails the branch.
  bool Strict = false;

  friend bool operator==(const MarketplaceSection&, const MarketplaceSection&) = default;
};

struct RocketSection {
  bool RunUAT = false;
  std::string UPluginFile;
  PlatformPath PackageDirectory;
  std::string PackageDirectoryP;
  std::vector<EnginePath> EnginePaths;
  std::vector<NDKPath> NDKPaths;

  friend bool operator==(const RocketSection&, const RocketSection&) = default;
};

struct RsyncSection {
  PlatformPath Executable;
  std::string ExecutableP;
  std::vector<std::string> StageArguments;
  PlatformPath DestinationDirectory;
  std::string DestinationDirectoryP;

  friend bool operator==(const RsyncSection&, const RsyncSection&) = default;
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
  MarketplaceSection Marketplace;
  RocketSection Rocket;
  RsyncSection Rsync;

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

// The default of GoogleDrive.ApiBaseUrl: Google's own REST endpoint.
inline constexpr const char* kDefaultApiBaseUrl = "https://www.googleapis.com";

// The default of Deploy.Repository, a placeholder address to replace.
inline constexpr const char* kDefaultRepository = "https://git.example.com/unreal/plugin.git";

// A resolved path and the setting that names it ("Archive.Directory").
struct NamedPath {
  std::string setting;
  std::string path;
};

// The work directories of a run, in the order they are claimed: the
// archive, clone and stage directories, and the build check's package
// directory when the check is on.
std::vector<NamedPath> WorkDirectories(const Configuration& config);

// Finds, reads, decodes, resolves and verifies the configuration file;
// `configFile`, when given, is read instead of searching for one (its
// extension picks the format). On failure the record is empty and the
// error says which step failed.
Result<Configuration> Load(const std::string& configFile = "");

}  // namespace kp::config
