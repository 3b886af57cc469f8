#include "gdrive/google_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"
#include "log/logger.h"

namespace kp::gdrive::detail {

namespace {

// Google's error document: {"error": {"code", "message", "errors": [{"reason"}]}}.
struct DriveError {
  std::string message;
  std::vector<std::string> reasons;
};

DriveError parseDriveError(const HttpResponse& response) {
  DriveError error;
  try {
    const nlohmann::json json = nlohmann::json::parse(response.body);
    const nlohmann::json& inner = json.at("error");
    if (inner.is_object()) {
      if (inner.contains("message") && inner["message"].is_string()) {
        error.message = inner["message"].get<std::string>();
      }
      if (inner.contains("errors") && inner["errors"].is_array()) {
        for (const nlohmann::json& item : inner["errors"]) {
          if (item.is_object() && item.contains("reason") && item["reason"].is_string()) {
            error.reasons.push_back(item["reason"].get<std::string>());
          }
        }
      }
    } else if (inner.is_string()) {
      error.message = inner.get<std::string>();
    }
  } catch (const std::exception&) {
    error.message = response.body.substr(0, 200);
    std::replace(error.message.begin(), error.message.end(), '\n', ' ');
  }
  return error;
}

}  // namespace

std::string toJson(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<nlohmann::json> parseObject(const HttpResponse& response, const std::string& what) {
  try {
    nlohmann::json json = nlohmann::json::parse(response.body);
    if (json.is_object()) {
      return json;
    }
  } catch (const std::exception&) {
  }
  return Error(Format("Google Drive answered %s with something other than a JSON object", what));
}

std::string textOf(const nlohmann::json& json, const char* name) {
  const auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Error refusal(const std::string& what, const HttpResponse& response) {
  const DriveError error = parseDriveError(response);
  std::string text = Format("Google Drive refused to %s: %d", what, response.status);
  if (!error.message.empty()) {
    text += " " + error.message;
  }
  if (!error.reasons.empty()) {
    text += " (";
    for (std::size_t i = 0; i < error.reasons.size(); ++i) {
      text += (i == 0 ? "" : ", ") + error.reasons[i];
    }
    text += ")";
  }
  if (std::find(error.reasons.begin(), error.reasons.end(), "storageQuotaExceeded") !=
      error.reasons.end()) {
    text +=
        ": the account's Google Drive is full; make room in it (or get more storage), then "
        "upload the archives kept on disk with --upload-only";
  }
  return Error(text);
}

bool hasReason(const HttpResponse& response, std::string_view reason) {
  const std::vector<std::string> reasons = parseDriveError(response).reasons;
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

}  // namespace kp::gdrive::detail
