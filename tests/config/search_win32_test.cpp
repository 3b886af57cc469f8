// Where the Windows program looks for its configuration file: the built-in
// directories write "/" after "$HOME", so there it is the HOME variable that
// counts and, without it, the root of the current drive; "$HOME" followed by
// "\" is the user's home from HOMEDRIVE and HOMEPATH, else USERPROFILE.
// Run under Wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/loader.h"
#include "config/reader.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace kp::config {
namespace {

using test::ScopedEnv;

// `value` or nothing: unset.
struct Variable {
  std::optional<std::string> value;
  const std::string* get() const { return value ? &*value : nullptr; }
};

TEST(WindowsConfigSearchTest, TheHomeDirectoriesComeFromHomeElseTheRootOfTheDrive) {
  const Result<std::string> working = platform::CurrentDirectory();
  ASSERT_TRUE(working);
  const std::string& cwd = *working;
  const std::string drive = cwd.substr(0, 3);  // "C:\"
  ASSERT_EQ(drive.size(), 3u) << drive;
  const std::string exe = "C:\\Program Files\\kelto-packager";
  const std::string profile = "C:\\users\\profile";

  const struct {
    const char* name;
    Variable home;
    Variable homeDrive;
    Variable homePath;
    std::string configHome;  // where "$HOME/.config" ends up
    std::string userHome;    // where "$HOME\.config" ends up, without ".config"
  } cases[] = {
      {"HOME set", {"D:\\home\\me"}, {}, {}, "D:\\home\\me\\.config", profile},
      {"HOME with forward slashes", {"D:/home/me/"}, {}, {}, "D:\\home\\me\\.config", profile},
      {"HOME unset", {}, {}, {}, drive + ".config", profile},
      {"HOME empty", {""}, {}, {}, drive + ".config", profile},
      {"HOMEDRIVE and HOMEPATH before USERPROFILE",
       {},
       {"E:"},
       {"\\Users\\me"},
       drive + ".config",
       "E:\\Users\\me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home("HOME", c.home.get());
    ScopedEnv homeDrive("HOMEDRIVE", c.homeDrive.get());
    ScopedEnv homePath("HOMEPATH", c.homePath.get());
    ScopedEnv userProfile("USERPROFILE", profile);

    Reader reader;  // the process's own environment and working directory
    reader.SetConfigName("kp-not-there");
    for (const std::string& directory : detail::searchDirectories(exe)) {
      reader.AddConfigPath(directory);
    }
    reader.AddConfigPath("$HOME\\.config");
    // The directories searched, as the search names them when it finds
    // nothing.
    std::string searched;
    for (const std::string& directory :
         {exe, cwd, c.configHome + "\\Zendrel\\kelto-packager", c.configHome + "\\Zendrel",
          c.configHome, drive + "usr\\local\\etc", drive + "etc", c.userHome + "\\.config"}) {
      searched += (searched.empty() ? "" : " ") + directory;
    }
    const Status status = reader.ReadInConfig();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "Config File \"kp-not-there\" Not Found in " + Quote("[" + searched + "]"));
  }
}

}  // namespace
}  // namespace kp::config
