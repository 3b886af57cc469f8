#include "config/loader.h"
#include "app/app.h"
#include "base/format.h"
#include "config/config.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace kp::config {

namespace detail {

namespace {

// Fills record fields from the reader, keeping the first failure; once one
// field has failed, the rest are left alone.
class Unmarshaler {
 public:
  explicit Unmarshaler(const Reader& reader) : reader_(reader) {}

  void Integer(const std::string& key, std::int64_t& out) { field(key, out, ToInteger); }
  void Flag(const std::string& key, bool& out) { field(key, out, ToBool); }
  void Text(const std::string& key, std::string& out) { field(key, out, ToText); }
  void Texts(const std::string& key, std::vector<std::string>& out) { field(key, out, ToTexts); }
  void Path(const std::string& key, PlatformPath& out) {
    Text(key + ".Linux", out.Linux);
    Text(key + ".Windows", out.Windows);
  }
  void BranchPaths(const std::string& key, std::vector<BranchPath>& out);

  const Status& error() const { return error_; }

 private:
  template <typename T, typename Convert>
  void field(const std::string& key, T& out, Convert convert) {
    if (!error_.ok()) {
      return;
    }
    Result<const Node*> node = reader_.Get(key);
    if (!node) {
      error_ = node.error();
      return;
    }
    if (*node == nullptr) {
      return;
    }
    auto value = convert(**node);
    if (!value) {
      error_ = Error(Format("cannot decode '%s': %s", key, value.error().message()));
      return;
    }
    out = std::move(value).value();
  }

  // A text member of an element of a list of tables.
  bool elementText(const Node& element, std::string_view member, const std::string& key,
                   std::string& out) {
    const Node* node = element.Find(member);
    if (node == nullptr) {
      return true;
    }
    Result<std::string> text = ToText(*node);
    if (!text) {
      error_ = Error(Format("cannot decode '%s': %s", key, text.error().message()));
      return false;
    }
    out = std::move(text).value();
    return true;
  }

