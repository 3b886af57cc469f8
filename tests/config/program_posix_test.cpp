#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "build/build_info.h"
#include "support/test_support.h"

namespace kp {
namespace {

namespace fs = std::filesystem;

// Runs the built program as a user would: its own copy in <dir>/app, a home
// directory of its own, stand-ins for git, make and rsync along PATH, and
// standard input at its end (no terminal: the fatal exit does not prompt).
class ProgramTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(Path("app"));
    fs::create_directories(Path("home"));
    fs::create_directories(Path("work"));
    fs::copy_file(test::BinaryPath(), Path("app/kelto-packager"));
    fs::permissions(Path("app/kelto-packager"), fs::perms::owner_all);
    for (const char* program : {"git", "make", "rsync"}) {
      test::WriteScript(Path("bin/" + std::string(program)), "#!/bin/sh\n");
    }
  }

  test::ProgramResult Run(const std::string& workingDirectory) {
    return test::RunProgram({Path("app/kelto-packager")},
                            {"HOME=" + Path("home"), "PATH=" + Path("bin"),
                             "KELTO_PACKAGER_REPOSITORY_USERNAME=builder",
                             "KELTO_PACKAGER_REPOSITORY_PASSWORD=pa55-w0rd"},
                            workingDirectory, "");
  }

  // The output's lines with "LEVEL date time " cut down to "LEVEL "; a
  // last line without line end is kept as it is.
  static std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
      std::size_t end = output.find('\n', start);
      const bool complete = end != std::string::npos;
      std::string line = output.substr(start, complete ? end - start : std::string::npos);
      const std::string stripped = test::WithoutTimeStamp(line);
      if (stripped != line) {
        line = stripped;
      } else if (!complete) {
        line += "<no line end>";
      }
      lines.push_back(line);
      start = complete ? end + 1 : output.size();
    }
    return lines;
  }
};

