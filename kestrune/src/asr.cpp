/*
 * Loads speech recognizers through the sherpa library, keeps them in a process-wide registry under
 * text handles and turns audio into text with them. asr_load checks parameters and model files
 * before it builds a recognizer and gives out its handle; asr_transcribe finds the recognizer by
 * that handle, takes samples from base64 text or an audio file and decodes them in a stream of
 * their own; asr_unload drops the registry's reference. The registry's mutex covers map access
 * only, while shared ownership keeps a recognizer alive for a job already using it. Most failures
 * come back as HelperError values, but c_text throws.
 */
#include "asr.hpp"

#include "library_search.hpp"
#include "model_check.hpp"
#include "records/text_basics.hpp"
#include "sherpa_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace kestrune {
namespace {

using Clock = std::chrono::steady_clock;

// At 16 kHz, 400 samples are 25 ms (400 / 16000 = 0.025 s). A clip of exactly 400 passes and one
// of 399 is refused.
constexpr std::size_t min_recognizable_samples = 400;

// Sole owner of one library recognizer; a copy would destroy it twice, so copying is deleted. The
// kind stays beside it because transcription chooses hotword handling and text cleaning by it.
struct LoadedRecognizer {
  const sherpa::OfflineRecognizer* recognizer;
  EngineKind kind;

  LoadedRecognizer(const sherpa::OfflineRecognizer* r, EngineKind k) : recognizer(r), kind(k) {}
  // Runs when the last shared_ptr goes, which may be at the end of a transcription rather than in
  // asr_unload.
  ~LoadedRecognizer() { loaded_sherpa().DestroyOfflineRecognizer(recognizer); }
  LoadedRecognizer(const LoadedRecognizer&) = delete;
  LoadedRecognizer& operator=(const LoadedRecognizer&) = delete;
};

// The mutex guards the map, not the recognizers in it: users copy the shared_ptr under the lock
// and work after releasing it.
struct RecognizerRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<LoadedRecognizer>> recognizers;
};

// Never destroyed: recognizers still registered at process end are not torn down one by one.
RecognizerRegistry& registry() {
  // The language runs this initialization once even when threads race here, so reaching the mutex
  // needs no lock of its own.
  static auto* instance = new RecognizerRegistry;
  return *instance;
}

// Only counts up, so the handle of an unloaded recognizer is not given to a later one in the same
// process.
std::atomic<std::uint64_t> handle_counter{1};

struct EngineInfo {
  std::string_view name;
  EngineKind kind;
  // Base names without suffix. Their order matters: asr_load resolves them in this order and then
  // fills the library's config by position.
  std::vector<std::string_view> model_files;
  std::string_view token_file;  // "tokens.txt" or "tokenizer"
};

const std::array<EngineInfo, 4>& engines() {
  static const std::array<EngineInfo, 4> table = {{
      {"fire_red_asr_ctc", EngineKind::fire_red_asr_ctc, {"model"}, "tokens.txt"},
      {"fire_red_asr", EngineKind::fire_red_asr, {"encoder", "decoder"}, "tokens.txt"},
      {"sense_voice", EngineKind::sense_voice, {"model"}, "tokens.txt"},
      {"qwen3_asr", EngineKind::qwen3_asr, {"conv_frontend", "encoder", "decoder"}, "tokenizer"},
  }};
  return table;
}

// The pointer leads into the static table and stays valid for the whole process; null means the
// name is unknown. The match is exact, including case.
const EngineInfo* engine_info(std::string_view name) {
  for (const auto& engine : engines())
    if (engine.name == name) return &engine;
  return nullptr;
}

// The metadata the library's loader insists on, per engine and model file: a model without it
// would end the process inside the library. Files not named here are only checked to be ONNX
// models.
struct ModelFileRule {
  EngineKind kind;
  // Matches a base name from EngineInfo::model_files, not a file name on disk.
  std::string_view file;
  std::vector<std::string_view> required;
  std::vector<std::pair<std::string_view, std::string_view>> expected;
};

