#include "platform/paths.h"

#include <algorithm>

namespace kp::platform {

namespace {

bool isNameStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// A "$NAME" or "${NAME}" reference: where its name stands, and where the
// reference ends (after the closing brace).
struct DollarReference {
  std::string_view name;
  std::size_t end = 0;
};

// The well-formed reference that starts at text[i], a "$"; nothing when
// none does (a lone "$", one before no name, an unclosed brace).
std::optional<DollarReference> dollarReferenceAt(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size()) {
    return std::nullopt;
  }
  const bool braced = text[i + 1] == '{';
  const std::size_t start = braced ? i + 2 : i + 1;
  std::size_t end = start;
  if (end < text.size() && isNameStart(text[end])) {
    while (end < text.size() && isNameChar(text[end])) {
      ++end;
    }
  }
  if (end == start || (braced && (end >= text.size() || text[end] != '}'))) {
    return std::nullopt;
  }
  return DollarReference{text.substr(start, end - start), braced ? end + 1 : end};
}

}  // namespace

std::string JoinPath(std::string_view directory, std::string_view name, char separator) {
  std::string joined(directory);
  if (!joined.empty() && joined.back() != separator && joined.back() != '/') {
    joined.push_back(separator);
  }
  joined.append(name);
  return joined;
}

std::string ExpandDollarReferences(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& lookup,
    bool keepUndefined) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::optional<DollarReference> reference =
        text[i] == '$' ? dollarReferenceAt(text, i) : std::nullopt;
    if (reference) {
      std::optional<std::string> value =
          lookup ? lookup(std::string(reference->name)) : std::nullopt;
      if (value || !keepUndefined) {
        out.append(value.value_or(""));
        i = reference->end;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

std::vector<std::string> UndefinedDollarReferences(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  std::vector<std::string> undefined;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::optional<DollarReference> reference =
        text[i] == '$' ? dollarReferenceAt(text, i) : std::nullopt;
    if (!reference) {
      ++i;
      continue;
    }
    if (!lookup || !lookup(std::string(reference->name))) {
      std::string written(text.substr(i, reference->end - i));
      if (std::find(undefined.begin(), undefined.end(), written) == undefined.end()) {
        undefined.push_back(std::move(written));
      }
    }
    i = reference->end;
  }
  return undefined;
}

}  // namespace kp::platform
