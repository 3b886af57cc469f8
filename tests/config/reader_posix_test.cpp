#include "config/reader.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "config/decoders.h"
#include "config_fixture.h"

namespace kp::config {
namespace {

namespace fs = std::filesystem;
using kp::test::LogCapture;
using kp::test::WriteFile;

class ReaderTest : public testing::ConfigTest {
 protected:
  // The search directories as loading registers them, below the test
  // directory: the executable's directory, the working directory, three
  // below $HOME, and stand-ins for /usr/local/etc and /etc.
  std::vector<std::string> SearchDirectories() const {
    std::vector<std::string> directories = detail::searchDirectories(Path("exe"));
    directories[5] = Path("root/usr/local/etc");
    directories[6] = Path("root/etc");
    return directories;
  }

  // The file that a read over SearchDirectories() picks, or its error.
  std::string Pick() {
    Reader reader(Environment());
    reader.SetConfigName("kelto-packager");
    for (const std::string& directory : SearchDirectories()) {
      reader.AddConfigPath(directory);
    }
    if (Status status = reader.ReadInConfig(); !status.ok()) {
      return "error: " + status.error().message();
    }
    return reader.ConfigFileUsed();
  }
};

TEST_F(ReaderTest, TheFirstDirectoryThenTheFirstExtensionWins) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string picked;
  } cases[] = {
      {"beside the executable before the working directory",
       {"kelto-packager.yaml", "exe/kelto-packager.json"},
       "exe/kelto-packager.json"},
      {"TOML before YAML in one directory",
       {"home/.config/kelto-packager.yaml", "home/.config/kelto-packager.toml"},
       "home/.config/kelto-packager.toml"},
      {"yaml before yml", {"kelto-packager.yml", "kelto-packager.yaml"}, "kelto-packager.yaml"},
      {"dotenv before env",
       {"kelto-packager.env", "kelto-packager.dotenv"},
       "kelto-packager.dotenv"},
      {"the home directories in their order",
       {"home/.config/kelto-packager.json", "home/.config/Zendrel/kelto-packager.json",
        "home/.config/Zendrel/kelto-packager/kelto-packager.json"},
       "home/.config/Zendrel/kelto-packager/kelto-packager.json"},
      {"the system directories last",
       {"root/etc/kelto-packager.json", "root/usr/local/etc/kelto-packager.yaml"},
       "root/usr/local/etc/kelto-packager.yaml"},
      {"a file without an extension is not a candidate",
       {"kelto-packager", "root/etc/kelto-packager.env"},
       "root/etc/kelto-packager.env"},
      {"another base name is not a candidate",
       {"kelto-packager.yaml.bak", "config.yaml", "Kelto-Packager.yaml",
        "root/etc/kelto-packager.env"},
       "root/etc/kelto-packager.env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& file : c.files) {
      // An empty table in every format.
      WriteFile(Path(file), fs::path(file).extension() == ".json" ? "{}" : "");
    }
    EXPECT_EQ(Pick(), Path(c.picked));
    for (const std::string& file : c.files) {
      fs::remove(Path(file));
    }
  }
}

TEST_F(ReaderTest, ADirectoryNamedLikeTheFileIsPassedOver) {
  fs::create_directories(Path("exe/kelto-packager.json"));
  WriteFile(Path("kelto-packager.toml"), "");
  EXPECT_EQ(Pick(), Path("kelto-packager.toml"));
}

// A file with an extension that has no decoder ends the search all the
// same and fails, even with a valid file further on.
TEST_F(ReaderTest, AFileFoundWithoutADecoderFails) {
  for (const char* extension : {"ini", "properties", "props", "prop", "hcl", "tfvars"}) {
    SCOPED_TRACE(extension);
    WriteFile(Path("exe/kelto-packager." + std::string(extension)), "[Deploy]\nBranches=a\n");
    WriteFile(Path("kelto-packager.yaml"), "Deploy: {Branches: [main]}\n");
    EXPECT_EQ(Pick(), "error: While parsing config: " +
                          Path("exe/kelto-packager." + std::string(extension)) +
                          ": decoder not found for this format");
    fs::remove(Path("exe/kelto-packager." + std::string(extension)));
  }
}

