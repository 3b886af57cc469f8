#include "gdrive/gdrive.h"

#include "base/format.h"
#include "filesystem/path.h"
#include "gdrive/client.h"
#include "gdrive/credentials.h"
#include "gdrive/drive.h"
#include "gdrive/progress.h"
#include "log/logger.h"
#include "platform/content_type.h"

namespace kp::gdrive {

Status Upload(const std::string& version, const std::vector<std::string>& archives,
              const config::GoogleDriveSection& settings, const UploadOptions& options) {
  log::Info("Uploading to Google Drive...");
  const auto started = options.clock.wallTime();
  const std::string folder = ReplaceAll(settings.FolderNameTemplate, "{VERSION}", version);
  log::Info(" - Folder:", folder);
  auto fail = [&folder](const Error& cause) -> Status {
    log::Err(cause);
    return Error(Format("Failed to upload the archives to '%s' on Google Drive!", folder));
  };

  // The servers that may receive Google's redirect listen until the upload
  // is over, after everything else here has gone.
  detail::AuthServers servers;
  Result<std::string> credentials = detail::getCredentials(settings.CredentialsFileP);
  if (!credentials) {
    return fail(credentials.error());
  }
  Result<OAuth2Config> oauth = detail::getOAuth2Config(*credentials);
  if (!oauth) {
    return fail(oauth.error());
  }
  Result<std::unique_ptr<AuthorizedClient>> client = detail::getClient(
      *oauth, settings.TokenFileP, settings.LocalAuthServerPort, servers, options.clock);
  if (!client) {
    return fail(client.error());
  }
  Result<std::unique_ptr<detail::DriveService>> drive =
      detail::newDriveService(**client, settings.ApiBaseUrl, options.retry, options.clock);
  if (!drive) {
    return fail(drive.error());
  }

  log::Info(Format("Creating folder '%s' on Google Drive...", folder));
  Result<detail::DriveFolder> created = (*drive)->CreateFolder(folder, started);
  if (!created) {
    return fail(created.error());
  }

  std::vector<platform::File> opened;  // closed when Upload returns
  opened.reserve(archives.size());
  for (const std::string& archive : archives) {
    const detail::RateFunction rate = detail::measureTransferRate(options.clock.steadyTime);
    const std::string name = filesystem::BaseName(archive);
    log::Info(Format("Uploading '%s' Google Drive...", name));
    log::Info(" - Folder:", folder);
    Result<std::string> mimeType = platform::MimeTypeOf(archive);
    if (!mimeType) {
      return fail(mimeType.error());
    }
    log::Info(" - MIME Type:", *mimeType);
    Result<platform::File> file = platform::File::OpenForReading(archive);
    if (!file) {
      return fail(file.error());
    }
    opened.push_back(std::move(file).value());
    Result<std::int64_t> size = opened.back().Size();
    if (!size) {
      return fail(size.error());
    }
    Result<detail::DriveFile> uploaded =
        (*drive)->UploadFile(name, created->id, *mimeType, opened.back(), *size,
                             [&rate](std::int64_t sent, std::int64_t total) {
                               detail::reportProgress(sent, total, rate);
                             });
    if (!uploaded) {
      return fail(uploaded.error());
    }
    log::Info(Format(" - Uploaded at the average speed of '%s'.", rate(*size)));
    log::Info(Format(" - Google Drive with ID: %s", uploaded->id));
  }
  log::Info(Format("All files have been successfully uploaded to '%s' on Google Drive!", folder));

  log::Info(Format("Sharing '%s' with anyone with the link...", folder));
  if (Status shared = (*drive)->ShareWithAnyone(created->id); !shared.ok()) {
    return fail(shared.error());
  }
  log::Info("You could now share the following link with Epic Market Place:");
  // Drive's own link to the folder; built from its ID when Drive gives none.
  log::Info(" - " + (created->webViewLink.empty()
                         ? "https://drive.google.com/drive/folders/" + created->id
                         : created->webViewLink));
  log::Info("Done!");
  return {};
}

}  // namespace kp::gdrive
