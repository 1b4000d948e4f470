// Speaker embeddings ("embed") and who-spoke-when ("diarize") with the library's speaker
// embedding extractor and offline speaker diarization.
#pragma once

#include "cluster_math.hpp"
#include "protocol.hpp"
#include "server.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrune {

namespace sherpa {
struct SpeakerEmbeddingExtractor;
}

// A created extractor, destroyed with the object.
class EmbeddingExtractor {
 public:
  EmbeddingExtractor(const sherpa::SpeakerEmbeddingExtractor* handle, std::int32_t dim) : handle_(handle), dim_(dim) {}
  ~EmbeddingExtractor();
  EmbeddingExtractor(const EmbeddingExtractor&) = delete;
  EmbeddingExtractor& operator=(const EmbeddingExtractor&) = delete;

  const sherpa::SpeakerEmbeddingExtractor* handle() const { return handle_; }
  std::int32_t dim() const { return dim_; }

 private:
  const sherpa::SpeakerEmbeddingExtractor* handle_;
  std::int32_t dim_;
};

// The path param when it names an existing regular file.
std::variant<std::string, HelperError> require_model_file(const Json& params, std::string_view name);

// "cuda" when `provider` is exactly "cuda", else "cpu".
std::string parse_provider(const Json& params);

std::variant<std::unique_ptr<EmbeddingExtractor>, HelperError> create_embedding_extractor(const std::string& model,
                                                                                           const std::string& provider,
                                                                                           std::int32_t threads);

// The unit-length embedding of one slice of samples, or nothing when the library gives none.
std::optional<Embedding> embed_span(const EmbeddingExtractor& extractor, const float* samples, std::size_t count);

struct SpansEmbedding {
  Embedding embedding;
  float seconds = 0;
};
std::optional<SpansEmbedding> embed_spans(const EmbeddingExtractor& extractor, const std::vector<float>& samples,
                                          const std::vector<Span>& spans);

// Sample index of `seconds` at 16 kHz: truncated, negative and NaN give 0, huge values saturate.
std::int64_t sample_index(float seconds);

JobOutcome run_embed(const Json& params, const JobContext& context);
JobOutcome run_diarize(const Json& params, const JobContext& context);

}  // namespace kestrune
