// The rotating log file on Windows, where a file that another program holds
// open can be moved aside only if that program lets it. Run under Wine.

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "log/rotating_file.h"
#include "platform/windows_api.h"
#include "rotating_file_fixture.h"
#include "support/test_support.h"

namespace kp::log {
namespace {

using namespace kp::log::testing;  // NOLINT: the fixture's helpers

// Holds `path` open for reading, sharing what `share` says, as a log viewer
// would; reads from where it stands.
class Reader {
 public:
  Reader(const std::string& path, DWORD share)
      : handle_(::CreateFileW(platform::windows_api::Widen(path).c_str(), GENERIC_READ, share,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { Close(); }

  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::string ReadRest() {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(handle_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      text.append(buffer, n);
    }
    return text;
  }
  void Close() {
    if (is_open()) {
      ::CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
  }

 private:
  HANDLE handle_;
};

const std::string kBackup = "packager-2031-04-05T09-07-03.250.log";

TEST_F(RotatingFileTest, AReaderThatSharesDeletionDoesNotHoldOffTheRotation) {
  const std::string path = Path("packager.log");
  auto writer = MakeWriter({.Filename = path, .MaxSize = 1});
  writer->Write(Line(kMiB - 10, 'a'));
  Reader reader(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(reader.is_open()) << platform::windows_api::ErrorText(::GetLastError());

  writer->Write(Line(11, 'b'));  // one byte too many: rotates while the reader holds the file
  EXPECT_EQ(Listing(dir()), (std::map<std::string, std::string>{
                                {"packager.log", Line(11, 'b')},
                                {kBackup, Line(kMiB - 10, 'a')},
                            }));
  // The reader follows the file it opened, now the backup.
  EXPECT_EQ(reader.ReadRest(), Line(kMiB - 10, 'a'));
}

TEST_F(RotatingFileTest, AReaderThatRefusesDeletionHoldsOffTheRotationUntilItLetsGo) {
  const std::string path = Path("packager.log");
  auto writer = MakeWriter({.Filename = path, .MaxSize = 1});
  writer->Write(Line(kMiB - 10, 'a'));
  Reader reader(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(reader.is_open()) << platform::windows_api::ErrorText(::GetLastError());

  // The file cannot be moved aside: the lines are dropped, the file is
  // neither truncated nor appended to beyond its limit.
  writer->Write(Line(11, 'b'));
  writer->Write(Line(11, 'c'));
  EXPECT_EQ(Listing(dir()),
            (std::map<std::string, std::string>{{"packager.log", Line(kMiB - 10, 'a')}}));

  reader.Close();
  writer->Write(Line(11, 'd'));
  EXPECT_EQ(Listing(dir()), (std::map<std::string, std::string>{
                                {"packager.log", Line(11, 'd')},
                                {kBackup, Line(kMiB - 10, 'a')},
                            }));
}

}  // namespace
}  // namespace kp::log
