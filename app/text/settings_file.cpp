/*
 * Reads and writes one-member JSON files, turning a failed read into nullopt and dropping write
 * errors.
 */
#include "text/settings_file.hpp"

#include "platform/paths.hpp"
#include "records/json.hpp"

#include <iterator>

namespace tovrinax::text_files {

std::optional<std::string> read_language_file(const std::filesystem::path& file) {
  auto content = platform::read_whole_file(file);
  if (!content) return std::nullopt;
  try {
    Json value = parse_json(*content);
    if (!value.is_object()) return std::nullopt;
    auto member = value.find("language");
    // A missing member and one of another type, such as a number, both count as no saved language.
    if (member == value.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

void write_language_file(const std::filesystem::path& file, std::string_view code) {
  std::error_code ignored;
  // With an error_code a folder that cannot be made does not throw, and the write is still tried.
  std::filesystem::create_directories(file.parent_path(), ignored);
  (void)platform::write_file_atomic(file, write_json(Json{{"language", code}}));
}

}  // namespace tovrinax::text_files
