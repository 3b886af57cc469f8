#pragma once

// The Drive v3 REST calls of a release: a folder, a resumable upload into
// it, and the link share.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "gdrive/client.h"
#include "gdrive/clock.h"
#include "gdrive/retry.h"
#include "gdrive/upload_session.h"
#include "platform/file.h"

namespace kp::gdrive::detail {

struct DriveFolder {
  std::string id;
  std::string webViewLink;  // where a browser shows it; "" when Drive gave none
};

// The three Drive operations of a release, on the authorised client.
class DriveService {
 public:
  DriveService(AuthorizedClient& client, std::string apiBaseUrl, const RetryPolicy& policy,
               const Clock& clock)
      : client_(client), base_(std::move(apiBaseUrl)), policy_(policy), clock_(clock) {}

  // files.create of a folder without parent, tried again as the policy
  // allows. The folder carries a mark drawn for this creation alone (an app
  // property). When a try failed in a way after which the folder may exist
  // all the same (a server error, a lost answer), the folder with that mark
  // is looked for first and taken when there is one, so that a run makes
  // one folder only and never takes another run's, whatever the clocks say.
  Result<DriveFolder> CreateFolder(const std::string& name);
  // files.create with a resumable media upload of `size` bytes of
  // `content`, whose SHA-256 they must still have (see UploadSession).
  Result<DriveFile> UploadFile(const std::string& name, const std::string& parentId,
                               const std::string& mimeType, platform::File& content,
                               std::int64_t size, const std::string& sha256,
                               const ProgressFunction& progress);
  // permissions.create, tried again as the policy allows: anyone with the
  // link may read. `forbidden`, when given, says whether the refusal was the
  // policy of the account's domain, which no other try can change.
  Status ShareWithAnyone(const std::string& fileId, bool* forbidden = nullptr);

 private:
  // files.list of the folders that carry `mark`.
  HttpRequest folderSearch(const std::string& mark) const;

  AuthorizedClient& client_;
  const std::string base_;
  const RetryPolicy policy_;
  const Clock clock_;
};

// A Drive service on `client` for the REST interface at `apiBaseUrl` (Google's
// own when empty); refuses an address that would carry tokens in the clear.
Result<std::unique_ptr<DriveService>> newDriveService(AuthorizedClient& client,
                                                      const std::string& apiBaseUrl,
                                                      const RetryPolicy& policy,
                                                      const Clock& clock);

}  // namespace kp::gdrive::detail
