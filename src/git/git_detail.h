#pragma once

// Package-private pieces of the git stage, exposed for their tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kp::git::detail {

// What stands in for the password wherever it would show.
inline constexpr std::string_view kMask = "********";

// The repository text as log lines and errors show it: the user name
// inserted, the password placeholder replaced by the mask.
std::string getShownUrl(const std::string& repository, const std::string& username);

// The argument list as one logged line: the entries joined by single blanks,
// then every occurrence of the password text replaced by the mask.
std::string obscureArguments(const std::vector<std::string>& args, const std::string& password);

// The newest release tag in ls-remote's output: of the tags whose whole
// name after "refs/tags/" is a release tag ("v\d+(\.\d+)+"), the one with
// the highest numbers, compared number by number. A release candidate
// ("v2.0.0-rc1") or a tag in a folder ("vendor/zlib-v1.2.13") never counts.
// Nothing when no tag is a release tag.
std::optional<std::string> findNewestTag(std::string_view lsRemoteOutput);

// The branch names in ls-remote's listing of heads ("<object>\t
// refs/heads/<name>" lines), in the order listed.
std::vector<std::string> findHeads(std::string_view lsRemoteOutput);

// The configured clone arguments as git receives them: an option holding a
// blank ("--depth 1") becomes the option and its value, split at the first
// blank; every other entry passes unchanged.
std::vector<std::string> splitCloneArguments(const std::vector<std::string>& entries);

// Undoes percent-encoding the way git reads the user information of a URL:
// "%" and two hex digits become that byte, any other "%" stays.
std::string percentDecode(std::string_view text);

// How one git call reaches the repository.
struct RepositoryAccess {
  // The repository address for git's command line; it never holds the
  // password when the repository text is a URL.
  std::string url;
  // NAME=value entries laid over git's environment only (never logged):
  // the configuration that hands git the password.
  std::vector<std::string> environment;
};

// The names of the variables that carry the credentials to the helper.
inline constexpr std::string_view kUsernameVariable = "KP_GIT_CREDENTIAL_USERNAME";
inline constexpr std::string_view kPasswordVariable = "KP_GIT_CREDENTIAL_PASSWORD";

// Works out the address and environment for git from the repository text.
// `existingConfigCount` is the number of GIT_CONFIG_COUNT entries already
// in our environment; ours are numbered after them so those stay in force.
//
// - "{PASSWORD}" in the user information of a URL ("scheme://user:pw@host"):
//   git gets the URL without the password and a credential helper, scoped to
//   that scheme, host and port, that prints the user name and password from
//   two environment variables; other helpers for that host are switched off
//   and so are prompts.
// - "{PASSWORD}" anywhere else in a URL (path, query): git gets the URL with
//   the mask in its place and a rule, in its environment, that rewrites it to
//   the real one (url.<real>.insteadOf), so the clone records the masked URL.
// - Not a URL (a path, "host:path"): the literal text with the credentials
//   inserted; git has no other channel for it.
RepositoryAccess getRepositoryAccess(const std::string& repository, const std::string& username,
                                     const std::string& password, int existingConfigCount);

}  // namespace kp::git::detail
