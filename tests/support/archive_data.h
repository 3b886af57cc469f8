#pragma once

// File contents for the archive tests, the same bytes for the same seed.

#include <cstddef>
#include <random>
#include <string>

namespace kp::test {

// Text that compresses like source code, different for every seed.
inline std::string SourceText(std::size_t size, unsigned seed) {
  static const char* const words[] = {"UPROPERTY", "void",   "Actor",   "Component", "float",
                                      "return",    "const",  "FVector", "if",        "Tick",
                                      "Stone",     "Quarry", "int32",   "{",         "}"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    text += words[rng() % 15];
    text += rng() % 7 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

// Bytes that do not compress.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(rng());
  }
  return bytes;
}

}  // namespace kp::test
