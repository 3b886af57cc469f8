#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "base/format.h"
#include "marketplace/marketplace.h"
#include "support/test_support.h"

namespace kp::marketplace {

// Findings print as their WARN lines when an expectation fails.
inline void PrintTo(const Finding& finding, std::ostream* out) {
  *out << Describe(finding) << (finding.adviceOnly ? " (advice)" : "");
}

namespace testing {

// The sample's descriptor, at the top of the stage.
inline constexpr const char* kDescriptor = "Quarrystone.uplugin";

// The sample plug-in of the demo as a release of v1.1.0 for the 5.3 branch
// stages it (its files without the handbook's sources and the Git files,
// the versions filled in, the built handbook in Documentation), in
// <test dir>/stage, and an engine root of 5.3 in <test dir>/engine with
// the one engine plug-in the sample depends on. Tests change it to break
// one rule at a time.
class PluginFixture : public kp::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    MakeWorld();
  }

  // Writes the stage and the engine afresh.
  void MakeWorld() const {
    namespace fs = std::filesystem;
    fs::remove_all(kp::platform::ToFsPath(Stage()));
    fs::remove_all(FsPath("engine"));
    const fs::path sample =
        kp::platform::ToFsPath(kp::test::SourceDir() + "/examples/sample-plugin");
    for (auto it = fs::recursive_directory_iterator(sample);
         it != fs::recursive_directory_iterator(); ++it) {
      const fs::path relative = it->path().lexically_relative(sample);
      const std::string first = kp::platform::FromFsPath(*relative.begin());
      if (first == "Handbook" ||
          kp::platform::FromFsPath(it->path().filename()).starts_with("dot-")) {
        continue;
      }
      if (it->is_regular_file()) {
        std::string text = kp::test::ReadFile(it->path());
        text = ReplaceAll(text, "@VERSION_NAME@", "1.1.0");
        text = ReplaceAll(text, "@ENGINE_VERSION@", "5.3.0");
        kp::test::WriteFile(Stage(kp::platform::FromFsPath(relative)), text);
      }
    }
    for (const char* book : {"epub", "zip", "pdf"}) {
      kp::test::WriteFile(
          Stage(Format("Documentation/the-zendrel-unreal-engine-handbook.%s", book)),
          "built handbook");
    }
    kp::test::WriteFile(Path("engine/Engine/Build/Build.version"),
                        "{\n\t\"MajorVersion\": 5,\n\t\"MinorVersion\": 3,\n"
                        "\t\"PatchVersion\": 2,\n\t\"BranchName\": \"++UE5+Release-5.3\"\n}\n");
    kp::test::WriteFile(Path("engine/Engine/Plugins/Runtime/ProceduralMeshComponent/"
                             "ProceduralMeshComponent.uplugin"),
                        "{\"FileVersion\": 3}");
  }

  // A path inside the staged plug-in.
  std::string Stage(std::string_view relative = "") const {
    return relative.empty() ? Path("stage") : Path("stage/" + std::string(relative));
  }

  Plugin Sample() const { return Plugin{Stage(), "", Path("engine"), "v1.1.0"}; }

  // Rewrites the descriptor through `change`, as plain JSON.
  void EditDescriptor(const std::function<void(nlohmann::json&)>& change) const {
    nlohmann::json descriptor = nlohmann::json::parse(kp::test::ReadFile(Stage(kDescriptor)));
    change(descriptor);
    kp::test::WriteFile(Stage(kDescriptor), descriptor.dump(1, '\t'));
  }
};

}  // namespace testing
}  // namespace kp::marketplace
