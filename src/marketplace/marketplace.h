#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace kp::marketplace {

// One thing the marketplace review would reject (or, when adviceOnly, would
// question), found in a plug-in folder before anything is built or uploaded.
struct Finding {
  // The number of the rule broken, 1 to 13 (doc/marketplace-check.md lists them).
  int rule = 0;
  // The file or folder to change, relative to the plug-in folder, with "/"
  // between names.
  std::string file;
  // What to change, as an instruction.
  std::string change;
  // A finding that no requirement of the review stands behind: it never
  // fails a strict check, and the seller may have chosen so on purpose.
  bool adviceOnly = false;

  friend bool operator==(const Finding&, const Finding&) = default;
};

// What a check found, and what it had to leave out.
struct Outcome {
  std::vector<Finding> findings;
  // The plug-ins the descriptor depends on, when there was no engine root
  // to look them up in.
  std::vector<std::string> uncheckedDependencies;
};

// What the check looks at.
struct Plugin {
  // The plug-in folder: a stage, or any folder on disk.
  std::string directory;
  // The descriptor, relative to the folder; empty: the one *.uplugin at the
  // top of the folder.
  std::string descriptorFile;
  // The engine root (the folder that holds "Engine") the plug-in is built
  // against; empty: the checks that need an engine only test presence.
  std::string engineRoot;
  // The release tag ("v1.2.3"); empty: VersionName is not compared.
  std::string releaseVersion;
};

// Checks the plug-in folder against every rule, walking the folder once.
// The findings come in rule order, and within a rule in the order of the
// walk (names in byte order, a folder before what it holds). Only regular
// files are read: a FIFO or a device where a file is read is a finding,
// never a wait. Fails only when the folder itself cannot be read.
[[nodiscard]] Result<Outcome> Check(const Plugin& plugin);

// The text of a finding's WARN line: the rule, the file, whether a
// requirement or advice, and what to change.
std::string Describe(const Finding& finding);

// The summary line: "no marketplace findings", or the count with `name`
// (a branch or a folder) and how many are requirements and advice; then,
// when dependencies were not looked up, which and why (`noEngine`, such as
// "no --engine was given").
std::string Summarize(const Outcome& outcome, const std::string& name, std::string_view noEngine);

// Checks and logs, as `kelto-packager --lint` does: the announcement with
// its inputs, one WARN line per finding, and the summary naming `name`.
// The error (the folder cannot be read) is the message to show; its cause
// is logged.
[[nodiscard]] Result<Outcome> Report(const Plugin& plugin, const std::string& name);

// The release's check of one branch's stage, when Marketplace.Check is on:
// the descriptor from Rocket.UPluginFile, the engine root of the branch
// from Rocket.EnginePaths (when it has one), and the release version. With
// Marketplace.Strict on, any finding that is not advice fails the branch.
[[nodiscard]] Status CheckBranch(const std::string& branch, const std::string& stageDirectory,
                                 const std::string& version, const config::Configuration& config);

// The plug-in that `kelto-packager --lint DIR [--engine ENGINE_ROOT]
// [--release vX.Y.Z]` checks, from the arguments after "--lint". The error
// names the argument that is wrong or missing.
[[nodiscard]] Result<Plugin> ParseLintArguments(const std::vector<std::string>& arguments);

// The usage line of --lint.
inline constexpr const char* kLintUsage =
    "Usage: kelto-packager --lint DIR [--engine ENGINE_ROOT] [--release vX.Y.Z]";

}  // namespace kp::marketplace
