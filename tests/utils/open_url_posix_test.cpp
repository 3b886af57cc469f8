#include "utils/open_url.h"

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

// The state letter of a process ("S", "R", "Z" for one that has ended but
// was never waited for), or empty once its entry is gone.
std::string processState(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return "";
  }
  // "pid (command) state ..."; the command may hold spaces.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  rest >> state;
  return state;
}

class OpenUrlTest : public test::TempDirTest {
 protected:
  const std::string address = "https://accounts.example.test/auth?a=1&b=two words&c=\"q\"";
};

TEST_F(OpenUrlTest, StartsXdgOpenWithTheAddressWithoutWaitingAndReapsIt) {
  test::WriteScript(Path("bin/xdg-open"),
                    "#!/bin/sh\necho $$ >\"$KP_OPENED.pid\"\n"
                    "printf '%s\\n' \"$#\" \"$1\" >\"$KP_OPENED.tmp\"\n"
                    "read line; printf 'stdin:%s\\n' \"$line\" >>\"$KP_OPENED.tmp\"\n"
                    // Held until the test lets it go (or ten seconds pass).
                    "i=0; while [ ! -e \"$KP_OPENED.go\" ] && [ $i -lt 200 ]; do\n"
                    "  sleep 0.05; i=$((i + 1))\ndone\n"
                    "mv \"$KP_OPENED.tmp\" \"$KP_OPENED\"\n");
  test::ScopedEnv path("PATH", Path("bin") + ":" + *platform::GetEnv("PATH"));
  test::ScopedEnv opened("KP_OPENED", Path("opened.txt"));
  LogCapture log;

  EXPECT_OK(OpenUrl(address));
  // The opener is still held: OpenUrl did not wait for it.
  EXPECT_FALSE(std::filesystem::exists(Path("opened.txt")));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"INFO Openning URL '" + address + "'..."});

  test::WriteFile(Path("opened.txt.go"), "");
  ASSERT_TRUE(test::WaitForFile(Path("opened.txt")));
  // One argument, the address as it is; standard input is the null device.
  EXPECT_EQ(test::FileLines(Path("opened.txt")),
            (std::vector<std::string>{"1", address, "stdin:"}));
  // Once the opener has ended, its process must be collected, not left
  // behind as a zombie: its entry goes away.
  const std::string pid = test::FileLines(Path("opened.txt.pid")).at(0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!processState(pid).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(processState(pid), "");
}

TEST_F(OpenUrlTest, WithoutXdgOpenTheAddressIsLoggedForTheUser) {
  std::filesystem::create_directories(Path("empty"));
  test::ScopedEnv path("PATH", Path("empty"));
  LogCapture log;
  EXPECT_OK(OpenUrl(address));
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
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Failed to open the url '" + address + "'!");
  EXPECT_EQ(log.Lines().back(),
            "ERROR exec: " + Path("bin/xdg-open") + ": No such file or directory");
}

TEST(OpenUrlWindowsTest, CommandLineKeepsTheAddressOneArgument) {
  EXPECT_EQ(detail::rundll32CommandLine("https://a.test/?x=1&y=2"),
            "rundll32 url.dll,FileProtocolHandler https://a.test/?x=1&y=2");
}

}  // namespace
}  // namespace kp::utils
