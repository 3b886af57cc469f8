#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "process/runner.h"

namespace kp::rsync {

// Copies the content of the clone directory into the stage directory with
// rsync, leaving out every configured exclusion at the top of the clone. A
// backslash in an exclusion separates names as "/" does, on every system.
// Once the clone is staged, each exclusion that matches nothing in it gets
// a WARN line: a misspelt one would publish what it was meant to keep out.
[[nodiscard]] Status Stage(process::Runner& runner, const std::string& cloneDirectory,
                           const std::string& stageDirectory, const config::Configuration& config);

namespace detail {

// "C:\Work\repo" becomes "/cygdrive/c/Work/repo": the drive in lower case,
// the rest with forward slashes. Exactly one colon is required.
[[nodiscard]] Result<std::string> converWindowsPathToCygwin(const std::string& path);

// The option that leaves `exclusion` out, anchored at the top of the
// transfer: "--exclude=/" and the exclusion with "/" for every "\".
std::string exclusionOption(std::string_view exclusion);

// Whether `text` matches the rsync pattern `pattern` whole: "*" stands for
// any run of characters but "/", "**" for any run at all, "?" for one
// character but "/", and "[...]" for one character of a class ("!" or "^"
// first negates it; ranges "a-z" and names "[:digit:]" as in rsync), never
// "/". A pattern with an unclosed "[" matches nothing.
bool wildMatch(std::string_view pattern, std::string_view text);

// Whether the exclusion (as configured) names anything in the clone by
// rsync's rules for an anchored pattern: the path from the top of the
// clone must match it whole, a closing "/" (or "/***") asks for a
// directory, and letter case counts, as it does for rsync. Links are not
// followed. Fails when the clone itself cannot be listed.
Result<bool> namesSomething(const std::string& cloneDirectory, std::string_view exclusion);

// How a platform writes a directory for its rsync: `form` cleans the path
// and closes it with one separator; `convert` turns that text into what the
// platform's rsync understands.
struct DirectoryRules {
  std::string (*form)(std::string_view path);
  Result<std::string> (*convert)(const std::string& formed);
};

// POSIX: cleaned with "/" and handed over unchanged.
DirectoryRules PosixRules();
// Windows: cleaned with "\" and converted to a Cygwin path, since the rsync
// there is a Cygwin program.
DirectoryRules WindowsRules();

// Stage with the given rules, so that either platform's forms can be tried
// on any system.
[[nodiscard]] Status stageWith(process::Runner& runner, const std::string& cloneDirectory,
                               const std::string& stageDirectory,
                               const config::Configuration& config, const DirectoryRules& rules);

}  // namespace detail

}  // namespace kp::rsync
