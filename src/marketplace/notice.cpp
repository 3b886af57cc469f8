// The comments that open a source file: the seller's copyright notice, and
// licence text that does not belong there.

#include <array>

#include "base/format.h"
#include "marketplace/marketplace_detail.h"

namespace kp::marketplace::detail {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Where a `#pragma once` line that starts at `at` ends, or 0 when there is
// none. What follows it on its line is read on as the rest of the file.
std::size_t pragmaOnceEnd(std::string_view text, std::size_t at) {
  if (text[at] != '#') {
    return 0;
  }
  std::size_t i = at + 1;
  const auto skipBlanks = [&] {
    const std::size_t start = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
      ++i;
    }
    return i - start;
  };
  skipBlanks();
  if (text.compare(i, 6, "pragma") != 0) {
    return 0;
  }
  i += 6;
  if (skipBlanks() == 0 || text.compare(i, 4, "once") != 0) {
    return 0;
  }
  i += 4;
  if (i < text.size() && !isSpace(text[i]) && text[i] != '/') {
    return 0;
  }
  return i;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether `line` holds a year from 1970 to 2099: four digits standing
// alone ("2018", "2018-2024", "2018,").
bool holdsYear(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] < '0' || line[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      ++i;
    }
    if (i - start == 4) {
      const int year = (line[start] - '0') * 1000 + (line[start + 1] - '0') * 100 +
                       (line[start + 2] - '0') * 10 + (line[start + 3] - '0');
      if (year >= 1970 && year <= 2099) {
        return true;
      }
    }
  }
  return false;
}

// Whether a notice line names someone: a letter is left once the words
// every notice holds are taken out. `folded` is the line in lower case.
bool holdsName(std::string folded) {
  static constexpr std::array<std::string_view, 5> kNoticeWords = {
      "all rights reserved", "copyright", "(c)", "\xC2\xA9", "present"};
  for (const std::string_view word : kNoticeWords) {
    for (std::size_t at = folded.find(word); at != std::string::npos; at = folded.find(word, at)) {
      folded.replace(at, word.size(), word.size(), ' ');
    }
  }
  for (const char c : folded) {
    if ((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) {
      return true;
    }
  }
  return false;
}

// Whether a line that says "licensed under" speaks of the licence the
// marketplace itself grants.
bool namesOwnAgreement(std::string_view folded) {
  static constexpr std::array<std::string_view, 5> kAgreements = {
      "eula", "end user licen", "marketplace", "fab standard licen", "fab end user"};
  for (const std::string_view agreement : kAgreements) {
    if (contains(folded, agreement)) {
      return true;
    }
  }
  return false;
}

}  // namespace

LeadingComments leadingComments(std::string_view text) {
  LeadingComments out;
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto keep = [&](std::string_view comment) {
    out.text.append(comment);
    out.text.push_back('\n');
  };
  for (;;) {
    while (i < n && isSpace(text[i])) {
      ++i;
    }
    if (i == n) {
      return out;
    }
    if (text.compare(i, 2, "//") == 0) {
      std::size_t end = text.find('\n', i);
      end = end == std::string_view::npos ? n : end;
      keep(text.substr(i, end - i));
      i = end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) {
        keep(text.substr(i));
        return out;
      }
      keep(text.substr(i, close + 2 - i));
      i = close + 2;
    } else if (const std::size_t after = pragmaOnceEnd(text, i); after != 0) {
      i = after;
    } else {
      out.ended = true;
      return out;
    }
  }
}

Notice copyrightNotice(std::string_view comments) {
  bool present = false;
  bool placeholder = false;
  bool withoutYear = false;
  bool withoutName = false;
  for (const std::string_view line : linesOf(comments)) {
    const std::string folded = ToLowerAscii(line);
    // The editor writes this into every file it makes; it holds the word
    // but is no one's notice.
    if (contains(folded, "fill out your copyright notice")) {
      placeholder = true;
      continue;
    }
    if (!contains(folded, "copyright") && !contains(folded, "(c)") && !contains(line, "\xC2\xA9")) {
      continue;
    }
    // Every form the engine maker has used: with years ("1998-2014") or
    // without, "Inc." or not. Beside the seller's own, it still says that
    // the file is the engine's.
    if (contains(folded, "epic games")) {
      return Notice::kEngineDefault;
    }
    const bool year = holdsYear(line);
    const bool name = holdsName(folded);
    present = present || (year && name);
    withoutYear = withoutYear || (name && !year);
    withoutName = withoutName || (year && !name);
  }
  if (present) {
    return Notice::kPresent;
  }
  if (withoutYear) {
    return Notice::kWithoutYear;
  }
  if (withoutName) {
    return Notice::kWithoutName;
  }
  return placeholder ? Notice::kPlaceholder : Notice::kMissing;
}

std::string licenceMention(std::string_view comments) {
  static constexpr std::array<std::string_view, 5> kPhrases = {
      "permission is hereby granted", "redistribution and use in source and binary forms",
      "spdx-license-identifier", "apache license", "general public license"};
  // Names that are licences only in capitals and as words of their own.
  static constexpr std::array<std::string_view, 8> kNames = {"MIT",  "BSD", "GPL",   "LGPL",
                                                             "AGPL", "MPL", "GPLv2", "GPLv3"};
  for (const std::string_view line : linesOf(comments)) {
    const std::string folded = ToLowerAscii(line);
    for (const std::string_view phrase : kPhrases) {
      if (const std::size_t at = folded.find(phrase); at != std::string::npos) {
        return std::string(line.substr(at, phrase.size()));
      }
    }
    if (const std::size_t at = folded.find("licensed under");
        at != std::string::npos && !namesOwnAgreement(folded)) {
      return std::string(line.substr(at, 14));
    }
    std::size_t i = 0;
    while (i < line.size()) {
      const auto isWordByte = [&](std::size_t k) {
        const char c = line[k];
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      };
      if (!isWordByte(i)) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < line.size() && isWordByte(i)) {
        ++i;
      }
      const std::string_view word = line.substr(start, i - start);
      for (const std::string_view name : kNames) {
        if (word == name) {
          return std::string(word);
        }
      }
    }
  }
  return "";
}

}  // namespace kp::marketplace::detail
