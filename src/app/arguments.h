#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace kp::app {

// What one run of the program does.
enum class Mode {
  // No mode given: the whole release, from the clean-up to the upload.
  kRelease,
  kHelp,
  kVersion,
  // The pre-flight: configuration, programs, repository, engines, Google.
  kCheck,
  // The release up to the archives, which stay where they are.
  kNoUpload,
  // The upload of the archives an earlier run left, without building.
  kUploadOnly,
  // The marketplace check of a plug-in folder on disk, without a
  // configuration.
  kLint,
};

// The command line, read.
struct Arguments {
  Mode mode = Mode::kRelease;
  // The configuration file to read instead of searching; empty: search.
  std::string configFile;
  // What follows --lint, read by the marketplace check itself.
  std::vector<std::string> lintArguments;

  friend bool operator==(const Arguments&, const Arguments&) = default;
};

// The exit status of a command line the program does not take.
inline constexpr int kUsageExitStatus = 64;

// Reads the command line without the program's name. Options are the ones
// `Usage` lists, given at most once each, with a value either as the next
// argument or after "=" ("--config=FILE"). At most one mode may be given;
// an option that serves only some modes is refused with the others. The
// error is one line naming the problem. "--lint" takes every argument after
// it as its own.
Result<Arguments> ParseArguments(std::span<const std::string> arguments);

// The text of --help (and of "/?" on Windows): the modes and options,
// where the configuration is searched, the credential variables and the
// exit statuses.
std::string Usage();

namespace detail {

// The command line read as the Windows program reads it (where "/?" asks
// for the usage as well) or as the others do.
Result<Arguments> parseArguments(std::span<const std::string> arguments, bool windows);

// The usage of the Windows program (its search folders written the way
// that program finds them, "/?") or of the others.
std::string usage(bool windows);

}  // namespace detail

// The text of --version: the product, its version, the build host and time.
std::string VersionText();

}  // namespace kp::app
