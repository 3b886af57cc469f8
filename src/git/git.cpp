#include "git/git.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/release_tag.h"
#include "git/git_detail.h"
#include "log/logger.h"
#include "platform/system.h"

namespace kp::git {

namespace {

constexpr std::string_view kUsernamePlaceholder = "{USERNAME}";
constexpr std::string_view kPasswordPlaceholder = "{PASSWORD}";

// A credential helper (run by git through the shell) that answers "get" with
// the user name and password from two variables of its environment and
// ignores "store" and "erase": the password is neither in its command line
// nor kept anywhere.
std::string credentialHelper() {
  return Format(
      R"(!f() { if test "$1" = get; then printf 'username=%%s\npassword=%%s\n' "$%s" "$%s"; fi; }; f)",
      detail::kUsernameVariable, detail::kPasswordVariable);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A repository text split the way git reads a URL: the scheme, the user
// information (up to the first "@" of the authority), the host with its port,
// and the rest from the host on.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> userinfo;
  std::string hostAndPort;
  std::string rest;  // host, port and everything after them
};

std::optional<UrlParts> splitUrl(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return std::nullopt;
  }
  // A scheme: a letter, then letters, digits, "+", "-" or ".".
  for (std::size_t i = 0; i < separator; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !(isDigit(c) || c == '+' || c == '-' || c == '.'))) {
      return std::nullopt;
    }
  }
  UrlParts parts;
  parts.scheme = std::string(text.substr(0, separator));
  std::string_view remainder = text.substr(separator + 3);
  const std::size_t authorityEnd = std::min(remainder.find_first_of("/?#"), remainder.size());
  const std::size_t at = remainder.substr(0, authorityEnd).find('@');
  if (at != std::string_view::npos) {
    parts.userinfo = std::string(remainder.substr(0, at));
    remainder = remainder.substr(at + 1);
  }
  parts.hostAndPort = std::string(remainder.substr(0, remainder.find_first_of("/?#")));
  parts.rest = std::string(remainder);
  return parts;
}

// Whether the password is inserted into `part` of the repository text; the
// user name goes in first, so a user name holding the placeholder counts.
bool receivesPassword(std::string_view part, const std::string& username) {
  return ReplaceAll(part, kUsernamePlaceholder, username).find(kPasswordPlaceholder) !=
         std::string::npos;
}

// GIT_CONFIG_COUNT of our own environment: entries git reads in addition to
// its files, which our own entries must not push aside.
int inheritedConfigCount() {
  const std::optional<std::string> count = platform::GetEnv("GIT_CONFIG_COUNT");
  if (!count || count->empty() || count->size() > 6) {
    return 0;
  }
  int value = 0;
  for (const char c : *count) {
    if (!isDigit(c)) {
      return 0;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string join(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      line += ' ';
    }
    line += args[i];
  }
  return line;
}

}  // namespace

std::string GetRepoUrlWithCredentials(const std::string& repository, const std::string& username,
                                      const std::string& password) {
  return ReplaceAll(ReplaceAll(repository, kUsernamePlaceholder, username), kPasswordPlaceholder,
                    password);
}

namespace detail {

std::string getShownUrl(const std::string& repository, const std::string& username) {
  return GetRepoUrlWithCredentials(repository, username, std::string(kMask));
}

std::string obscureArguments(const std::vector<std::string>& args, const std::string& password) {
  return ReplaceAll(join(args), password, kMask);
}

namespace {

constexpr std::string_view kTagPrefix = "refs/tags/";

// Compares numbers written as digits without leading zeros, of any length.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool olderThan(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int order = compareNumbers(a[i], b[i]); order != 0) {
      return order < 0;
    }
  }
  return a.size() < b.size();
}

}  // namespace

std::optional<std::string> findNewestTag(std::string_view lsRemoteOutput) {
  std::optional<std::string> newest;
  std::vector<std::string_view> newestNumbers;
  for (std::string_view rest = lsRemoteOutput; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // "<object name>\t<reference>": the whole name after "refs/tags/" must be
    // a release tag, so "refs/tags/vendor/zlib-v1.2.13" and "v2.0.0-rc1" are not.
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      continue;
    }
    const std::string_view reference = line.substr(tab + 1);
    if (!reference.starts_with(kTagPrefix)) {
      continue;
    }
    const std::string_view name = reference.substr(kTagPrefix.size());
    std::optional<std::vector<std::string_view>> numbers = ReleaseTagNumbers(name);
    // Of equal versions ("v1.2.3", "v01.2.3") the one git lists last wins.
    if (numbers && (!newest || !olderThan(*numbers, newestNumbers))) {
      newest = std::string(name);
      newestNumbers = std::move(*numbers);
    }
  }
  return newest;
}

