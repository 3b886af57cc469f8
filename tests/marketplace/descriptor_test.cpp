// The descriptor as the engine reads it: comments and trailing commas are
// taken, anything else that is not JSON is one clear finding.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marketplace/marketplace_detail.h"
#include "plugin_fixture.h"

namespace kp::marketplace::detail {
namespace {

TEST(BlankTrailingCommasTest, OnlyCommasBeforeAClosingBracketGoOutsideStringsAndComments) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"[1, 2,]", "[1, 2 ]"},
      {"{\"a\": 1,\n}", "{\"a\": 1 \n}"},
      {"{\"a\": [1,], \"b\": {\"c\": 2,},}", "{\"a\": [1 ], \"b\": {\"c\": 2 } }"},
      {"[1, // last\n]", "[1  // last\n]"},
      {"[1, /* ] */ ]", "[1  /* ] */ ]"},
      {"[1,,]", "[1, ]"},
      {"[\"a,]\", \"b\\\",]\"]", "[\"a,]\", \"b\\\",]\"]"},
      {"// [1,]\n[1]", "// [1,]\n[1]"},
      {"/* [1,] */[1]", "/* [1,] */[1]"},
      {"/*/ [1,] */[2,]", "/*/ [1,] */[2 ]"},
      {"[1, 2]", "[1, 2]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> blanked = blankTrailingCommas(c.text);
    ASSERT_TRUE(blanked.ok());
    EXPECT_EQ(*blanked, c.expected);
  }
  EXPECT_TRUE(blankTrailingCommas(std::string(kMaxJsonDepth, '[')).ok());
  Result<std::string> deep = blankTrailingCommas(std::string(kMaxJsonDepth + 1, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "lists and objects nest deeper than 64 levels");
}

DescriptorContext Context() {
  DescriptorContext context;
  context.file = "Rock.uplugin";
  context.engine = EngineVersion{5, 3};
  context.releaseVersion = "1.1.0";
  context.hasModuleRules = [](const std::string& module) { return module == "Rock"; };
  context.engineHasPlugin = [](const std::string& plugin) { return plugin == "Niagara"; };
  return context;
}

// A descriptor that breaks rules 2, 3 and 4, written with what the engine's
// reader takes beside plain JSON: the findings show that it was read whole.
TEST(CheckDescriptorTest, CommentsTrailingCommasAndAByteOrderMarkAreReadAsTheEngineReadsThem) {
  const std::vector<Finding> expected = {
      {2, "Rock.uplugin",
       "set \"EngineVersion\" to \"5.3.0\", the version of the branch's engine (it says "
       "\"5.4.0\")"},
      {3, "Rock.uplugin",
       "set \"VersionName\" to \"1.1.0\", the version of the release (it says \"1.0.9\")", true},
      {4, "Rock.uplugin",
       "add \"FabURL\" with the launcher's address of the product, "
       "com.epicgames.launcher://ue/Fab/product/<id> (or the older \"MarketplaceURL\")"},
  };
  const char* texts[] = {
      "{\"Version\": 2, \"VersionName\": \"1.0.9\", \"EngineVersion\": \"5.4.0\",\n"
      " \"Modules\": [{\"Name\": \"Rock\", \"PlatformAllowList\": [\"Win64\"]}]}",
      "\xEF\xBB\xBF// Rock, a plug-in\n"
      "{\n"
      "\t\"Version\": 2, // bumped for 1.0.9\n"
      "\t\"VersionName\": \"1.0.9\", /* the release */\n"
      "\t\"EngineVersion\": \"5.4.0\",\n"
      "\t\"Modules\": [\n"
      "\t\t{ \"Name\": \"Rock\", \"PlatformAllowList\": [ \"Win64\", ], },\n"
      "\t\t// { \"Name\": \"RockEditor\" },\n"
      "\t],\n"
      "\t\"Plugins\": [ { \"Name\": \"Niagara\", \"Enabled\": true, }, ],\n"
      "}\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(checkDescriptor(text, Context()), expected);
  }
}

// Whatever the bytes, the answer is findings: the text that is no JSON
// object gives exactly one, under rule 1, saying what is wrong.
TEST(CheckDescriptorTest, AnythingElseIsOneFindingThatSaysWhy) {
  const struct {
    std::string text;
    std::string change;
  } cases[] = {
      {"",
       "make it valid JSON: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"{\"Version\": 1",
       "make it valid JSON: parse error at line 1, column 14: syntax error while "
       "parsing object - unexpected end of input; expected '}'"},
      {"{\"Version\": 1 /* open",
       "make it valid JSON: parse error at line 1, column 22: syntax error "
       "while parsing object - invalid comment; missing closing '*/'; "
       "last read: '1 /* open'; expected '}'"},
      {"{\"Name\": \"\xff\"}",
       "make it valid JSON: parse error at line 1, column 11: syntax error "
       "while parsing value - invalid string: ill-formed UTF-8 byte; last "
       "read: '\"\xff'"},  // the raw byte: the logger shows it as \xff
      {std::string(100, '['), "make it valid JSON: lists and objects nest deeper than 64 levels"},
      {"[{\"Version\": 1}]", "make it a JSON object; it holds array"},
      {"\"Rock\"", "make it a JSON object; it holds string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<Finding> findings = checkDescriptor(c.text, Context());
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0], (Finding{1, "Rock.uplugin", c.change}));
  }
}

// Members of the wrong kind are findings of their own rule, never a crash.
TEST(CheckDescriptorTest, MembersOfTheWrongKindAreFindings) {
  const struct {
    const char* text;
    std::vector<Finding> findings;
  } cases[] = {
      {R"({"EngineVersion": 5.3, "Version": 1.5, "VersionName": 110, "FabURL": ["x"],
           "Modules": "Rock", "Plugins": {"Name": "Niagara"}})",
       {{2, "Rock.uplugin", "write \"EngineVersion\" as a text, such as \"5.3.0\""},
        {3, "Rock.uplugin",
         "write \"VersionName\" as the text \"1.1.0\", the version of the release", true},
        {4, "Rock.uplugin",
         "add \"FabURL\" with the launcher's address of the product, "
         "com.epicgames.launcher://ue/Fab/product/<id> (or the older \"MarketplaceURL\")"},
        {5, "Rock.uplugin", "write \"Modules\" as a list of modules"},
        {6, "Rock.uplugin", "write \"Plugins\" as a list of {\"Name\", \"Enabled\"} entries"}}},
      {R"({"EngineVersion": "5.3", "Version": 2147483648, "VersionName": "1.1.0",
           "FabURL": "com.epicgames.launcher://ue/Fab/product/5cb2a394",
           "MarketplaceURL": "https://example.com/\u00ff",
           "Modules": [null, {"Name": 5}, "Rock"],
           "Plugins": [7, {"Name": "Niagara"}, {"Name": "Chaos"}]})",
       {{4, "Rock.uplugin",
         "write \"MarketplaceURL\" as the launcher's address of the product, "
         "com.epicgames.launcher://ue/Fab/product/<id> (it says \"https://example.com/\u00ff\")"},
        {5, "Rock.uplugin", "give module 1 of \"Modules\" a \"Name\""},
        {5, "Rock.uplugin", "give module 2 of \"Modules\" a \"Name\""},
        {5, "Rock.uplugin", "give module 3 of \"Modules\" a \"Name\""},
        {6, "Rock.uplugin", "give entry 1 of \"Plugins\" a \"Name\""},
        {6, "Rock.uplugin",
         "depend only on plug-ins that ship with the engine: 'Chaos' is not among the engine's "
         "plug-ins"}}},
      {R"({"EngineVersion": "5.3.0", "Version": -1, "VersionName": "1.1.0",
           "MarketplaceURL": "com.epicgames.launcher://ue/marketplace/product/rock-kit",
           "Modules": [{"Name": "Rock", "PlatformDenyList": []}]})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(checkDescriptor(c.text, Context()), c.findings);
  }
}

