#include <nlohmann/json.hpp>

#include <optional>

#include "config/decoders.h"

namespace kp::config {

namespace {

using Json = nlohmann::json;

// Builds the tree straight from the parser's events, so that a key given
// twice is seen (a JSON object would keep only the last) and nesting is
// bounded before it is built.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(Node::Null()); }
  bool boolean(bool value) { return scalar(Node::Flag(value)); }
  bool number_integer(number_integer_t value) { return scalar(Node::Integer(value)); }
  bool number_unsigned(number_unsigned_t value) {
    return scalar(Node::Number(std::to_string(value)));
  }
  // The number keeps the digits as written, so that a text field gets them.
  bool number_float(number_float_t /*value*/, const string_t& written) {
    return scalar(Node::Number(written));
  }
  bool string(string_t& value) { return scalar(Node::Text(std::move(value))); }
  bool binary(binary_t& /*value*/) { return fail("binary values are not supported"); }

  bool start_object(std::size_t /*elements*/) { return open(Node::Table()); }
  bool key(string_t& key) {
    frames_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(Node::List()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    return fail(error.what());
  }

  std::optional<std::string>& error() { return error_; }
  std::optional<Node>& root() { return root_; }

 private:
  struct Frame {
    Node node;
    // The dotted key of this container, for messages.
    std::string path;
    std::string key;
  };

  bool fail(std::string message) {
    if (!error_) {
      error_ = std::move(message);
    }
    return false;
  }

  bool scalar(Node value) {
    if (++values_ > kMaxValues) {
      return fail("the file holds too many values");
    }
    return place(std::move(value));
  }

  bool open(Node container) {
    if (++values_ > kMaxValues) {
      return fail("the file holds too many values");
    }
    if (frames_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return fail("the values are nested too deeply");
    }
    std::string path;
    if (!frames_.empty()) {
      const Frame& top = frames_.back();
      path = top.path;
      if (top.node.is_table()) {
        path = path.empty() ? top.key : path + "." + top.key;
      }
    }
    frames_.push_back(Frame{std::move(container), std::move(path), {}});
    return true;
  }

  bool close() {
    Node done = std::move(frames_.back().node);
    frames_.pop_back();
    return place(std::move(done));
  }

  bool place(Node value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (top.node.kind() == Node::Kind::kList) {
      top.node.Append(std::move(value));
      return true;
    }
    if (Status status = top.node.Insert(top.key, std::move(value), top.path); !status.ok()) {
      return fail(status.error().message());
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::optional<Node> root_;
  std::optional<std::string> error_;
  std::size_t values_ = 0;
};

}  // namespace

Result<Node> DecodeJson(std::string_view text) {
  TreeBuilder builder;
  try {
    const bool parsed = Json::sax_parse(text.data(), text.data() + text.size(), &builder);
    if (!parsed || builder.error()) {
      return Error(builder.error().value_or("invalid JSON"));
    }
  } catch (const std::exception& exception) {
    return Error(exception.what());
  } catch (...) {
    return Error("invalid JSON");
  }
  if (!builder.root() || !builder.root()->is_table()) {
    const Node::Kind kind = builder.root() ? builder.root()->kind() : Node::Kind::kNull;
    return Error(std::string("the top level holds ") + std::string(Node::Describe(kind)) +
                 ", not a table of keys");
  }
  return std::move(*builder.root());
}

}  // namespace kp::config