  const Reader& reader_;
  Status error_;
};

void Unmarshaler::BranchPaths(const std::string& key, std::vector<BranchPath>& out) {
  if (!error_.ok()) {
    return;
  }
  Result<const Node*> found = reader_.Get(key);
  if (!found) {
    error_ = found.error();
    return;
  }
  const Node* list = *found;
  if (list == nullptr || (list->kind() == Node::Kind::kText && list->text().empty())) {
    return;
  }
  if (list->kind() != Node::Kind::kList) {
    error_ = Error(Format("cannot decode '%s': expected a list of tables, got %s", key,
                          Node::Describe(list->kind())));
    return;
  }
  std::vector<BranchPath> paths;
  for (std::size_t i = 0; i < list->items().size(); ++i) {
    const Node& element = list->items()[i];
    const std::string elementKey = Format("%s[%d]", key, static_cast<std::int64_t>(i));
    BranchPath entry;
    if (element.kind() != Node::Kind::kNull) {
      if (!element.is_table()) {
        error_ = Error(Format("cannot decode '%s': expected a table of keys, got %s", elementKey,
                              Node::Describe(element.kind())));
        return;
      }
      if (!elementText(element, "branch", elementKey + ".Branch", entry.Branch)) {
        return;
      }
      if (const Node* path = element.Find("path")) {
        if (!path->is_table()) {
          error_ = Error(Format("cannot decode '%s.Path': expected a table of keys, got %s",
                                elementKey, Node::Describe(path->kind())));
          return;
        }
        if (!elementText(*path, "linux", elementKey + ".Path.Linux", entry.Path.Linux) ||
            !elementText(*path, "windows", elementKey + ".Path.Windows", entry.Path.Windows)) {
          return;
        }
      }
    }
    paths.push_back(std::move(entry));
  }
  out = std::move(paths);
}

// The member of a path that this build uses: Linux or Windows.
const std::string& hostMember(const PlatformPath& path) {
  return platform::IsWindows() ? path.Windows : path.Linux;
}

std::string resolve(const PlatformPath& path) {
  Result<std::string> expanded = platform::ExpandPath(hostMember(path));
  if (!expanded) {
    app::ExitFatal(expanded.error());
  }
  return std::move(expanded).value();
}

std::string credential(const std::string& variable) {
  if (variable.empty()) {
    return "";
  }
  return platform::GetEnv(variable).value_or("");
}

}  // namespace

void setDefaults(Reader& reader) {
  log::Info("Setting the default application configuration...");

  reader.SetDefault("Archive.CompressionLevel", Node::Integer(9));
  reader.SetDefault("Archive.Directory.Linux", Node::Text("/tmp/kelto-packager/archive"));
  reader.SetDefault("Archive.Directory.Windows", Node::Text("%TEMP%\\kelto-packager\\archive"));
  reader.SetDefault("Archive.NameTemplate", Node::Text("kelto-packager-{BRANCH}-{VERSION}.zip"));

  reader.SetDefault("Deploy.Repository", Node::Text(kDefaultRepository));
  reader.SetDefault("Deploy.UsernameEnvVar", Node::Text("KELTO_PACKAGER_REPOSITORY_USERNAME"));
  reader.SetDefault("Deploy.PasswordEnvVar", Node::Text("KELTO_PACKAGER_REPOSITORY_PASSWORD"));
  reader.SetDefault("Deploy.Branches", Node::Texts({"master"}));
  reader.SetDefault("Deploy.Exclusions", Node::Texts({".git", ".gitattributes", ".gitignore"}));

  reader.SetDefault("Git.Executable.Linux", Node::Text(platform::SearchPosixPath("git")));
  reader.SetDefault("Git.Executable.Windows", Node::Text(platform::SearchWindowsPath("git.exe")));
  reader.SetDefault("Git.CloneArguments", Node::Texts({"--depth 1", "--recurse-submodules",
                                                       "--shallow-submodule", "--jobs 16"}));
  reader.SetDefault("Git.CloneDirectory.Linux", Node::Text("/tmp/kelto-packager/repo"));
  reader.SetDefault("Git.CloneDirectory.Windows", Node::Text("%TEMP%\\kelto-packager\\repo"));

  reader.SetDefault("GoogleDrive.LocalAuthServerPort", Node::Integer(11111));
  reader.SetDefault("GoogleDrive.CredentialsFile.Linux",
                    Node::Text("~/.config/kelto-packager/credentials.json"));
  reader.SetDefault("GoogleDrive.CredentialsFile.Windows",
                    Node::Text("%LOCALAPPDATA%\\kelto-packager\\credentials.json"));
  reader.SetDefault("GoogleDrive.TokenFile.Linux",
                    Node::Text("~/.config/kelto-packager/token.json"));
  reader.SetDefault("GoogleDrive.TokenFile.Windows",
                    Node::Text("%LOCALAPPDATA%\\kelto-packager\\token.json"));
  reader.SetDefault("GoogleDrive.FolderNameTemplate",
                    Node::Text("UnrealMarketplace/kelto-packager"));
  reader.SetDefault("GoogleDrive.ApiBaseUrl", Node::Text(kDefaultApiBaseUrl));
  reader.SetDefault("GoogleDrive.UnattendedAuthTimeout",
                    Node::Integer(kDefaultUnattendedAuthTimeout));

  reader.SetDefault("Handbook.Distribute", Node::Flag(true));
  reader.SetDefault("Handbook.Build.MakeTarget", Node::Text("pack"));
  reader.SetDefault("Handbook.Build.SourceDirectory", Node::Text("Handbook"));
  reader.SetDefault("Handbook.Build.OutputDirectory", Node::Text("Documentation"));
  reader.SetDefault("Handbook.Build.OutputPackedDirectory", Node::Text("pack"));
  reader.SetDefault("Handbook.Build.EpubFile",
                    Node::Text("the-zendrel-unreal-engine-handbook.epub"));
  reader.SetDefault("Handbook.Build.HtmlFile",
                    Node::Text("the-zendrel-unreal-engine-handbook.zip"));
  reader.SetDefault("Handbook.Build.PdfFile", Node::Text("the-zendrel-unreal-engine-handbook.pdf"));
  reader.SetDefault("Handbook.Pack.Directory", Node::Text("Documentation"));
  reader.SetDefault("Handbook.Pack.Epub", Node::Flag(true));
  reader.SetDefault("Handbook.Pack.Html", Node::Flag(true));
  reader.SetDefault("Handbook.Pack.Pdf", Node::Flag(true));

  reader.SetDefault("Logging.Filename.Linux", Node::Text(""));
  reader.SetDefault("Logging.Filename.Windows", Node::Text(""));
  reader.SetDefault("Logging.MaxSize", Node::Integer(100));
  reader.SetDefault("Logging.MaxAge", Node::Integer(0));
  reader.SetDefault("Logging.MaxBackups", Node::Integer(0));
  reader.SetDefault("Logging.LocalTime", Node::Flag(false));
  reader.SetDefault("Logging.Compress", Node::Flag(false));

  reader.SetDefault("Make.Executable.Linux", Node::Text(platform::SearchPosixPath("make")));
  reader.SetDefault("Make.Executable.Windows", Node::Text(platform::SearchWindowsPath("make.exe")));

  reader.SetDefault("Marketplace.Check", Node::Flag(true));
  reader.SetDefault("Marketplace.Strict", Node::Flag(false));

  reader.SetDefault("Rocket.RunUAT", Node::Flag(true));
  reader.SetDefault("Rocket.PackageDirectory.Linux", Node::Text("/tmp/kelto-packager/rocket"));

  reader.SetDefault("Rsync.Executable.Linux", Node::Text(platform::SearchPosixPath("rsync")));
  reader.SetDefault("Rsync.Executable.Windows",
                    Node::Text(platform::SearchWindowsPath("rsync.exe")));
  reader.SetDefault(
      "Rsync.StageArguments",
      Node::Texts({"--checksum", "--delete-after", "--ignore-errors", "--ignore-times", "--links",
                   "--perms", "--recursive", "--verbose"}));
  reader.SetDefault("Rsync.DestinationDirectory.Linux", Node::Text("/tmp/kelto-packager/stage"));
  reader.SetDefault("Rsync.DestinationDirectory.Windows",
                    Node::Text("%TEMP%\\kelto-packager\\stage"));
}

std::vector<std::string> searchDirectories(const std::string& executableDirectory) {
  return {executableDirectory,
          ".",
          "$HOME/.config/Zendrel/kelto-packager",
          "$HOME/.config/Zendrel",
          "$HOME/.config",
          "/usr/local/etc",
          "/etc"};
}

void lookup(Reader& reader, const std::function<std::vector<std::string>()>& directories) {
  log::Info("Looking for the configuration file...");
  reader.SetConfigName("kelto-packager");
  for (const std::string& directory : directories()) {
    reader.AddConfigPath(directory);
  }
}

Result<Configuration> read(Reader& reader) {
  log::Info("Reading the configuration file...");
  if (Status status = reader.ReadInConfig(); !status.ok()) {
    log::Err(status.error());
    return Error("Failed to read the configuration file!");
  }
  log::Info(" - File:", reader.ConfigFileUsed());

  log::Info("Unmarshaling the read configuration...");
  Configuration c;
  Unmarshaler u(reader);

  u.Integer("Archive.CompressionLevel", c.Archive.CompressionLevel);
  u.Path("Archive.Directory", c.Archive.Directory);
  u.Text("Archive.NameTemplate", c.Archive.NameTemplate);

  u.Text("Deploy.Repository", c.Deploy.Repository);
  u.Text("Deploy.UsernameEnvVar", c.Deploy.UsernameEnvVar);
  u.Text("Deploy.PasswordEnvVar", c.Deploy.PasswordEnvVar);
  u.Texts("Deploy.Branches", c.Deploy.Branches);
  u.Texts("Deploy.Exclusions", c.Deploy.Exclusions);

  u.Path("Git.Executable", c.Git.Executable);
  u.Texts("Git.CloneArguments", c.Git.CloneArguments);
  u.Path("Git.CloneDirectory", c.Git.CloneDirectory);

  u.Integer("GoogleDrive.LocalAuthServerPort", c.GoogleDrive.LocalAuthServerPort);
  u.Path("GoogleDrive.CredentialsFile", c.GoogleDrive.CredentialsFile);
  u.Path("GoogleDrive.TokenFile", c.GoogleDrive.TokenFile);
  u.Text("GoogleDrive.FolderNameTemplate", c.GoogleDrive.FolderNameTemplate);
  u.Text("GoogleDrive.ApiBaseUrl", c.GoogleDrive.ApiBaseUrl);
  u.Integer("GoogleDrive.UnattendedAuthTimeout", c.GoogleDrive.UnattendedAuthTimeout);

  u.Flag("Handbook.Distribute", c.Handbook.Distribute);
  u.Text("Handbook.Build.MakeTarget", c.Handbook.Build.MakeTarget);
  u.Text("Handbook.Build.SourceDirectory", c.Handbook.Build.SourceDirectory);
  u.Text("Handbook.Build.OutputDirectory", c.Handbook.Build.OutputDirectory);
  u.Text("Handbook.Build.OutputPackedDirectory", c.Handbook.Build.OutputPackedDirectory);
  u.Text("Handbook.Build.EpubFile", c.Handbook.Build.EpubFile);
  u.Text("Handbook.Build.HtmlFile", c.Handbook.Build.HtmlFile);
  u.Text("Handbook.Build.PdfFile", c.Handbook.Build.PdfFile);
  u.Text("Handbook.Pack.Directory", c.Handbook.Pack.Directory);
  u.Flag("Handbook.Pack.Epub", c.Handbook.Pack.Epub);
  u.Flag("Handbook.Pack.Html", c.Handbook.Pack.Html);
  u.Flag("Handbook.Pack.Pdf", c.Handbook.Pack.Pdf);

  u.Path("Logging.Filename", c.Logging.Filename);
  u.Integer("Logging.MaxSize", c.Logging.MaxSize);
  u.Integer("Logging.MaxAge", c.Logging.MaxAge);
  u.Integer("Logging.MaxBackups", c.Logging.MaxBackups);
  u.Flag("Logging.LocalTime", c.Logging.LocalTime);
  u.Flag("Logging.Compress", c.Logging.Compress);

  u.Path("Make.Executable", c.Make.Executable);

  u.Flag("Marketplace.Check", c.Marketplace.Check);
  u.Flag("Marketplace.Strict", c.Marketplace.Strict);

  u.Flag("Rocket.RunUAT", c.Rocket.RunUAT);
  u.Text("Rocket.UPluginFile", c.Rocket.UPluginFile);
  u.Path("Rocket.PackageDirectory", c.Rocket.PackageDirectory);
  u.BranchPaths("Rocket.EnginePaths", c.Rocket.EnginePaths);
  u.BranchPaths("Rocket.NDKPaths", c.Rocket.NDKPaths);

  u.Path("Rsync.Executable", c.Rsync.Executable);
  u.Texts("Rsync.StageArguments", c.Rsync.StageArguments);
  u.Path("Rsync.DestinationDirectory", c.Rsync.DestinationDirectory);

  if (!u.error().ok()) {
    log::Err(u.error().error());
    return Error("Failed to unmarshal the configuration file!");
  }
  return c;
}

void sanitize(Configuration& config) {
  log::Info("Sanitizing the loaded configuration...");
  config.Archive.DirectoryP = resolve(config.Archive.Directory);
  config.Deploy.Username = credential(config.Deploy.UsernameEnvVar);
  config.Deploy.Password = credential(config.Deploy.PasswordEnvVar);
  config.Git.ExecutableP = resolve(config.Git.Executable);
  config.Git.CloneDirectoryP = resolve(config.Git.CloneDirectory);
  config.GoogleDrive.CredentialsFileP = resolve(config.GoogleDrive.CredentialsFile);
  config.GoogleDrive.TokenFileP = resolve(config.GoogleDrive.TokenFile);
  config.Logging.FilenameP = resolve(config.Logging.Filename);
  config.Make.ExecutableP = resolve(config.Make.Executable);
  config.Rocket.PackageDirectoryP = resolve(config.Rocket.PackageDirectory);
  for (BranchPath& engine : config.Rocket.EnginePaths) {
    engine.PathP = resolve(engine.Path);
  }
  for (BranchPath& ndk : config.Rocket.NDKPaths) {
    ndk.PathP = resolve(ndk.Path);
  }
  config.Rsync.ExecutableP = resolve(config.Rsync.Executable);
  config.Rsync.DestinationDirectoryP = resolve(config.Rsync.DestinationDirectory);
}

Result<Configuration> load(Reader& reader,
                           const std::function<std::vector<std::string>()>& directories,
                           const std::string& configFile) {
  setDefaults(reader);
  if (configFile.empty()) {
    lookup(reader, directories);
  } else {
    reader.SetConfigFile(configFile);
  }
  Result<Configuration> config = read(reader);
  if (!config) {
    log::Err(config.error());
    return Error("Failed to read the application configuration!");
  }
  sanitize(*config);
  if (Status status = verify(*config); !status.ok()) {
    log::Err(status.error());
    return Error("Failed to verify the application configuration!");
  }
  log::Info("The configuration file has been loaded successfully!");
  return config;
}

}  // namespace detail

std::vector<NamedPath> WorkDirectories(const Configuration& config) {
  std::vector<NamedPath> directories = {
      {"Archive.Directory", config.Archive.DirectoryP},
      {"Git.CloneDirectory", config.Git.CloneDirectoryP},
      {"Rsync.DestinationDirectory", config.Rsync.DestinationDirectoryP},
  };
  if (config.Rocket.RunUAT) {
    directories.push_back({"Rocket.PackageDirectory", config.Rocket.PackageDirectoryP});
  }
  return directories;
}

Result<Configuration> Load(const std::string& configFile) {
  Reader reader;
  return detail::load(
      reader, [] { return detail::searchDirectories(app::GetExecutableDir()); }, configFile);
}

}  // namespace kp::config
