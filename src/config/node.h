#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kp::config {

// Limits that keep any input from exhausting the stack: containers nest at
// most kMaxDepth deep in a file, and a dotted key has at most kMaxKeyParts
// parts.
inline constexpr int kMaxDepth = 32;
inline constexpr std::size_t kMaxKeyParts = 16;

// One value of a decoded configuration file or of the defaults. Scalars keep
// their text as written (a number "0x1F" stays "0x1F"); the kind tells how
// the file wrote it, which decides the loose conversions below.
class Node {
 public:
  enum class Kind { kNull, kText, kNumber, kBool, kList, kTable };

  struct Member;

  // The makers are defined below Member: building a Node needs it complete,
  // which clang insists on even for bodies written inside the class.
  Node() = default;
  static Node Null();
  static Node Text(std::string text);
  static Node Number(std::string text);
  static Node Bool(std::string text);
  static Node Integer(std::int64_t value);
  static Node Flag(bool value);
  static Node List();
  static Node List(std::vector<Node> items);
  static Node Texts(const std::vector<std::string>& texts);
  static Node Table();

  Kind kind() const { return kind_; }
  bool is_table() const { return kind_ == Kind::kTable; }
  const std::string& text() const { return text_; }
  const std::vector<Node>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  // The member under `key`, compared as written (keys are stored lower-case);
  // nullptr when absent or when this is not a table.
  const Node* Find(std::string_view key) const;

  // Appends an element to a list.
  void Append(Node item);

  // Sets a member of a table by a dotted key: the key is lower-cased and
  // split at ".", missing tables on the way are created, and a table given
  // where one exists is merged into it. A null value is not stored: a key
  // written without a value counts as not given. Fails when the key was
  // already given a value, when a value and a table meet at one key, or when
  // the key has more than kMaxKeyParts parts.
  // `within` is the dotted key of this table in the file, for messages.
  Status Insert(std::string_view dottedKey, Node value, std::string_view within = {});

  // How a message names the kind: "a text", "a list", ...
  static std::string_view Describe(Kind kind);

 private:
  static Node Scalar(Kind kind, std::string text);
  Status insertPath(const std::vector<std::string>& path, std::size_t at, Node value);
  Status merge(const std::vector<std::string>& path, Node&& other);
  Node* findMember(const std::string& key);
  void addMember(std::string key, Node value);

  Kind kind_ = Kind::kNull;
  std::string text_;
  std::vector<Node> items_;
  std::vector<Member> members_;
  // Position of each member by key, so that wide tables stay quick to fill.
  std::map<std::string, std::size_t, std::less<>> index_;
};

struct Node::Member {
  std::string key;
  Node value;
};

inline Node Node::Null() { return Node(); }
inline Node Node::Text(std::string text) { return Scalar(Kind::kText, std::move(text)); }
inline Node Node::Number(std::string text) { return Scalar(Kind::kNumber, std::move(text)); }
inline Node Node::Bool(std::string text) { return Scalar(Kind::kBool, std::move(text)); }
inline Node Node::Integer(std::int64_t value) { return Number(std::to_string(value)); }
inline Node Node::Flag(bool value) { return Bool(value ? "true" : "false"); }
inline Node Node::List() { return List(std::vector<Node>()); }
inline void Node::Append(Node item) { items_.push_back(std::move(item)); }

// Loose conversions of a value to a field's type. Errors say what could not
// be converted, without naming the key.
//
// Integer: a text or number spelling an integer in decimal, with a 0x, 0o or
// 0b prefix, or octal after a leading 0, an optional sign in front; an empty
// text gives 0. A number written with a fraction or exponent is taken when
// its value is whole. A truth value gives 1 or 0.
Result<std::int64_t> ToInteger(const Node& node);
// Truth value: "1", "t", "T", "true", "True", "TRUE" and their "0", "f",
// "false" counterparts; an empty text gives false; a number is true when it
// is not zero.
Result<bool> ToBool(const Node& node);
// Text: any scalar, as written in the file; null gives an empty text.
Result<std::string> ToText(const Node& node);
// List of texts: a list of scalars; a single text split at every "," (no
// trimming, an empty text gives no entries); another scalar as one entry.
Result<std::vector<std::string>> ToTexts(const Node& node);

// The number a text spells, by the integer rule above (an empty text is not
// a number here); nothing when it does not spell one or does not fit.
std::optional<std::int64_t> ParseInteger(std::string_view text);

}  // namespace kp::config
