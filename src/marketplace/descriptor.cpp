// The plug-in descriptor as the engine reads it, and the rules that look
// only at the descriptor: its engine version, version name, product page,
// modules and dependencies.

#include <nlohmann/json.hpp>

#include <cstdint>

#include "base/format.h"
#include "marketplace/marketplace_detail.h"

namespace kp::marketplace::detail {

namespace {

using Json = nlohmann::json;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses JSON with comments and trailing commas; the error is the parser's
// message without its exception tag ("parse error at line 3, column 5:
// ...").
Result<Json> parseJson(std::string_view text) {
  Result<std::string> prepared = blankTrailingCommas(text);
  if (!prepared) {
    return prepared.error();
  }
  try {
    return Json::parse(*prepared, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
  } catch (const Json::exception& exception) {
    std::string message = exception.what();
    if (!message.empty() && message.front() == '[') {
      const std::size_t end = message.find("] ");
      if (end != std::string::npos) {
        message.erase(0, end + 2);
      }
    }
    return Error(message);
  } catch (const std::exception& exception) {
    return Error(exception.what());
  }
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

// The member `key` of an object, its letter case ignored as the engine
// ignores it; nullptr when absent or when `object` is not an object.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  if (const auto exact = object.find(std::string(key)); exact != object.end()) {
    return &*exact;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (sameIgnoringCase(it.key(), key)) {
      return &it.value();
    }
  }
  return nullptr;
}

// The text of a member that holds a text.
std::optional<std::string> textOf(const Json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get_ref<const std::string&>();
}

class DescriptorRules {
 public:
  DescriptorRules(const Json& descriptor, const DescriptorContext& context,
                  std::vector<Finding>& findings, std::vector<std::string>* unchecked)
      : d_(descriptor), context_(context), findings_(findings), unchecked_(unchecked) {}

  void Apply() {
    engineVersion();
    versions();
    productPage();
    modules();
    dependencies();
  }

 private:
  void add(int rule, std::string change, bool adviceOnly = false) {
    add(rule, context_.file, std::move(change), adviceOnly);
  }
  void add(int rule, std::string file, std::string change, bool adviceOnly = false) {
    findings_.push_back(Finding{rule, std::move(file), std::move(change), adviceOnly});
  }

  std::string exampleEngineVersion() const {
    if (context_.engine) {
      return Format("%d.%d.0", context_.engine->major, context_.engine->minor);
    }
    return "5.3.0";
  }

  void engineVersion() {
    const Json* value = member(d_, "EngineVersion");
    const std::optional<std::string> text = textOf(value);
    if (value == nullptr || (text && text->empty())) {
      add(2, Format("add \"EngineVersion\" with the engine version it is built for, such as \"%s\"",
                    exampleEngineVersion()));
      return;
    }
    if (!text) {
      add(2, Format("write \"EngineVersion\" as a text, such as \"%s\"", exampleEngineVersion()));
      return;
    }
    const std::optional<EngineVersion> version = parseEngineVersion(*text);
    if (!version) {
      add(2, Format("write \"EngineVersion\" as major.minor.patch, such as \"%s\" (it says \"%s\")",
                    exampleEngineVersion(), *text));
      return;
    }
    if (context_.engine && *version != *context_.engine) {
      add(2, Format("set \"EngineVersion\" to \"%s\", the version of the branch's engine (it says "
                    "\"%s\")",
                    exampleEngineVersion(), *text));
    }
  }

  // Only VersionName, against the release, as advice: no requirement
  // stands behind "Version", which listed plug-ins leave at 0 or quote.
  void versions() {
    if (!context_.releaseVersion.empty()) {
      const Json* value = member(d_, "VersionName");
      const std::optional<std::string> name = textOf(value);
      if (value == nullptr) {
        add(3,
            Format("add \"VersionName\": \"%s\", the version of the release",
                   context_.releaseVersion),
            true);
      } else if (!name) {
        add(3,
            Format("write \"VersionName\" as the text \"%s\", the version of the release",
                   context_.releaseVersion),
            true);
      } else if (*name != context_.releaseVersion) {
        add(3,
            Format("set \"VersionName\" to \"%s\", the version of the release (it says \"%s\")",
                   context_.releaseVersion, *name),
            true);
      }
    }
  }

  // Either key may carry the page; every one given must be an address the
  // launcher opens.
  void productPage() {
    bool given = false;
    for (const std::string_view key : {"FabURL", "MarketplaceURL"}) {
      const std::optional<std::string> url = textOf(member(d_, key));
      if (!url || url->empty()) {
        continue;
      }
      given = true;
      if (!isStoreUrl(*url)) {
        add(4, Format("write \"%s\" as the launcher's address of the product, "
                      "com.epicgames.launcher://ue/Fab/product/<id> (it says \"%s\")",
                      std::string(key), *url));
      }
    }
    if (!given) {
      add(4,
          "add \"FabURL\" with the launcher's address of the product, "
          "com.epicgames.launcher://ue/Fab/product/<id> (or the older \"MarketplaceURL\")");
    }
  }

  void modules() {
    const Json* list = member(d_, "Modules");
    if (list == nullptr || (list->is_array() && list->empty())) {
      add(5, "list the plug-in's code modules under \"Modules\"");
      return;
    }
    if (!list->is_array()) {
      add(5, "write \"Modules\" as a list of modules");
      return;
    }
    std::int64_t index = 0;
    for (const Json& module : *list) {
      ++index;
      const std::optional<std::string> name = textOf(member(module, "Name"));
      if (!name || name->empty()) {
        add(5, Format("give module %d of \"Modules\" a \"Name\"", index));
        continue;
      }
      if (member(module, "PlatformAllowList") == nullptr &&
          member(module, "PlatformDenyList") == nullptr &&
          member(module, "WhitelistPlatforms") == nullptr &&
          member(module, "BlacklistPlatforms") == nullptr) {
        add(5, Format("add \"PlatformAllowList\" (or \"PlatformDenyList\") to module '%s'", *name));
      }
      if (context_.hasModuleRules && !context_.hasModuleRules(*name)) {
        add(5, Format("Source/%s/%s.Build.cs", *name, *name),
            Format("add the rules of module '%s', which the descriptor lists", *name));
      }
    }
  }

