// Names as Windows takes them, and the comments that open a source file.

#include <gtest/gtest.h>

#include <string>

#include "marketplace/marketplace_detail.h"
#include "support/utf8_cases.h"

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
  // Exactly the bytes the one decoder refuses count one unit each.
  for (const test::Utf8Case& c : test::kUtf8Cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const std::size_t units = !c.valid ? c.bytes.size() : c.codePoint > 0xFFFF ? 2 : 1;
    EXPECT_EQ(windowsPathLength("a/" + c.bytes), 2 + units);
  }
}

TEST(WindowsNamesTest, NamesThatDifferOnlyInLetterCaseFoldAlike) {
  EXPECT_EQ(foldCase("README.txt"), foldCase("Readme.TXT"));
  EXPECT_EQ(foldCase("ÖLFASS.uasset"), foldCase("Ölfass.uasset"));
  EXPECT_EQ(foldCase("ÉDITEUR"), "éditeur");
  EXPECT_NE(foldCase("×"), foldCase("÷"));  // the signs have no case
  EXPECT_NE(foldCase("Rock1"), foldCase("Rock2"));
}

TEST(LeadingCommentsTest, CommentsBeforeTheFirstCodeLineWithPragmaOnceAndBlankLinesBetween) {
  const struct {
    const char* text;
    const char* comments;
    bool ended;
  } cases[] = {
      {"// a\n// b\n\nint c;", "// a\n// b\n", true},
      {"\xEF\xBB\xBF\r\n  // a\r\n", "// a\r\n", false},
      {"#pragma once\n\n// a\n/* b\n   c */ // d\n#include \"e.h\" // f\n",
       "// a\n/* b\n   c */\n// d\n", true},
      {"#  pragma\tonce // a\nint b;", "// a\n", true},
      {"\n\t/* a */ int b; /* c */", "/* a */\n", true},
      {"/* a, never closed", "/* a, never closed\n", false},
      {"#pragma onceonly\n// a\n", "", true},
      {"#pragma pack(1)\n// a\n", "", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LeadingComments comments = leadingComments(c.text);
    EXPECT_EQ(comments.text, c.comments);
    EXPECT_EQ(comments.ended, c.ended);
  }
}

TEST(CopyrightNoticeTest, ANoticeNamesSomeoneAndHoldsAYear) {
  const struct {
    const char* comments;
    Notice notice;
  } cases[] = {
      {"// Copyright 2026 Zendrel. All Rights Reserved.", Notice::kPresent},
      {"/*\n * Quarry rocks.\n *\n * Copyright (C) 2018-2026 Zendrel\n */", Notice::kPresent},
      {"// \xC2\xA9 2026 Zendrel", Notice::kPresent},
      {"// (c) 2026 Zendrel", Notice::kPresent},
      {"// Copyright 2020 - present, Jörg Stein", Notice::kPresent},
      {"// copyright 2026 Zendrel, never closed", Notice::kPresent},
      // A notice on any leading line will do; one line must hold it whole.
      {"// Rocks.\n// Copyright Zendrel\n// Copyright 2026 Zendrel", Notice::kPresent},
      {"// Copyright Zendrel. All Rights Reserved.", Notice::kWithoutYear},
      {"// Copyright 26 Zendrel", Notice::kWithoutYear},
      {"// Copyright 12026 Zendrel", Notice::kWithoutYear},
      {"// Copyright (c) 2026. All Rights Reserved.", Notice::kWithoutName},
      {"// Copyright 2026\n// Zendrel", Notice::kWithoutName},
      {"// Fill out your copyright notice in the Description page of Project Settings.",
       Notice::kPlaceholder},
      {"// Copyright Epic Games, Inc. All Rights Reserved.", Notice::kEngineDefault},
      {"// Copyright 1998-2014 Epic Games, Inc. All Rights Reserved.", Notice::kEngineDefault},
      {"/* Copyright 2026 Zendrel\n   Copyright Epic Games, Inc. All Rights Reserved. */",
       Notice::kEngineDefault},
      {"// Quarry rocks.", Notice::kMissing},
      {"// Copyright", Notice::kMissing},
      {"", Notice::kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comments);
    EXPECT_EQ(copyrightNotice(c.comments), c.notice);
  }
}

TEST(CopyrightNoticeTest, LicenceTextIsNamedByWhatGaveItAway) {
  const struct {
    const char* comments;
    const char* mention;
  } cases[] = {
      {"// Copyright 2026 Zendrel. All Rights Reserved.", ""},
      {"// Copyright 2026 Zendrel\n// Licensed under the Marketplace End User License Agreement.",
       ""},
      {"// Copyright 2026 Zendrel, Licensed under the Fab Standard License", ""},
      {"// Copyright 2026 Goldsmith Games", ""},
      {"// Copyright 2026 Zendrel\n// This file is MIT licensed.", "MIT"},
      {"/* (MIT) */", "MIT"},
      {"// SPDX-License-Identifier: Apache-2.0", "SPDX-License-Identifier"},
      {"// licensed under the Apache License, Version 2.0", "Apache License"},
      {"// Licensed under the terms in LICENSE.", "Licensed under"},
      {"// permission is HEREBY granted, free of charge", "permission is HEREBY granted"},
      {"// Use of this source code is governed by a BSD-style license", "BSD"},
      {"/* Redistribution and use in source and binary forms, with or without */",
       "Redistribution and use in source and binary forms"},
      {"// under the terms of the GNU General Public License", "General Public License"},
      {"// LGPL", "LGPL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comments);
    EXPECT_EQ(licenceMention(c.comments), c.mention);
  }
}

}  // namespace
}  // namespace kp::marketplace::detail
