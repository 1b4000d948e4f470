#include "models/model_hashes.hpp"

#include "core/log.hpp"
#include "models/model_hub.hpp"
#include "summary/summary_engine/catalogue_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tovrinax::models {
namespace {

constexpr std::string_view target = "app_lib::model_hashes";

// One row per pinned file: the address after the hub's prefix, and the published digest of that
// file. A digest left empty is not known to this build: the file is then not offered for download
// until the maintainer's catalogue file supplies it.
struct PinnedFile {
  std::string_view key;
  std::string_view sha256;
};

constexpr std::array<PinnedFile, 17> pinned_files = {{
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-tiny.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-tiny-q5_1.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base-q5_1.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small-q5_1.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-medium.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-medium-q5_0.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-q5_0.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo-q5_0.bin", ""},
    {"tencent/Hy-MT2-1.8B-GGUF/resolve/a0c709d9fac510f2c807aa3af52872340dc37a4a/Hy-MT2-1.8B-Q4_K_M.gguf", ""},
    {"unsloth/gemma-4-E2B-it-qat-GGUF/resolve/66a399f68ddd113b06dff02fca9523e55465d11d/gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", ""},
    {"unsloth/gemma-4-E4B-it-qat-GGUF/resolve/8c5a9e4fd5482e2be20fe0bf013b4c262a8f4265/gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", ""},
    {"unsloth/gemma-4-12B-it-qat-GGUF/resolve/980b060c40a8539ac159e0501a3e0f66a6365af3/gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", ""},
    {"unsloth/gemma-4-26B-A4B-it-qat-GGUF/resolve/7b92b5b28818151e8669af2e45e88d6086f490dd/gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", ""},
}};
// The Breeze ASR files (revisions 36c726093efe1760d1dd39c3cfe8b6a7282437d1,
// 2665d49ba0025177bd81c61c1b0ec2cd875735a7 and 0d1ddeff646ece69185303baed5326e466a129b8) live in
// repositories of personal accounts; their addresses and digests come from the catalogue file.

std::string io_error_text(int error) { return std::strerror(error); }

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string hex_digest(const unsigned char* digest, unsigned int length) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

}  // namespace

std::optional<std::string> pinned_model_sha256(std::string_view url) {
  if (url.size() <= hub_http_prefix.size() || !url.starts_with(hub_https_prefix)) return std::nullopt;
  std::string_view key = url.substr(hub_https_prefix.size());
  // The maintainer's file comes first: it may carry a digest this build does not know.
  for (const auto& [pinned_url, digest] : load_model_catalogue_file().pins)
    if (pinned_url == url) return digest;
  for (const auto& row : pinned_files)
    if (row.key == key) return row.sha256.empty() ? std::nullopt : std::optional<std::string>(row.sha256);
  return std::nullopt;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_digest(digest, length);
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return std::unexpected(std::string("cannot start a SHA-256 digest"));
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(io_error_text(error));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex_digest(digest, length);
}

std::expected<void, std::string> verify_model_checksum(const std::filesystem::path& path, std::string_view url) {
  auto expected = pinned_model_sha256(url);
  if (!expected) return {};
  auto actual = sha256_file(path);
  if (!actual) return std::unexpected("disk|" + actual.error());
  if (same_digest(*actual, *expected)) return {};
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) LOG_WARN(target, "could not remove a download with the wrong checksum: {}", error.message());
  return std::unexpected("hash_mismatch|" + path.filename().string());
}

}  // namespace tovrinax::models