TEST_F(ProgramTest, LoadsTheFileBesideItselfAndStartsTheRelease) {
  // The file beside the program wins over the broken one in the working
  // directory. The git stand-in lists no tags, so the release itself ends
  // at its first step.
  test::WriteFile(Path("app/kelto-packager.json"), R"({
    "deploy": {"branches": "main,release", "exclusions": []},
    "Archive": {"Directory": {"Linux": "~/archive"}},
    "Git": {"CloneDirectory": {"Linux": "~/repo"}},
    "Rsync": {"DestinationDirectory": {"Linux": "~/stage"}},
    "Logging": {"Filename": {"Linux": "$HOME/kelto.log"}, "MaxBackups": "3"},
    "Rocket": {"RunUAT": false}
  })");
  test::WriteFile(Path("work/kelto-packager.yaml"), "Deploy: [");
  const test::ProgramResult result = Run(Path("work"));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.stderrText, "");
  const std::string home = Path("home");
  const std::string repository = "https://git.example.com/unreal/plugin.git";
  EXPECT_EQ(
      Lines(result.stdoutText),
      (std::vector<std::string>{
          "INFO Setting the default application configuration...",
          "INFO Looking for the configuration file...",
          "INFO Reading the configuration file...",
          "INFO  - File: " + Path("app/kelto-packager.json"),
          "INFO Unmarshaling the read configuration...",
          "INFO Sanitizing the loaded configuration...",
          "INFO Verifying the loaded configuration...",
          "INFO  - Config.Archive.CompressionLevel: 9",
          "INFO  - Config.Archive.Directory: " + home + "/archive",
          "INFO  - Config.Archive.NameTemplate: kelto-packager-{BRANCH}-{VERSION}.zip",
          "INFO  - Config.Deploy.Repository: https://git.example.com/unreal/plugin.git",
          "INFO  - Config.Deploy.UsernameEnvVar: KELTO_PACKAGER_REPOSITORY_USERNAME",
          "INFO  - Config.Deploy.Username: builder",
          "INFO  - Config.Deploy.PasswordEnvVar: KELTO_PACKAGER_REPOSITORY_PASSWORD",
          "INFO  - Config.Deploy.Password: ********",
          "INFO  - Config.Deploy.Branches: [main release]",
          "INFO  - Config.Deploy.Exclusions:",
          "INFO  - Config.Git.Executable: " + Path("bin/git"),
          "INFO  - Config.Git.CloneArguments: [--depth 1 --recurse-submodules "
          "--shallow-submodule --jobs 16]",
          "INFO  - Config.Git.CloneDirectory: " + home + "/repo",
          "INFO  - Config.GoogleDrive.LocalAuthServerPort: 11111",
          "INFO  - Config.GoogleDrive.CredentialFile: " + home +
              "/.config/kelto-packager/credentials.json",
          "INFO  - Config.GoogleDrive.TokenFile: " + home + "/.config/kelto-packager/token.json",
          "INFO  - Config.GoogleDrive.FolderNameTemplate: UnrealMarketplace/kelto-packager",
          "INFO  - Config.Handbook.Distribute: true",
          "INFO  - Config.Handbook.Build.MakeTarget: pack",
          "INFO  - Config.Handbook.Build.SourceDirectory: Handbook",
          "INFO  - Config.Handbook.Build.OutputDirectory: Documentation",
          "INFO  - Config.Handbook.Build.OutputPackedDirectory: pack",
          "INFO  - Config.Handbook.Build.EpubFile: the-zendrel-unreal-engine-handbook.epub",
          "INFO  - Config.Handbook.Build.HtmlFile: the-zendrel-unreal-engine-handbook.zip",
          "INFO  - Config.Handbook.Build.PdfFile: the-zendrel-unreal-engine-handbook.pdf",
          "INFO  - Config.Handbook.Pack.Directory: Documentation",
          "INFO  - Config.Handbook.Pack.Epub: true",
          "INFO  - Config.Handbook.Pack.Html: true",
          "INFO  - Config.Handbook.Pack.Pdf: true",
          "INFO File logging is enabled and all logs will be preserved!",
          "INFO  - Config.Logging.Filename: " + home + "/kelto.log",
          "INFO  - Config.Logging.MaxSize: 100",
          "INFO  - Config.Logging.MaxAge: 0",
          "INFO  - Config.Logging.MaxBackups: 3",
          "INFO  - Config.Logging.LocalTime: false",
          "INFO  - Config.Logging.Compress: false",
          "INFO  - Config.Make.Executable: " + Path("bin/make"),
          "INFO  - Config.Marketplace.Check: true",
          "INFO  - Config.Marketplace.Strict: false",
          "INFO  - Config.Rocket.RunUAT: false",
          "INFO  - Config.Rsync.Executable: " + Path("bin/rsync"),
          "INFO  - Config.Rsync.StageArguments: [--checksum --delete-after --ignore-errors "
          "--ignore-times --links --perms --recursive --verbose]",
          "INFO  - Config.Rsync.DestinationDirectory: " + home + "/stage",
          "INFO The configuration file has been verified successfully!",
          "INFO The configuration file has been loaded successfully!",
          std::string("INFO This is ") + build::ProductName + " " + build::Version,
          std::string("INFO Build Host: ") + build::Host,
          std::string("INFO Build Time: ") + build::Date,
          std::string("INFO Copyright (c) ") + build::CopyrightYears + " " + build::CopyrightOwner,
          "INFO Preparing the work directories...",
          "INFO  - Archive.Directory: " + home + "/archive",
          "INFO  - Git.CloneDirectory: " + home + "/repo",
          "INFO  - Rsync.DestinationDirectory: " + home + "/stage",
          "INFO Creating '" + home + "/archive' directory...",
          "INFO Creating '" + home + "/repo' directory...",
          "INFO Creating '" + home + "/stage' directory...",
          "INFO Cleaning up '" + home + "/archive' directory...",
          "INFO Cleaning up '" + home + "/repo' directory...",
          "INFO Cleaning up '" + home + "/stage' directory...",
          "INFO Fetching the latest Git tag...",
          "INFO  - Repository: " + repository,
          "INFO Running...",
          "INFO  - Command: " + Path("bin/git"),
          "INFO  - Arguments: -c versionsort.suffix=- ls-remote --exit-code --refs "
          "--sort=version:refname --tags -- " +
              repository + " *.*.*",
          "FATAL Could not find any tag on repository '" + repository + "'!",
      }));
  EXPECT_EQ(result.stdoutText.find("pa55-w0rd"), std::string::npos);
}

