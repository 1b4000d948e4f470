// The sherpa-onnx C API as this helper uses it: our own declarations of the structures of the one
// library version we ship (2.0.3), and the functions looked up at run time with dlopen.
//
// The library's configuration structures change layout between releases (a field appended to an
// inner structure moves every later field of the outer one), so these declarations are only valid
// for 2.0.3: the helper checks the version string before it calls anything else, and
// sherpa_api_layout_test proves the offsets against the library itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune {

inline constexpr const char* required_sherpa_version = "2.0.3";
inline constexpr const char* sherpa_library_name = "libsherpa-onnx-c-api.so";
inline constexpr const char* onnxruntime_library_name = "libonnxruntime.so";

namespace sherpa {

using str = const char*;

struct FeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

struct TransducerModelConfig { str encoder, decoder, joiner; };
struct OneModelConfig { str model; };
struct WhisperModelConfig {
  str encoder, decoder, language, task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};
struct SenseVoiceModelConfig {
  str model, language;
  int32_t use_itn;
};
struct MoonshineModelConfig { str preprocessor, encoder, uncached_decoder, cached_decoder, merged_decoder; };
struct EncoderDecoderModelConfig { str encoder, decoder; };
struct CanaryModelConfig {
  str encoder, decoder, src_lang, tgt_lang;
  int32_t use_pnc;
};
struct FunasrNanoModelConfig {
  str encoder_adaptor, llm, embedding, tokenizer, system_prompt, user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  str language;
  int32_t itn;
  str hotwords;
};
struct Qwen3AsrModelConfig {
  str conv_frontend, encoder, decoder, tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  str hotwords;
};
struct CohereTranscribeModelConfig {
  str encoder, decoder, language;
  int32_t use_punct;
  int32_t use_itn;
};

struct OfflineModelConfig {
  TransducerModelConfig transducer;
  OneModelConfig paraformer;
  OneModelConfig nemo_ctc;
  WhisperModelConfig whisper;
  OneModelConfig tdnn;
  str tokens;
  int32_t num_threads;
  int32_t debug;
  str provider;
  str model_type;
  str modeling_unit;
  str bpe_vocab;
  str telespeech_ctc;
  SenseVoiceModelConfig sense_voice;
  MoonshineModelConfig moonshine;
  EncoderDecoderModelConfig fire_red_asr;
  OneModelConfig dolphin;
  OneModelConfig zipformer_ctc;
  CanaryModelConfig canary;
  OneModelConfig wenet_ctc;
  OneModelConfig omnilingual;
  OneModelConfig medasr;
  FunasrNanoModelConfig funasr_nano;
  OneModelConfig fire_red_asr_ctc;
  Qwen3AsrModelConfig qwen3_asr;
  CohereTranscribeModelConfig cohere_transcribe;
};
static_assert(sizeof(OfflineModelConfig) == 504);

struct LanguageModelConfig {
  str model;
  float scale;
};
struct HomophoneReplacerConfig { str dict_dir, lexicon, rule_fsts; };
struct CtcFstDecoderConfig {
  str graph;
  int32_t max_active;
};

struct OfflineRecognizerConfig {
  FeatureConfig feat_config;
  OfflineModelConfig model_config;
  LanguageModelConfig lm_config;
  str decoding_method;
  int32_t max_active_paths;
  str hotwords_file;
  float hotwords_score;
  str rule_fsts;
  str rule_fars;
  float blank_penalty;
  HomophoneReplacerConfig hr;
  CtcFstDecoderConfig ctc_fst_decoder_config;
};
static_assert(sizeof(OfflineRecognizerConfig) == 624);

struct SpeakerEmbeddingExtractorConfig {
  str model;
  int32_t num_threads;
  int32_t debug;
  str provider;
};
static_assert(sizeof(SpeakerEmbeddingExtractorConfig) == 24);

struct PyannoteModelConfig {
  str model;
  float window_shift_ratio;
};
struct SegmentationModelConfig {
  PyannoteModelConfig pyannote;
  int32_t num_threads;
  int32_t debug;
  str provider;
};
struct FastClusteringConfig {
  int32_t num_clusters;
  float threshold;
  int32_t compute_confidence;
};
struct OfflineSpeakerDiarizationConfig {
  SegmentationModelConfig segmentation;
  SpeakerEmbeddingExtractorConfig embedding;
  FastClusteringConfig clustering;
  float min_duration_on;
  float min_duration_off;
};
static_assert(sizeof(OfflineSpeakerDiarizationConfig) == 80);

struct DiarizationSegment {
  float start;
  float end;
  int32_t speaker;
  float confidence;
};
static_assert(sizeof(DiarizationSegment) == 16);

struct Wave {
  const float* samples;
  int32_t sample_rate;
  int32_t num_samples;
};

// A configuration handed to the library sits at the start of a zeroed block, so that a field a
// newer library reads past our declaration reads as zero (its default) instead of stack garbage.
template <class Config>
struct Padded {
  Config value{};
  std::byte tail[512]{};
};

struct OfflineRecognizer;
struct OfflineStream;
struct OnlineStream;
struct SpeakerEmbeddingExtractor;
struct OfflineSpeakerDiarization;
struct OfflineSpeakerDiarizationResult;

using DiarizationProgress = int32_t (*)(int32_t processed_chunks, int32_t total_chunks, void* arg);

}  // namespace sherpa