TEST_F(ReaderTest, NotFoundListsTheAbsoluteCleanDirectoriesOnce) {
  // Run from the executable's own directory: it is listed once.
  Reader reader([&] {
    ReaderEnvironment environment = Environment({{"SUB", "sub"}});
    environment.workingDirectory = Path("exe");
    return environment;
  }());
  reader.SetConfigName("kelto-packager");
  for (const std::string& directory :
       {Path("exe"), std::string("."), std::string("$HOME/.config/Zendrel/kelto-packager"),
        std::string("$HOME/.config/Zendrel"), std::string("$HOME/.config"),
        std::string("$HOME//.config/./"), std::string("${SUB}/a/../b/"),
        std::string("$UNSET/kp-no-such-dir"), std::string("$HOME"), Path("exe/")}) {
    reader.AddConfigPath(directory);
  }
  const Status status = reader.ReadInConfig();
  ASSERT_FALSE(status.ok());
  const std::string home = Path("home");
  EXPECT_EQ(status.error().message(),
            "Config File \"kelto-packager\" Not Found in \"[" + Path("exe") + " " + home +
                "/.config/Zendrel/kelto-packager " + home + "/.config/Zendrel " + home +
                "/.config " + Path("exe/sub/b") + " /kp-no-such-dir " + home + "]\"");
}

// The directories searched, as the search names them when it finds nothing.
TEST_F(ReaderTest, HomeIsReplacedOnlyAsTheFirstElement) {
  Reader reader(Environment({{"HOMEX", "/x"}, {"HOME", "/from-the-variable"}}));
  reader.SetConfigName("kelto-packager");
  for (const char* directory : {"$HOME", "$HOMEX/a", "/r/$HOME", "$HOME/b"}) {
    reader.AddConfigPath(directory);
  }
  const Status status = reader.ReadInConfig();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Config File \"kelto-packager\" Not Found in \"[" +
                                          Path("home") + " /x/a /r/from-the-variable " +
                                          Path("home/b") + "]\"");
}

TEST_F(ReaderTest, QuotesEscapeBackslashesQuotesAndControls) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("C:\\a \"b\"\n\t\x01\x7f"), "\"C:\\\\a \\\"b\\\"\\n\\t\\x01\\x7f\"");
  EXPECT_EQ(Quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");

  Reader reader(Environment());
  reader.SetConfigName("kelto-packager");
  reader.AddConfigPath(Path("a \"q\" \\b"));
  const Status status = reader.ReadInConfig();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Config File \"kelto-packager\" Not Found in \"[" +
                                          dir().string() + "/a \\\"q\\\" \\\\b]\"");
}

// Only a regular file (a link to one counts) is read. A directory is passed
// over as before; anything else with the configuration's name is refused
// without being opened, so a FIFO cannot hold the program and a device
// cannot feed it without end. A file past 1 MiB is no configuration.
TEST_F(ReaderTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  const std::string json = Path("kelto-packager.json");
  const struct {
    const char* name;
    std::function<void()> make;
    std::string picked;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(json.c_str(), 0600), 0); },
       "error: Config File \"" + json + "\" is not a regular file"},
      {"a link to a device that never ends", [&] { fs::create_symlink("/dev/zero", json); },
       "error: Config File \"" + json + "\" is not a regular file"},
      {"a socket",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(json.size(), sizeof(address.sun_path));
         json.copy(address.sun_path, json.size());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
         ::close(fd);
       },
       "error: Config File \"" + json + "\" is not a regular file"},
      {"a file of more than 1 MiB",
       [&] {
         WriteFile(json, "{\"Deploy\": {\"Branches\": \"" + std::string(1 << 20, 'm') + "\"}}");
       },
       "error: Config File \"" + json + "\" is larger than 1 MiB"},
      {"a file of exactly 1 MiB", [&] { WriteFile(json, "{}" + std::string((1 << 20) - 2, ' ')); },
       json},
      {"a link to a regular file",
       [&] {
         WriteFile(Path("elsewhere/settings.json"), "{}");
         fs::create_symlink(Path("elsewhere/settings.json"), json);
       },
       json},
      {"a directory, passed over for the next file",
       [&] {
         fs::create_directories(json);
         WriteFile(Path("home/.config/kelto-packager.yaml"), "");
       },
       Path("home/.config/kelto-packager.yaml")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(Pick(), c.picked);
    fs::remove_all(json);
    fs::remove_all(Path("home/.config/kelto-packager.yaml"));
  }
}