std::vector<std::string> findHeads(std::string_view lsRemoteOutput) {
  constexpr std::string_view kHeads = "\trefs/heads/";
  std::vector<std::string> heads;
  for (std::string line : Split(lsRemoteOutput, '\n')) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (const std::size_t at = line.find(kHeads); at != std::string::npos) {
      heads.push_back(line.substr(at + kHeads.size()));
    }
  }
  return heads;
}

std::vector<std::string> splitCloneArguments(const std::vector<std::string>& entries) {
  std::vector<std::string> args;
  args.reserve(entries.size() * 2);
  for (const std::string& entry : entries) {
    const std::size_t blank = entry.find_first_of(" \t");
    if (entry.starts_with('-') && blank != std::string::npos) {
      args.push_back(entry.substr(0, blank));
      args.push_back(entry.substr(blank + 1));
    } else {
      args.push_back(entry);
    }
  }
  return args;
}

RepositoryAccess getRepositoryAccess(const std::string& repository, const std::string& username,
                                     const std::string& password, int existingConfigCount) {
  const auto fill = [&](std::string_view text) {
    return GetRepoUrlWithCredentials(std::string(text), username, password);
  };
  const std::optional<UrlParts> parts = splitUrl(repository);
  if (!parts) {
    return RepositoryAccess{fill(repository), {}};
  }

  RepositoryAccess access;
  std::vector<std::pair<std::string, std::string>> config;

  std::optional<std::string> userinfo;
  if (parts->userinfo && receivesPassword(*parts->userinfo, username)) {
    const std::size_t colon = parts->userinfo->find(':');
    const std::string userPart = parts->userinfo->substr(0, colon);
    const std::string user = fill(userPart);
    const std::string secret =
        colon == std::string::npos ? std::string() : fill(parts->userinfo->substr(colon + 1));
    // The user name stays in the URL unless the password went into it.
    if (!receivesPassword(userPart, username) && !user.empty()) {
      userinfo = user;
    }
    // Only for this scheme, host and port: an empty entry first drops every
    // helper configured before, so none of them answers or stores anything.
    const std::string key =
        "credential." + parts->scheme + "://" + fill(parts->hostAndPort) + ".helper";
    config.emplace_back(key, "");
    config.emplace_back(key, credentialHelper());
    // git reads the user information of a URL percent-decoded; the helper
    // hands over the same texts.
    access.environment.push_back(std::string(kUsernameVariable) + "=" + PercentDecode(user));
    access.environment.push_back(std::string(kPasswordVariable) + "=" + PercentDecode(secret));
    access.environment.emplace_back("GIT_TERMINAL_PROMPT=0");
    access.environment.emplace_back("GIT_ASKPASS=");
  } else if (parts->userinfo) {
    userinfo = fill(*parts->userinfo);
  }

  const std::string prefix = parts->scheme + "://" + (userinfo ? *userinfo + "@" : std::string());
  if (receivesPassword(parts->rest, username)) {
    // Part of the address itself: git is given the masked address and
    // rewrites it to the real one from its environment.
    access.url = prefix + GetRepoUrlWithCredentials(parts->rest, username, std::string(kMask));
    config.emplace_back("url." + prefix + fill(parts->rest) + ".insteadOf", access.url);
  } else {
    access.url = prefix + fill(parts->rest);
  }

  if (!config.empty()) {
    access.environment.push_back(
        "GIT_CONFIG_COUNT=" +
        std::to_string(existingConfigCount + static_cast<int>(config.size())));
    for (std::size_t i = 0; i < config.size(); ++i) {
      const std::string index = std::to_string(existingConfigCount + static_cast<int>(i));
      access.environment.push_back("GIT_CONFIG_KEY_" + index + "=" + config[i].first);
      access.environment.push_back("GIT_CONFIG_VALUE_" + index + "=" + config[i].second);
    }
  }
  return access;
}

}  // namespace detail