TEST(CheckDescriptorTest, TheProductPageIsALauncherAddressWithAProductId) {
  const struct {
    const char* url;
    bool store;
  } cases[] = {
      {"com.epicgames.launcher://ue/Fab/product/2f0c7a1e-9d3b-4c55-8e1a-6b7d0c4f9a21", true},
      {"com.epicgames.launcher://ue/fab/product/quarrystone", true},
      {"com.epicgames.launcher://ue/marketplace/product/5cb2a394d0c04e73891762be4cbd7216", true},
      {"com.epicgames.launcher://ue/marketplace/content/462c2952e71c4548ae324cb624c74aa6", true},
      {"com.epicgames.launcher://ue/Fab/content/462c2952", false},
      {"com.epicgames.launcher://ue/Fab/product/", false},
      {"com.epicgames.launcher://ue/Fab/product/a/b", false},
      {"com.epicgames.launcher://ue/Fab/product/a b", false},
      {"com.epicgames.launcher://ue/Fab/listing/2f0c7a1e", false},
      {"com.epicgames.launcher://ue/Fab/2f0c7a1e", false},
      {"https://www.fab.com/listings/2f0c7a1e-9d3b-4c55-8e1a-6b7d0c4f9a21", false},
      {"https://www.unrealengine.com/marketplace/en-US/product/quarrystone", false},
      {" com.epicgames.launcher://ue/Fab/product/2f0c7a1e", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isStoreUrl(c.url), c.store);
  }
}