// The functions of the loaded library. Every member is set once the load has succeeded.
struct SherpaApi {
  const char* (*GetVersionStr)();
  const char* (*GetGitSha1)();
  const char* (*GetOnnxruntimeVersionStr)();

  const sherpa::OfflineRecognizer* (*CreateOfflineRecognizer)(const sherpa::OfflineRecognizerConfig*);
  void (*DestroyOfflineRecognizer)(const sherpa::OfflineRecognizer*);
  const sherpa::OfflineStream* (*CreateOfflineStream)(const sherpa::OfflineRecognizer*);
  const sherpa::OfflineStream* (*CreateOfflineStreamWithHotwords)(const sherpa::OfflineRecognizer*, const char*);
  void (*DestroyOfflineStream)(const sherpa::OfflineStream*);
  void (*AcceptWaveformOffline)(const sherpa::OfflineStream*, int32_t sample_rate, const float* samples, int32_t n);
  void (*DecodeOfflineStream)(const sherpa::OfflineRecognizer*, const sherpa::OfflineStream*);
  const char* (*GetOfflineStreamResultAsJson)(const sherpa::OfflineStream*);
  void (*DestroyOfflineStreamResultJson)(const char*);

  const sherpa::Wave* (*ReadWave)(const char* path);
  void (*FreeWave)(const sherpa::Wave*);

  const sherpa::SpeakerEmbeddingExtractor* (*CreateSpeakerEmbeddingExtractor)(
      const sherpa::SpeakerEmbeddingExtractorConfig*);
  void (*DestroySpeakerEmbeddingExtractor)(const sherpa::SpeakerEmbeddingExtractor*);
  int32_t (*SpeakerEmbeddingExtractorDim)(const sherpa::SpeakerEmbeddingExtractor*);
  const sherpa::OnlineStream* (*SpeakerEmbeddingExtractorCreateStream)(const sherpa::SpeakerEmbeddingExtractor*);
  int32_t (*SpeakerEmbeddingExtractorIsReady)(const sherpa::SpeakerEmbeddingExtractor*, const sherpa::OnlineStream*);
  const float* (*SpeakerEmbeddingExtractorComputeEmbedding)(const sherpa::SpeakerEmbeddingExtractor*,
                                                            const sherpa::OnlineStream*);
  void (*SpeakerEmbeddingExtractorDestroyEmbedding)(const float*);
  void (*OnlineStreamAcceptWaveform)(const sherpa::OnlineStream*, int32_t sample_rate, const float* samples, int32_t n);
  void (*OnlineStreamInputFinished)(const sherpa::OnlineStream*);
  void (*DestroyOnlineStream)(const sherpa::OnlineStream*);

  const sherpa::OfflineSpeakerDiarization* (*CreateOfflineSpeakerDiarization)(
      const sherpa::OfflineSpeakerDiarizationConfig*);
  void (*DestroyOfflineSpeakerDiarization)(const sherpa::OfflineSpeakerDiarization*);
  void (*OfflineSpeakerDiarizationSetConfig)(const sherpa::OfflineSpeakerDiarization*,
                                             const sherpa::OfflineSpeakerDiarizationConfig*);
  const sherpa::OfflineSpeakerDiarizationResult* (*OfflineSpeakerDiarizationProcessWithCallback)(
      const sherpa::OfflineSpeakerDiarization*, const float* samples, int32_t n, sherpa::DiarizationProgress,
      void* arg);
  int32_t (*OfflineSpeakerDiarizationResultGetNumSegments)(const sherpa::OfflineSpeakerDiarizationResult*);
  const sherpa::DiarizationSegment* (*OfflineSpeakerDiarizationResultSortByStartTime)(
      const sherpa::OfflineSpeakerDiarizationResult*);
  void (*OfflineSpeakerDiarizationDestroySegment)(const sherpa::DiarizationSegment*);
  void (*OfflineSpeakerDiarizationDestroyResult)(const sherpa::OfflineSpeakerDiarizationResult*);
};

// Loads the library from the first of `folders` that holds it, else by plain name from the system
// folders, and looks up every function. Its ONNX Runtime import binds to the copy the library
// search loaded beforehand. Returns an empty text on success, else why it failed. Loads once:
// later calls return the first outcome.
std::string load_sherpa(const std::vector<std::filesystem::path>& folders);

// The loaded library; load_sherpa must have succeeded.
const SherpaApi& loaded_sherpa();

// The library this process would use, loading it on first use from the library folder chosen at
// start (the program folder); on failure, or for a version other than 2.0.3, writes why to
// standard error and ends the process with status 1.
const SherpaApi& sherpa_or_exit();

}  // namespace kestrune