namespace {

// Runs git with the repository between the arguments `before` and `after`.
// git receives the address and environment that keep the password out of
// its command line; the log shows the line with the credentials inserted
// into the address, every occurrence of the password masked.
process::RunResult runGit(process::Runner& runner, const config::Configuration& configuration,
                          const std::vector<std::string>& before,
                          const std::vector<std::string>& after) {
  const auto around = [&](std::string repository) {
    std::vector<std::string> args = before;
    args.push_back(std::move(repository));
    args.insert(args.end(), after.begin(), after.end());
    return args;
  };
  const config::DeploySection& deploy = configuration.Deploy;
  detail::RepositoryAccess access = detail::getRepositoryAccess(
      deploy.Repository, deploy.Username, deploy.Password, inheritedConfigCount());
  process::RunRequest request(configuration.Git.ExecutableP, around(std::move(access.url)));
  request.shownArgs = detail::obscureArguments(
      around(GetRepoUrlWithCredentials(deploy.Repository, deploy.Username, deploy.Password)),
      deploy.Password);
  request.hiddenEnvironment = std::move(access.environment);
  return runner.Run(request);
}

}  // namespace

Result<std::string> GetLatestTag(process::Runner& runner,
                                 const config::Configuration& configuration) {
  const std::string shownUrl =
      detail::getShownUrl(configuration.Deploy.Repository, configuration.Deploy.Username);
  log::Info("Fetching the latest Git tag...");
  log::Info(" - Repository:", shownUrl);

  // versionsort.suffix=- sorts "v1.2.0-rc1" before "v1.2.0"; --refs drops the
  // peeled entries of annotated tags; --exit-code ends with status 2 when no
  // tag matches "*.*.*"; after "--" nothing reads as an option.
  const process::RunResult result =
      runGit(runner, configuration,
             {"-c", "versionsort.suffix=-", "ls-remote", "--exit-code", "--refs",
              "--sort=version:refname", "--tags", "--"},
             {"*.*.*"});
  if (!result.outcome.ok()) {
    log::Err(result.outcome.error());
    return Error(Format("Failed to fetch the latest tag from repository '%s'!", shownUrl));
  }
  std::optional<std::string> tag = detail::findNewestTag(result.stdoutText);
  if (!tag) {
    return Error(Format("Could not find any tag on repository '%s'!", shownUrl));
  }
  return std::move(*tag);
}

Result<std::vector<std::string>> FindRemoteBranches(process::Runner& runner,
                                                    const config::Configuration& configuration) {
  const std::string shownUrl =
      detail::getShownUrl(configuration.Deploy.Repository, configuration.Deploy.Username);
  log::Info("Looking for the branches on the remote...");
  log::Info(" - Repository:", shownUrl);
  log::Info(" - Branches:", configuration.Deploy.Branches);

  // The names as patterns keep the listing short; a pattern matches the end
  // of a longer name too, so the names listed are compared whole.
  std::vector<std::string> patterns;
  for (const std::string& branch : configuration.Deploy.Branches) {
    patterns.push_back("refs/heads/" + branch);
  }
  const process::RunResult result =
      runGit(runner, configuration, {"ls-remote", "--heads"}, patterns);
  if (!result.outcome.ok()) {
    log::Err(result.outcome.error());
    return Error(Format("Failed to list the branches of repository '%s'!", shownUrl));
  }
  const std::vector<std::string> heads = detail::findHeads(result.stdoutText);
  std::vector<std::string> found;
  for (const std::string& branch : configuration.Deploy.Branches) {
    if (std::find(heads.begin(), heads.end(), branch) != heads.end()) {
      found.push_back(branch);
    }
  }
  return found;
}

Status Clone(process::Runner& runner, const std::string& branch, const std::string& cloneDirectory,
             const config::Configuration& configuration) {
  const std::string shownUrl =
      detail::getShownUrl(configuration.Deploy.Repository, configuration.Deploy.Username);
  log::Info("Cloning...");
  log::Info(" - Repository:", shownUrl);
  log::Info(" - Branch:", branch);
  log::Info(" - Clone Arguments:", configuration.Git.CloneArguments);
  log::Info(" - Clone Directory:", cloneDirectory);

  std::vector<std::string> before = {"clone"};
  for (std::string& arg : detail::splitCloneArguments(configuration.Git.CloneArguments)) {
    before.push_back(std::move(arg));
  }
  // The branch is the value of "-b"; after "--" neither the address nor the
  // directory can read as an option.
  before.insert(before.end(), {"-b", branch, "--"});
  const process::RunResult result = runGit(runner, configuration, before, {cloneDirectory});
  if (!result.outcome.ok()) {
    log::Err(result.outcome.error());
    return Error(Format("Failed to clone '%s'!", shownUrl));
  }
  return {};
}

}  // namespace kp::git
