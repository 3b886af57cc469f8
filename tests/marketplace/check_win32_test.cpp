// The marketplace check of a plug-in named the Windows ways: in the
// extended form (which takes no "/" between names) and in another letter
// case. Run under Wine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace kp::marketplace {
namespace {

class WindowsCheckTest : public testing::PluginFixture {};

TEST_F(WindowsCheckTest, APlugInNamedInTheExtendedFormIsCheckedAsItsPlainSpelling) {
  test::LogCapture log;
  const Result<std::vector<Finding>> plain = Check(Sample());
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, std::vector<Finding>{});
  for (const std::string& directory : {"\\\\?\\" + Stage(), Stage() + "\\", Path("STAGE")}) {
    SCOPED_TRACE(directory);
    Plugin plugin = Sample();
    plugin.Directory = directory;
    plugin.EngineRoot = "\\\\?\\" + Path("engine");
    const Result<std::vector<Finding>> findings = Check(plugin);
    ASSERT_TRUE(findings) << findings.error().message();
    EXPECT_EQ(*findings, *plain);
  }
}

}  // namespace
}  // namespace kp::marketplace
