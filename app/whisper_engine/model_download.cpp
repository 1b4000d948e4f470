#include "whisper_engine/model_download.hpp"

#include "models/model_hub.hpp"

#include <array>

namespace tovrinax::whisper {
namespace {

struct DownloadSource {
  std::string_view id;
  std::string_view repository;  // owner/name/resolve/revision
  std::string_view file;
};

constexpr std::string_view whisper_cpp = "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1";
// The Breeze ASR repositories belong to personal accounts; their digests come from the
// maintainer's model catalogue file until this build pins them.
constexpr std::string_view breeze_25 = "alan314159/breeze-asr-25-ggml/resolve/36c726093efe1760d1dd39c3cfe8b6a7282437d1";
constexpr std::string_view breeze_26 = "lsheep/Breeze-ASR-26-GGML/resolve/2665d49ba0025177bd81c61c1b0ec2cd875735a7";
constexpr std::string_view breeze_26_f16 =
    "andybi7676/Breeze-ASR-26-GGML/resolve/0d1ddeff646ece69185303baed5326e466a129b8";

constexpr std::array<DownloadSource, 17> sources = {{
    {"tiny", whisper_cpp, "ggml-tiny.bin"},
    {"base", whisper_cpp, "ggml-base.bin"},
    {"small", whisper_cpp, "ggml-small.bin"},
    {"medium", whisper_cpp, "ggml-medium.bin"},
    {"large-v3", whisper_cpp, "ggml-large-v3.bin"},
    {"large-v3-turbo", whisper_cpp, "ggml-large-v3-turbo.bin"},
    {"tiny-q5_1", whisper_cpp, "ggml-tiny-q5_1.bin"},
    {"base-q5_1", whisper_cpp, "ggml-base-q5_1.bin"},
    {"small-q5_1", whisper_cpp, "ggml-small-q5_1.bin"},
    {"medium-q5_0", whisper_cpp, "ggml-medium-q5_0.bin"},
    {"large-v3-q5_0", whisper_cpp, "ggml-large-v3-q5_0.bin"},
    {"large-v3-turbo-q5_0", whisper_cpp, "ggml-large-v3-turbo-q5_0.bin"},
    {"breeze-asr-25-q5_0", breeze_25, "ggml-breeze-asr-25-q5_0.bin"},
    {"breeze-asr-25-q8_0", breeze_25, "ggml-breeze-asr-25-q8_0.bin"},
    {"breeze-asr-26-q5_0", breeze_26, "ggml-model-q5_0.bin"},
    {"breeze-asr-26-q8_0", breeze_26, "ggml-model-q8_0.bin"},
    {"breeze-asr-26-f16", breeze_26_f16, "ggml-model.bin"},
}};

}  // namespace

std::optional<std::string> whisper_model_download_url(std::string_view model_id) {
  for (const DownloadSource& source : sources)
    if (source.id == model_id)
      return std::string(models::hub_https_prefix) + std::string(source.repository) + "/" + std::string(source.file);
  return std::nullopt;
}

}  // namespace tovrinax::whisper
