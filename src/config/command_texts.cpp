#include "config/command_texts.h"

#include <algorithm>

#include "base/format.h"

namespace kp::config::detail {

namespace {

constexpr std::string_view kPasswordPlaceholder = "{PASSWORD}";

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ToLowerAscii(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::optional<std::string> branchNameFault(std::string_view branch) {
  if (branch.empty()) {
    return "it is empty";
  }
  if (branch.front() == '-') {
    return "it starts with '-'";
  }
  if (branch == "@") {
    return "it is '@'";
  }
  for (const char c : branch) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ' ') {
      return "it holds a blank or a control character";
    }
    if (std::string_view("~^:?*[\\").find(c) != std::string_view::npos) {
      return "it holds one of ~ ^ : ? * [ \\";
    }
  }
  if (branch.find("..") != std::string_view::npos) {
    return "it holds '..'";
  }
  if (branch.find("@{") != std::string_view::npos) {
    return "it holds '@{'";
  }
  if (branch.front() == '/' || branch.back() == '/' ||
      branch.find("//") != std::string_view::npos) {
    return "it starts or ends with '/', or holds '//'";
  }
  if (branch.back() == '.') {
    return "it ends with '.'";
  }
  for (std::string_view rest = branch; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    if (element.front() == '.' || element.ends_with(".lock")) {
      return "a part of it starts with '.' or ends with '.lock'";
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return std::nullopt;
}

std::optional<std::string> makeTargetFault(std::string_view target) {
  if (!target.empty() && target.front() == '-') {
    return "it starts with '-'";
  }
  if (target.find('=') != std::string_view::npos) {
    return "it holds '=', which makes it a variable assignment";
  }
  return std::nullopt;
}

bool passwordOnlyInUserInfo(std::string_view repository, std::string_view username) {
  const auto receivesPassword = [&](std::string_view part) {
    return ReplaceAll(part, "{USERNAME}", username).find(kPasswordPlaceholder) != std::string::npos;
  };
  if (!receivesPassword(repository)) {
    return true;
  }
  std::string_view rest = repository;
  if (startsWithIgnoringCase(rest, "https://")) {
    rest.remove_prefix(8);
  } else if (startsWithIgnoringCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else {
    return false;
  }
  // Split as git reads the address: the user information ends at the first
  // "@" of the authority, which ends at the first "/", "?" or "#".
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::size_t at = rest.substr(0, authorityEnd).find('@');
  return at != std::string_view::npos && !receivesPassword(rest.substr(at + 1));
}

}  // namespace kp::config::detail
