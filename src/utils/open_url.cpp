#include "utils/open_url.h"

#include "base/format.h"
#include "log/logger.h"

namespace kp::utils {

Status OpenUrl(const std::string& address) {
  log::Info(Format("Openning URL '%s'...", address));
  if (Status cause = detail::startBrowser(address)) {
    log::Error(*cause);
    return Error(Format("Failed to open the url '%s'!", address));
  }
  return std::nullopt;
}

namespace detail {

std::string quoteWindowsArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote must not be escaped by trailing backslashes.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string rundll32CommandLine(const std::string& address) {
  return "rundll32 url.dll,FileProtocolHandler " + quoteWindowsArgument(address);
}

}  // namespace detail

}  // namespace kp::utils
