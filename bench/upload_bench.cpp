// Uploads one archive to a Google-compatible endpoint (the stand-in) with
// the packager's own upload and prints how long it took and the process's
// peak resident memory. The archive is opened and its SHA-256 computed
// before the clock starts, as the archive stage or --upload-only's check
// does before a release's upload:
//
//   upload_bench --api-base URL --token TOKEN --file ARCHIVE --work DIR
//
// prints "seconds=<s> bytes=<n> mib_per_second=<r> peak_rss_kib=<k>".

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "config/config.h"
#include "gdrive/gdrive.h"
#include "log/logger.h"

int main(int argc, char** argv) {
  std::string apiBase;
  std::string token;
  std::string file;
  std::string work;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--api-base") {
      apiBase = argv[i + 1];
    } else if (name == "--token") {
      token = argv[i + 1];
    } else if (name == "--file") {
      file = argv[i + 1];
    } else if (name == "--work") {
      work = argv[i + 1];
    }
  }
  if (apiBase.empty() || token.empty() || file.empty() || work.empty()) {
    std::cerr << "usage: upload_bench --api-base URL --token TOKEN --file ARCHIVE --work DIR\n";
    return 2;
  }
  std::filesystem::create_directories(work);
  const std::string credentials = work + "/credentials.json";
  const std::string tokenFile = work + "/token.json";
  std::ofstream(credentials) << R"({"installed":{"client_id":"kp-client-id",)"
                             << R"("client_secret":"kp-client-secret",)"
                             << R"("redirect_uris":["http://127.0.0.1:1/"],)"
                             << R"("auth_uri":")" << apiBase << R"(/o/oauth2/auth",)"
                             << R"("token_uri":")" << apiBase << R"(/token"}})";
  std::ofstream(tokenFile) << R"({"access_token":")" << token
                           << R"(","token_type":"Bearer","expiry":"0001-01-01T00:00:00Z"})"
                           << "\n";

  kp::config::GoogleDriveSection settings;
  settings.CredentialsFileP = credentials;
  settings.TokenFileP = tokenFile;
  settings.LocalAuthServerPort = 1;
  settings.FolderNameTemplate = "Bench {VERSION}";
  settings.ApiBaseUrl = apiBase;

  // Only problems reach the console; the progress lines would only slow it.
  kp::log::SetConsoleThreshold(kp::log::Level::kWarn);
  kp::Result<kp::platform::File> opened = kp::platform::File::OpenRegularNoFollow(file);
  const kp::Result<kp::archive::FileDigest> digest =
      opened ? kp::archive::DigestOf(*opened) : kp::Result<kp::archive::FileDigest>(opened.error());
  if (!opened || !digest) {
    std::cerr << (!opened ? opened.error() : digest.error()).message() << "\n";
    return 1;
  }
  std::vector<kp::gdrive::CheckedArchive> archives;
  archives.push_back({std::move(opened).value(), digest->size, digest->sha256});
  const auto start = std::chrono::steady_clock::now();
  const kp::Status status = kp::gdrive::UploadChecked("1.0.0", std::move(archives), settings);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!status.ok()) {
    std::cerr << status.error().message() << "\n";
    return 1;
  }
  const auto bytes = static_cast<double>(std::filesystem::file_size(file));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f bytes=%.0f mib_per_second=%.1f peak_rss_kib=%ld\n", elapsed.count(),
              bytes, bytes / (1024.0 * 1024.0) / elapsed.count(), usage.ru_maxrss);
  return 0;
}
