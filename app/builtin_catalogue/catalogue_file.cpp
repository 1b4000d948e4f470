/*
 * Loads the maintainer's JSON file and keeps the parsed result for the whole process, guarded by a
 * mutex. Each call looks up the variable and the file's time and size, and parses again only when
 * the path or one of these differs. Bad content costs only the part concerned: a wrong digest
 * loses its pin, a wrong root gives an empty result.
 */
#include "builtin_catalogue/catalogue_file.hpp"

#include "core/log.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <iterator>
#include <mutex>

namespace tovrinax {
namespace {

constexpr std::string_view catalogue_file_log = "app_lib::summary::summary_engine::catalogue_file";

// The path starts empty and a looked-up path never is, so the first call cannot match. The value
// -1 for time and size records a file that could not be examined.
struct Cached {
  std::string path;
  long long modified_ns = -1;
  long long size = -1;
  ModelCatalogueFile content;
};

// A SHA-256 (64 digits) or a SHA-1 (40 digits, the only digest some publishers give).
bool is_digest_hex(const std::string& text) {
  if (text.size() != 64 && text.size() != 40) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

ModelCatalogueFile parse(const std::string& path, const std::string& text) {
  ModelCatalogueFile file;
  Json root;
  try {
    root = parse_json(text);
  } catch (const RecordError& error) {
    LOG_WARN(catalogue_file_log, "Model catalogue file {} is not valid JSON: {}", path, error.what());
    return file;
  }
  if (!root.is_object()) {
    LOG_WARN(catalogue_file_log, "Model catalogue file {} does not hold a JSON object", path);
    return file;
  }
  if (auto pins = root.find("pins"); pins != root.end() && pins->is_object()) {
    for (const auto& [url, digest] : pins->items()) {
      // A digest that is not a string becomes empty text, which fails the length check and is
      // skipped with the warning instead of throwing.
      std::string value = digest.is_string() ? digest.get<std::string>() : std::string();
      if (!is_digest_hex(value)) {
        LOG_WARN(catalogue_file_log, "Model catalogue file {}: the digest for {} is not 64 (SHA-256) or 40 (SHA-1) hexadecimal digits; ignored", path, url);
        continue;
      }
      file.pins.emplace_back(url, ascii_lowercase(value));
    }
  }
  // A missing or wrongly typed "models" leaves the default empty array, without a warning.
  if (auto models = root.find("models"); models != root.end() && models->is_array()) file.models = *models;
  return file;
}

}  // namespace

ModelCatalogueFile load_model_catalogue_file() {
  static std::mutex mutex;
  static Cached cached;
  const char* variable = std::getenv(model_catalogue_variable);
  if (!variable || !*variable) return {};
  std::string path = variable;
  struct stat info {};
  long long modified = -1, size = -1;
  if (::stat(path.c_str(), &info) == 0) {
    modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    size = static_cast<long long>(info.st_size);
  }
  std::lock_guard lock(mutex);
  if (cached.path == path && cached.modified_ns == modified && cached.size == size) return cached.content;
  // Stored before reading, so a failure is remembered as empty content. Later calls return that
  // without another warning until the path, time or size changes.
  cached = Cached{path, modified, size, {}};
  auto text = modified < 0 ? std::nullopt : platform::read_whole_file(path);
  if (!text) {
    LOG_WARN(catalogue_file_log, "Model catalogue file {} cannot be read", path);
    return {};
  }
  cached.content = parse(path, *text);
  return cached.content;
}

}  // namespace tovrinax
