#pragma once

// What Google Drive's requests and answers carry: their JSON, and how
// Google's error document reads (its reasons, and a refusal in words).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gdrive/http.h"

namespace kp::gdrive::detail {

// A request body: `json` as UTF-8 text (invalid bytes replaced).
std::string toJson(const nlohmann::json& json);
// The answer's body as a JSON object; an error naming `what` otherwise.
Result<nlohmann::json> parseObject(const HttpResponse& response, const std::string& what);
// The text member `name` of `json`, or "" when there is none.
std::string textOf(const nlohmann::json& json, const char* name);

// True when Google's error document of the answer gives `reason`.
bool hasReason(const HttpResponse& response, std::string_view reason);
// "Google Drive refused to <what>: <status> <message> (<reasons>)", from
// Google's error document; for a full Drive, with what to do about it.
Error refusal(const std::string& what, const HttpResponse& response);

}  // namespace kp::gdrive::detail
