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

// Bytes read from the top of a source file to find its leading comments.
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
// Without engineHasPlugin, the names of the dependencies go to
// `unchecked` (when given) instead.
std::vector<Finding> checkDescriptor(std::string_view text, const DescriptorContext& context,
                                     std::vector<std::string>* unchecked = nullptr);

// Why Windows cannot hold a file or folder named `name` (one name, no
// separators): "holds ':'", "ends with a dot", "is the device name 'aux'",
// ...; empty when it can.
std::string windowsNameProblem(std::string_view name);

// The length of a UTF-8 path as Windows counts it: UTF-16 code units (a
// byte that is not valid UTF-8 counts as one).
std::size_t windowsPathLength(std::string_view path);

// A name as Windows compares names: ASCII and Latin-1 letters in lower case.
std::string foldCase(std::string_view name);

// The comments that open a source file: after a byte order mark, every
// `//` line and `/* */` block before the first line of code, with blank
// lines and `#pragma once` allowed between them.
struct LeadingComments {
  // The comments one after another, each on lines of its own.
  std::string text;
  // Whether code came after them; false when the text ended first (within
  // a comment, or after the last one).
  bool ended = false;
};
LeadingComments leadingComments(std::string_view text);

enum class Notice {
  kMissing,        // no notice
  kPlaceholder,    // only the editor's placeholder text
  kEngineDefault,  // the engine maker's notice, with or without years
  kWithoutYear,    // a notice that names someone, but holds no year
  kWithoutName,    // a notice with a year, but no one's name
  kPresent,        // a notice with a name and a year
};

// What copyright notice the leading comments hold. A notice is a line that
// says "Copyright" (in any letter case), "(c)" or "©"; it needs a name and
// a year (a range counts) on that line.
Notice copyrightNotice(std::string_view comments);

// The licence that the leading comments name or quote ("MIT",
// "Permission is hereby granted", "Licensed under", ...), as the text that
// gave it away; empty when they hold none. A mention of the marketplace's
// own licence agreement is none.
std::string licenceMention(std::string_view comments);

// One rule of the file filter that the engine's plug-in build applies,
// its pattern taken apart as the engine takes it: "..." stands for any
// number of folders, "*" and "?" match within one name, case does not
// count, a pattern with a leading "/" starts at the plug-in folder and one
// without any "/" matches at any depth.
struct FilterRule {
  // The pattern as written, without a leading "-".
  std::string pattern;
  bool include = true;
  // The names the pattern matches one after another: "..." or a pattern of
  // one name.
  std::vector<std::string> fragments;
};

FilterRule makeFilterRule(std::string_view pattern, bool include);

// The entries of the [FilterPlugin] sections of a FilterPlugin.ini, as the
// engine reads them: a line of its own each, ";" lines and blank lines
// skipped, a leading "-" for an exclusion; a line that starts with a
// condition in braces is passed over, as the engine's plug-in build does.
// UTF-8 and UTF-16 with a byte order mark are read.
std::vector<FilterRule> readFilterPlugin(std::string_view bytes);

// The rules the engine's plug-in build starts from, before any entry of
// FilterPlugin.ini: the descriptor (when named), Binaries/ThirdParty, Resources,
// Content, the generated headers under Intermediate, Shaders and Source,
// but not Tests.
std::vector<FilterRule> defaultFilterRules(std::string_view descriptor);

// Whether `rule` matches the file at `path` ("/"-separated, relative to the
// plug-in folder).
bool filterMatches(const FilterRule& rule, std::string_view path);

// Whether `rule` could match a file somewhere below the folder `folder`.
bool filterMayMatchBelow(const FilterRule& rule, std::string_view folder);

// Whether the launcher can open `url` as a product's page:
// com.epicgames.launcher://ue/Fab/product/<id> or the marketplace's
// com.epicgames.launcher://ue/marketplace/product/<id> (or .../content/<id>,
// which listed plug-ins carry).
bool isStoreUrl(std::string_view url);

}  // namespace kp::marketplace::detail