// The decoder of fire_red_asr and all qwen3_asr files have no rule here, so they get the check
// with an empty list of required metadata.
const std::vector<ModelFileRule>& model_file_rules() {
  static const std::vector<ModelFileRule> rules = {
      {EngineKind::fire_red_asr_ctc, "model", {"cmvn_mean", "cmvn_inv_stddev"}, {{"model_type", "fire-red-asr-2-ctc"}}},
      {EngineKind::fire_red_asr,
       "encoder",
       {"num_decoder_layers", "num_head", "head_dim", "sos", "eos", "max_len", "cmvn_mean", "cmvn_inv_stddev"},
       {}},
      {EngineKind::sense_voice,
       "model",
       {"vocab_size", "lfr_window_size", "lfr_window_shift", "normalize_samples", "with_itn", "without_itn",
        "lang_auto", "lang_zh", "lang_en", "lang_ja", "lang_ko", "lang_yue", "neg_mean", "inv_stddev"},
       {}},
  };
  return rules;
}

// Expects files in the order of engine.model_files, since one index serves both. Returns the first
// fault found; nullopt means that every file passed.
std::optional<std::string> check_engine_models(const EngineInfo& engine,
                                               const std::vector<std::filesystem::path>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ModelFileRule* rule = nullptr;
    for (const auto& candidate : model_file_rules()) {
      if (candidate.kind == engine.kind && candidate.file == engine.model_files[i]) rule = &candidate;
    }
    auto fault = rule ? check_model_file(files[i], rule->required, rule->expected) : check_model_file(files[i], {});
    if (fault) return fault;
  }
  return std::nullopt;
}

// Maps letters to 0-51, digits to 52-61 and the two signs to 62 and 63; 'b' gives 1 + 26 = 27.
// Everything else, '=' included, gives -1, so padding must be handled before the call.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string trimmed(const std::string& text) { return std::string(tovrinax::trim_whitespace(text)); }

}  // namespace

// The steady clock keeps the result free of changes to the system time. The cast drops fractions:
// 1.9 ms counts as 1.
std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The pointer belongs to the string passed in, which must stay alive and unchanged while the
// library may read it. A NUL inside would cut the text short on the C side, so it is refused by a
// throw rather than a returned error.
const char* c_text(const std::string& text) {
  if (text.find('\0') != std::string::npos) throw ParamsFault("a text parameter holds a NUL character");
  return text.c_str();
}

std::optional<EngineKind> engine_kind_from_name(std::string_view name) {
  const EngineInfo* info = engine_info(name);
  return info ? std::optional(info->kind) : std::nullopt;
}

std::optional<std::filesystem::path> resolve_model_file(const std::filesystem::path& folder, std::string_view name) {
  // The int8 file is tried first: a folder with both encoder.int8.onnx and encoder.onnx yields the
  // int8 one.
  for (const char* suffix : {".int8.onnx", ".onnx"}) {
    auto path = folder / (std::string(name) + suffix);
    if (is_file(path)) return path;
  }
  return std::nullopt;
}

