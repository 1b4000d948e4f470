#include "tools/answer.hpp"

#include "records/utf8.hpp"
#include "server/texts.hpp"

#include <cstdint>

namespace tovrinax::mcp {
namespace {

// The byte length of the first `chars` characters of valid UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < chars && at < text.size(); ++i) next_code_point(text, at);
  return at;
}

}  // namespace

std::string tool_answer_text(const Json& answer) {
  auto pretty = write_pretty(answer);
  if (utf8_char_count(pretty) <= max_answer_chars) return pretty;
  auto compact = write_compact(answer);
  if (utf8_char_count(compact) <= max_answer_chars) return compact;
  compact.resize(prefix_bytes(compact, max_answer_chars));
  return compact + "\n" + answer_text("answer.truncated", {{"n", std::to_string(max_answer_chars)}});
}

bool json_list_has_name(const Json& list, std::string_view name) {
  if (!list.is_array()) return false;
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    auto found = element.find("name");
    if (found != element.end() && found->is_string() && found->get_ref<const std::string&>() == name) return true;
  }
  return false;
}

}  // namespace tovrinax::mcp
