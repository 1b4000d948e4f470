#include "core/media_scope.hpp"

#include "core/http_bridge.hpp"

#include <algorithm>
#include <cctype>

namespace tovrinax {

std::string MediaScope::allow(const std::filesystem::path& file) {
  auto key = file.lexically_normal().string();
  std::lock_guard lock(mutex_);
  if (auto found = token_by_file_.find(key); found != token_by_file_.end()) return found->second;
  auto token = new_bridge_token();
  token_by_file_.emplace(key, token);
  file_by_token_.emplace(token, file.lexically_normal());
  return token;
}

std::optional<std::filesystem::path> MediaScope::file_of(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto found = file_by_token_.find(token);
  if (found == file_by_token_.end()) return std::nullopt;
  return found->second;
}

std::optional<MediaAddress> MediaScope::address_of(const std::filesystem::path& file) const {
  std::lock_guard lock(mutex_);
  auto found = token_by_file_.find(file.lexically_normal().string());
  if (found == token_by_file_.end()) return std::nullopt;
  auto path = "/media/" + found->second;
  return MediaAddress{path, origin_.empty() ? std::string() : origin_ + path};
}

void MediaScope::set_origin(std::string origin) {
  std::lock_guard lock(mutex_);
  origin_ = std::move(origin);
}

MediaScope& media_scope() {
  static MediaScope scope;
  return scope;
}

std::string media_type_of(const std::filesystem::path& file) {
  auto extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mp4" || extension == ".m4a") return "audio/mp4";
  if (extension == ".wav") return "audio/wav";
  if (extension == ".mp3") return "audio/mpeg";
  if (extension == ".flac") return "audio/flac";
  if (extension == ".ogg") return "audio/ogg";
  if (extension == ".webm") return "audio/webm";
  if (extension == ".mkv") return "audio/x-matroska";
  if (extension == ".aac") return "audio/aac";
  return "application/octet-stream";
}

}  // namespace tovrinax
