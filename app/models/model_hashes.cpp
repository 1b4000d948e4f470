#include "models/model_hashes.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "core/sha256.hpp"
#include "models/model_hub.hpp"
#include "platform/regular_file.hpp"
#include "records/text_basics.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tovrinax::models {
namespace {

// One row per pinned file: the address after the hub's prefix, and the published digest of that
// file (the whisper.cpp project publishes SHA-1 digests of its model files). A digest left empty is
// not known to this build: the file is then checked against the SHA-256 the hub publishes, unless
// the maintainer's catalogue file supplies a pin.
struct PinnedFile {
  std::string_view key;
  std::string_view digest;
};

constexpr std::array<PinnedFile, 17> pinned_files = {{
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-tiny.bin",
     "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-tiny-q5_1.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.bin",
     "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base-q5_1.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.bin",
     "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small-q5_1.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-medium.bin",
     "fd9727b6e1217c2f614f9b698455c4ffd82463b4"},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-medium-q5_0.bin", ""},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3.bin",
     "ad82bf6a9043ceed055076d0fd39f5f186ff8062"},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-q5_0.bin",
     "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de"},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo.bin",
     "4af2b29d7ec73d781377bfd1758ca957a807e941"},
    {"ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo-q5_0.bin",
     "e050f7970618a659205450ad97eb95a18d69c9ee"},
    {"tencent/Hy-MT2-1.8B-GGUF/resolve/a0c709d9fac510f2c807aa3af52872340dc37a4a/Hy-MT2-1.8B-Q4_K_M.gguf", ""},
    {"unsloth/gemma-4-E2B-it-qat-GGUF/resolve/66a399f68ddd113b06dff02fca9523e55465d11d/gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", ""},
    {"unsloth/gemma-4-E4B-it-qat-GGUF/resolve/8c5a9e4fd5482e2be20fe0bf013b4c262a8f4265/gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", ""},
    {"unsloth/gemma-4-12B-it-qat-GGUF/resolve/980b060c40a8539ac159e0501a3e0f66a6365af3/gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", ""},
    {"unsloth/gemma-4-26B-A4B-it-qat-GGUF/resolve/7b92b5b28818151e8669af2e45e88d6086f490dd/gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", ""},
}};
// The Breeze ASR files (revisions 36c726093efe1760d1dd39c3cfe8b6a7282437d1,
// 2665d49ba0025177bd81c61c1b0ec2cd875735a7 and 0d1ddeff646ece69185303baed5326e466a129b8) live in
// repositories of personal accounts and have no row here: they are checked against the digests the
// hub publishes, or against pins of the catalogue file.

std::string io_error_text(int error) { return std::strerror(error); }

std::string hex_digest(const unsigned char* digest, unsigned int length) {
  return lowercase_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

std::optional<std::string> pinned_model_digest(std::string_view url) {
  if (url.size() <= hub_http_prefix.size() || !url.starts_with(hub_https_prefix)) return std::nullopt;
  std::string_view key = url.substr(hub_https_prefix.size());
  // The maintainer's file comes first: it may carry a digest this build does not know.
  for (const auto& [pinned_url, digest] : load_model_catalogue_file().pins)
    if (pinned_url == url) return digest;
  for (const auto& row : pinned_files)
    if (row.key == key) return row.digest.empty() ? std::nullopt : std::optional<std::string>(row.digest);
  return std::nullopt;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

namespace {

std::expected<std::string, std::string> digest_file(const std::filesystem::path& path, const EVP_MD* kind,
                                                    std::string_view name) {
  // A model file named by the user may be a pipe or a device, which would never end.
  auto file = platform::RegularFile::open(path);
  if (!file) return std::unexpected(io_error_text(file.error()));
  int fd = file.release();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), kind, nullptr) != 1) {
    ::close(fd);
    return std::unexpected("cannot start a " + std::string(name) + " digest");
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

}  // namespace

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  return digest_file(path, EVP_sha256(), "SHA-256");
}

std::expected<std::string, std::string> sha1_file(const std::filesystem::path& path) {
  return digest_file(path, EVP_sha1(), "SHA-1");
}

}  // namespace tovrinax::models
