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
  const Result<Outcome> plain = Check(Sample());
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->findings, std::vector<Finding>{});
  for (const std::string& directory : {"\\\\?\\" + Stage(), Stage() + "\\", Path("STAGE")}) {
    SCOPED_TRACE(directory);
    Plugin plugin = Sample();
    plugin.directory = directory;
    plugin.engineRoot = "\\\\?\\" + Path("engine");
    const Result<Outcome> checked = Check(plugin);
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(checked->findings, plain->findings);
  }
}

}  // namespace
}  // namespace kp::marketplace
