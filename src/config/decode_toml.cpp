#include <toml++/toml.h>

#include <charconv>
#include <sstream>

#include "base/format.h"
#include "config/decoders.h"

namespace kp::config {

namespace {

// The shortest text that reads back as the same number.
std::string formatFloat(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <typename T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

class Converter {
 public:
  Result<Node> convert(const toml::node& value, int depth, const std::string& path) {
    if (++values_ > kMaxValues) {
      return Error("the file holds too many values");
    }
    if (depth > kMaxDepth) {
      return Error("the values are nested too deeply");
    }
    switch (value.type()) {
      case toml::node_type::table: {
        Node table = Node::Table();
        for (const auto& [key, member] : *value.as_table()) {
          const std::string memberPath =
              path.empty() ? std::string(key.str()) : path + "." + std::string(key.str());
          Result<Node> converted = convert(member, depth + 1, memberPath);
          if (!converted) {
            return converted;
          }
          if (Status status = table.Insert(key.str(), std::move(converted).value(), path);
              !status.ok()) {
            return status.error();
          }
        }
        return table;
      }
      case toml::node_type::array: {
        Node list = Node::List();
        for (const toml::node& item : *value.as_array()) {
          Result<Node> converted = convert(item, depth + 1, path);
          if (!converted) {
            return converted;
          }
          list.Append(std::move(converted).value());
        }
        return list;
      }
      case toml::node_type::string:
        return Node::Text(value.as_string()->get());
      case toml::node_type::integer:
        return Node::Integer(value.as_integer()->get());
      case toml::node_type::floating_point:
        return Node::Number(formatFloat(value.as_floating_point()->get()));
      case toml::node_type::boolean:
        return Node::Flag(value.as_boolean()->get());
      case toml::node_type::date:
        return Node::Text(streamed(*value.as_date()));
      case toml::node_type::time:
        return Node::Text(streamed(*value.as_time()));
      case toml::node_type::date_time:
        return Node::Text(streamed(*value.as_date_time()));
      case toml::node_type::none:
        break;
    }
    return Node::Null();
  }

 private:
  std::size_t values_ = 0;
};

}  // namespace

Result<Node> DecodeToml(std::string_view text) {
  try {
    const toml::table table = toml::parse(text);
    return Converter().convert(table, 0, "");
  } catch (const toml::parse_error& error) {
    return Error(Format("%s (line %d, column %d)", std::string(error.description()),
                        static_cast<std::int64_t>(error.source().begin.line),
                        static_cast<std::int64_t>(error.source().begin.column)));
  } catch (const std::exception& exception) {
    return Error(exception.what());
  } catch (...) {
    return Error("invalid TOML");
  }
}

}  // namespace kp::config
