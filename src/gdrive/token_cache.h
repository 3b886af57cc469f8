#pragma once

// The token file: the token cached by an earlier authorisation.

#include <string>

#include "base/error.h"
#include "gdrive/token.h"

namespace kp::gdrive::detail {

// The token in `path`; the cause is logged when the file is missing, cannot
// be read or does not hold a token.
[[nodiscard]] Result<Token> tokenFromFile(const std::string& path);
// Writes the token to `path`, readable and writable by the owner only.
[[nodiscard]] Status saveToken(const std::string& path, const Token& token);

}  // namespace kp::gdrive::detail
