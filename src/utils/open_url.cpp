/*
 * Logs an address and passes it to the platform's startBrowser, logging the cause of a failure and
 * returning a general error. It also builds the Windows handler's command line, with the address
 * quoted.
 */
#include "utils/open_url.h"

#include "base/format.h"
#include "log/logger.h"
#include "platform/windows_command_line.h"

namespace kp::utils {

Status OpenUrl(const std::string& address) {
  log::Info(Format("Openning URL '%s'...", address));
  if (Status cause = detail::startBrowser(address); !cause.ok()) {
    log::Err(cause.error());
    return Error(Format("Failed to open the url '%s'!", address));
  }
  return {};
}

namespace detail {

std::string rundll32CommandLine(const std::string& address) {
  return "rundll32 url.dll,FileProtocolHandler " + platform::windows_rules::QuoteArgument(address);
}

}  // namespace detail

}  // namespace kp::utils
