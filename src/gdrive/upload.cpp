#include <cstdio>
#include <filesystem>

#include "base/format.h"
#include "gdrive/detail.h"
#include "gdrive/gdrive.h"
#include "log/logger.h"

namespace kp::gdrive {

namespace detail {

std::string formatFileSize(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  auto size = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (size > 1024 && unit + 1 < std::size(kUnits)) {
    size *= 0.0009765625;
    ++unit;
  }
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", size, kUnits[unit]);
  return text.data();
}

RateFunction measureTransferRate() {
  return measureTransferRate([] { return std::chrono::steady_clock::now(); });
}

RateFunction measureTransferRate(const Clock& clock) {
  const auto start = clock();
  return [clock, start](std::int64_t bytes) {
    const std::chrono::duration<double> elapsed = clock() - start;
    const auto seconds = static_cast<std::int64_t>(elapsed.count());
    return formatFileSize(seconds > 0 ? bytes / seconds : bytes) + "/s";
  };
}

void reportProgress(std::int64_t sent, std::int64_t total, const RateFunction& rate) {
  // An empty file is whole with its one (empty) chunk.
  const auto percent =
      total > 0
          ? static_cast<std::int64_t>(static_cast<double>(sent) * 100 / static_cast<double>(total))
          : std::int64_t{100};
  log::Info(Format(" - Uploading  %s / %s  Progress %s  Speed %s", formatFileSize(sent),
                   formatFileSize(total), Format("%d%%", percent), rate(sent)));
}

}  // namespace detail

Status Upload(const std::string& version, const std::vector<std::string>& archives,
              const config::GoogleDriveSection& settings) {
  log::Info("Uploading to Google Drive...");
  const std::string folder = ReplaceAll(settings.FolderNameTemplate, "{VERSION}", version);
  log::Info(" - Folder:", folder);
  auto fail = [&folder](const Error& cause) -> Status {
    log::Err(cause);
    return Error(Format("Failed to upload the archives to '%s' on Google Drive!", folder));
  };

  Result<std::string> credentials = detail::getCredentials(settings.CredentialsFileP);
  if (!credentials) {
    return fail(credentials.error());
  }
  Result<OAuth2Config> oauth = detail::getOAuth2Config(*credentials);
  if (!oauth) {
    return fail(oauth.error());
  }
  Result<std::unique_ptr<AuthorizedClient>> client =
      detail::getClient(*oauth, settings.TokenFileP, settings.LocalAuthServerPort);
  if (!client) {
    return fail(client.error());
  }
  Result<std::unique_ptr<detail::DriveService>> drive =
      detail::newDriveService(**client, settings.ApiBaseUrl);
  if (!drive) {
    return fail(drive.error());
  }

  log::Info(Format("Creating folder '%s' on Google Drive...", folder));
  Result<std::string> folderId = (*drive)->CreateFolder(folder);
  if (!folderId) {
    return fail(folderId.error());
  }

  std::vector<platform::File> opened;  // closed when Upload returns
  opened.reserve(archives.size());
  for (const std::string& archive : archives) {
    const detail::RateFunction rate = detail::measureTransferRate();
    const std::string name = std::filesystem::path(archive).filename().string();
    log::Info(Format("Uploading '%s' Google Drive...", name));
    log::Info(" - Folder:", folder);
    Result<std::string> mimeType = detail::detectMimeType(archive);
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
        (*drive)->UploadFile(name, *folderId, *mimeType, opened.back(), *size,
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
  if (Status shared = (*drive)->ShareWithAnyone(*folderId); !shared.ok()) {
    return fail(shared.error());
  }
  log::Info("You could now share the following link with Epic Market Place:");
  log::Info(" - https://drive.google.com/drive/folders/" + *folderId);
  log::Info("Done!");
  return {};
}

}  // namespace kp::gdrive