// Every read failure reaches the user as two ERROR lines.
TEST_F(ReaderTest, ReadFailuresAreLoggedThenReported) {
  LogCapture log;
  Result<Configuration> config = ReadFrom({Path("nowhere")});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "Failed to read the configuration file!");
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "INFO Setting the default application configuration...",
                "INFO Looking for the configuration file...",
                "INFO Reading the configuration file...",
                "ERROR Config File \"kelto-packager\" Not Found in \"[" + Path("nowhere") + "]\"",
            }));
}

TEST_F(ReaderTest, MalformedFilesFailWithTheDecodersMessage) {
  const struct {
    const char* extension;
    const char* content;
    const char* fragment;
  } cases[] = {
      {"json", "{\"Deploy\": ", "parse error"},
      {"json", "", "parse error"},
      {"json", "[1, 2]", "the top level holds a list, not a table of keys"},
      {"json", "{\"a\": 1} trailing", "parse error"},
      {"json", "{\"a\": \"\xff\"}", "the file is not valid UTF-8 on line 1"},
      {"toml", "[Deploy\nBranches = 1", "line 1"},
      {"toml", "a = 1\na = 2\n", "line 2"},
      {"yaml", "Deploy: [main\n", "yaml-cpp: error at line"},
      {"yaml", "- a\n- b\n", "the top level holds a list, not a table of keys"},
      {"yaml", "just text", "the top level holds a text, not a table of keys"},
      {"yaml", "? [a, b]\n: c\n", "a key is not a plain text (line 1)"},
      {"env", "Deploy.Branches\n", "line 1: expected KEY=value"},
      {"env", "A=1\nB='open\n", "line 2: the single quote is not closed"},
      {"env", "A=\"open\n", "line 1: the double quote is not closed"},
      {"env", "A=\"x\" y\n", "line 1: unexpected text after the closing quote"},
      {"env", "my key=1\n", "line 1: invalid key \"my key\""},
      {"env", "Git.Executable=a\nGit.Executable.Linux=b\n",
       "line 2: the key \"git.executable\" holds a value and nested keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    LogCapture log;
    Result<Configuration> config = ReadText(c.extension, c.content);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "Failed to read the configuration file!");
    const std::vector<std::string> errors = testing::Errors(log);
    ASSERT_EQ(errors.size(), 1u);
    // The message names the file it is about.
    EXPECT_TRUE(
        std::regex_search(errors[0], std::regex("^While parsing config: " + Path("file-\\d+") +
                                                "/kelto-packager\\." + c.extension + ": ")))
        << errors[0];
    EXPECT_NE(errors[0].find(c.fragment), std::string::npos) << errors[0];
  }
}

// Where the decoder tells the place of a syntax error, the message names
// its line and column.
TEST_F(ReaderTest, ASyntaxErrorIsPlacedByLineAndColumn) {
  const struct {
    const char* extension;
    const char* content;
    const char* place;
  } cases[] = {
      {"json", "{\n  \"Deploy\": {\"Branches\": [main]}\n}\n", "line 2, column 27"},
      {"toml", "[Deploy]\nBranches = [main]\n", "line 2, column 13"},
      {"yaml", "Deploy:\n  Branches: [main\n", "line 3, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    LogCapture log;
    ASSERT_FALSE(ReadText(c.extension, c.content));
    const std::vector<std::string> errors = testing::Errors(log);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find(c.place), std::string::npos) << errors[0];
  }
}

