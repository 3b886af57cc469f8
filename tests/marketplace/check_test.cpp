// The check over plug-in folders on disk: the sample plug-in passes, and
// each change to it that the review would reject gives its findings.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "marketplace/marketplace.h"
#include "marketplace/marketplace_detail.h"
#include "plugin_fixture.h"

namespace kp::marketplace {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::WriteFile;

class CheckTest : public testing::PluginFixture {
 protected:
  std::vector<Finding> Findings(const Plugin& plugin) const {
    Result<std::vector<Finding>> findings = Check(plugin);
    EXPECT_TRUE(findings.ok()) << (findings.ok() ? "" : findings.error().message());
    return findings.ok() ? *findings : std::vector<Finding>{};
  }
};

using testing::kDescriptor;

TEST_F(CheckTest, TheSamplePluginAsStagedHasNoFindings) {
  EXPECT_EQ(Findings(Sample()), std::vector<Finding>{});
  // Named as the release names it, and without an engine or a version.
  Plugin named = Sample();
  named.DescriptorFile = "./Quarrystone.uplugin";
  EXPECT_EQ(Findings(named), std::vector<Finding>{});
  EXPECT_EQ(Findings(Plugin{Stage(), "", "", ""}), std::vector<Finding>{});
}

// One change per row, and every finding it gives, in order.
TEST_F(CheckTest, EachRuleFindsWhatBreaksIt) {
  const std::string longName(150, 'n');
  const std::string longFolder(150, 'd');
  struct Case {
    const char* name;
    std::function<void(Plugin&)> change;
    std::vector<Finding> findings;
  };
  const Case cases[] = {
      // Rule 1: one descriptor at the top.
      {"no descriptor",
       [&](Plugin&) { fs::remove(Stage(kDescriptor)); },
       {{1, "*.uplugin", "add the plug-in descriptor (<PluginName>.uplugin) at the top"}}},
      {"the configured descriptor is missing, another one is there",
       [](Plugin& p) { p.DescriptorFile = "Quarry.uplugin"; },
       {{1, "Quarrystone.uplugin",
         "remove this second plug-in descriptor; the plug-in's own is 'Quarry.uplugin'"},
        {1, "Quarry.uplugin", "add the plug-in descriptor, which the configuration names"}}},
      {"two descriptors and no name to choose by",
       [&](Plugin&) { WriteFile(Stage("Copy.uplugin"), "{}"); },
       {{1, "Copy.uplugin",
         "keep one plug-in descriptor at the top of the plug-in folder (it holds 2)"},
        {1, "Quarrystone.uplugin",
         "keep one plug-in descriptor at the top of the plug-in folder (it holds 2)"}}},
      {"a descriptor below the top",
       [&](Plugin& p) {
         fs::rename(Stage(kDescriptor), Stage("Config/Quarrystone.uplugin"));
         p.DescriptorFile = "Config/Quarrystone.uplugin";
       },
       {{1, "Config/Quarrystone.uplugin",
         "move the plug-in descriptor to the top of the plug-in folder"}}},
      {"a descriptor too large to be one",
       [&](Plugin&) {
         WriteFile(Stage(kDescriptor), std::string(detail::kMaxDescriptorBytes, ' ') + "{}");
       },
       {{1, kDescriptor, "make it a readable descriptor (it is larger than 1048576 bytes)"}}},
      // Rule 2: the engine version.
      {"the engine version of another engine",
       [&](Plugin&) { EditDescriptor([](json& d) { d["EngineVersion"] = "5.4.0"; }); },
       {{2, kDescriptor,
         "set \"EngineVersion\" to \"5.3.0\", the version of the branch's engine (it says "
         "\"5.4.0\")"}}},
      {"no engine version",
       [&](Plugin&) { EditDescriptor([](json& d) { d.erase("EngineVersion"); }); },
       {{2, kDescriptor,
         "add \"EngineVersion\" with the engine version it is built for, such as \"5.3.0\""}}},
      {"without Build.version only presence counts",
       [&](Plugin&) {
         fs::remove(Path("engine/Engine/Build/Build.version"));
         EditDescriptor([](json& d) { d["EngineVersion"] = "4.27.2"; });
       },
       {}},
      {"an engine version that is no version",
       [&](Plugin& p) {
         p.EngineRoot.clear();
         EditDescriptor([](json& d) { d["EngineVersion"] = "latest"; });
       },
       {{2, kDescriptor,
         "write \"EngineVersion\" as major.minor.patch, such as \"5.3.0\" (it says \"latest\")"}}},
      // Rule 3: the versions.
      {"a version name of another release",
       [](Plugin& p) { p.ReleaseVersion = "v1.2.0"; },
       {{3, kDescriptor,
         "set \"VersionName\" to \"1.2.0\", the version of the release (it says \"1.1.0\")",
         true}}},
      {"no release version to compare with",
       [&](Plugin& p) {
         p.ReleaseVersion.clear();
         EditDescriptor([](json& d) { d["VersionName"] = "beta"; });
       },
       {}},
      {"a quoted version",
       [&](Plugin&) { EditDescriptor([](json& d) { d["Version"] = "4"; }); },
       {{3, kDescriptor, "write \"Version\" as a number, without quotes"}}},
      {"version zero",
       [&](Plugin&) { EditDescriptor([](json& d) { d["Version"] = 0; }); },
       {{3, kDescriptor, "make \"Version\" a whole number from 1 to 2147483647"}}},
      {"no version",
       [&](Plugin&) {
         EditDescriptor([](json& d) {
           d.erase("Version");
           d.erase("VersionName");
         });
       },
       {{3, kDescriptor, "add \"VersionName\": \"1.1.0\", the version of the release", true},
        {3, kDescriptor, "add \"Version\", a whole number above 0 that grows with every release"}}},
      // Rule 4: the product page.
      {"an empty product page",
       [&](Plugin&) { EditDescriptor([](json& d) { d["FabURL"] = ""; }); },
       {{4, kDescriptor,
         "add \"FabURL\" with the address of the product's page (or the older "
         "\"MarketplaceURL\")"}}},
      {"the older product page",
       [&](Plugin&) {
         EditDescriptor([](json& d) {
           d["MarketplaceURL"] = d["FabURL"];
           d.erase("FabURL");
         });
       },
       {}},
      // Rule 5: the modules.
      {"no modules",
       [&](Plugin&) { EditDescriptor([](json& d) { d["Modules"] = json::array(); }); },
       {{5, kDescriptor, "list the plug-in's code modules under \"Modules\""}}},
      {"a module without a platform list",
       [&](Plugin&) {
         EditDescriptor([](json& d) { d["Modules"][0].erase("PlatformAllowList"); });
       },
       {{5, kDescriptor,
         "add \"PlatformAllowList\" (or \"PlatformDenyList\") to module 'Quarrystone'"}}},
      {"the older platform list, and keys in any letter case",
       [&](Plugin&) {
         EditDescriptor([](json& d) {
           json& module = d["MODULES"] = d["Modules"];
           d.erase("Modules");
           module[0].erase("PlatformAllowList");
           module[0]["whitelistplatforms"] = json::array({"Win64"});
         });
       },
       {}},
      {"a listed module without its rules",
       [&](Plugin&) {
         EditDescriptor([](json& d) {
           d["Modules"].push_back({{"Name", "QuarryEditor"},
                                   {"Type", "Editor"},
                                   {"PlatformAllowList", json::array({"Win64"})}});
         });
         // The rules of another module, and a file of that name out of place.
         WriteFile(Stage("Source/QuarryEditor.Build.cs"), "// Copyright Zendrel\n");
       },
       {{5, "Source/QuarryEditor/QuarryEditor.Build.cs",
         "add the rules of module 'QuarryEditor', which the descriptor lists"}}},
      {"module folders grouped below Source",
       [&](Plugin&) {
         fs::create_directories(Stage("Source/Runtime"));
         fs::rename(Stage("Source/Quarrystone"), Stage("Source/Runtime/Quarrystone"));
       },
       {}},
      // Rule 6: dependencies.
      {"a dependency that the engine does not ship",
       [&](Plugin&) {
         EditDescriptor([](json& d) { d["Plugins"].push_back({{"Name", "RockPainter"}}); });
       },
       {{6, kDescriptor,
         "depend only on plug-ins that ship with the engine: 'RockPainter' is not among the "
         "engine's plug-ins"}}},
      {"a dependency that the launcher installed into the engine",
       [&](Plugin&) {
         WriteFile(Path("engine/Engine/Plugins/Marketplace/RockPainter/RockPainter.uplugin"), "{}");
         EditDescriptor([](json& d) { d["Plugins"].push_back({{"Name", "RockPainter"}}); });
       },
       {{6, kDescriptor,
         "depend only on plug-ins that ship with the engine: 'RockPainter' is not among the "
         "engine's plug-ins"}}},
      {"a dependency in other letter case",
       [&](Plugin&) {
         EditDescriptor([](json& d) { d["Plugins"][0]["Name"] = "proceduralMeshComponent"; });
       },
       {}},
      {"without an engine, dependencies are not looked up",
       [&](Plugin& p) {
         p.EngineRoot.clear();
         EditDescriptor([](json& d) { d["Plugins"].push_back({{"Name", "RockPainter"}}); });
       },
       {}},
      // Rule 7: nothing built, no programs, libraries only with third-party code.
      {"build folders at the top",
       [&](Plugin&) {
         WriteFile(Stage("Binaries/Win64/UnrealEditor-Quarrystone.dll"), "MZ");
         WriteFile(Stage("intermediate/Build/Win64/x.obj"), "");
         fs::create_directories(Stage(".vs"));
         // The same names further down are content like any other.
         WriteFile(Stage("Content/Saved/README.txt"), "");
       },
       {{7, ".vs", "remove this folder: the marketplace ships no build output"},
        {7, "Binaries", "remove this folder: the marketplace ships no build output"},
        {7, "intermediate", "remove this folder: the marketplace ships no build output"}}},
      {"programs, installers and libraries",
       [&](Plugin&) {
         WriteFile(Stage("Tools/Setup.EXE"), "MZ");
         WriteFile(Stage("Content/Redist.msi"), "");
         WriteFile(Stage("Source/Quarrystone/Lib/Win64/noise.lib"), "");
         WriteFile(Stage("Resources/libnoise.so"), "");
         WriteFile(Stage("Source/ThirdParty/noise/lib/Linux/libnoise.a"), "");
         WriteFile(Stage("Source/ThirdParty/noise/lib/Win64/noise.dll"), "");
       },
       {{7, "Content/Redist.msi",
         "remove this file: the marketplace ships no programs or installers"},
        {7, "Resources/libnoise.so",
         "move this prebuilt library under Source/ThirdParty, or remove it"},
        {7, "Source/Quarrystone/Lib/Win64/noise.lib",
         "move this prebuilt library under Source/ThirdParty, or remove it"},
        {7, "Tools/Setup.EXE",
         "remove this file: the marketplace ships no programs or installers"}}},
      // Rule 8: version control, at every depth.
      {"version-control leftovers",
       [&](Plugin&) {
         WriteFile(Stage(".gitattributes"), "*.png binary\n");
         WriteFile(Stage("Source/.gitignore"), "*.generated.h\n");
         WriteFile(Stage("Source/ThirdParty/noise/.git"), "gitdir: ../../../.git/modules/noise\n");
         WriteFile(Stage("Source/ThirdParty/noise/.gitmodules"), "");
         WriteFile(Stage("Content/.git/HEAD"), "ref: refs/heads/main\n");
         WriteFile(Stage("Content/.git/objects/ab/cdef.h"), "");
       },
       {{8, ".gitattributes", "remove this version-control file"},
        {8, "Content/.git", "remove this version-control folder"},
        {8, "Source/.gitignore", "remove this version-control file"},
        {8, "Source/ThirdParty/noise/.git", "remove this version-control file"},
        {8, "Source/ThirdParty/noise/.gitmodules", "remove this version-control file"}}},
      // Rule 9: what Windows can hold.
      {"paths of 170 characters pass, longer ones do not",
       [&](Plugin&) {
         // "Quarrystone/Content/" and 150 characters: 170.
         WriteFile(Stage("Content/" + longName), "");
         WriteFile(Stage("Content/" + longName + "x"), "");
         // Below a folder that is too long, only the folder is named.
         WriteFile(Stage("Content/" + longFolder + "/Meshes/Rock.uasset"), "");
       },
       {{9, "Content/" + longFolder + "/Meshes",
         "shorten it: as 'Quarrystone/Content/" + longFolder +
             "/Meshes' it is 177 characters long, more than 170"},
        {9, "Content/" + longName + "x",
         "shorten it: as 'Quarrystone/Content/" + longName +
             "x' it is 171 characters long, more than 170"}}},
      {"names that Windows cannot hold",
       [&](Plugin&) {
         WriteFile(Stage("Content/Aux.txt"), "");
         WriteFile(Stage("Content/Draft: rocks.txt"), "");
         WriteFile(Stage("Content/Lpt9"), "");
         WriteFile(Stage("Content/Rocks."), "");
         WriteFile(Stage("Content/Meshes/readme.txt"), "");
         WriteFile(Stage("Content/Meshes/Readme.TXT"), "");
       },
       {{9, "Content/Aux.txt",
         "rename it: Windows cannot hold a name that is the device name 'Aux'"},
        {9, "Content/Draft: rocks.txt", "rename it: Windows cannot hold a name that holds ':'"},
        {9, "Content/Lpt9", "rename it: Windows cannot hold a name that is the device name 'Lpt9'"},
        {9, "Content/Meshes/Readme.TXT",
         "rename it: it differs from 'Content/Meshes/README.txt' only in letter case, and "
         "Windows holds only one of them"},
        {9, "Content/Meshes/readme.txt",
         "rename it: it differs from 'Content/Meshes/README.txt' only in letter case, and "
         "Windows holds only one of them"},
        {9, "Content/Rocks.", "rename it: Windows cannot hold a name that ends with a dot"}}},
      // Rule 10: the seller's notice atop its own sources.
      {"sources without the seller's notice",
       [&](Plugin&) {
         WriteFile(Stage("Source/Quarrystone/Private/Cliff.cpp"), "#include \"Cliff.h\"\n");
         WriteFile(Stage("Source/Quarrystone/Public/Cliff.h"),
                   "// Copyright Epic Games, Inc. All Rights Reserved.\n\n#pragma once\n");
         WriteFile(Stage("Source/Quarrystone/Public/Cliff.inl"),
                   "#pragma once\n// Copyright 2026 Zendrel\n");
         WriteFile(Stage("Source/Quarrystone/Private/Strata.hpp"),
                   "/*\n * Strata for cliffs.\n */\n// Copyright 2026 Zendrel\n");
         WriteFile(Stage("Source/Quarrystone/Quarrystone.Target.cs"), "using UnrealBuildTool;\n");
         // Third-party code keeps its own notices; other files need none.
         WriteFile(Stage("Source/ThirdParty/noise/include/noise.h"), "#pragma once\n");
         WriteFile(Stage("Source/Quarrystone/Private/Shader.usf"), "float4 Main() {}\n");
         WriteFile(Stage("Content/Scripts/tool.h"), "#pragma once\n");
       },
       {{10, "Source/Quarrystone/Private/Cliff.cpp",
         "add your copyright notice in the comment that opens the file"},
        {10, "Source/Quarrystone/Private/Strata.hpp",
         "add your copyright notice in the comment that opens the file"},
        {10, "Source/Quarrystone/Public/Cliff.h",
         "replace the engine maker's default notice with your own"},
        {10, "Source/Quarrystone/Public/Cliff.inl",
         "add your copyright notice in the comment that opens the file"},
        {10, "Source/Quarrystone/Quarrystone.Target.cs",
         "add your copyright notice in the comment that opens the file"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeWorld();
    Plugin plugin = Sample();
    c.change(plugin);
    EXPECT_EQ(Findings(plugin), c.findings);
  }
}

// Several rules at once: the findings come in rule order, each rule's in
// the order of the walk.
TEST_F(CheckTest, FindingsComeInRuleOrderThenInWalkOrder) {
  WriteFile(Stage("Source/Quarrystone/Private/Zeta.cpp"), "int z;\n");
  WriteFile(Stage("Source/Quarrystone/Private/Alpha.cpp"), "int a;\n");
  WriteFile(Stage("Binaries/x.dll"), "");
  EditDescriptor([](json& d) { d["Version"] = "4"; });
  std::vector<std::pair<int, std::string>> order;
  for (const Finding& finding : Findings(Sample())) {
    order.emplace_back(finding.Rule, finding.File);
  }
  EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{
                       {3, kDescriptor},
                       {7, "Binaries"},
                       {10, "Source/Quarrystone/Private/Alpha.cpp"},
                       {10, "Source/Quarrystone/Private/Zeta.cpp"},
                   }));
}

TEST_F(CheckTest, ADescriptorThatIsNoJsonIsOneFindingAndEndsTheDescriptorRules) {
  WriteFile(Stage(kDescriptor), "{\n\t\"FileVersion\": 3\n\t\"Version\": 4\n}\n");
  const std::vector<Finding> findings = Findings(Sample());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].Rule, 1);
  EXPECT_EQ(findings[0].File, kDescriptor);
  EXPECT_TRUE(findings[0].Change.starts_with("make it valid JSON: parse error at line 3, column"))
      << findings[0].Change;
}

TEST_F(CheckTest, AFolderThatCannotBeReadIsAnErrorNotAFinding) {
  test::LogCapture log;
  for (const std::string& folder : {Path("missing"), Stage(kDescriptor)}) {
    SCOPED_TRACE(folder);
    Result<std::vector<Finding>> findings = Check(Plugin{folder, "", "", ""});
    ASSERT_FALSE(findings.ok());
    EXPECT_EQ(findings.error().message(), "Failed to read the plug-in folder '" + folder + "'!");
  }
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "ERROR '" + Path("missing") + "' is not a folder: No such file or directory",
                "ERROR '" + Stage(kDescriptor) + "' is not a folder",
            }));
}

}  // namespace
}  // namespace kp::marketplace
