#include "base/release_tag.h"

namespace kp {

std::optional<std::vector<std::string_view>> ReleaseTagNumbers(std::string_view name) {
  if (name.size() < 2 || name[0] != 'v') {
    return std::nullopt;
  }
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<std::string_view> numbers;
  std::size_t i = 1;
  for (;;) {
    const std::size_t start = i;
    while (i < name.size() && isDigit(name[i])) {
      ++i;
    }
    if (i == start) {
      return std::nullopt;
    }
    std::string_view number = name.substr(start, i - start);
    while (number.size() > 1 && number.front() == '0') {
      number.remove_prefix(1);
    }
    numbers.push_back(number);
    if (i == name.size()) {
      break;
    }
    if (name[i] != '.') {
      return std::nullopt;
    }
    ++i;
  }
  if (numbers.size() < 2) {
    return std::nullopt;
  }
  return numbers;
}

}  // namespace kp
