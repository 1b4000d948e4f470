/*
 * Reads note lines from two stored forms and checks an enrichment record against them. Both
 * functions parse JSON without exceptions, so malformed text leads to a fallback result, not an
 * error. own_note_lines returns its lines untrimmed, so enrichment_made_from trims both sides
 * itself.
 */
#include "records/own_notes.hpp"

#include "records/text_basics.hpp"

#include <nlohmann/json.hpp>

namespace tovrinax {

std::vector<std::string> own_note_lines(const std::optional<std::string>& markdown, const std::optional<std::string>& json) {
  if (json) {
    auto parsed = nlohmann::json::parse(*json, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_array()) {
      std::vector<std::string> lines;
      bool valid = true;
      // One element without a string "text" rejects the whole array in favour of the Markdown; an
      // empty array is valid and gives no lines.
      for (const auto& line : parsed) {
        if (!line.is_object() || !line.contains("text") || !line["text"].is_string()) {
          valid = false;
          break;
        }
        lines.push_back(line["text"].get<std::string>());
      }
      if (valid) return lines;
    }
  }
  std::vector<std::string> lines;
  std::string text = markdown.value_or("");
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only a line closed by '\n' loses its '\r': "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool enrichment_made_from(std::string_view data_json, const std::vector<std::string>& notes) {
  auto data = nlohmann::json::parse(data_json, nullptr, false);
  if (data.is_discarded() || !data.is_object() || !data.contains("items") || !data["items"].is_array()) return true;
  std::vector<std::string_view> enriched, now;
  for (const auto& item : data["items"]) {
    if (!item.is_object() || !item.contains("text") || !item["text"].is_string()) return true;
    // get_ref avoids a temporary copy, which the stored views would outlive.
    enriched.push_back(trim_whitespace(item["text"].get_ref<const std::string&>()));
  }
  for (const auto& line : notes)
    if (auto text = trim_whitespace(line); !text.empty()) now.push_back(text);
  return enriched == now;
}

}  // namespace tovrinax
