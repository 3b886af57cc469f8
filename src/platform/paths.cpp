#include "platform/paths.h"

#include <algorithm>

namespace kp::platform {

namespace {

bool isNameStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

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
    if (text[i] != '$' || i + 1 == text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const bool braced = text[i + 1] == '{';
    const std::size_t start = braced ? i + 2 : i + 1;
    std::size_t end = start;
    if (end < text.size() && isNameStart(text[end])) {
      while (end < text.size() && isNameChar(text[end])) {
        ++end;
      }
    }
    const bool wellFormed = end > start && (!braced || (end < text.size() && text[end] == '}'));
    if (wellFormed) {
      std::optional<std::string> value =
          lookup ? lookup(std::string(text.substr(start, end - start))) : std::nullopt;
      if (value || !keepUndefined) {
        out.append(value.value_or(""));
        i = braced ? end + 1 : end;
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
    if (text[i] != '$' || i + 1 == text.size()) {
      ++i;
      continue;
    }
    const bool braced = text[i + 1] == '{';
    const std::size_t start = braced ? i + 2 : i + 1;
    std::size_t end = start;
    if (end < text.size() && isNameStart(text[end])) {
      while (end < text.size() && isNameChar(text[end])) {
        ++end;
      }
    }
    const bool wellFormed = end > start && (!braced || (end < text.size() && text[end] == '}'));
    if (!wellFormed) {
      ++i;
      continue;
    }
    const std::size_t stop = braced ? end + 1 : end;
    if (!lookup || !lookup(std::string(text.substr(start, end - start)))) {
      std::string reference(text.substr(i, stop - i));
      if (std::find(undefined.begin(), undefined.end(), reference) == undefined.end()) {
        undefined.push_back(std::move(reference));
      }
    }
    i = stop;
  }
  return undefined;
}

}  // namespace kp::platform