TEST_F(ProgramTest, WithoutAConfigurationFileItEndsInTheFatalExit) {
  for (const char* system : {"/usr/local/etc", "/etc"}) {
    for (const auto& entry : fs::directory_iterator(system)) {
      if (entry.path().stem() == "kelto-packager") {
        GTEST_SKIP() << "this machine has " << entry.path();
      }
    }
  }
  const std::string home = Path("home");
  const std::string homeDirectories =
      home + "/.config/Zendrel/kelto-packager " + home + "/.config/Zendrel " + home + "/.config";
  const struct {
    const char* name;
    std::string workingDirectory;
    std::string directories;
  } cases[] = {
      {"from another directory", Path("work"),
       Path("app") + " " + Path("work") + " " + homeDirectories},
      {"from its own directory", Path("app"), Path("app") + " " + homeDirectories},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ProgramResult result = Run(c.workingDirectory);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.stderrText, "");
    EXPECT_EQ(Lines(result.stdoutText),
              (std::vector<std::string>{
                  "INFO Setting the default application configuration...",
                  "INFO Looking for the configuration file...",
                  "INFO Reading the configuration file...",
                  "ERROR Config File \"kelto-packager\" Not Found in \"[" + c.directories +
                      " /usr/local/etc /etc]\"",
                  "ERROR Failed to read the configuration file!",
                  "FATAL Failed to read the application configuration!",
              }));
  }
}

TEST_F(ProgramTest, APathThatCannotBeExpandedEndsTheRunAtOnce) {
  test::WriteFile(Path("work/kelto-packager.json"),
                  R"({"Git": {"CloneDirectory": {"Linux": "/tmp/a\u0000b"}}})");
  const test::ProgramResult result = Run(Path("work"));
  EXPECT_EQ(result.exitStatus, 1);
  const std::vector<std::string> lines = Lines(result.stdoutText);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{
                "INFO Sanitizing the loaded configuration...",
                "FATAL cannot expand a path that holds a NUL character",
            }));
}

