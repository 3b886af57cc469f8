#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/node.h"

// Decoders of the configuration file formats. Each turns a whole file into a
// table of lower-cased keys (Node::Insert: dotted keys nest, tables given
// twice merge, a value given twice fails) and never throws: a malformed file
// gives an error carrying the decoder's message. Nesting deeper than
// kMaxDepth and more than kMaxValues values are refused, so that no input
// can exhaust the stack or the memory (aliases in YAML could otherwise
// multiply a small file).
namespace kp::config {

inline constexpr std::size_t kMaxValues = 100'000;

// The message of a file whose extension has no decoder.
inline constexpr const char* kNoDecoder = "decoder not found for this format";

Result<Node> DecodeJson(std::string_view text);
Result<Node> DecodeToml(std::string_view text);
Result<Node> DecodeYaml(std::string_view text);

// KEY=value lines, after a byte order mark if the file opens with one.
// Blank lines and lines starting with "#" are skipped; an
// "export " in front of the key is allowed; the key is the whole dotted key;
// the value is a text: unquoted (an inline comment starts at a "#" after
// white space, surrounding white space is dropped), in single quotes (taken
// as written) or in double quotes (where only \" and \\ are escapes, so that
// Windows paths need no doubling). Nothing is expanded.
Result<Node> DecodeDotenv(std::string_view text);

// The text of a configuration file's bytes, as every decoder takes it:
// UTF-8, its byte order mark dropped. A file that opens with the byte order
// mark of UTF-16 (little- or big-endian) is turned into UTF-8 first, as
// Windows PowerShell writes its files in UTF-16. Any other encoding fails
// with a message that names the problem (UTF-32, UTF-16 without a byte
// order mark, a NUL character, text that is not UTF-8) and the line where
// it shows, never the offending bytes themselves.
Result<std::string> ConfigText(std::string_view bytes);

// Decodes a whole file's bytes (ConfigText) with the decoder of its
// extension (without the dot).
Result<Node> Decode(std::string_view extension, std::string_view bytes);

}  // namespace kp::config
