#pragma once

// Well-formed and ill-formed UTF-8, one sequence each, for every part of the
// program that decodes UTF-8: they must all draw the line in the same place.

#include <string>

namespace kp::test {

struct Utf8Case {
  std::string bytes;
  bool valid;
  char32_t codePoint;  // when valid
};

inline const Utf8Case kUtf8Cases[] = {
    {"A", true, U'A'},
    {"\x7F", true, 0x7F},
    {"\xC2\x80", true, 0x80},        // the first of two bytes
    {"\xC3\xA9", true, 0xE9},        // é
    {"\xDF\xBF", true, 0x7FF},       // the last of two bytes
    {"\xE0\xA0\x80", true, 0x800},   // the first of three
    {"\xED\x9F\xBF", true, 0xD7FF},  // below the surrogates
    {"\xEE\x80\x80", true, 0xE000},  // above them
    {"\xEF\xBF\xBD", true, 0xFFFD},  // the replacement character
    {"\xF0\x90\x80\x80", true, 0x10000},
    {"\xF0\x9F\x93\xA6", true, 0x1F4E6},   // 📦
    {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},  // the last code point
    {"\xE9", false, 0},                    // Latin-1
    {"\x80", false, 0},                    // a continuation byte alone
    {"\xBF", false, 0},
    {"\xC3", false, 0},                  // cut short
    {"\xC3(", false, 0},                 // no continuation
    {"\xC0\xAF", false, 0},              // overlong "/"
    {"\xC1\xBF", false, 0},              // overlong
    {"\xE0\x80\x80", false, 0},          // overlong NUL
    {"\xE0\x80\xAF", false, 0},          // overlong "/"
    {"\xE0\x9F\xBF", false, 0},          // overlong U+07FF
    {"\xED\xA0\x80", false, 0},          // U+D800, a surrogate
    {"\xED\xBF\xBF", false, 0},          // U+DFFF
    {"\xF0\x80\x80\xAF", false, 0},      // overlong "/"
    {"\xF0\x8F\xBF\xBF", false, 0},      // overlong U+FFFF
    {"\xF4\x90\x80\x80", false, 0},      // past U+10FFFF
    {"\xF5\x80\x80\x80", false, 0},      // no lead byte takes four past that
    {"\xF8\x88\x80\x80\x80", false, 0},  // five bytes
    {"\xFE", false, 0},
    {"\xFF", false, 0},
    {"\xE3\x82", false, 0},      // cut short
    {"\xF0\x9F\x93", false, 0},  // cut short
};

}  // namespace kp::test
