/*
 * Holds configuration values as a tree in which scalars keep their spelling and get a type only
 * when asked for one. Insert lower-cases and splits a dotted key, insertPath walks down the tables
 * and creates missing ones, and merge leads back into insertPath when two tables meet. In a table,
 * members_ keeps the values in order of arrival while index_ maps each key to its position, and
 * addMember extends both together. The To functions convert a finished node and name the offending
 * text or kind when they cannot.
 */
#include "config/node.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace kp::config {

namespace {

// Joins the first `count` parts for a message: {"a", "b", "c"} with 2 gives "a.b".
std::string joinKey(const std::vector<std::string>& path, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count && i < path.size(); ++i) {
    if (i > 0) {
      key.push_back('.');
    }
    key.append(path[i]);
  }
  return key;
}

// std::from_chars takes no leading plus, so it is removed first. The whole text has to be used up:
// "1.5x" gives nothing, and neither does "1e999", which is out of range.
std::optional<double> parseFloat(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Accepts more than the YAML decoder marks as a truth value, for example "t" or "1", since texts
// from other formats arrive here too.
std::optional<bool> parseBool(std::string_view text) {
  for (const std::string_view yes : {"1", "t", "T", "true", "True", "TRUE"}) {
    if (text == yes) {
      return true;
    }
  }
  for (const std::string_view no : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (text == no) {
      return false;
    }
  }
  return std::nullopt;
}

// Marks a value given as a text in messages; numbers are shown without quotes.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

Error wrongKind(std::string_view expected, Node::Kind kind) {
  return Error(Format("expected %s, got %s", expected, Node::Describe(kind)));
}

// A list written as one text: split at every ",", and the blanks around
// each entry dropped (no branch, path or option starts or ends with one).
std::vector<std::string> splitTrimmed(std::string_view text) {
  std::vector<std::string> items = Split(text, ',');
  for (std::string& item : items) {
    const std::size_t first = item.find_first_not_of(" \t");
    if (first == std::string::npos) {
      // An entry of blanks alone stays as an empty text, so "a, ,b" keeps three entries.
      item.clear();
      continue;
    }
    // Both ends are included: in " ab " the first is 1 and the last is 2, which gives a length of
    // 2.
    item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
  }
  return items;
}

}  // namespace

Node Node::Scalar(Kind kind, std::string text) {
  Node node;
  node.kind_ = kind;
  node.text_ = std::move(text);
  return node;
}

Node Node::List(std::vector<Node> items) {
  Node node;
  node.kind_ = Kind::kList;
  node.items_ = std::move(items);
  return node;
}

Node Node::Texts(const std::vector<std::string>& texts) {
  Node node = List();
  for (const std::string& text : texts) {
    node.Append(Text(text));
  }
  return node;
}

Node Node::Table() {
  Node node;
  node.kind_ = Kind::kTable;
  return node;
}

std::string_view Node::Describe(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "nothing";
    case Kind::kText:
      return "a text";
    case Kind::kNumber:
      return "a number";
    case Kind::kBool:
      return "a truth value";
    case Kind::kList:
      return "a list";
    case Kind::kTable:
      return "a table";
  }
  return "a value";
}

// Expects one key part in lower case; dots are not split here. The pointer leads into members_ and
// can dangle once another member is added.
const Node* Node::Find(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &members_[it->second].value;
}

Node* Node::findMember(const std::string& key) {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &members_[it->second].value;
}

// The size before the append is the new member's position. The key must not be present yet:
// emplace would keep the old position and the new value could not be found.
void Node::addMember(std::string key, Node value) {
  index_.emplace(key, members_.size());
  members_.push_back(Member{std::move(key), std::move(value)});
}

