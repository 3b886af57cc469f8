#include "gdrive/token_cache.h"

#include "base/format.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/ownership.h"

namespace kp::gdrive::detail {

Result<Token> tokenFromFile(const std::string& path) {
  log::Info("Loading the cached Google Drive OAuth2 token from:", path);
  // A FIFO or a device in its place fails at once rather than waiting.
  Result<platform::File> file = platform::File::OpenRegularForReading(path);
  if (!file) {
    log::Err(file.error());
    return Error(Format("Failed to open the cached Google Drive OAuth2 token file '%s'!", path));
  }
  Result<std::string> content = platform::ReadAll(*file);
  Result<Token> token = content ? decodeToken(*content) : Result<Token>(content.error());
  if (!token) {
    log::Err(token.error());
    return Error(Format("Failed to decode the cached Google Drive OAuth2 token from '%s'!", path));
  }
  return token;
}

Status saveToken(const std::string& path, const Token& token) {
  log::Info("Saving the acquired Google Drive OAuth2 token to:", path);
  Result<platform::File> file = platform::File::Create(path, 0600);
  // A file that existed before keeps its permissions through truncation,
  // and on Windows a new one gets what its folder passes on: narrow them
  // before the token is written into it.
  const Status narrowed = file ? platform::RestrictFileToOwner(path) : Status(file.error());
  if (!narrowed.ok()) {
    log::Err(narrowed.error());
    return Error("Unable to cache the acquired Google Drive OAuth2 token!");
  }
  Result<std::string> encoded = encodeToken(token);
  Status written = encoded ? file->WriteAll(*encoded) : Status(encoded.error());
  if (written.ok()) {
    written = file->Close();
  }
  if (!written.ok()) {
    log::Err(written.error());
    return Error(Format("Failed to encode the acquired Google Drive OAuth2 token to '%s'!", path));
  }
  return {};
}

}  // namespace kp::gdrive::detail
