#pragma once

// Checks of the configured texts that reach another program's command line,
// open to the package's tests.

#include <optional>
#include <string>
#include <string_view>

namespace kp::config::detail {

// Why `branch` cannot name a branch, by git's rules for branch names (which
// also keep it from reading as an option or leaving the work directories),
// or nothing when it can.
std::optional<std::string> branchNameFault(std::string_view branch);

// Why make would not read `target` as a target, or nothing: an option
// ("-"...) or a variable assignment ("NAME=value") would run what it holds.
std::optional<std::string> makeTargetFault(std::string_view target);

// Whether every "{PASSWORD}" of the repository text, once "{USERNAME}" is
// replaced by `username`, stands in the user information of an http or
// https address ("https://user:{PASSWORD}@host/..."): the only place from
// which git takes it through a credential helper instead of its command
// line. A text without the placeholder passes.
bool passwordOnlyInUserInfo(std::string_view repository, std::string_view username);

}  // namespace kp::config::detail