Status Node::Insert(std::string_view dottedKey, Node value, std::string_view within) {
  // A null leaves no trace, so it neither hides a default nor clashes with a value given
  // elsewhere.
  if (value.kind() == Kind::kNull) {
    return {};
  }
  const std::vector<std::string> parts = Split(ToLowerAscii(dottedKey), '.');
  // insertPath recurses once for each part, so this also bounds its depth.
  if (parts.size() > kMaxKeyParts) {
    return Error(Format("the key \"%s\" has too many parts", std::string(dottedKey)));
  }
  // The whole key names the value in messages; the search starts below
  // `within`.
  std::vector<std::string> path;
  if (!within.empty()) {
    path = Split(ToLowerAscii(within), '.');
  }
  // With `within` "Git" and the key "Clone.Depth", the path is {"git", "clone", "depth"} and the
  // start is 1, because this node already is the table "git".
  const std::size_t start = path.size();
  path.insert(path.end(), parts.begin(), parts.end());
  return insertPath(path, start, std::move(value));
}

// Looks up path[at] in this node, so `at` must lie within the path. The parts before it serve the
// messages only.
Status Node::insertPath(const std::vector<std::string>& path, std::size_t at, Node value) {
  Node* existing = findMember(path[at]);
  if (at + 1 == path.size()) {
    if (existing == nullptr) {
      addMember(path[at], std::move(value));
      return {};
    }
    // Two tables are combined; any other pair fails, even two equal values.
    if (existing->is_table() && value.is_table()) {
      return existing->merge(path, std::move(value));
    }
    return Error(
        Format("the key \"%s\" is given more than once (keys match regardless of letter "
               "case)",
               joinKey(path, path.size())));
  }
  if (existing == nullptr) {
    addMember(path[at], Table());
    // Looked up again because the new table was moved into members_.
    existing = findMember(path[at]);
  } else if (!existing->is_table()) {
    // Names the key up to the clash: "a" holding 1, followed by "a.b", reports "a".
    return Error(Format("the key \"%s\" holds a value and nested keys", joinKey(path, at + 1)));
  }
  return existing->insertPath(path, at + 1, std::move(value));
}

// Nested tables combine to any depth, as each member goes through insertPath. A failure stops at
// once and leaves the earlier members in place, so the result is unusable after an error.
Status Node::merge(const std::vector<std::string>& path, Node&& other) {
  for (Member& member : other.members_) {
    std::vector<std::string> memberPath = path;
    memberPath.push_back(member.key);
    // Only the last element is looked up here; the path names the key in
    // messages.
    Status status = insertPath(memberPath, memberPath.size() - 1, std::move(member.value));
    if (!status.ok()) {
      return status;
    }
  }
  return {};
}