// A file named on the command line is the one read, wherever the search
// would have looked; a relative name is taken from the working directory.
TEST_F(ReaderTest, ANamedFileIsReadInsteadOfSearching) {
  WriteFile(Path("exe/kelto-packager.json"), "{}");
  WriteFile(Path("conf/release.YML"), "Deploy: {Branches: [named]}\n");
  WriteFile(Path("conf/release.json"), "{\"Deploy\": {\"Branches\": [\"json\"]}}");
  WriteFile(Path("conf/release.conf"), "Deploy: {Branches: [named]}\n");
  fs::create_directories(Path("conf/directory.yaml"));
  const struct {
    const char* named;
    std::string result;
  } cases[] = {
      {"conf/release.YML", "named"},
      {"./conf/../conf/release.json", "json"},
      {"conf/missing.yaml", "error: Config File \"" + Path("conf/missing.yaml") + "\" Not Found"},
      {"conf/directory.yaml",
       "error: Config File \"" + Path("conf/directory.yaml") + "\" is a directory"},
      {"conf/release.conf", "error: While parsing config: " + Path("conf/release.conf") +
                                ": decoder not found for this format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    Reader reader(Environment());
    detail::setDefaults(reader);
    reader.SetConfigName("kelto-packager");
    for (const std::string& directory : SearchDirectories()) {
      reader.AddConfigPath(directory);
    }
    reader.SetConfigFile(c.named);
    if (Status status = reader.ReadInConfig(); !status.ok()) {
      EXPECT_EQ("error: " + status.error().message(), c.result);
      continue;
    }
    EXPECT_EQ(reader.ConfigFileUsed(), fs::path(Path(c.named)).lexically_normal().string());
    Result<const Node*> branches = reader.Get("Deploy.Branches");
    ASSERT_TRUE(branches && *branches != nullptr);
    ASSERT_EQ((*branches)->items().size(), 1u);
    EXPECT_EQ((*branches)->items()[0].text(), c.result);
  }
}

// Whatever the bytes, decoding ends in a table or an error: no exception,
// no crash, no exhausted stack.
TEST(DecodersTest, NoInputEscapesTheDecoders) {
  const std::string deep(20000, '[');
  std::string aliases = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'k'; ++level) {
    const char previous = static_cast<char>(level - 1);
    aliases += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) {
      aliases += std::string(i ? ", " : "") + "*" + previous;
    }
    aliases += "]\n";
  }
  const struct {
    const char* extension;
    std::string content;
  } cases[] = {
      {"json", deep},
      {"json", "{\"a\":" + deep},
      {"toml", "a = " + deep},
      {"yaml", deep},
      {"yaml", aliases},
      {"yaml", "&a [*a]"},
      {"yaml", "&a {b: 1, <<: *a}"},
      {"env", std::string(100000, '.') + "=1"},
      {"json", std::string("{\"a\\u0000b\": 1}")},
      {"toml", std::string("a = \"\0\"", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " " + c.content.substr(0, 40));
    Result<Node> decoded = Decode(c.extension, c.content);
    if (!decoded) {
      EXPECT_FALSE(decoded.error().message().empty());
    }
  }
  // Every cut of every sample decodes or fails; none throws.
  for (const char* name : {"json/kelto-packager.json", "toml/kelto-packager.toml",
                           "yaml/kelto-packager.yaml", "dotenv/kelto-packager.env"}) {
    const std::string path = kp::test::SourceDir() + "/examples/" + name;
    const std::string text = kp::test::ReadFile(path);
    ASSERT_FALSE(text.empty()) << path;
    const std::string extension = fs::path(path).extension().string().substr(1);
    EXPECT_TRUE(Decode(extension, text).ok()) << path;
    for (std::size_t cut = 0; cut < text.size(); cut += 17) {
      (void)Decode(extension, std::string_view(text).substr(0, cut));
      std::string flipped = text;
      flipped[cut] = static_cast<char>(flipped[cut] ^ 0x5a);
      (void)Decode(extension, flipped);
    }
  }
}

}  // namespace
}  // namespace kp::config
