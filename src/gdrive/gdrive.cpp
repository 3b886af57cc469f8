#include "gdrive/gdrive.h"

#include <functional>

#include "base/format.h"
#include "filesystem/path.h"
#include "gdrive/client.h"
#include "gdrive/credentials.h"
#include "gdrive/drive.h"
#include "gdrive/http.h"
#include "gdrive/progress.h"
#include "log/logger.h"
#include "platform/content_type.h"
#include "platform/file.h"
#include "platform/fs_path.h"

namespace kp::gdrive {

namespace {

// "<path> has changed since it was written or checked: ..." unless the
// archive's path still names its open file, of the size it had then.
Status checkUnchanged(const CheckedArchive& archive) {
  const std::string& path = archive.file.path();
  auto changed = [&path](const std::string& what) {
    return Error(Format("'%s' has changed since it was written or checked: %s", path, what));
  };
  Result<platform::FileId> opened = archive.file.Id();
  if (!opened) {
    return opened.error();
  }
  Result<platform::FileId> there = platform::EntryId(path);
  if (!there) {
    return changed(there.error().message());
  }
  if (*there != *opened) {
    return changed("another file is in its place");
  }
  Result<std::int64_t> size = archive.file.Size();
  if (!size) {
    return size.error();
  }
  if (*size != archive.size) {
    return changed(Format("it has %d bytes, not %d", *size, archive.size));
  }
  return {};
}

Status checkUnchanged(const std::vector<CheckedArchive>& archives) {
  for (const CheckedArchive& archive : archives) {
    if (Status unchanged = checkUnchanged(archive); !unchanged.ok()) {
      return unchanged;
    }
  }
  return {};
}

}  // namespace

Status Upload(const std::string& version, const std::vector<std::string>& archives,
              const config::GoogleDriveSection& settings, const UploadOptions& options) {
  std::vector<CheckedArchive> checked;
  for (const std::string& archive : archives) {
    Result<platform::File> file = platform::File::OpenRegularNoFollow(archive);
    Result<std::int64_t> size = file ? file->Size() : Result<std::int64_t>(file.error());
    Result<detail::FileDigests> digests = size ? detail::FileHashing(*file, *size).Digests()
                                               : Result<detail::FileDigests>(size.error());
    if (!digests) {
      log::Err(digests.error());
      return Error(Format("Failed to upload the archives to '%s' on Google Drive!",
                          ReplaceAll(settings.FolderNameTemplate, "{VERSION}", version)));
    }
    checked.push_back({std::move(file).value(), *size, digests->sha256});
  }
  return UploadChecked(version, std::move(checked), settings, options);
}

namespace {

// The authorised client: the OAuth client of the credentials file, with the
// cached token or one from the browser, whose redirect a server of
// `servers` receives.
Result<std::unique_ptr<AuthorizedClient>> authorise(const config::GoogleDriveSection& settings,
                                                    const UploadOptions& options,
                                                    detail::AuthServers& servers) {
  Result<std::string> credentials = detail::getCredentials(settings.CredentialsFileP);
  if (!credentials) {
    return credentials.error();
  }
  Result<OAuth2Config> oauth = detail::getOAuth2Config(*credentials);
  if (!oauth) {
    return oauth.error();
  }
  detail::WebAuthOptions web;
  web.limits = options.redirectLimits;
  web.http = options.http;
  if (!options.attended()) {
    web.redirectWait = std::chrono::seconds(settings.UnattendedAuthTimeout);
  }
  return detail::getClient(*oauth, settings.TokenFileP, settings.LocalAuthServerPort, servers,
                           options.clock, web);
}

// One archive into the folder, with its progress lines, as long as it is
// still what was written or checked.
Status uploadArchive(detail::DriveService& drive, CheckedArchive& archive,
                     const detail::DriveFolder& created, const std::string& folder,
                     const UploadOptions& options) {
  const detail::RateFunction rate = detail::measureTransferRate(options.clock.steadyTime);
  const std::string name = filesystem::BaseName(archive.file.path());
  log::Info(Format("Uploading '%s' Google Drive...", name));
  log::Info(" - Folder:", folder);
  if (Status unchanged = checkUnchanged(archive); !unchanged.ok()) {
    return unchanged;
  }
  Result<std::string> mimeType = platform::MimeTypeOf(archive.file);
  if (!mimeType) {
    return mimeType.error();
  }
  log::Info(" - MIME Type:", *mimeType);
  Result<detail::DriveFile> uploaded =
      drive.UploadFile(name, created.id, *mimeType, archive.file, archive.size, archive.sha256,
                       [&rate](std::int64_t sent, std::int64_t total) {
                         detail::reportProgress(sent, total, rate);
                       });
  if (!uploaded) {
    return uploaded.error();
  }
  log::Info(Format(" - Uploaded at the average speed of '%s'.", rate(archive.size)));
  log::Info(Format(" - Google Drive with ID: %s", uploaded->id));
  return {};
}

// Shares the folder with anyone who has its link and prints that link.
// When the account's domain forbids such sharing, the link is printed all
// the same, with what the user may do, and the upload has failed.
Status shareFolder(detail::DriveService& drive, const detail::DriveFolder& created,
                   const std::string& folder, const std::function<Status(const Error&)>& fail) {
  // Drive's own link to the folder; built from its ID when Drive gives none,
  // or gives something that is no web address to hand to anyone.
  const std::string link =
      created.webViewLink.starts_with("https://")
          ? created.webViewLink
          : "https://drive.google.com/drive/folders/" + PercentEncode(created.id);
  log::Info(Format("Sharing '%s' with anyone with the link...", folder));
  bool forbidden = false;
  if (Status shared = drive.ShareWithAnyone(created.id, &forbidden); !shared.ok()) {
    if (!forbidden) {
      return fail(shared.error());
    }
    // Everything is uploaded; only the sharing is left to the user.
    log::Err(shared.error());
    log::Err(
        "The administrator of this account's Google Workspace domain does not allow sharing "
        "with \"anyone with the link\": share the folder by hand in Google Drive, as the "
        "domain's rules allow, or publish with another Google account.");
    log::Warn(Format("The folder '%s' holds every archive but is not shared: %s", folder, link));
    return Error(Format("Failed to upload the archives to '%s' on Google Drive!", folder));
  }
  log::Info("You could now share the following link with Epic Market Place:");
  log::Info(" - " + link);
  return {};
}

}  // namespace

Status UploadChecked(const std::string& version, std::vector<CheckedArchive> archives,
                     const config::GoogleDriveSection& settings, const UploadOptions& options) {
  log::Info("Uploading to Google Drive...");
  const std::string folder = ReplaceAll(settings.FolderNameTemplate, "{VERSION}", version);
  log::Info(" - Folder:", folder);
  const std::function<Status(const Error&)> fail = [&folder](const Error& cause) -> Status {
    log::Err(cause);
    return Error(Format("Failed to upload the archives to '%s' on Google Drive!", folder));
  };

  // The servers that may receive Google's redirect listen until the upload
  // is over, after everything else here has gone.
  detail::AuthServers servers;
  Result<std::unique_ptr<AuthorizedClient>> client = authorise(settings, options, servers);
  if (!client) {
    return fail(client.error());
  }
  Result<std::unique_ptr<detail::DriveService>> drive =
      detail::newDriveService(**client, settings.ApiBaseUrl, options.retry, options.clock);
  if (!drive) {
    return fail(drive.error());
  }
  // The authorisation may have waited long in the browser.
  if (Status unchanged = checkUnchanged(archives); !unchanged.ok()) {
    return fail(unchanged.error());
  }

  log::Info(Format("Creating folder '%s' on Google Drive...", folder));
  Result<detail::DriveFolder> created = (*drive)->CreateFolder(folder);
  if (!created) {
    return fail(created.error());
  }
  // The archives stay open until Upload returns.
  for (CheckedArchive& archive : archives) {
    if (Status uploaded = uploadArchive(**drive, archive, *created, folder, options);
        !uploaded.ok()) {
      return fail(uploaded.error());
    }
  }
  // Nothing is shared unless every archive is still what was written or
  // checked.
  if (Status unchanged = checkUnchanged(archives); !unchanged.ok()) {
    return fail(unchanged.error());
  }
  log::Info(Format("All files have been successfully uploaded to '%s' on Google Drive!", folder));
  if (Status shared = shareFolder(**drive, *created, folder, fail); !shared.ok()) {
    return shared;
  }
  log::Info("Done!");
  return {};
}

}  // namespace kp::gdrive