// Gives the bytes, or a message in the string alternative. Decoding is strict: the length must be
// a multiple of 4 and whitespace inside is an invalid symbol, so callers trim first. Empty text
// gives an empty vector.
std::variant<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (text.size() % 4 != 0) return fmt::format("Invalid input length: {}", text.size());
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding may stand only in the third or fourth place of the last group. An '=' elsewhere
      // falls through to base64_value and is refused as a symbol.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      // After a padding sign no ordinary character may follow: "TQ=x" fails at offset 3.
      if (padding > 0 || (values[k] = base64_value(c)) < 0) {
        return fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)), i + k);
      }
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, which join to 0x4D6100; with
    // one padding sign only 0x4D and 0x61 are written.
    std::uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    // Canonical form: the bits that padding leaves unused must be zero.
    if ((padding == 1 && (values[2] & 0x3)) || (padding == 2 && (values[1] & 0xF))) {
      return fmt::format("Invalid last symbol {}, offset {}.", static_cast<int>(text[i + 3 - padding]),
                         i + 3 - padding);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

namespace {

std::uint32_t little_endian_32(const char* bytes) {
  // Plain char may be signed; without the unsigned view a byte of 0x80 or more would spread its
  // sign over the higher bits. The top byte is widened before its shift for the same reason.
  auto b = reinterpret_cast<const unsigned char*>(bytes);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The library's WAV reader allocates what the header declares before it reads; a header that
// declares more than the file holds (a damaged or hostile file) is refused before it gets there.
std::optional<std::string> wav_declares_too_much(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;  // the library's reader reports it
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure. Clamping it to 0 keeps it from becoming a huge unsigned size, and
  // the chunk loop then does not run.
  auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  in.seekg(0);
  char riff[12];
  // Files that are not RIFF/WAVE are left to the library: nullopt from here means no objection,
  // not that the file is good.
  if (!in.read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::uint64_t offset = sizeof riff;
  // The limit of 64 chunks bounds the walk through a file of many tiny chunks. The offset test
  // guarantees a whole header and keeps the subtraction for available from wrapping below zero.
  for (int chunks = 0; chunks < 64 && offset + 8 <= size; ++chunks) {
    char header[8];
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(header, sizeof header)) return std::nullopt;
    std::uint64_t length = little_endian_32(header + 4);
    std::uint64_t available = size - offset - 8;
    // With a file of 1000 bytes and a chunk header at 36, 1000 - 36 - 8 = 956 bytes remain, so a
    // declared length of 957 is refused.
    if (length > available) {
      return fmt::format("its {} chunk declares {} bytes, the file holds {}", std::string(header, 4), length,
                         available);
    }
    // The walk ends at the sample data; chunks behind it are not looked at.
    if (std::memcmp(header, "data", 4) == 0) return std::nullopt;
    // RIFF pads chunks to an even length: one of 5 bytes moves the offset by 8 + 5 + 1 = 14.
    offset += 8 + length + (length & 1);
  }
  return std::nullopt;
}

// Reports the index of the first NaN or infinity. The source is the file path or the parameter's
// name, whichever the samples came from.
std::optional<HelperError> non_finite_sample(const std::vector<float>& samples, std::string_view source) {
  auto bad = std::find_if(samples.begin(), samples.end(), [](float sample) { return !std::isfinite(sample); });
  if (bad == samples.end()) return std::nullopt;
  return HelperError{"bad_audio",
                     fmt::format("{}: sample {} is not a finite number", source, bad - samples.begin()), false};
}

}  // namespace

// The header check must come before ReadWave, which allocates by the header. A readable file
// without samples is a success with an empty vector, which asr_transcribe answers with empty text.
std::variant<std::vector<float>, HelperError> load_audio_16k(const std::string& path) {
  // Caught here so that the caller gets an ordinary error and c_text below has nothing to throw
  // on.
  if (path.find('\0') != std::string::npos) return bad_params("the audio path holds a NUL character");
  if (auto fault = wav_declares_too_much(path)) {
    return HelperError{"audio_unreadable", fmt::format("cannot read audio: {}: {}", path, *fault), false};
  }
  const SherpaApi& api = sherpa_or_exit();
  const sherpa::Wave* wave = api.ReadWave(c_text(path));
  if (!wave) return HelperError{"audio_unreadable", fmt::format("cannot read audio: {}", path), false};
  // Frees the library's wave on every return below, which is why the samples are copied out.
  std::unique_ptr<const sherpa::Wave, void (*)(const sherpa::Wave*)> owned(wave, api.FreeWave);
  // Nothing is resampled here: an 8 kHz file is an error.
  if (wave->sample_rate != 16000) {
    return HelperError{"bad_audio", fmt::format("expected 16 kHz mono wav, got {} Hz", wave->sample_rate), false};
  }
  if (!wave->samples || wave->num_samples <= 0) return std::vector<float>{};
  std::vector<float> samples(wave->samples, wave->samples + wave->num_samples);
  // The feature extractor stops the whole job on a NaN or an infinity.
  if (auto fault = non_finite_sample(samples, path)) return *fault;
  return samples;
}

// Runs the cheap checks of parameters and files first and registers a handle only once the
// recognizer exists, so a failed load leaves nothing behind in the registry. Loading the same
// folder twice builds two recognizers with separate handles.
JobOutcome asr_load(const Json& params, const JobContext& context) {
  const std::string* engine_name = string_member(params, "engine");
  if (!engine_name) return bad_params("missing engine");
  const EngineInfo* engine = engine_info(*engine_name);
  if (!engine) return bad_params(fmt::format("unknown engine: {}", *engine_name));
  const std::string* model_dir = string_member(params, "model_dir");
  if (!model_dir) return bad_params("missing model_dir");

  const std::string* provider_text = string_member(params, "provider");
  // Only the exact text "cuda" selects it; a missing or different value quietly becomes "cpu". The
  // result reports the provider passed on.
  std::string provider = provider_text && *provider_text == "cuda" ? "cuda" : "cpu";
  std::int32_t num_threads = thread_count_param(params);
  const Json* options_member = member(params, "options");
  const Json& options = options_member ? *options_member : Json();

  std::filesystem::path folder(*model_dir);
  std::vector<std::filesystem::path> model_files;
  for (auto name : engine->model_files) {
    auto path = resolve_model_file(folder, name);
    if (!path) {
      return HelperError{"model_missing", fmt::format("{}.onnx not found in {}", name, *model_dir), false};
    }
    model_files.push_back(*path);
  }
  std::string language = "auto";
  bool use_itn = true;
  if (engine->kind == EngineKind::sense_voice) {
    if (const std::string* text = string_member(options, "language")) language = *text;
    // A use_itn that is not a boolean is ignored and the default of true stays.
    if (const Json* value = member(options, "use_itn"); value && value->is_boolean()) use_itn = value->get<bool>();
  }
  auto token_path = folder / std::string(engine->token_file);
  // With an error code a file system failure counts as a missing file instead of throwing.
  std::error_code exists_error;
  if (!std::filesystem::exists(token_path, exists_error)) {
    return HelperError{"model_missing", fmt::format("model file not found: {}", token_path.string()), false};
  }
  std::string hotwords;
  if (engine->kind == EngineKind::qwen3_asr) {
    if (const std::string* text = string_member(options, "hotwords")) hotwords = trimmed(*text);
  }

  context.send_progress("loading", 0.0f);
  // The clock starts before the model file checks, so load_ms includes them.
  auto started = Clock::now();
  auto load_failed = [&](std::string_view reason) {
    std::string message = fmt::format("cannot load {} ({}) from {}", *engine_name, provider, *model_dir);
    if (!reason.empty()) message += fmt::format(": {}", reason);
    return HelperError{"model_load_failed", std::move(message), false};
  };
  // Must stay ahead of CreateOfflineRecognizer: there, missing metadata would end the process
  // instead of giving an error.
  if (auto fault = check_engine_models(*engine, model_files)) return load_failed(*fault);

  // The config below holds bare pointers into these strings. The vector is filled completely
  // before the first c_text, as later growth could move the strings, and it must live until the
  // recognizer is created.
  std::vector<std::string> paths;
  for (const auto& file : model_files) paths.push_back(file.string());
  std::string tokens = token_path.string();

  sherpa::Padded<sherpa::OfflineRecognizerConfig> padded;
  auto& config = padded.value;
  config.feat_config = {16000, 80};
  auto& model = config.model_config;
  // The qwen3_asr engine gets this path in its own tokenizer field instead.
  if (engine->kind != EngineKind::qwen3_asr) model.tokens = c_text(tokens);
  model.num_threads = num_threads;
  model.debug = 0;
  model.provider = provider.c_str();
  // The indexes into paths follow the order of model_files in engines(); a change there must be
  // matched here.
  switch (engine->kind) {
    case EngineKind::fire_red_asr_ctc: model.fire_red_asr_ctc.model = c_text(paths[0]); break;
    case EngineKind::fire_red_asr:
      model.fire_red_asr.encoder = c_text(paths[0]);
      model.fire_red_asr.decoder = c_text(paths[1]);
      break;
    case EngineKind::sense_voice:
      model.sense_voice.model = c_text(paths[0]);
      model.sense_voice.language = c_text(language);
      model.sense_voice.use_itn = use_itn ? 1 : 0;
      break;
    case EngineKind::qwen3_asr:
      model.qwen3_asr.conv_frontend = c_text(paths[0]);
      model.qwen3_asr.encoder = c_text(paths[1]);
      model.qwen3_asr.decoder = c_text(paths[2]);
      model.qwen3_asr.tokenizer = c_text(tokens);
      if (!hotwords.empty()) model.qwen3_asr.hotwords = c_text(hotwords);
      break;
  }
  model.qwen3_asr.max_total_len = 512;
  model.qwen3_asr.max_new_tokens = 128;
  model.qwen3_asr.temperature = 0.000001f;
  model.qwen3_asr.top_p = 0.8f;
  model.qwen3_asr.seed = 42;
  config.decoding_method = "greedy_search";
  config.max_active_paths = 4;
  config.lm_config.scale = 1.0f;
  config.hotwords_score = 0;
  config.blank_penalty = 0;
  config.ctc_fst_decoder_config.max_active = 3000;

  const SherpaApi& api = sherpa_or_exit();
  const sherpa::OfflineRecognizer* recognizer = api.CreateOfflineRecognizer(&config);
  // A null pointer brings no reason with it, so the message ends with the folder.
  if (!recognizer) return load_failed("");
  // From here the recognizer has an owner and is destroyed if a later step throws before it is
  // registered.
  auto loaded = std::make_shared<LoadedRecognizer>(recognizer, engine->kind);

  // fetch_add returns the value before the increment, so the first handle is "a1" and loads
  // running at once get different ones.
  std::string handle = fmt::format("a{}", handle_counter.fetch_add(1));
  {
    std::lock_guard lock(registry().mutex);
    registry().recognizers[handle] = loaded;
  }
  Json result = Json::object();
  result["engine"] = *engine_name;
  result["handle"] = handle;
  result["load_ms"] = elapsed_ms(started);
  result["provider"] = provider;
  return result;
}

// Samples come from samples_b64 if that is given as text, even when audio is present too; the file
// is only the second choice.
JobOutcome asr_transcribe(const Json& params, const JobContext&) {
  const std::string* handle = string_member(params, "handle");
  if (!handle) return bad_params("missing handle");
  std::shared_ptr<LoadedRecognizer> loaded;
  {
    // The shared_ptr is copied and the lock released before decoding: other jobs can use the
    // registry meanwhile, and an asr_unload in that time cannot destroy this recognizer.
    std::lock_guard lock(registry().mutex);
    if (auto found = registry().recognizers.find(*handle); found != registry().recognizers.end()) {
      loaded = found->second;
    }
  }
  if (!loaded) {
    return HelperError{"unknown_handle", fmt::format("no such handle: {} (helper restarted?)", *handle), false};
  }

  std::vector<float> samples;
  if (const std::string* encoded = string_member(params, "samples_b64")) {
    auto decoded = decode_base64(tovrinax::trim_whitespace(*encoded));
    if (auto* fault = std::get_if<std::string>(&decoded)) return bad_params(fmt::format("samples_b64: {}", *fault));
    const auto& bytes = std::get<std::vector<std::uint8_t>>(decoded);
    if (bytes.size() % 4 != 0) return bad_params("samples_b64 length is not a multiple of 4 bytes");
    samples.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Each sample is a 32-bit float with its low byte first: 00 00 80 3F joins to 0x3F800000,
      // which is 1.0. memcpy carries the bits over without converting the number.
      std::uint32_t bits = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) |
                           (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
      std::memcpy(&samples[i], &bits, 4);
    }
    if (auto fault = non_finite_sample(samples, "samples_b64")) return *fault;
  } else if (const std::string* audio = string_member(params, "audio")) {
    auto loaded_audio = load_audio_16k(*audio);
    if (auto* error = std::get_if<HelperError>(&loaded_audio)) return *error;
    samples = std::move(std::get<std::vector<float>>(loaded_audio));
  } else {
    return bad_params("need audio or samples_b64");
  }

  // No audio is a success, not a fault. The answer comes without the library and has only
  // duration_s and text, so readers cannot count on the other members.
  if (samples.empty()) {
    Json result = Json::object();
    result["duration_s"] = 0.0;
    result["text"] = "";
    return result;
  }
  // The recognizer's features need one whole 25 ms frame.
  if (samples.size() < min_recognizable_samples) {
    return HelperError{"bad_audio",
                       fmt::format("audio too short to recognise: {} samples, at least {} (25 ms) are needed",
                                   samples.size(), min_recognizable_samples),
                       false};
  }
  std::string hotwords;
  if (const std::string* text = string_member(params, "hotwords")) hotwords = trimmed(*text);

  const SherpaApi& api = sherpa_or_exit();
  auto started = Clock::now();
  // Hotwords of a single call work for qwen3_asr only; for the other engines they are ignored
  // without an error.
  const sherpa::OfflineStream* stream =
      loaded->kind == EngineKind::qwen3_asr && !hotwords.empty()
          ? api.CreateOfflineStreamWithHotwords(loaded->recognizer, c_text(hotwords))
          : api.CreateOfflineStream(loaded->recognizer);
  // Destroys the stream on every return. Being declared after loaded, it goes first, while the
  // recognizer it was made from still exists.
  std::unique_ptr<const sherpa::OfflineStream, void (*)(const sherpa::OfflineStream*)> owned_stream(
      stream, api.DestroyOfflineStream);
  api.AcceptWaveformOffline(stream, 16000, samples.data(), static_cast<std::int32_t>(samples.size()));
  api.DecodeOfflineStream(loaded->recognizer, stream);

  std::optional<Json> library_result;
  std::string unreadable;
  if (const char* json_text = api.GetOfflineStreamResultAsJson(stream)) {
    // A parse failure is caught here so that control still reaches the call that gives the text
    // back to the library.
    try {
      Json parsed = tovrinax::parse_json(json_text);
      const Json* text = member(parsed, "text");
      const Json* tokens = member(parsed, "tokens");
      // all_of is true for an empty array, so a result with no tokens is accepted; a missing array
      // or one with a non-string entry is not.
      bool tokens_ok = tokens && tokens->is_array() &&
                       std::all_of(tokens->begin(), tokens->end(), [](const Json& t) { return t.is_string(); });
      if (text && text->is_string() && tokens_ok) library_result = std::move(parsed);
    } catch (const std::exception& error) {
      unreadable = error.what();
    }
    api.DestroyOfflineStreamResultJson(json_text);
  }
  if (!library_result)
    return HelperError{"asr_failed",
                       unreadable.empty() ? "no recognition result" : "the recognition result does not read: " + unreadable,
                       false};

  std::string raw = (*library_result)["text"].get<std::string>();
  Json timestamps = nullptr;
  if (const Json* times = member(*library_result, "timestamps"); times && times->is_array()) {
    timestamps = Json::array();
    // An entry that is no number becomes null rather than being dropped, so the others keep their
    // positions. Without an array the whole member stays null.
    for (const auto& time : *times) timestamps.push_back(time.is_number() ? real(time.get<float>()) : Json(nullptr));
  }
  Json result = Json::object();
  result["text"] = clean_recognized_text(loaded->kind, raw);
  result["raw_text"] = raw;
  // 48000 samples give 3.0 s.
  result["duration_s"] = static_cast<double>(samples.size()) / 16000.0;
  result["timestamps"] = std::move(timestamps);
  // Counts from the creation of the stream, so reading or decoding the audio input is not part of
  // it.
  result["decode_ms"] = elapsed_ms(started);
  return result;
}

// An unknown handle is not an error: the answer is unloaded = false, as it is for a second unload
// of the same handle.
JobOutcome asr_unload(const Json& params) {
  const std::string* handle = string_member(params, "handle");
  if (!handle) return bad_params("missing handle");
  // Declared outside the locked block so that a recognizer is destroyed after the mutex is
  // released. If a transcription still holds it, destruction waits for that job, although the
  // answer already says unloaded.
  std::shared_ptr<LoadedRecognizer> removed;
  {
    std::lock_guard lock(registry().mutex);
    auto found = registry().recognizers.find(*handle);
    if (found != registry().recognizers.end()) {
      removed = std::move(found->second);
      registry().recognizers.erase(found);
    }
  }
  Json result = Json::object();
  result["unloaded"] = removed != nullptr;
  return result;
}

}  // namespace kestrune
