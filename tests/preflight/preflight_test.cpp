#include "preflight/preflight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kp::preflight {
namespace {

using test::LogCapture;
using test::ScopedEnv;

// A reference to `name` as the running system writes one.
std::string Ref(const std::string& name) { return test::kWindows ? "%" + name + "%" : "$" + name; }

// A work directory that names a variable left undefined would become a
// folder of that literal name: the check fails for it, and only for it.
// Runs under Wine too.
TEST(PreflightTest, AWorkDirectoryWithAnUndefinedVariableFailsItsCheck) {
  const ScopedEnv unset("KP_TEST_UNSET_RELEASES", nullptr);
  const ScopedEnv unsetToo("KP_TEST_UNSET_OTHER", nullptr);
  const std::string value = "C:\\defined";
  const ScopedEnv defined("KP_TEST_SET_ROOT", value);
  config::Configuration config;
  config.Archive.DirectoryP = Ref("KP_TEST_UNSET_RELEASES") + "/archive";
  config.Git.CloneDirectoryP = "w/" + Ref("KP_TEST_SET_ROOT") + "/repo";
  config.Rsync.DestinationDirectoryP =
      "w/" + Ref("KP_TEST_UNSET_OTHER") + "/" + Ref("KP_TEST_UNSET_RELEASES");
  // Not a work directory: verification warns of it, the check passes it.
  config.Logging.FilenameP = Ref("KP_TEST_UNSET_RELEASES") + "/run.log";
  const struct {
    bool runUat;
    int checks;
  } cases[] = {{false, 3}, {true, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runUat);
    config.Rocket.RunUAT = c.runUat;
    config.Rocket.PackageDirectoryP = "w/" + Ref("KP_TEST_UNSET_OTHER") + "/rocket";
    LogCapture log;
    Report report;
    CheckWorkDirectories(config, report);
    std::vector<std::string> failures = {
        "The work directory Config.Archive.Directory '" + config.Archive.DirectoryP +
            "' refers to the undefined variable " + Ref("KP_TEST_UNSET_RELEASES") + "!",
        "The work directory Config.Rsync.DestinationDirectory '" +
            config.Rsync.DestinationDirectoryP + "' refers to the undefined variables " +
            Ref("KP_TEST_UNSET_OTHER") + ", " + Ref("KP_TEST_UNSET_RELEASES") + "!"};
    if (c.runUat) {
      failures.push_back("The work directory Config.Rocket.PackageDirectory '" +
                         config.Rocket.PackageDirectoryP + "' refers to the undefined variable " +
                         Ref("KP_TEST_UNSET_OTHER") + "!");
    }
    EXPECT_EQ(report.checks(), c.checks);
    EXPECT_EQ(report.failures(), failures);
    EXPECT_TRUE(log.Contains(" - Config.Git.CloneDirectory: " + config.Git.CloneDirectoryP + "\n"));
  }
}

}  // namespace
}  // namespace kp::preflight