// Names from the configuration that become file names are refused before
// anything is done: with them, an archive, a handbook file or its directory
// would be written outside the directories of the run, over a file of the
// user's. The run ends at verification and the file outside is untouched.
TEST_F(ProgramTest, NamesThatWouldLeaveTheirDirectoriesAreRefusedAtVerification) {
  test::WriteFile(Path("victim/keep.txt"), "the user's own file");
  const std::string home = Path("home");
  const struct {
    const char* settings;
    std::string error;
  } cases[] = {
      {R"("Archive": {"NameTemplate": "../../../../victim/keep.txt"})",
       "The archive name template '../../../../victim/keep.txt' must make a single file name, "
       "without '..' or path separators!"},
      {R"("Archive": {"NameTemplate": "{BRANCH}/{VERSION}.zip"})",
       "The archive name template '{BRANCH}/{VERSION}.zip' must make a single file name, "
       "without '..' or path separators!"},
      {R"("Archive": {"NameTemplate": "plugin\\{VERSION}.zip"})",
       "The archive name template 'plugin\\{VERSION}.zip' must make a single file name, "
       "without '..' or path separators!"},
      {R"("Archive": {"NameTemplate": ".."})",
       "The archive name template '..' must make a single file name, without '..' or path "
       "separators!"},
      {R"("Handbook": {"Build": {"EpubFile": "../../victim/keep.txt"}})",
       "The make handbook build EPUB file '../../victim/keep.txt' must be a single file name, "
       "without '..' or path separators!"},
      {R"("Handbook": {"Build": {"PdfFile": "pack/handbook.pdf"}})",
       "The make handbook build PDF file 'pack/handbook.pdf' must be a single file name, "
       "without '..' or path separators!"},
      {R"("Handbook": {"Pack": {"Directory": "../../victim"}})",
       "The make handbook pack directory '../../victim' must be a relative path inside the "
       "stage, without '..'!"},
      {R"("Handbook": {"Pack": {"Directory": "/tmp/elsewhere"}})",
       "The make handbook pack directory '/tmp/elsewhere' must be a relative path inside the "
       "stage, without '..'!"},
      {R"("Handbook": {"Build": {"OutputDirectory": "Docs/../../.."}})",
       "The make handbook build output directory 'Docs/../../..' must be a relative path "
       "inside the clone, without '..'!"},
      {R"("Rocket": {"UPluginFile": "../Other/Other.uplugin"})",
       "The .uplugin file '../Other/Other.uplugin' must be a relative path inside the stage, "
       "without '..'!"},
      {R"("Rocket": {"RunUAT": false}, "Git": {"CloneDirectory": {"Linux": "~/work"}},
          "Rsync": {"DestinationDirectory": {"Linux": "~/work/"}})",
       "The Git clone directory '" + home + "/work' and the Rsync destination directory '" + home +
           "/work/' must lie apart!"},
      {R"("Rocket": {"RunUAT": false}, "Git": {"CloneDirectory": {"Linux": "~/work/repo"}},
          "Rsync": {"DestinationDirectory": {"Linux": "~/work"}})",
       "The Git clone directory '" + home + "/work/repo' and the Rsync destination directory '" +
           home + "/work' must lie apart!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    test::WriteFile(Path("work/kelto-packager.json"),
                    std::string(R"({"Deploy": {"Branches": "main"}, )") + c.settings + "}");
    const test::ProgramResult result = Run(Path("work"));
    EXPECT_EQ(result.exitStatus, 1);
    const std::vector<std::string> lines = Lines(result.stdoutText);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{
                  "ERROR " + c.error,
                  "FATAL Failed to verify the application configuration!",
              }));
    EXPECT_EQ(test::ReadFile(Path("victim/keep.txt")), "the user's own file");
  }
}

// A configuration file that is no regular file ends the run with a clear
// error, and a FIFO cannot hold it: the run is given a time limit that only
// a program waiting on the FIFO would reach.
TEST_F(ProgramTest, AConfigurationThatIsNoRegularFileEndsTheRunAtOnce) {
  const std::string json = Path("work/kelto-packager.json");
  const struct {
    const char* name;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(json.c_str(), 0600), 0); },
       "Config File \"" + json + "\" is not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", json); },
       "Config File \"" + json + "\" is not a regular file"},
      {"more than 1 MiB",
       [&] { test::WriteFile(json, "{\"Deploy\": {}}" + std::string(2 << 20, '\n')); },
       "Config File \"" + json + "\" is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const test::ProgramResult result =
        test::RunProgram({"/usr/bin/timeout", "20", Path("app/kelto-packager")},
                         {"HOME=" + Path("home"), "PATH=" + Path("bin")}, Path("work"), "");
    EXPECT_EQ(result.exitStatus, 1);
    const std::vector<std::string> lines = Lines(result.stdoutText);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{
                  "ERROR " + c.error,
                  "ERROR Failed to read the configuration file!",
                  "FATAL Failed to read the application configuration!",
              }));
    fs::remove(json);
  }
}

}  // namespace
}  // namespace kp
