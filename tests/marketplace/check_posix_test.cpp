// The check over plug-in folders on disk: the sample plug-in passes, and
// each change to it that the review would reject gives its findings.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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
  Outcome Checked(const Plugin& plugin) const {
    Result<Outcome> outcome = Check(plugin);
    EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().message());
    return outcome.ok() ? *outcome : Outcome{};
  }
  std::vector<Finding> Findings(const Plugin& plugin) const { return Checked(plugin).findings; }
};

using testing::kDescriptor;

TEST_F(CheckTest, TheSamplePluginAsStagedHasNoFindings) {
  EXPECT_EQ(Findings(Sample()), std::vector<Finding>{});
  // Named as the release names it, and without an engine or a version.
  Plugin named = Sample();
  named.descriptorFile = "./Quarrystone.uplugin";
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
  const std::string kFabPage = "com.epicgames.launcher://ue/Fab/product/2f0c7a1e";
  const std::string kFullNotice = ", with your name and the year of publication";
  const std::string kListIt =
      "\", or remove it: the engine's plug-in build leaves out what it does not take by itself";
  const Case cases[] = {
      // Rule 1: one descriptor at the top.
      {"no descriptor",
       [&](Plugin&) { fs::remove(Stage(kDescriptor)); },
       {{1, "*.uplugin", "add the plug-in descriptor (<PluginName>.uplugin) at the top"}}},
      {"the configured descriptor is missing, another one is there",
       [](Plugin& p) { p.descriptorFile = "Quarry.uplugin"; },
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
         p.descriptorFile = "Config/Quarrystone.uplugin";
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
         p.engineRoot.clear();
         EditDescriptor([](json& d) { d["EngineVersion"] = "latest"; });
       },
       {{2, kDescriptor,
         "write \"EngineVersion\" as major.minor.patch, such as \"5.3.0\" (it says \"latest\")"}}},
      // Rule 3: the version name, as advice; "Version" as listed plug-ins
      // write it.
      {"a version name of another release",
       [](Plugin& p) { p.releaseVersion = "v1.2.0"; },
       {{3, kDescriptor,
         "set \"VersionName\" to \"1.2.0\", the version of the release (it says \"1.1.0\")",
         true}}},
      {"no release version to compare with",
       [&](Plugin& p) {
         p.releaseVersion.clear();
         EditDescriptor([](json& d) { d["VersionName"] = "beta"; });
       },
       {}},
      {"version zero", [&](Plugin&) { EditDescriptor([](json& d) { d["Version"] = 0; }); }, {}},
      {"a quoted version",
       [&](Plugin&) { EditDescriptor([](json& d) { d["Version"] = "1.2"; }); },
       {}},
      {"no version at all",
       [&](Plugin&) {
         EditDescriptor([](json& d) {
           d.erase("Version");
           d.erase("VersionName");
         });
       },
       {{3, kDescriptor, "add \"VersionName\": \"1.1.0\", the version of the release", true}}},
      // Rule 4: the product page, as the launcher opens it.
      {"an empty product page",
       [&](Plugin&) { EditDescriptor([](json& d) { d["FabURL"] = ""; }); },
       {{4, kDescriptor,
         "add \"FabURL\" with the launcher's address of the product, "
         "com.epicgames.launcher://ue/Fab/product/<id> (or the older \"MarketplaceURL\")"}}},
      {"a product page on the web",
       [&](Plugin&) {
         EditDescriptor([](json& d) { d["FabURL"] = "https://www.fab.com/listings/2f0c7a1e"; });
       },
       {{4, kDescriptor,
         "write \"FabURL\" as the launcher's address of the product, "
         "com.epicgames.launcher://ue/Fab/product/<id> (it says "
         "\"https://www.fab.com/listings/2f0c7a1e\")"}}},
      {"the older product page",
       [&](Plugin&) {
         EditDescriptor([](json& d) {
           d["MarketplaceURL"] = "com.epicgames.launcher://ue/marketplace/product/quarrystone";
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
         WriteFile(Stage("Source/QuarryEditor.Build.cs"), "// Copyright 2026 Zendrel\n");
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
      // Rule 7: nothing built, no local settings, no programs, libraries
      // only with third-party code.
      {"build folders at the top, editor and CI folders anywhere",
       [&](Plugin&) {
         WriteFile(Stage("Binaries/Win64/UnrealEditor-Quarrystone.dll"), "MZ");
         WriteFile(Stage("intermediate/Build/Win64/x.obj"), "");
         WriteFile(Stage("Build/Win64/Quarrystone.pdb"), "");
         fs::create_directories(Stage(".vs"));
         WriteFile(Stage(".github/workflows/build.yml"), "on: push\n");
         WriteFile(Stage("Source/Quarrystone/.vscode/settings.json"), "{}");
         WriteFile(Stage("Content/.idea/workspace.xml"), "");
         // The build names further down are content like any other.
         WriteFile(Stage("Content/Saved/README.txt"), "");
         WriteFile(Stage("Source/Quarrystone/Private/Build/Steps.cpp"),
                   "// Copyright 2026 Zendrel\n");
       },
       {{7, ".github", "remove this folder: the marketplace ships no editor or CI settings"},
        {7, ".vs", "remove this folder: the marketplace ships no editor or CI settings"},
        {7, "Binaries", "remove this folder: the marketplace ships no build output"},
        {7, "Build", "remove this folder: the marketplace ships no build output"},
        {7, "Content/.idea", "remove this folder: the marketplace ships no editor or CI settings"},
        {7, "Source/Quarrystone/.vscode",
         "remove this folder: the marketplace ships no editor or CI settings"},
        {7, "intermediate", "remove this folder: the marketplace ships no build output"}}},
      {"programs, installers and libraries",
       [&](Plugin&) {
         WriteFile(Stage("Content/Tools/Setup.EXE"), "MZ");
         WriteFile(Stage("Content/Redist.msi"), "");
         WriteFile(Stage("Source/Quarrystone/Lib/Win64/noise.lib"), "");
         WriteFile(Stage("Resources/libnoise.so"), "");
         WriteFile(Stage("Source/ThirdParty/noise/lib/Linux/libnoise.a"), "");
         WriteFile(Stage("Source/ThirdParty/noise/lib/Win64/noise.dll"), "");
       },
       {{7, "Content/Redist.msi",
         "remove this file: the marketplace ships no programs or installers"},
        {7, "Content/Tools/Setup.EXE",
         "remove this file: the marketplace ships no programs or installers"},
        {7, "Resources/libnoise.so",
         "move this prebuilt library under Source/ThirdParty, or remove it"},
        {7, "Source/Quarrystone/Lib/Win64/noise.lib",
         "move this prebuilt library under Source/ThirdParty, or remove it"}}},
      // Rule 8: version control, at every depth, as advice.
      {"version-control leftovers",
       [&](Plugin&) {
         WriteFile(Stage(".gitattributes"), "*.png binary\n");
         WriteFile(Stage("Source/.gitignore"), "*.generated.h\n");
         WriteFile(Stage("Source/ThirdParty/noise/.git"), "gitdir: ../../../.git/modules/noise\n");
         WriteFile(Stage("Source/ThirdParty/noise/.gitmodules"), "");
         WriteFile(Stage("Content/.git/HEAD"), "ref: refs/heads/main\n");
         WriteFile(Stage("Content/.git/objects/ab/cdef.h"), "");
       },
       {{8, ".gitattributes", "remove this version-control file", true},
        {8, "Content/.git", "remove this version-control folder", true},
        {8, "Source/.gitignore", "remove this version-control file", true},
        {8, "Source/ThirdParty/noise/.git", "remove this version-control file", true},
        {8, "Source/ThirdParty/noise/.gitmodules", "remove this version-control file", true}}},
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
      // Rules 10 and 12: the seller's notice, with a name and a year, in the
      // comments that open its own sources, and no other licence there.
      {"notices after #pragma once and other comments",
       [&](Plugin&) {
         WriteFile(Stage("Source/Quarrystone/Public/Cliff.h"),
                   "#pragma once\n\n// Copyright 2018 Zendrel. All Rights Reserved.\n");
         WriteFile(Stage("Source/Quarrystone/Private/Strata.hpp"),
                   "/*\n * Strata for cliffs.\n */\n// Copyright 2016-2026 Zendrel\n");
       },
       {}},
      {"sources without the seller's notice",
       [&](Plugin&) {
         WriteFile(Stage("Source/Quarrystone/Private/Cliff.cpp"), "#include \"Cliff.h\"\n");
         WriteFile(Stage("Source/Quarrystone/Private/Ledge.cpp"),
                   "// Fill out your copyright notice in the Description page of Project "
                   "Settings.\n\n#include \"Ledge.h\"\n");
         WriteFile(Stage("Source/Quarrystone/Public/Cliff.h"),
                   "// Copyright Epic Games, Inc. All Rights Reserved.\n\n#pragma once\n");
         WriteFile(Stage("Source/Quarrystone/Public/Ledge.h"),
                   "// Copyright 1998-2014 Epic Games, Inc. All Rights Reserved.\n#pragma once\n");
         WriteFile(Stage("Source/Quarrystone/Public/Cliff.inl"),
                   "// Copyright Zendrel. All Rights Reserved.\n#pragma once\n");
         WriteFile(Stage("Source/Quarrystone/Public/Ridge.h"),
                   "#pragma once\n/* Copyright (c) 2026 */\n");
         WriteFile(Stage("Source/Quarrystone/Private/Strata.hpp"),
                   "#include \"Strata.h\" // Copyright 2026 Zendrel\n");
         WriteFile(Stage("Source/Quarrystone/Quarrystone.Target.cs"), "using UnrealBuildTool;\n");
         // Third-party code keeps its own notices; other files need none.
         WriteFile(Stage("Source/ThirdParty/noise/include/noise.h"), "#pragma once\n");
         WriteFile(Stage("Source/Quarrystone/Private/Shader.usf"), "float4 Main() {}\n");
         WriteFile(Stage("Content/Scripts/tool.h"), "#pragma once\n");
       },
       {{10, "Source/Quarrystone/Private/Cliff.cpp",
         "add your copyright notice" + kFullNotice + ", in the comments that open the file"},
        {10, "Source/Quarrystone/Private/Ledge.cpp",
         "replace the editor's placeholder with your copyright notice" + kFullNotice},
        {10, "Source/Quarrystone/Private/Strata.hpp",
         "add your copyright notice" + kFullNotice + ", in the comments that open the file"},
        {10, "Source/Quarrystone/Public/Cliff.h",
         "replace the engine maker's default notice with your own" + kFullNotice},
        {10, "Source/Quarrystone/Public/Cliff.inl",
         "add the year of publication to the copyright notice"},
        {10, "Source/Quarrystone/Public/Ledge.h",
         "replace the engine maker's default notice with your own" + kFullNotice},
        {10, "Source/Quarrystone/Public/Ridge.h", "add your name to the copyright notice"},
        {10, "Source/Quarrystone/Quarrystone.Target.cs",
         "add your copyright notice" + kFullNotice + ", in the comments that open the file"}}},
      {"licence text in the seller's headers",
       [&](Plugin&) {
         WriteFile(Stage("Source/Quarrystone/Public/Cliff.h"),
                   "// Copyright 2026 Zendrel\n//\n// Permission is hereby granted, free of "
                   "charge, to any person obtaining a copy\n#pragma once\n");
         WriteFile(Stage("Source/Quarrystone/Public/Ledge.h"),
                   "/* Copyright 2026 Zendrel. Released under the MIT License. */\n");
         // The marketplace's own agreement, and licence words in code.
         WriteFile(Stage("Source/Quarrystone/Public/Ridge.h"),
                   "// Copyright 2026 Zendrel. All Rights Reserved.\n// Licensed under the "
                   "Marketplace End User License Agreement.\n#pragma once\n"
                   "int x;  // Licensed under the MIT License.\n");
         WriteFile(Stage("Source/ThirdParty/noise/include/noise.h"),
                   "// SPDX-License-Identifier: BSD-3-Clause\n");
       },
       {{12, "Source/Quarrystone/Public/Cliff.h",
         "remove the licence from the comments that open the file (they hold \"Permission is "
         "hereby granted\"): the marketplace's own licence is the one that applies"},
        {12, "Source/Quarrystone/Public/Ledge.h",
         "remove the licence from the comments that open the file (they hold \"MIT\"): the "
         "marketplace's own licence is the one that applies"}}},
      // Rule 11: what the engine's plug-in build takes by itself, and what
      // FilterPlugin.ini lists.
      {"an extra folder and file that FilterPlugin.ini lists",
       [&](Plugin&) {
         WriteFile(Stage("Extras/Samples/Quarry.umap"), "");
         WriteFile(Stage("README.md"), "# Quarrystone\n");
         WriteFile(Stage("Shaders/Private/Rock.usf"), "");
         WriteFile(Stage("Tests/QuarryTest.py"), "");
         WriteFile(Stage(".editorconfig"), "root = true\n");
         WriteFile(Stage("Config/FilterPlugin.ini"),
                   "[FilterPlugin]\n/Documentation/...\n/Config/...\n/extras/\nREADME.md\n");
       },
       {}},
      {"an extra folder and a licence that FilterPlugin.ini misses",
       [&](Plugin&) {
         WriteFile(Stage("Extras/Samples/Quarry.umap"), "");
         WriteFile(Stage("LICENSE"), "All rights reserved.\n");
         WriteFile(Stage("Config/FilterPlugin.ini"),
                   "; Shipped besides the modules.\n[FilterPlugin]\n/Documentation/...\n"
                   "/Config/...\n/LICENCE\n-/Extras/Drafts/...\n\n[Other]\n/Extras/...\n");
       },
       {{11, "Config/FilterPlugin.ini",
         "correct or remove the entry \"/LICENCE\" of [FilterPlugin]: it matches no file of the "
         "plug-in",
         true},
        {11, "Config/FilterPlugin.ini",
         "correct or remove the entry \"-/Extras/Drafts/...\" of [FilterPlugin]: it matches no "
         "file of the plug-in",
         true},
        {11, "Extras",
         "list it under [FilterPlugin] in Config/FilterPlugin.ini, as \"/Extras/..." + kListIt},
        {11, "LICENSE",
         "list it under [FilterPlugin] in Config/FilterPlugin.ini, as \"/LICENSE" + kListIt}}},
      {"no FilterPlugin.ini, and a Config folder of other settings",
       [&](Plugin&) {
         fs::remove(Stage("Config/FilterPlugin.ini"));
         WriteFile(Stage("Config/DefaultQuarrystone.ini"), "[Quarrystone]\n");
       },
       {{11, "Config",
         "list it under [FilterPlugin] in Config/FilterPlugin.ini, as \"/Config/..." + kListIt},
        {11, "Documentation",
         "list it under [FilterPlugin] in Config/FilterPlugin.ini, as \"/Documentation/..." +
             kListIt}}},
      {"a Config folder that holds only the filter needs no entry",
       [&](Plugin&) {
         WriteFile(Stage("Config/FilterPlugin.ini"), "[FilterPlugin]\n/Documentation/...\n");
         WriteFile(Stage("Config/FilterPluginWin64.ini"), "[FilterPlugin]\n/Extras/*.dll\n");
         WriteFile(Stage("Extras/noise.dll"), "");
       },
       {{7, "Extras/noise.dll",
         "move this prebuilt library under Source/ThirdParty, or remove it"}}},
      {"an entry for what is not looked into",
       [&](Plugin&) {
         WriteFile(Stage("Binaries/ThirdParty/Win64/noise.dll"), "");
         WriteFile(Stage("Config/FilterPlugin.ini"),
                   "[FilterPlugin]\n/Documentation/...\n/Config/...\n/Binaries/ThirdParty/*.dll\n"
                   "*.pdb\n");
       },
       {{7, "Binaries", "remove this folder: the marketplace ships no build output"}}},
      // Rule 13: third-party code under Source/ThirdParty only.
      {"third-party code elsewhere",
       [&](Plugin&) {
         WriteFile(Stage("ThirdParty/json/LICENSE.txt"), "MIT License\n");
         WriteFile(Stage("ThirdParty/json/include/json.hpp"), "#pragma once\n");
         WriteFile(Stage("Source/Quarrystone/Private/extern/noise/noise.c"), "int n;\n");
         WriteFile(Stage("Source/Quarrystone/Private/Poisson/COPYING"), "GPL\n");
         WriteFile(Stage("Source/Quarrystone/Private/Poisson/poisson.h"),
                   "// Copyright 2009 M. Kazhdan\n#pragma once\n");
         // A licence beside content, a folder named so without code, and
         // third-party code where it belongs.
         WriteFile(Stage("Content/Fonts/OFL.txt"), "");
         WriteFile(Stage("Content/Fonts/LICENSE"), "SIL Open Font License\n");
         WriteFile(Stage("Content/Vendor/Rock.uasset"), "");
         WriteFile(Stage("Source/ThirdParty/noise/LICENSE"), "BSD\n");
         WriteFile(Stage("Source/ThirdParty/noise/include/noise.h"), "#pragma once\n");
       },
       {{11, "ThirdParty",
         "list it under [FilterPlugin] in Config/FilterPlugin.ini, as \"/ThirdParty/..." + kListIt},
        {13, "Source/Quarrystone/Private/Poisson",
         "move this third-party code under Source/ThirdParty"},
        {13, "Source/Quarrystone/Private/extern",
         "move this third-party code under Source/ThirdParty"},
        {13, "ThirdParty", "move this third-party code under Source/ThirdParty"}}},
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
  WriteFile(Stage("Extras/x.txt"), "");
  EditDescriptor([](json& d) { d["EngineVersion"] = "5.4.0"; });
  std::vector<std::pair<int, std::string>> order;
  for (const Finding& finding : Findings(Sample())) {
    order.emplace_back(finding.rule, finding.file);
  }
  EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{
                       {2, kDescriptor},
                       {7, "Binaries"},
                       {10, "Source/Quarrystone/Private/Alpha.cpp"},
                       {10, "Source/Quarrystone/Private/Zeta.cpp"},
                       {11, "Extras"},
                   }));
}

// Without an engine root, the dependencies cannot be looked up: the
// outcome names them instead of passing over them in silence.
TEST_F(CheckTest, DependenciesNotLookedUpWithoutAnEngineAreNamed) {
  EditDescriptor([](json& d) { d["Plugins"].push_back({{"Name", "RockPainter"}}); });
  Plugin plugin = Sample();
  EXPECT_EQ(Checked(plugin).uncheckedDependencies, std::vector<std::string>{});
  plugin.engineRoot.clear();
  const Outcome outcome = Checked(plugin);
  EXPECT_EQ(outcome.findings, std::vector<Finding>{});
  EXPECT_EQ(outcome.uncheckedDependencies,
            (std::vector<std::string>{"ProceduralMeshComponent", "RockPainter"}));
}

// What the check reads must be a regular file: a FIFO there is a finding
// at once, never a wait for a writer.
TEST_F(CheckTest, AFifoWhereAFileIsReadIsAFindingNotAWait) {
  const struct {
    std::string fifo;
    Finding finding;
  } cases[] = {
      {Stage(kDescriptor),
       {1, kDescriptor,
        "make it a readable descriptor (open " + Stage(kDescriptor) + ": not a regular file)"}},
      {Stage("Source/Quarrystone/Public/Cliff.h"),
       {10, "Source/Quarrystone/Public/Cliff.h",
        "make it readable to check its copyright notice: open " +
            Stage("Source/Quarrystone/Public/Cliff.h") + ": not a regular file"}},
      {Stage("Config/FilterPlugin.ini"),
       {11, "Config/FilterPlugin.ini",
        "make it readable to check what the plug-in ships: open " +
            Stage("Config/FilterPlugin.ini") + ": not a regular file"}},
      {Path("engine/Engine/Build/Build.version"),
       {2, Path("engine/Engine/Build/Build.version"),
        "make it a readable engine version file, so that \"EngineVersion\" can be compared with "
        "it (open " +
            Path("engine/Engine/Build/Build.version") + ": not a regular file)",
        true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo);
    MakeWorld();
    fs::remove(c.fifo);
    fs::create_directories(fs::path(c.fifo).parent_path());
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
    // Should the check wait for a writer, one comes after ten seconds and
    // closes at once: the check then reads an empty file and the finding
    // looked for is not among its findings.
    std::atomic<bool> done = false;
    std::thread watchdog([&] {
      for (int i = 0; i < 100 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (const int fd = ::open(c.fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
        ::close(fd);
      }
    });
    const std::vector<Finding> findings = Findings(Sample());
    done = true;
    watchdog.join();
    EXPECT_NE(std::find(findings.begin(), findings.end(), c.finding), findings.end())
        << ::testing::PrintToString(findings);
  }
}

TEST_F(CheckTest, ADescriptorThatIsNoJsonIsOneFindingAndEndsTheDescriptorRules) {
  WriteFile(Stage(kDescriptor), "{\n\t\"FileVersion\": 3\n\t\"Version\": 4\n}\n");
  const std::vector<Finding> findings = Findings(Sample());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, 1);
  EXPECT_EQ(findings[0].file, kDescriptor);
  EXPECT_TRUE(findings[0].change.starts_with("make it valid JSON: parse error at line 3, column"))
      << findings[0].change;
}

TEST_F(CheckTest, AFolderThatCannotBeReadIsAnErrorNotAFinding) {
  test::LogCapture log;
  for (const std::string& folder : {Path("missing"), Stage(kDescriptor)}) {
    SCOPED_TRACE(folder);
    Result<Outcome> findings = Check(Plugin{folder, "", "", ""});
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
