#include "summary/settings_json.hpp"

#include "core/kept_file.hpp"
#include "platform/paths.hpp"

#include <iterator>

namespace tovrinax::summary {

namespace fs = std::filesystem;

std::optional<std::string> read_settings_file(const fs::path& file) { return platform::read_whole_file(file); }

std::expected<void, std::string> write_settings_json(const fs::path& file, const Json& value) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(error.message());
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  return write_file_kept(file, text);
}

}  // namespace tovrinax::summary
