#include "utils/open_url.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/system.h"
#include "support/gdrive_support.h"
#include "support/test_support.h"

namespace kp::utils {
namespace {

using test::LogCapture;

// Children of this process that have ended but were never waited for.
std::vector<std::string> zombieChildren() {
  std::vector<std::string> zombies;
  DIR* directory = ::opendir("/proc");
  if (directory == nullptr) {
    return zombies;
  }
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(directory)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      continue;
    }
    // "pid (command) state ppid ..."; the command may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    if (state == "Z" && parent == self) {
      zombies.push_back(entry->d_name);
    }
  }
  ::closedir(directory);
  return zombies;
}

class OpenUrlTest : public test::TempDirTest {
 protected:
  const std::string address = "https://accounts.example.test/auth?a=1&b=two words&c=\"q\"";
};

TEST_F(OpenUrlTest, StartsXdgOpenWithTheAddressWithoutWaitingAndReapsIt) {
  test::WriteScript(Path("bin/xdg-open"),
                    "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" >\"$KP_OPENED.tmp\"\n"
                    "read line; printf 'stdin:%s\\n' \"$line\" >>\"$KP_OPENED.tmp\"\n"
                    "sleep 0.3; mv \"$KP_OPENED.tmp\" \"$KP_OPENED\"\n");
  test::ScopedEnv path("PATH", Path("bin") + ":" + *platform::GetEnv("PATH"));
  test::ScopedEnv opened("KP_OPENED", Path("opened.txt"));
  LogCapture log;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenUrl(address), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"INFO Openning URL '" + address + "'..."});

  ASSERT_TRUE(test::WaitForFile(Path("opened.txt")));
  // One argument, the address as it is; standard input is the null device.
  EXPECT_EQ(test::FileLines(Path("opened.txt")),
            (std::vector<std::string>{"1", address, "stdin:"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!zombieChildren().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(zombieChildren(), std::vector<std::string>{});
}

TEST_F(OpenUrlTest, WithoutXdgOpenTheAddressIsLoggedForTheUser) {
  std::filesystem::create_directories(Path("empty"));
  test::ScopedEnv path("PATH", Path("empty"));
  LogCapture log;
  EXPECT_EQ(OpenUrl(address), std::nullopt);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "INFO Openning URL '" + address + "'...",
                             "INFO xdg-open was not found on PATH: open the following address in "
                             "a browser that can reach this machine's local authentication port.",
                             "INFO  - URL: " + address,
                         }));
}

TEST_F(OpenUrlTest, AnOpenerThatCannotStartFails) {
  test::WriteScript(Path("bin/xdg-open"), "#!/no/such/interpreter\n");
  test::ScopedEnv path("PATH", Path("bin"));
  LogCapture log;
  const Status status = OpenUrl(address);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "Failed to open the url '" + address + "'!");
  EXPECT_EQ(log.Lines().back(),
            "ERROR exec: " + Path("bin/xdg-open") + ": No such file or directory");
}

TEST(OpenUrlWindowsTest, CommandLineKeepsTheAddressOneArgument) {
  EXPECT_EQ(detail::rundll32CommandLine("https://a.test/?x=1&y=2"),
            "rundll32 url.dll,FileProtocolHandler https://a.test/?x=1&y=2");
}

}  // namespace
}  // namespace kp::utils