  void dependencies() {
    const Json* list = member(d_, "Plugins");
    if (list == nullptr) {
      return;
    }
    if (!list->is_array()) {
      add(6, "write \"Plugins\" as a list of {\"Name\", \"Enabled\"} entries");
      return;
    }
    std::int64_t index = 0;
    for (const Json& plugin : *list) {
      ++index;
      const std::optional<std::string> name = textOf(member(plugin, "Name"));
      if (!name || name->empty()) {
        add(6, Format("give entry %d of \"Plugins\" a \"Name\"", index));
        continue;
      }
      if (!context_.engineHasPlugin) {
        if (unchecked_ != nullptr) {
          unchecked_->push_back(*name);
        }
        continue;
      }
      if (!context_.engineHasPlugin(*name)) {
        add(6, Format("depend only on plug-ins that ship with the engine: '%s' is not among the "
                      "engine's plug-ins",
                      *name));
      }
    }
  }

  const Json& d_;
  const DescriptorContext& context_;
  std::vector<Finding>& findings_;
  std::vector<std::string>* unchecked_;
};

}  // namespace

Result<std::string> blankTrailingCommas(std::string_view text) {
  enum class State { kCode, kString, kLineComment, kBlockComment };
  constexpr std::size_t kNone = std::string::npos;
  std::string out(text);
  State state = State::kCode;
  std::size_t pendingComma = kNone;
  int depth = 0;
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = out[i];
    switch (state) {
      case State::kString:
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          state = State::kCode;
        }
        break;
      case State::kLineComment:
        // The parser ends a line comment at either line end or a NUL.
        if (c == '\n' || c == '\r' || c == '\0') {
          state = State::kCode;
        }
        break;
      case State::kBlockComment:
        if (c == '*' && i + 1 < n && out[i + 1] == '/') {
          ++i;
          state = State::kCode;
        }
        break;
      case State::kCode:
        if (c == '/' && i + 1 < n && (out[i + 1] == '/' || out[i + 1] == '*')) {
          state = out[i + 1] == '/' ? State::kLineComment : State::kBlockComment;
          ++i;
          break;
        }
        if (isBlank(c)) {
          break;
        }
        if ((c == ']' || c == '}') && pendingComma != kNone) {
          out[pendingComma] = ' ';
        }
        pendingComma = c == ',' ? i : kNone;
        if (c == '"') {
          state = State::kString;
        } else if (c == '[' || c == '{') {
          if (++depth > kMaxJsonDepth) {
            return Error(Format("lists and objects nest deeper than %d levels", kMaxJsonDepth));
          }
        } else if (c == ']' || c == '}') {
          --depth;
        }
        break;
    }
  }
  return out;
}

std::optional<EngineVersion> parseEngineVersion(std::string_view text) {
  std::vector<std::int64_t> numbers;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = i;
    std::int64_t number = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      if (number > 1'000'000) {
        return std::nullopt;
      }
      number = number * 10 + (text[end] - '0');
      ++end;
    }
    if (end == i) {
      return std::nullopt;
    }
    numbers.push_back(number);
    if (end == text.size()) {
      break;
    }
    if (text[end] != '.' || numbers.size() == 3) {
      return std::nullopt;
    }
    i = end + 1;
  }
  if (numbers.size() < 2) {
    return std::nullopt;
  }
  return EngineVersion{numbers[0], numbers[1]};
}

std::optional<EngineVersion> readBuildVersion(std::string_view text) {
  Result<Json> parsed = parseJson(text);
  if (!parsed) {
    return std::nullopt;
  }
  const Json* major = member(*parsed, "MajorVersion");
  const Json* minor = member(*parsed, "MinorVersion");
  if (major == nullptr || minor == nullptr || !major->is_number_integer() ||
      !minor->is_number_integer()) {
    return std::nullopt;
  }
  return EngineVersion{major->get<std::int64_t>(), minor->get<std::int64_t>()};
}

bool isStoreUrl(std::string_view url) {
  constexpr std::string_view kLauncher = "com.epicgames.launcher://ue/";
  const std::string folded = ToLowerAscii(url);
  if (!folded.starts_with(kLauncher)) {
    return false;
  }
  std::string_view rest = std::string_view(folded).substr(kLauncher.size());
  bool known = false;
  for (const std::string_view store :
       {"fab/product/", "marketplace/product/", "marketplace/content/"}) {
    if (rest.starts_with(store)) {
      rest.remove_prefix(store.size());
      known = true;
      break;
    }
  }
  if (!known || rest.empty()) {
    return false;
  }
  for (const char c : rest) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

std::vector<Finding> checkDescriptor(std::string_view text, const DescriptorContext& context,
                                     std::vector<std::string>* unchecked) {
  std::vector<Finding> findings;
  Result<Json> parsed = parseJson(text);
  if (!parsed) {
    findings.push_back(
        Finding{1, context.file, "make it valid JSON: " + parsed.error().message(), false});
    return findings;
  }
  if (!parsed->is_object()) {
    findings.push_back(Finding{
        1, context.file, Format("make it a JSON object; it holds %s", parsed->type_name()), false});
    return findings;
  }
  DescriptorRules(*parsed, context, findings, unchecked).Apply();
  return findings;
}

}  // namespace kp::marketplace::detail
