#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "gdrive/clock.h"
#include "gdrive/http.h"
#include "gdrive/redirect_server.h"
#include "gdrive/retry.h"
#include "platform/file.h"
#include "platform/system.h"

namespace kp::gdrive {

// What the upload waits on, how often it tries and what one exchange may
// take: the system clock and the default policy and limits in the program,
// quicker ones in tests.
struct UploadOptions {
  RetryPolicy retry;
  Clock clock = Clock::System();
  // Whether someone at the console can end the run while the authorisation
  // in the browser waits: then the wait has no limit; otherwise it lasts
  // GoogleDrive.UnattendedAuthTimeout at most.
  std::function<bool()> attended = [] { return platform::StdinIsTerminal(); };
  detail::RedirectLimits redirectLimits;
  HttpLimits http;
};

// An archive to publish, as it was when it was written or checked: the
// file, held open since, and its size and SHA-256 then. Only this open file
// is read; its path names it in messages.
struct CheckedArchive {
  platform::File file;
  std::int64_t size = 0;
  std::string sha256;
};

// Publishes a release on Google Drive: authorises (with the cached token or
// in the browser), creates a new folder named from the folder template and
// `version`, uploads every archive into it with progress lines, shares the
// folder with anyone who has its link and prints that link. Every failure
// logs its cause and returns "Failed to upload the archives to '<folder>' on
// Google Drive!"; nothing uploaded before is taken back.
//
// What goes up is what was written or checked: after the authorisation,
// before each upload and before the sharing, each archive's path must still
// name its open file, of the same size; the last byte of an archive goes
// only when its bytes still have their SHA-256. Otherwise the cause names
// the archive, and nothing is shared.
[[nodiscard]] Status UploadChecked(const std::string& version, std::vector<CheckedArchive> archives,
                                   const config::GoogleDriveSection& settings,
                                   const UploadOptions& options = {});

// UploadChecked of the archives at these paths, each opened here once (a
// regular file, not through a link) and hashed before anything is asked of
// Google.
[[nodiscard]] Status Upload(const std::string& version, const std::vector<std::string>& archives,
                            const config::GoogleDriveSection& settings,
                            const UploadOptions& options = {});

// What the authorisation check found.
enum class Authorisation {
  // The cached token has been renewed: a release authorises without help.
  kRenewed,
  // No token is cached yet: the next release opens the browser once.
  kBrowserNeeded,
};

// Tries what a release's authorisation needs, without opening the browser
// and without writing anything: the credentials file reads and parses, the
// token file (when there is one) loads, and its refresh token renews it
// once at the token endpoint; the renewed token is not kept. The error is
// the failing step's, its cause logged at ERROR.
[[nodiscard]] Result<Authorisation> CheckAuthorisation(const config::GoogleDriveSection& settings);

}  // namespace kp::gdrive
