#pragma once

// The pure pieces of the marketplace check, open to tests and to the fuzz
// targets.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marketplace/marketplace.h"

namespace kp::marketplace::detail {

// Containers in a descriptor nest at most this deep; deeper is a finding.
inline constexpr int kMaxJsonDepth = 64;

// Descriptors and Build.version files larger than this are not read.
inline constexpr std::int64_t kMaxDescriptorBytes = 1 << 20;

// A path may hold at most this many characters, counted as
// "<PluginName>/<path in the plug-in>".
inline constexpr std::size_t kMaxPathLength = 170;

// Bytes read from the top of a source file to find its opening comment.
inline constexpr std::size_t kNoticeBytes = 16 * 1024;

// JSON as the engine's reader takes it: `//` and `/* */` comments are read
// by the parser; a comma right before a closing "]" or "}" (comments and
// white space between them allowed) is blanked out here, outside strings.
// Positions stay where they were, so the parser's line and column still
// point into the file. Fails when containers nest deeper than
// kMaxJsonDepth.
Result<std::string> blankTrailingCommas(std::string_view text);

// Major and minor number of an engine.
struct EngineVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;

  friend bool operator==(const EngineVersion&, const EngineVersion&) = default;
};

// "5.3", "5.3.0" or "5.3.2": the first two numbers; nothing for anything
// else.
std::optional<EngineVersion> parseEngineVersion(std::string_view text);

// The MajorVersion and MinorVersion of an engine's Build.version text;
// nothing when it is not such a file.
std::optional<EngineVersion> readBuildVersion(std::string_view text);

// What the descriptor's rules need to know beyond the descriptor.
struct DescriptorContext {
  // The descriptor's path in the plug-in, for the findings.
  std::string file;
  // The engine's version, when the branch has an engine with a readable
  // Build.version.
  std::optional<EngineVersion> engine;
  // The release version without its "v"; empty: VersionName is not compared.
  std::string releaseVersion;
  // Whether the plug-in holds the rules file of a module (<Name>.Build.cs in
  // a folder <Name> under Source).
  std::function<bool(const std::string& module)> hasModuleRules;
  // Whether a plug-in of that name ships with the engine; empty when there
  // is no engine to look in.
  std::function<bool(const std::string& plugin)> engineHasPlugin;
};

// Reads the descriptor text and applies rules 1 (valid JSON, an object) and
// 2 to 6 to it. Never throws: whatever the text, the answer is findings.
std::vector<Finding> checkDescriptor(std::string_view text, const DescriptorContext& context);

// Why Windows cannot hold a file or folder named `name` (one name, no
// separators): "holds ':'", "ends with a dot", "is the device name 'aux'",
// ...; empty when it can.
std::string windowsNameProblem(std::string_view name);

// The length of a UTF-8 path as Windows counts it: UTF-16 code units (a
// byte that is not valid UTF-8 counts as one).
std::size_t windowsPathLength(std::string_view path);

// `text` with every byte that is not part of valid UTF-8 written as \xHH,
// so that a log line stays valid text.
std::string escapeInvalidUtf8(std::string_view text);

// A name as Windows compares names: ASCII and Latin-1 letters in lower case.
std::string foldCase(std::string_view name);

// The comment that opens a source file, after a byte order mark and white
// space: one /* */ block, or consecutive // lines. Empty when the file
// starts with code.
std::string_view openingComment(std::string_view text);

enum class Notice { kMissing, kEngineDefault, kPresent };

// What copyright notice the opening comment of `text` carries: one that
// says "Copyright" (in any letter case), "(c)" or "©".
Notice copyrightNotice(std::string_view text);

// The engine maker's default notice, which the review rejects.
inline constexpr std::string_view kEngineDefaultNotice =
    "Copyright Epic Games, Inc. All Rights Reserved.";

}  // namespace kp::marketplace::detail