TEST(CheckDescriptorTest, WithoutAnEngineTheDependenciesAreNamedNotLookedUp) {
  DescriptorContext context = Context();
  context.engineHasPlugin = nullptr;
  std::vector<std::string> unchecked;
  EXPECT_EQ(checkDescriptor(R"({"EngineVersion": "5.3.0", "VersionName": "1.1.0",
      "FabURL": "com.epicgames.launcher://ue/Fab/product/5cb2a394",
      "Modules": [{"Name": "Rock", "PlatformAllowList": ["Win64"]}],
      "Plugins": [{"Name": "Niagara"}, {"Name": "RockPainter", "Enabled": false}, {}]})",
                            context, &unchecked),
            (std::vector<Finding>{{6, "Rock.uplugin", "give entry 3 of \"Plugins\" a \"Name\""}}));
  EXPECT_EQ(unchecked, (std::vector<std::string>{"Niagara", "RockPainter"}));
}

TEST(EngineVersionTest, MajorAndMinorFromDescriptorsAndBuildVersionFiles) {
  const struct {
    const char* text;
    std::optional<EngineVersion> version;
  } versions[] = {
      {"5.3.0", EngineVersion{5, 3}},
      {"5.3", EngineVersion{5, 3}},
      {"4.27.2", EngineVersion{4, 27}},
      {"5", std::nullopt},
      {"5.", std::nullopt},
      {"5.3.", std::nullopt},
      {"5.3.0.1", std::nullopt},
      {"v5.3", std::nullopt},
      {"5.x", std::nullopt},
      {"", std::nullopt},
      {" 5.3", std::nullopt},
      {"99999999999.1", std::nullopt},
  };
  for (const auto& v : versions) {
    SCOPED_TRACE(v.text);
    EXPECT_EQ(parseEngineVersion(v.text), v.version);
  }
  EXPECT_EQ(readBuildVersion("{\"MajorVersion\": 5, \"MinorVersion\": 4, \"PatchVersion\": 1,}"),
            (EngineVersion{5, 4}));
  EXPECT_EQ(readBuildVersion("{\"MajorVersion\": \"5\", \"MinorVersion\": 4}"), std::nullopt);
  EXPECT_EQ(readBuildVersion("{\"MajorVersion\": 5}"), std::nullopt);
  EXPECT_EQ(readBuildVersion("not json"), std::nullopt);
}

}  // namespace
}  // namespace kp::marketplace::detail
