/*
 * Turns YAML text into the table of lower-cased keys that the rest of the configuration works on.
 * DecodeYaml lets yaml-cpp parse the text, then a fresh Converter walks the parsed tree
 * recursively, sending each scalar through resolveTagged and each ordinary mapping key through
 * Node::Insert. Merge keys wait until the mapping's own keys are in the table. One counter runs
 * through the whole walk and bounds its size, and exceptions are turned into errors at the outer
 * edge.
 */
#include <yaml-cpp/yaml.h>

#include "config/decoders.h"

namespace kp::config {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a plain scalar reads as a floating-point number in YAML:
// [-+]? ( .digits | digits [. digits?] ) ([eE] [-+]? digits)?, or one of
// the spellings of infinity and not-a-number.
bool looksLikeFloat(std::string_view text) {
  for (const std::string_view special : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf",
                                         "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"}) {
    if (text == special) {
      return true;
    }
  }
  // Digits on both sides of the point share one count, so "1." and ".5" pass while ".", "-" and
  // the empty text fail.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) {
    ++i;
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) {
      ++i;
      ++exponentDigits;
    }
    // An exponent mark needs digits after it: "1e" and "1e+" stay texts.
    if (exponentDigits == 0) {
      return false;
    }
  }
  // Anything left over makes it a text: "1.2.3" stops at the second point and so keeps its kind as
  // a version string.
  return i == text.size();
}

// A plain (unquoted, untagged) scalar takes the kind its spelling gives it.
Node resolvePlain(const std::string& text) {
  // Other words for truth values, such as "yes" or "off", stay texts.
  for (const std::string_view flag : {"true", "True", "TRUE", "false", "False", "FALSE"}) {
    if (text == flag) {
      return Node::Bool(text);
    }
  }
  // ParseInteger adds the prefixed forms that are no floats, such as "0x1F". The spelling itself
  // is stored and read as a value later.
  if (ParseInteger(text) || looksLikeFloat(text)) {
    return Node::Number(text);
  }
  return Node::Text(text);
}

// yaml-cpp gives plain untagged scalars the tag "?". An explicit tag is believed without checking
// the text, so "!!int abc" becomes a number here and fails when ToInteger reads it.
Node resolveTagged(const std::string& tag, const std::string& text) {
  if (tag == "?") {
    return resolvePlain(text);
  }
  if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float") {
    return Node::Number(text);
  }
  if (tag == "tag:yaml.org,2002:bool") {
    return Node::Bool(text);
  }
  if (tag == "tag:yaml.org,2002:null") {
    return Node::Null();
  }
  // Quoted ("!"), "!!str" and tags of our own making are texts.
  return Node::Text(text);
}

// The merge key "<<", written plain (a quoted "<<" is an ordinary key).
bool isMergeKey(const YAML::Node& key) {
  return key.Scalar() == "<<" && (key.Tag() == "?" || key.Tag() == "tag:yaml.org,2002:merge");
}

// Serves one document, because the count of values lives as long as the object. An alias is walked
// again at each use and counted again.
class Converter {
 public:
  Result<Node> convert(const YAML::Node& value, int depth, const std::string& path) {
    if (++values_ > kMaxValues) {
      return Error("the file holds too many values");
    }
    // Checked before descending, so a value at exactly kMaxDepth still passes and the recursion
    // stays bounded.
    if (depth > kMaxDepth) {
      return Error("the values are nested too deeply");
    }
    switch (value.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Node::Null();
      case YAML::NodeType::Scalar:
        return resolveTagged(value.Tag(), value.Scalar());
      case YAML::NodeType::Sequence: {
        Node list = Node::List();
        for (const YAML::Node& item : value) {
          Result<Node> converted = convert(item, depth + 1, path);
          if (!converted) {
            return converted;
          }
          list.Append(std::move(converted).value());
        }
        return list;
      }
      case YAML::NodeType::Map: {
        Node table = Node::Table();
        // Set aside because "<<" may stand before the mapping's own keys, which must win.
        std::vector<YAML::Node> merged;
        for (const auto& member : value) {
          if (!member.first.IsScalar()) {
            // yaml-cpp counts lines from zero.
            return Error("a key is not a plain text (line " +
                         std::to_string(member.first.Mark().line + 1) + ")");
          }
          if (isMergeKey(member.first)) {
            merged.push_back(member.second);
            continue;
          }
          const std::string& key = member.first.Scalar();
          const std::string memberPath = path.empty() ? key : path + "." + key;
          Result<Node> converted = convert(member.second, depth + 1, memberPath);
          if (!converted) {
            return converted;
          }
          // Insert lower-cases the key, splits it at dots, drops nulls and reports duplicates
          // under `path`.
          if (Status status = table.Insert(key, std::move(converted).value(), path); !status.ok()) {
            return status.error();
          }
        }
        for (const YAML::Node& source : merged) {
          if (Status status = merge(table, source, depth, path); !status.ok()) {
            return status.error();
          }
        }
        return table;
      }
    }
    return Node::Null();
  }

 private:
  // Adds to `table` the keys of the mapping `source` (or of each mapping of
  // the list `source`, in order) that it does not hold yet: the mapping's own
  // keys and earlier merged ones win.
  Status merge(Node& table, const YAML::Node& source, int depth, const std::string& path) {
    std::vector<YAML::Node> mappings;
    if (source.IsSequence()) {
      for (const YAML::Node& item : source) {
        mappings.push_back(item);
      }
    } else {
      mappings.push_back(source);
    }
    for (const YAML::Node& mapping : mappings) {
      if (!mapping.IsMap()) {
        const std::string where = path.empty() ? "the top level" : "'" + path + "'";
        return Error("the merge key of " + where + " takes a mapping or a list of mappings (line " +
                     std::to_string(mapping.Mark().line + 1) + ")");
      }
      // Converting first gives lower-cased keys that Find can compare, and resolves merge keys
      // inside the source.
      Result<Node> converted = convert(mapping, depth + 1, path);
      if (!converted) {
        return converted.error();
      }
      for (const Node::Member& member : converted->members()) {
        // Nested tables are not combined: with an own "a: {x: 1}", a merged "a: {y: 2}" is skipped
        // whole.
        if (table.Find(member.key) == nullptr) {
          if (Status status = table.Insert(member.key, member.value, path); !status.ok()) {
            return status;
          }
        }
      }
    }
    return {};
  }

  std::size_t values_ = 0;
};

}  // namespace

Result<Node> DecodeYaml(std::string_view text) {
  try {
    const YAML::Node document = YAML::Load(std::string(text));
    Result<Node> root = Converter().convert(document, 0, "");
    if (!root) {
      return root;
    }
    // An empty document gives no keys at all.
    if (root->kind() == Node::Kind::kNull) {
      return Node::Table();
    }
    // A file holding just "- a" ends here, as a list has no keys to look up.
    if (!root->is_table()) {
      return Error(std::string("the top level holds ") + std::string(Node::Describe(root->kind())) +
                   ", not a table of keys");
    }
    return root;
  } catch (const std::exception& exception) {
    return Error(exception.what());
  } catch (...) {
    return Error("invalid YAML");
  }
}

}  // namespace kp::config
