#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kp {

namespace detail {

inline void AppendFormatted(std::string& out, std::string_view value) { out.append(value); }

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void AppendFormatted(std::string& out,
                                                                                T value) {
  out.append(std::to_string(value));
}

inline void FormatInto(std::string& out, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
    }
    out.push_back(pattern[i]);
  }
}

template <typename First, typename... Rest>
void FormatInto(std::string& out, std::string_view pattern, const First& first,
                const Rest&... rest) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    const char verb = pattern[i + 1];
    if (verb == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    if (verb == 's' || verb == 'd') {
      AppendFormatted(out, first);
      FormatInto(out, pattern.substr(i + 2), rest...);
      return;
    }
    out.push_back(pattern[i]);
  }
}

}  // namespace detail

// Fills the "%s" (text) and "%d" (integer) verbs of a message pattern in
// order; "%%" gives one percent sign. Messages stay readable as written.
template <typename... Args>
std::string Format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  detail::FormatInto(out, pattern, args...);
  return out;
}

// Replaces every occurrence of `from` in `text` by `to`, left to right.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Lower-cases ASCII letters; other bytes pass unchanged.
std::string ToLowerAscii(std::string_view text);

// Whether the texts are the same but for the letter case of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Splits at every occurrence of `sep`; an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char sep);

// The value of a hexadecimal digit in either case, -1 for any other
// character.
int HexDigitValue(char c);

// Undoes percent-encoding: "%" and two hex digits become that byte, any
// other "%" stays as written.
std::string PercentDecode(std::string_view text);

}  // namespace kp
