// Verification of Windows paths: folders compared as the file system
// compares them, regardless of letter case. Run under Wine.

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "config/loader.h"
#include "support/test_support.h"

namespace kp::config {
namespace {

class WindowsVerifyTest : public kp::test::TempDirTest {
 protected:
  Configuration Valid() const {
    for (const char* program : {"git.exe", "make.exe", "rsync.exe"}) {
      kp::test::WriteFile(Path(std::string("bin\\") + program), "");
    }
    Configuration c;
    c.Archive.CompressionLevel = 9;
    c.Archive.DirectoryP = Path("Release Work\\archive");
    c.Archive.NameTemplate = "Quarrystone-{BRANCH}-{VERSION}.zip";
    c.Deploy = {"https://{USERNAME}:{PASSWORD}@example.com/repo.git",
                "USER_VAR",
                "builder",
                "PASS_VAR",
                "pa55-w0rd",
                {"ue5.3"},
                {".git"}};
    c.Git.ExecutableP = Path("bin\\git.exe");
    c.Git.CloneDirectoryP = Path("Release Work\\repo");
    c.GoogleDrive.LocalAuthServerPort = 11111;
    c.GoogleDrive.CredentialsFileP = Path("credentials.json");
    c.GoogleDrive.TokenFileP = Path("token.json");
    c.GoogleDrive.FolderNameTemplate = "Releases/{VERSION}";
    c.GoogleDrive.ApiBaseUrl = kDefaultApiBaseUrl;
    c.Handbook = {false,
                  {"pack", "Handbook", "Documentation", "pack", "h.epub", "h.zip", "h.pdf"},
                  {"Docs", true, false, true}};
    c.Make.ExecutableP = Path("bin\\make.exe");
    c.Rsync.ExecutableP = Path("bin\\rsync.exe");
    c.Rsync.DestinationDirectoryP = Path("Release Work\\stage \xC3\x84");
    return c;
  }
};

TEST_F(WindowsVerifyTest, ACloneInsideTheStageInAnotherLetterCaseIsRefused) {
  {
    kp::test::LogCapture log;
    EXPECT_OK(detail::verify(Valid()));
  }
  for (const std::string& clone : {Path("release work\\STAGE \xC3\xA4\\repo"), Path("RELEASE WORK"),
                                   "\\\\?\\" + Path("Release Work\\stage \xC3\xA4")}) {
    SCOPED_TRACE(clone);
    kp::test::LogCapture log;
    Configuration c = Valid();
    c.Git.CloneDirectoryP = clone;
    const Status verified = detail::verify(c);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().message(), "The Git clone directory '" + clone +
                                              "' and the Rsync destination directory '" +
                                              c.Rsync.DestinationDirectoryP + "' must lie apart!");
  }
}

}  // namespace
}  // namespace kp::config
