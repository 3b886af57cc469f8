#pragma once

#include <string>
#include <string_view>

namespace kp {

// The text as it may reach a terminal or a log file: whatever could end the
// line, move the cursor or start a terminal sequence is written as a visible
// escape, so that a name or a message from outside can never pass for a line
// of ours. Line feed and carriage return become "\n" and "\r", every other
// C0 control and DEL "\x" and two hex digits ("\x1b"), a C1 control and the
// Unicode line and paragraph separators "\u" and four ("\u0085"), and a byte
// that starts no valid UTF-8 sequence "\x" and its two ("\xff"). The tab
// stays: it only moves on to the next tab stop, and our own lines use it.
// Every other character, letters of any script included, stays as it is.
// A backslash stays single, so that Windows paths read as they are.
std::string EscapeControlChars(std::string_view text);

}  // namespace kp
