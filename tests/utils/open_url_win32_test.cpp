// The browser opener on Windows: rundll32.exe, stood in for by the stand-in
// program, which records the arguments Windows split back out of the
// command line it was given. Run under Wine.

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows_api.h"
#include "support/standin.h"
#include "support/test_support.h"
#include "utils/open_url.h"

namespace kp::utils {
namespace {

using platform::windows_api::ErrorText;
using platform::windows_api::Widen;

// A running process whose program is `path`, opened so that it can be
// waited for; null when there is none.
HANDLE openRunningProgram(std::string path) {
  // The system names it with backslashes only.
  std::replace(path.begin(), path.end(), '/', '\\');
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  HANDLE found = nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && found == nullptr;
       more = ::Process32NextW(snapshot, &entry)) {
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (process == nullptr) {
      continue;
    }
    std::wstring image(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (::QueryFullProcessImageNameW(process, 0, image.data(), &size) &&
        ::lstrcmpiW(image.c_str(), Widen(path).c_str()) == 0) {
      found = process;
    } else {
      ::CloseHandle(process);
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

class OpenerWin32Test : public test::TempDirTest {
 protected:
  // Nobody waits for the opener: its record is awaited here.
  std::vector<test::StandinCall> AwaitCalls(const test::Standin& opener, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::string record = test::ReadFile(opener.path() + ".calls");
      std::size_t lines = 0;
      for (const char c : record) {
        lines += c == '\n' ? 1 : 0;
      }
      if (lines >= count || std::chrono::steady_clock::now() > deadline) {
        return opener.Calls();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TEST_F(OpenerWin32Test, TheHandlerGetsEachAddressAsOneArgument) {
  const std::vector<std::string> addresses = {
      // What the sign-in flow opens: "&" and "%" pass through as they are,
      // no shell between.
      "https://accounts.google.com/o/oauth2/v2/auth?client_id=1234-abcd.apps.googleusercontent."
      "com&redirect_uri=http%3A%2F%2F127.0.0.1%3A8123%2F&response_type=code&scope=https%3A%2F%2F"
      "www.googleapis.com%2Fauth%2Fdrive.file&state=Zx9%2Fq&code_challenge_method=S256",
      "https://a.test/?q=two words&t=\"quoted\"&u=%PATH%",
      // Backslashes count only before a quote, or before the closing one.
      "https://a.test/a\\\"b\\\\\"c d\\",
      "https://a.test/end\\\\",
      "https://a.test/\xC3\xBCnicode?q=\xE6\x97\xA5\xE6\x9C\xAC\ttab",
  };
  const test::Standin opener(Path("system/rundll32"));
  opener.Answer("", 0);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    ASSERT_OK(detail::startOpener(opener.path(), addresses[i])) << addresses[i];
    // One at a time, so that the record keeps the table's order.
    AwaitCalls(opener, i + 1);
  }
  const std::vector<test::StandinCall> calls = opener.Calls();
  ASSERT_EQ(calls.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(calls[i].argv,
              (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", addresses[i]}));
  }
}

// What the handler does after it started is not the caller's concern: the
// opener returns while it still runs, and its failure fails nothing.
TEST_F(OpenerWin32Test, ReturnsWhileTheHandlerRunsAndIgnoresHowItEnds) {
  const test::Standin opener(Path("system/rundll32"));
  opener.Plan({{"cases", {{{"sleep_ms", 3000}, {"exit", 1}}}}});
  ASSERT_OK(detail::startOpener(opener.path(), "https://a.test/"));

  HANDLE running = openRunningProgram(opener.path());
  ASSERT_NE(running, nullptr) << "the handler should still be running";
  EXPECT_EQ(::WaitForSingleObject(running, 30000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(::GetExitCodeProcess(running, &exitCode));
  ::CloseHandle(running);
  EXPECT_EQ(exitCode, 1u);
  EXPECT_EQ(opener.Calls().size(), 1u);
}

TEST_F(OpenerWin32Test, AHandlerThatCannotStartFailsWithTheSystemsCause) {
  test::WriteFile(Path("text/rundll32.exe"), "not a program\r\n");
  std::filesystem::create_directories(FsPath("empty"));
  struct Case {
    std::string program;
    DWORD cause;
  };
  const std::vector<Case> cases = {
      {Path("empty/rundll32.exe"), ERROR_FILE_NOT_FOUND},
      {Path("no-such-folder/rundll32.exe"), ERROR_PATH_NOT_FOUND},
      {Path("text/rundll32.exe"), ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    const Status status = detail::startOpener(c.program, "https://a.test/");
    ASSERT_FALSE(status.ok()) << c.program;
    EXPECT_EQ(status.error().message(), "exec: rundll32: " + ErrorText(c.cause)) << c.program;
  }
}

}  // namespace
}  // namespace kp::utils