// Reads a whole text as a signed 64-bit integer: "0x1F" gives 31, "010" gives 8 and "-5" gives -5.
// Malformed and overflowing texts give nothing.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // A lone "0" has no second character and stays decimal.
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x':
      case 'X':
        base = 16;
        i += 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        i += 2;
        break;
      case 'b':
      case 'B':
        base = 2;
        i += 2;
        break;
      default:
        // A leading zero means octal, so "08" is refused at its digit 8.
        base = 8;
        i += 1;
        break;
    }
  }
  // Nothing is left after a bare sign or prefix, such as "-" or "0x".
  if (i >= text.size()) {
    return std::nullopt;
  }
  // The negative range reaches one further than the positive one.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0 || digit >= base) {
      return std::nullopt;
    }
    const auto d = static_cast<std::uint64_t>(digit);
    // Tests magnitude * base + d <= limit without overflowing. For 9223372036854775808, the last
    // digit compares 922337203685477580 with (limit - 8) / 10 = 922337203685477579 and is refused.
    if (magnitude > (limit - d) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + d;
  }
  if (negative) {
    // 2^63 does not fit in the signed type, so it cannot be cast and then negated.
    return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

// Null and empty text count as 0. A text must be spelled as an integer, while a number may also be
// a whole float: the number 1e3 gives 1000, the text "1e3" fails.
Result<std::int64_t> ToInteger(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::kNull:
      return std::int64_t{0};
    case Node::Kind::kText:
      if (node.text().empty()) {
        return std::int64_t{0};
      }
      if (std::optional<std::int64_t> value = ParseInteger(node.text())) {
        return *value;
      }
      return Error(Format("cannot read %s as an integer", quoted(node.text())));
    case Node::Kind::kNumber: {
      // Tried before the float, which would round large values: 9007199254740993 has no exact
      // double.
      if (std::optional<std::int64_t> value = ParseInteger(node.text())) {
        return *value;
      }
      // 2^63: the first whole number beyond the range.
      constexpr double kBeyond = 9223372036854775808.0;
      const std::optional<double> number = parseFloat(node.text());
      // All checks precede the cast, which is undefined outside the range. The upper bound is
      // exclusive because 2^63 - 1 itself rounds up to 2^63 as a double.
      if (number && std::isfinite(*number) && std::trunc(*number) == *number &&
          *number >= -kBeyond && *number < kBeyond) {
        return static_cast<std::int64_t>(*number);
      }
      return Error(Format("cannot read %s as an integer", node.text()));
    }
    case Node::Kind::kBool: {
      Result<bool> flag = ToBool(node);
      if (!flag) {
        return flag.error();
      }
      return std::int64_t{*flag ? 1 : 0};
    }
    case Node::Kind::kList:
    case Node::Kind::kTable:
      break;
  }
  return wrongKind("an integer", node.kind());
}

Result<bool> ToBool(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::kNull:
      return false;
    case Node::Kind::kText:
    case Node::Kind::kBool:
      if (node.text().empty()) {
        return false;
      }
      if (std::optional<bool> flag = parseBool(node.text())) {
        return *flag;
      }
      return Error(Format("cannot read %s as a truth value", quoted(node.text())));
    case Node::Kind::kNumber: {
      if (std::optional<std::int64_t> value = ParseInteger(node.text())) {
        return *value != 0;
      }
      const std::optional<double> number = parseFloat(node.text());
      // Not-a-number differs from zero and would otherwise read as true.
      if (number && !std::isnan(*number)) {
        return *number != 0;
      }
      return Error(Format("cannot read %s as a truth value", node.text()));
    }
    case Node::Kind::kList:
    case Node::Kind::kTable:
      break;
  }
  return wrongKind("a truth value", node.kind());
}

// Scalars come back as written, so an unquoted 1.10 in YAML keeps its last zero.
Result<std::string> ToText(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::kNull:
      return std::string();
    case Node::Kind::kText:
    case Node::Kind::kNumber:
    case Node::Kind::kBool:
      return node.text();
    case Node::Kind::kList:
    case Node::Kind::kTable:
      break;
  }
  return wrongKind("a text", node.kind());
}

// A single text is split at commas, so "main, dev" gives two entries, but a text inside a list
// stays whole.
Result<std::vector<std::string>> ToTexts(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::kNull:
      return std::vector<std::string>();
    case Node::Kind::kText:
      if (node.text().empty()) {
        return std::vector<std::string>();
      }
      return splitTrimmed(node.text());
    case Node::Kind::kNumber:
    case Node::Kind::kBool:
      return std::vector<std::string>{node.text()};
    case Node::Kind::kList: {
      std::vector<std::string> texts;
      texts.reserve(node.items().size());
      for (std::size_t i = 0; i < node.items().size(); ++i) {
        // A null entry becomes an empty text; a nested list or table fails with its position,
        // counted from zero.
        Result<std::string> text = ToText(node.items()[i]);
        if (!text) {
          return Error(
              Format("entry %d: %s", static_cast<std::int64_t>(i), text.error().message()));
        }
        texts.push_back(std::move(text).value());
      }
      return texts;
    }
    case Node::Kind::kTable:
      break;
  }
  return wrongKind("a list of texts", node.kind());
}

}  // namespace kp::config
