#include "records/json.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace tovrinax {
namespace {

// Builds the value from the parser's events. Unlike nlohmann's own builder it appends a repeated
// key as a second member instead of overwriting the first.
class DuplicateKeepingBuilder {
 public:
  using Members = std::vector<std::pair<const std::string, Json>>;
  static_assert(std::is_base_of_v<Members, Json::object_t>);

  Json root;

  bool null() { add(nullptr); return true; }
  bool boolean(bool value) { add(value); return true; }
  bool number_integer(Json::number_integer_t value) { add(value); return true; }
  bool number_unsigned(Json::number_unsigned_t value) { add(value); return true; }
  bool number_float(Json::number_float_t value, const std::string&) { add(value); return true; }
  bool string(std::string& value) { add(std::move(value)); return true; }
  bool binary(Json::binary_t& value) { add(Json::binary(std::move(value))); return true; }
  bool start_object(std::size_t) { open(Json::object()); return true; }
  bool key(std::string& name) { pending_key_ = std::move(name); return true; }
  bool end_object() { open_.pop_back(); return true; }
  bool start_array(std::size_t) { open(Json::array()); return true; }
  bool end_array() { open_.pop_back(); return true; }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: …" without the tag.
    std::string_view text = error.what();
    if (text.starts_with('[')) {
      if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    throw RecordError(std::string(text));
  }

 private:
  std::vector<Json*> open_;  // containers still being filled; the innermost last
  std::string pending_key_;

  // A child's address stays valid while it is open: its parent only grows after it is closed.
  Json& add(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return root;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return elements.back();
    }
    auto& members = static_cast<Members&>(parent.get_ref<Json::object_t&>());
    members.emplace_back(std::move(pending_key_), std::move(value));
    return members.back().second;
  }

  void open(Json container) {
    if (open_.size() >= max_json_depth) {
      throw RecordError(fmt::format("JSON nested more than {} levels deep", max_json_depth));
    }
    open_.push_back(&add(std::move(container)));
  }
};

}  // namespace

Json parse_json(std::string_view text) {
  DuplicateKeepingBuilder builder;
  Json::sax_parse(text.begin(), text.end(), &builder);
  return std::move(builder.root);
}

std::string write_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tovrinax
