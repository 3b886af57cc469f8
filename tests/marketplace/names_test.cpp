// Names as Windows takes them, and the opening comment of a source file.

#include <gtest/gtest.h>

#include <string>

#include "marketplace/marketplace_detail.h"

namespace kp::marketplace::detail {
namespace {

TEST(WindowsNamesTest, NamesWindowsCannotHoldSayWhy) {
  const struct {
    std::string name;
    std::string problem;
  } cases[] = {
      {"Rock.uasset", ""},
      {"Übersicht.md", ""},
      {".gitkeep", ""},
      {"CONSOLE.txt", ""},
      {"COM0", ""},
      {"LPT10", ""},
      {"a<b", "holds '<'"},
      {"a>b", "holds '>'"},
      {"C:", "holds ':'"},
      {"say \"hi\"", "holds '\"'"},
      {"a|b", "holds '|'"},
      {"why?", "holds '?'"},
      {"*.h", "holds '*'"},
      {"back\\slash", "holds '\\'"},
      {std::string("tab\there"), "holds a control character"},
      {std::string("nul\0byte", 8), "holds a control character"},
      {"Rocks.", "ends with a dot"},
      {"Rocks ", "ends with a blank"},
      {"CON", "is the device name 'CON'"},
      {"prn.txt", "is the device name 'prn'"},
      {"Aux.tar.gz", "is the device name 'Aux'"},
      {"nul", "is the device name 'nul'"},
      {"com1.log", "is the device name 'com1'"},
      {"LPT9", "is the device name 'LPT9'"},
      {"con .txt", "is the device name 'con'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windowsNameProblem(c.name), c.problem);
  }
}

TEST(WindowsNamesTest, PathsAreCountedInUtf16Units) {
  const struct {
    std::string path;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"Content/Rock.uasset", 19},
      {"Übersicht/Straße", 16},
      {"タイトル画面/設定", 9},
      {"\xF0\x9F\xAA\xA8 rock", 7},  // U+1FAA8 takes two units
      {"\xFF\xFE", 2},               // bytes that are not UTF-8 count one each
      {"a\xC3", 2},                  // a cut sequence too
      {"\xC0\xAF", 2},               // an overlong form too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(windowsPathLength(c.path), c.length);
  }
}

TEST(WindowsNamesTest, BytesThatAreNotUtf8AreEscapedForTheLog) {
  EXPECT_EQ(escapeInvalidUtf8("Übersicht \xF0\x9F\xAA\xA8"), "Übersicht \xF0\x9F\xAA\xA8");
  EXPECT_EQ(escapeInvalidUtf8("a\xFF"
                              "b\xC3"),
            "a\\xFFb\\xC3");
}

TEST(WindowsNamesTest, NamesThatDifferOnlyInLetterCaseFoldAlike) {
  EXPECT_EQ(foldCase("README.txt"), foldCase("Readme.TXT"));
  EXPECT_EQ(foldCase("ÖLFASS.uasset"), foldCase("Ölfass.uasset"));
  EXPECT_EQ(foldCase("ÉDITEUR"), "éditeur");
  EXPECT_NE(foldCase("×"), foldCase("÷"));  // the signs have no case
  EXPECT_NE(foldCase("Rock1"), foldCase("Rock2"));
}

TEST(OpeningCommentTest, TheNoticeMustOpenTheFile) {
  const struct {
    const char* text;
    Notice notice;
  } cases[] = {
      {"// Copyright 2026 Zendrel. All Rights Reserved.\n\n#pragma once\n", Notice::kPresent},
      {"/*\n * Quarry rocks.\n *\n * Copyright (C) 2026 Zendrel\n */\n#pragma once\n",
       Notice::kPresent},
      {"\xEF\xBB\xBF\r\n  // \xC2\xA9 2026 Zendrel\r\n", Notice::kPresent},
      {"// Quarry rocks.\n  // (c) 2026 Zendrel\n#pragma once\n", Notice::kPresent},
      {"/* copyright 2026 Zendrel, never closed", Notice::kPresent},
      {"// Quarry rocks.\n\n// Copyright 2026 Zendrel\n", Notice::kMissing},
      {"/* Quarry rocks. */\n// Copyright 2026 Zendrel\n", Notice::kMissing},
      {"#pragma once\n// Copyright 2026 Zendrel\n", Notice::kMissing},
      {"#include \"Rock.h\" // Copyright 2026 Zendrel\n", Notice::kMissing},
      {"// Quarry rocks.\n#pragma once\n// Copyright 2026 Zendrel\n", Notice::kMissing},
      {"", Notice::kMissing},
      {"// Copyright Epic Games, Inc. All Rights Reserved.\n", Notice::kEngineDefault},
      {"/* Copyright 2026 Zendrel\n   Copyright Epic Games, Inc. All Rights Reserved. */",
       Notice::kEngineDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(copyrightNotice(c.text), c.notice);
  }
  EXPECT_EQ(openingComment("\n\t/* a */ int b; /* c */"), "/* a */");
  EXPECT_EQ(openingComment("// a\n// b\n\nint c;"), "// a\n// b");
  EXPECT_EQ(openingComment("// a"), "// a");
}

}  // namespace
}  // namespace kp::marketplace::detail
