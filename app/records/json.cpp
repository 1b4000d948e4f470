#include "records/json.hpp"

#include "records/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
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
    throw RecordError(json_fault_text(error.what()));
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

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json finite_or_null(const std::optional<double>& value) { return value ? finite_or_null(*value) : Json(nullptr); }

std::optional<double> finite_or_none(double value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; }

Json parse_json(std::string_view text) {
  DuplicateKeepingBuilder builder;
  Json::sax_parse(text.begin(), text.end(), &builder);
  return std::move(builder.root);
}

namespace {

// The shortest digits that read back to the same value, laid out as "2.0", "0.001234",
// "1000000000000000.0", "1e16", "1.5e-7": plain notation from 1e-5 up to below 1e16, whole values
// with ".0", exponents without "+" or leading zeros.
void append_real(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  if (number == 0) {
    out += std::signbit(number) ? "-0.0" : "0.0";
    return;
  }
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));  // "-1.2345e+17"
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  auto exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  int whole_digits = exponent + 1;
  int count = static_cast<int>(digits.size());
  if (whole_digits > 0 && whole_digits <= 16) {
    if (count <= whole_digits) {
      out += digits;
      out.append(static_cast<std::size_t>(whole_digits - count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(whole_digits));
      out += '.';
      out.append(digits, static_cast<std::size_t>(whole_digits));
    }
  } else if (whole_digits > -5 && whole_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole_digits), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Well-formed text is copied with only the escapes written here; anything else goes through the
  // library's writer, whose replacement of bad bytes is the one the program has always answered.
  if (!valid_utf8(text)) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float: append_real(out, value.get<double>()); return;
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::number_integer: out += fmt::format_int(value.get<std::int64_t>()).str(); return;
    case Json::value_t::number_unsigned: out += fmt::format_int(value.get<std::uint64_t>()).str(); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
  }
}

namespace {

void append_newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void append_json_pretty(std::string& out, const Json& value, int depth) {
  if (value.is_object() && !value.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      append_newline(out, depth + 1);
      append_json_string(out, key);
      out += ": ";
      append_json_pretty(out, member, depth + 1);
    }
    append_newline(out, depth);
    out += '}';
  } else if (value.is_array() && !value.empty()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_newline(out, depth + 1);
      append_json_pretty(out, element, depth + 1);
    }
    append_newline(out, depth);
    out += ']';
  } else {
    append_json(out, value);
  }
}

}  // namespace

std::string write_json(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string write_json_pretty(const Json& value) {
  std::string out;
  append_json_pretty(out, value, 0);
  return out;
}

}  // namespace tovrinax
