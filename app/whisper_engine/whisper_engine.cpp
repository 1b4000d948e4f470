#include "whisper_engine/whisper_engine.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"
#include "machine_profile/gpu_pick.hpp"
#include "platform/regular_file.hpp"
#include "models/file_check.hpp"
#include "models/model_hashes.hpp"
#include "models/models_path.hpp"
#include "records/caught.hpp"
#include "records/compute_threads.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/word_cut.hpp"
#include "text/chinese.hpp"
#include "text/messages.hpp"
#include "whisper_engine/gpu_helper.hpp"
#include "whisper_engine/heard_lines.hpp"
#include "whisper_engine/model_download.hpp"
#include "whisper_engine/model_header.hpp"
#include "whisper_engine/text_filters.hpp"
#include "whisper_engine/whisper_library.hpp"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace tovrinax::whisper {
namespace {

constexpr std::string_view whisper_engine_log = "app_lib::whisper_engine::whisper_engine";
constexpr std::uint64_t mib = 1048576;

constexpr std::array<WhisperCatalogueRow, 17> catalogue = {{
    {"tiny", "ggml-tiny.bin", "whisper.cpp", 74, "Decent", "Very Fast", "whisperModel.tiny"},
    {"base", "ggml-base.bin", "whisper.cpp", 142, "Good", "Fast", "whisperModel.base"},
    {"small", "ggml-small.bin", "whisper.cpp", 466, "Good", "Medium", "whisperModel.small"},
    {"medium", "ggml-medium.bin", "whisper.cpp", 1463, "High", "Slow", "whisperModel.medium"},
    {"large-v3-turbo", "ggml-large-v3-turbo.bin", "whisper.cpp", 1549, "High", "Medium", "whisperModel.turbo"},
    {"large-v3", "ggml-large-v3.bin", "whisper.cpp", 2951, "High", "Slow", "whisperModel.large"},
    {"tiny-q5_1", "ggml-tiny-q5_1.bin", "whisper.cpp", 31, "Decent", "Very Fast", "whisperModel.tinyQ"},
    {"base-q5_1", "ggml-base-q5_1.bin", "whisper.cpp", 57, "Good", "Fast", "whisperModel.baseQ"},
    {"small-q5_1", "ggml-small-q5_1.bin", "whisper.cpp", 181, "Good", "Fast", "whisperModel.smallQ"},
    {"medium-q5_0", "ggml-medium-q5_0.bin", "whisper.cpp", 514, "High", "Medium", "whisperModel.mediumQ"},
    {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", "whisper.cpp", 547, "High", "Medium", "whisperModel.turboQ"},
    {"large-v3-q5_0", "ggml-large-v3-q5_0.bin", "whisper.cpp", 1031, "High", "Slow", "whisperModel.largeQ"},
    {"breeze-asr-25-q5_0", "ggml-breeze-asr-25-q5_0.bin", "breeze-asr-25-ggml", 1031, "High", "Slow", "whisperModel.breeze25Q5"},
    {"breeze-asr-25-q8_0", "ggml-breeze-asr-25-q8_0.bin", "breeze-asr-25-ggml", 1579, "High", "Slow", "whisperModel.breeze25Q8"},
    {"breeze-asr-26-q5_0", "ggml-breeze-asr-26-q5_0.bin", "Breeze-ASR-26-GGML", 1031, "High", "Slow", "whisperModel.breeze26Q5"},
    {"breeze-asr-26-q8_0", "ggml-breeze-asr-26-q8_0.bin", "Breeze-ASR-26-GGML", 1579, "High", "Slow", "whisperModel.breeze26Q8"},
    {"breeze-asr-26-f16", "ggml-breeze-asr-26-f16.bin", "Breeze-ASR-26-GGML", 2951, "High", "Slow", "whisperModel.breeze26F16"},
}};

}  // namespace

std::string EngineError::full() const {
  std::string text = message;
  for (const std::string& cause : causes) text += ": " + cause;
  return text;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// ---- catalogue and statuses -------------------------------------------------------------------

std::span<const WhisperCatalogueRow> whisper_model_catalogue() { return catalogue; }

const WhisperCatalogueRow* find_catalogue_row(std::string_view name) {
  for (const WhisperCatalogueRow& row : catalogue)
    if (row.name == name) return &row;
  return nullptr;
}

std::uint64_t minimum_model_mib(std::uint32_t size_mb) {
  return static_cast<std::uint64_t>(std::floor(static_cast<double>(size_mb) * 0.9));
}

Json status_to_json(const WhisperModelStatus& status) {
  struct Visitor {
    Json operator()(const ModelAvailable&) const { return "Available"; }
    Json operator()(const ModelMissing&) const { return "Missing"; }
    Json operator()(const ModelDownloading& d) const { return Json{{"Downloading", Json{{"progress", d.progress}}}}; }
    Json operator()(const ModelErrorStatus& e) const { return Json{{"Error", e.text}}; }
    Json operator()(const ModelCorrupted& c) const {
      Json body{{"file_size", c.file_size}, {"expected_min_size", c.expected_min_size}};
      if (!c.problem.empty()) body["problem"] = c.problem;
      return Json{{"Corrupted", body}};
    }
    Json operator()(const ModelCopying& c) const { return Json{{"Copying", Json{{"file_size", c.file_size}}}}; }
  };
  return std::visit(Visitor{}, status);
}

std::string format_model_file_status(const WhisperModelStatus& status) {
  struct Visitor {
    std::string operator()(const ModelAvailable&) const { return "Available"; }
    std::string operator()(const ModelMissing&) const { return "Missing"; }
    std::string operator()(const ModelDownloading& d) const {
      return "Downloading { progress: " + std::to_string(d.progress) + " }";
    }
    std::string operator()(const ModelErrorStatus& e) const { return "Error(\"" + e.text + "\")"; }
    std::string operator()(const ModelCorrupted& c) const {
      return "Corrupted { file_size: " + std::to_string(c.file_size) +
             ", expected_min_size: " + std::to_string(c.expected_min_size) + (c.problem.empty() ? "" : ", problem: " + c.problem) +
             " }";
    }
    std::string operator()(const ModelCopying& c) const { return "Copying { file_size: " + std::to_string(c.file_size) + " }"; }
  };
  return std::visit(Visitor{}, status);
}

WhisperModelEntry model_entry(InterfaceLanguage language, const WhisperModelInfo& info) {
  return {.name = info.name,
          .path = path_text(info.path),
          .size_mb = info.size_mb,
          .accuracy = info.accuracy,
          .speed = info.speed,
          .status = status_to_json(info.status),
          .description = lookup_message(language, info.description_key),
          // Only files whose digest this build knows are offered for download.
          .downloadable = whisper_model_downloadable(info.name),
          .file_check = info.file_check};
}

std::vector<const WhisperModelInfo*> list_available_whisper_models(const std::vector<WhisperModelInfo>& models) {
  std::vector<const WhisperModelInfo*> out;
  for (const WhisperModelInfo& info : models)
    if (std::holds_alternative<ModelAvailable>(info.status)) out.push_back(&info);
  return out;
}

std::expected<void, std::string> validate_whisper_model_file(const fs::path& path) {
  // A pipe or device under a model's name would never answer the read below.
  if (auto regular = platform::RegularFile::open(path); !regular)
    return std::unexpected("Failed to open model file: " + std::string(std::strerror(regular.error())));
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("Failed to open model file: " + std::string(std::strerror(errno)));
  unsigned char bytes[4];
  if (!file.read(reinterpret_cast<char*>(bytes), 4))
    return std::unexpected(std::string("Failed to read model file header: failed to fill whole buffer"));
  std::uint32_t magic = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
  constexpr std::uint32_t accepted[] = {0x6C6D6767, 0x666D6767, 0x46554747, 0x67676D6C, 0x67676D66, 0x47475546};
  for (std::uint32_t value : accepted)
    if (magic == value) return {};
  return std::unexpected("Invalid model file: missing GGML/GGUF magic number. Found: [" + std::to_string(bytes[0]) + ", " +
                         std::to_string(bytes[1]) + ", " + std::to_string(bytes[2]) + ", " + std::to_string(bytes[3]) +
                         "]");
}

std::optional<models::ModelFileDamage> inspect_whisper_model_file(const fs::path& path, std::uint64_t* tensors_end) {
  if (auto header = validate_whisper_model_file(path); !header)
    return models::ModelFileDamage{models::ModelFileProblem::not_a_model, 0, header.error()};
  std::ifstream file(path, std::ios::binary);
  std::error_code ec;
  std::uint64_t size = fs::file_size(path, ec);
  if (!file || ec) return models::ModelFileDamage{models::ModelFileProblem::not_a_model, 0, "Failed to open model file"};
  return inspect_whisper_model(file, size, tensors_end);
}

namespace {
// A file in the legacy layout that holds the tensors its header names and ends with the last of
// them (`size` bytes), as a converter or a quantizer writes one. Of another layout nothing is
// counted, so nothing is known to be whole.
bool whole_legacy_model(const fs::path& path, std::uint64_t size) {
  std::uint64_t end = 0;
  return !inspect_whisper_model_file(path, &end) && end == size;
}
}  // namespace

std::expected<void, std::string> check_whisper_model_before_load(const fs::path& path) {
  if (auto header = validate_whisper_model_file(path); !header) return header;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("Failed to open model file: " + std::string(std::strerror(errno)));
  std::error_code ec;
  std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected("Failed to open model file: " + ec.message());
  if (auto refused = check_whisper_model_header(file, size)) return std::unexpected(std::move(*refused));
  return {};
}

// ---- machine services -------------------------------------------------------------------------

MachineServices default_machine_services() {
  MachineServices services;
  services.performance_tier = [] { return std::string("Low"); };
  services.gpu_type = [] { return std::string("None"); };
  services.cpu_cores = [] { return std::max(1u, std::thread::hardware_concurrency()); };
  // The cards as one probe of these services saw them; the App's services ask the App's GPU state.
  services.has_nvidia_gpu = [gpu = std::make_shared<GpuPackState>()] { return nvidia_card_present(*gpu); };
  services.gpu_pack_dir = [] { return std::optional<std::filesystem::path>(); };
  services.query_nvidia_gpu = [](std::uint32_t index) -> std::optional<std::string> {
    auto out = run_nvidia_smi({"--query-gpu=index,name", "--format=csv,noheader"});
    if (!out) return std::nullopt;
    std::size_t start = 0;
    while (start < out->size()) {
      std::size_t end = out->find('\n', start);
      if (end == std::string::npos) end = out->size();
      std::string_view line(out->data() + start, end - start);
      start = end + 1;
      std::size_t comma = line.find(',');
      if (comma == std::string_view::npos) continue;
      if (trim_whitespace(line.substr(0, comma)) == std::to_string(index))
        return std::string(trim_whitespace(line.substr(comma + 1)));
    }
    return std::nullopt;
  };
  services.pick_gpu_index = [](std::string_view requester, std::uint64_t needed_mb) {
    return machine_profile::pick_gpu_index(nullptr, requester, needed_mb);
  };
  return services;
}

SpeechDeviceChoice& speech_device_choice(App& app) { return *app.state().get_or_make<SpeechDeviceChoice>(); }

std::function<std::optional<std::uint32_t>(std::string_view, std::uint64_t)> pinned_gpu_choice(App& app) {
  return [pin = machine_profile::gpu_pin(app)](std::string_view requester, std::uint64_t needed_mb) {
    return machine_profile::pick_gpu_index(pin.get(), requester, needed_mb);
  };
}

MachineServices machine_services_of(App& app) {
  auto placed = app.state().try_get<MachineServices>();
  MachineServices services = placed ? *placed : default_machine_services();
  services.device = app.state().get_or_make<SpeechDeviceChoice>();
  services.hints = recognition_hints(app);
  services.engine_status = app.state().get_or_make<WhisperEngineStatus>();
  services.language = app.state().get_or_make<InterfaceLanguageSetting>();
  if (!placed) services.pick_gpu_index = pinned_gpu_choice(app);
  return services;
}

namespace {
// The cores the process can get: its physical cores (half the logical processors, 4 when unknown,
// without a core count), at most the processors of its affinity when that limits.
unsigned cores_to_get(std::optional<unsigned> physical_cores, unsigned logical, std::optional<unsigned> affinity) {
  if (logical == 0) logical = 4;
  unsigned cores = physical_cores.value_or(logical / 2);
  if (affinity && *affinity > 0) cores = std::min(cores, *affinity);
  return cores;
}
}  // namespace

int speech_thread_count(std::optional<unsigned> physical_cores, unsigned logical, std::optional<unsigned> affinity) {
  const unsigned cores = cores_to_get(physical_cores, logical, std::nullopt);
  unsigned threads = std::min(std::max(cores > 0 ? cores - 1 : 0u, 2u), 8u);
  if (affinity && *affinity > 0) threads = std::min(threads, *affinity);
  return static_cast<int>(threads);
}

int inference_thread_count() {
  static const int count = speech_thread_count(physical_cores_among(machine_processors()),
                                               std::thread::hardware_concurrency(),
                                               static_cast<unsigned>(processors_to_get()));
  return count;
}

int parallel_speech_thread_count(std::optional<unsigned> physical_cores, unsigned logical, std::optional<unsigned> affinity) {
  return static_cast<int>(std::max(cores_to_get(physical_cores, logical, affinity), 1u));
}

int parallel_speech_thread_count() {
  static const int count = parallel_speech_thread_count(physical_cores_among(affinity_processors()),
                                                        std::thread::hardware_concurrency(),
                                                        static_cast<unsigned>(processors_to_get()));
  return count;
}

// ---- contexts ---------------------------------------------------------------------------------

whisper_state* WhisperContext::take_kept_state() const {
  std::lock_guard lock(kept_lock_);
  for (whisper_state*& kept : kept_)
    if (kept) return std::exchange(kept, nullptr);
  return nullptr;
}

void WhisperContext::keep_state(whisper_state* state) const {
  {
    std::lock_guard lock(kept_lock_);
    for (whisper_state*& kept : kept_)
      if (!kept) {
        kept = state;
        return;
      }
  }
  library_->api.free_state(state);
}

WhisperContext::~WhisperContext() {
  for (whisper_state* kept : kept_)
    if (kept) library_->api.free_state(kept);
  if (!context_) return;
  library_->api.free(context_);
  // A model's buffers are hundreds of megabytes that the allocator would otherwise keep for the
  // next load; the program then stays at its loaded size with no model in use.
  ::malloc_trim(0);
}

namespace {

// A model that cannot run on the processor because whisper.cpp would not load, as the user reads
// it: named, with the next step, in the interface language; the loader's reason goes to the log.
EngineError library_unavailable(const MachineServices& machine, const std::string& model, const EngineError& error) {
  LOG_WARN(whisper_engine_log, "Failed to load model {}: {}", model, error.full());
  return told_engine_error(lookup_message(machine.language->get(), "asr.whisperUnavailable", {{"model", model}}));
}

}  // namespace

std::string model_load_failure(InterfaceLanguage language, const std::string& model, const EngineError& error) {
  if (!whisper_library()) return lookup_message(language, "asr.whisperUnavailable", {{"model", model}});
  if (error.told) return error.message;
  return lookup_message(language, "asr.whisperLoadFailed", {{"model", model}});
}

EngineResult<std::shared_ptr<WhisperContext>> load_cpu_context(const fs::path& path, WhisperEngineStatus* status) {
  const auto& library = whisper_library();
  if (!library) {
    if (status) status->record({"not_loaded", std::nullopt, "whisper_unavailable", library.error()});
    return std::unexpected(engine_error("whisper.cpp unavailable: " + library.error()));
  }
  // whisper.cpp ends the process on some broken files: they are refused here first.
  if (auto checked = check_whisper_model_before_load(path); !checked) return std::unexpected(engine_error(checked.error()));
  ContextParams params = library->api.context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  // The library opens the file by the bytes it is given: a folder whose name is not UTF-8 keeps
  // its own, where its text with U+FFFD in their place names no file.
#ifdef _WIN32
  const std::string opened = path_text(path);
#else
  const std::string& opened = path.native();
#endif
  whisper_context* context = library->api.init_from_file_with_params_no_state(opened.c_str(), params);
  if (!context) return std::unexpected(engine_error("failed to initialize whisper context from " + path_text(path)));
  return std::make_shared<WhisperContext>(*library, context);
}

// ---- the engine -------------------------------------------------------------------------------

EngineResult<EngineHandle> new_whisper_engine(const std::optional<fs::path>& models_dir, MachineServices machine) {
  fs::path folder;
  if (models_dir) {
    folder = *models_dir;
  } else {
    std::error_code ec;
    (void)fs::current_path(ec);
    if (ec) return std::unexpected(engine_error("Failed to get current directory: " + ec.message()));
    LOG_WARN(whisper_engine_log, "WhisperEngine: No models directory provided, using fallback path");
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path base = data && *data ? fs::path(data) : home && *home ? fs::path(home) : fs::path();
    if (base.empty()) return std::unexpected(engine_error("Could not find system data directory"));
    folder = base / "Tovrinax" / "models";
  }
  LOG_INFO(whisper_engine_log, "WhisperEngine using models directory: {}", folder.string());
  LOG_INFO(whisper_engine_log, "Debug mode: {}", false);
  LOG_INFO(whisper_engine_log, "No GPU acceleration features detected - using CPU processing");
  LOG_INFO(whisper_engine_log, "Hardware acceleration support: {}", "disabled");
  auto engine = std::make_shared<WhisperEngine>();
  engine->models_dir = folder;
  engine->machine = std::move(machine);
  return engine;
}

WhisperModelFile find_whisper_model_file(const fs::path& models_dir, const WhisperCatalogueRow& row) {
  std::optional<std::string> folder;
  std::optional<std::string> pin;
  if (auto url = whisper_model_download_url(row.name)) {
    folder = models::huggingface_repo_path(*url);
    pin = models::pinned_model_digest(*url);
  }
  fs::path path = models::resolve_model_file_path(models_dir, folder, std::nullopt, std::string(row.file_name));
  auto placed = models::judge_placed_model_file(path, pin ? std::optional<std::string_view>(*pin) : std::nullopt);
  return {std::move(path), std::move(placed)};
}

EngineResult<std::vector<WhisperModelInfo>> discover_whisper_models(WhisperEngine& engine) {
  std::vector<WhisperModelInfo> found;
  for (const WhisperCatalogueRow& row : catalogue) {
    auto [path, placed] = find_whisper_model_file(engine.models_dir, row);
    WhisperModelStatus status = ModelMissing{};
    // A downloaded file counts once its digest matched and as long as it has not changed since; one
    // placed by hand is judged by its size and header below.
    std::optional<std::string> check = models::placed_file_check_name(placed.state);
    std::error_code ec;
    std::uint64_t size = fs::file_size(path, ec);
    if (placed.state == models::PlacedFileState::mismatch) {
      LOG_WARN(whisper_engine_log, "Model file {} changed since its download and no longer matches its digest", row.file_name);
      status = ModelErrorStatus{placed.detail};
    } else if (placed.state == models::PlacedFileState::verified) {
      status = ModelAvailable{};
    } else if (!ec) {
      std::uint64_t whole = size / mib;
      std::uint64_t minimum = minimum_model_mib(row.size_mb);
      bool complete = size >= 2 * mib && whole >= minimum;
      // The header, and each tensor's header and size, are read for a file of plausible size: a
      // copy cut at 99 % is as large as the size check asks.
      std::optional<models::ModelFileDamage> damage;
      if (complete) damage = inspect_whisper_model_file(path);
      if (complete && !damage) {
        status = ModelAvailable{};
      } else if (size >= mib && engine.growth.growing(path)) {
        // A copy under way is no damaged file: it is judged once it has rested, and until then it
        // is not there to load, nor offered for deletion.
        LOG_INFO(whisper_engine_log, "Model file {} is still being written ({} MB so far); it is judged once it rests",
                 row.file_name, whole);
        status = ModelCopying{size};
      } else if (complete) {
        LOG_WARN(whisper_engine_log, "Model file {} has correct size but appears corrupted (failed validation): {}", row.file_name,
                 damage->detail);
        status = ModelCorrupted{size, minimum * mib, std::string(models::model_file_problem_name(damage->problem))};
      } else if (size >= 2 * mib && whole_legacy_model(path, size)) {
        // Whole to its last tensor, though smaller than this name's model: another model under its
        // name (a quantized one), which no copy or download of this one left short.
        LOG_WARN(whisper_engine_log, "Model file {} is a whole model of {} MB, smaller than {}'s ~{} MB: another model under its name",
                 row.file_name, whole, row.name, row.size_mb);
        status = ModelCorrupted{size, minimum * mib, "other_model"};
      } else if (size >= mib) {
        LOG_WARN(whisper_engine_log, "Model file {} exists but is corrupted ({} MB, expected ~{} MB)", row.file_name, whole,
                 row.size_mb);
        status = ModelCorrupted{size, minimum * mib, {}};
      }
    }
    if (!std::holds_alternative<ModelAvailable>(status)) check.reset();
    found.push_back({std::string(row.name), path, row.size_mb, std::string(row.accuracy), std::string(row.speed), status,
                     std::string(row.description_key), check});
  }
  std::lock_guard downloads(engine.active_downloads_lock);
  std::unique_lock table(engine.model_table_lock);
  for (WhisperModelInfo& info : found) {
    if (!engine.active_downloads.contains(info.name)) continue;
    std::uint8_t progress = 0;
    if (auto old = engine.model_table.find(info.name); old != engine.model_table.end())
      if (auto* d = std::get_if<ModelDownloading>(&old->second.status)) progress = d->progress;
    info.status = ModelDownloading{progress};
  }
  engine.model_table.clear();
  for (const WhisperModelInfo& info : found) engine.model_table.emplace(info.name, info);
  return found;
}

namespace {
// Loads the model file `path` as `name` into the engine, which holds no model: on the GPU helper
// when the machine allows it, else in process. The caller holds the model table.
EngineResult<void> load_model_file(WhisperEngine& engine, const std::string& name, const fs::path& model_path) {
  LOG_INFO(whisper_engine_log, "Loading model: {}", name);
  const MachineServices& machine = engine.machine;
  std::string tier = machine.performance_tier();
  LOG_INFO(whisper_engine_log,
           "Whisper acceleration decision: compiled_backend={} runtime_detected_gpu={} use_gpu={} flash_attn={} "
           "gpu_device={}",
           "Cpu", machine.gpu_type(), false, false, 0);

  bool force_cpu = machine.device && machine.device->ASR_FORCE_CPU.load();
  ModelSlot slot;
  bool gpu_failed = false;
  if (!force_cpu && machine.has_nvidia_gpu()) {
    if (auto program = find_gpu_transcription_helper(machine)) {
      std::uint32_t gpu = machine.pick_gpu_index("whisper", 3500).value_or(0);
      bool flash = tier == "High" || tier == "Ultra";
      auto helper = start_gpu_helper(*program, model_path, gpu, flash, machine.language);
      if (helper) {
        LOG_INFO(whisper_engine_log, "Whisper model {} runs on GPU {} (ossory)", name, gpu);
        if (machine.engine_status) machine.engine_status->record({"gpu", machine.query_nvidia_gpu(gpu), std::nullopt, name});
        slot = std::move(*helper);
      } else {
        LOG_WARN(whisper_engine_log, "ossory (GPU) failed, using the CPU: {}", helper.error().full());
        gpu_failed = true;
      }
    }
  }
  if (std::holds_alternative<std::monostate>(slot)) {
    auto context = load_cpu_context(model_path, machine.engine_status.get());
    if (!context) {
      if (!whisper_library()) return std::unexpected(library_unavailable(machine, name, context.error()));
      return std::unexpected(engine_error("Failed to load model " + name + ": " + context.error().message));
    }
    std::optional<std::string> reason;
    if (force_cpu)
      reason = std::nullopt;
    else if (gpu_failed)
      reason = "gpu_failed";
    else if (!machine.has_nvidia_gpu())
      reason = "no_nvidia";
    else if (!find_gpu_transcription_helper(machine))
      reason = "pack_missing";
    if (machine.engine_status) machine.engine_status->record({"cpu", std::nullopt, reason, name});
    slot = std::move(*context);
  }
  {
    std::unique_lock lock(engine.model_slot_lock);
    engine.model_slot = std::move(slot);
  }
  {
    std::unique_lock lock(engine.current_model_lock);
    engine.current_model = name;
  }
  {
    std::lock_guard lock(engine.gpu_restart_lock);
    engine.gpu_restart_count = 0;
  }
  LOG_INFO(whisper_engine_log, "Successfully loaded model: {} with {} (Performance Tier: {}, Beam Size: {}, Threads: Some({}))", name,
           "CPU processing only", tier, 2, std::min(machine.cpu_cores(), 8u));
  return {};
}
}  // namespace

EngineResult<void> load_whisper_model(WhisperEngine& engine, const std::string& name) {
  std::shared_lock table(engine.model_table_lock);
  auto entry = engine.model_table.find(name);
  // A model that cannot be loaded as it stands is told with what to do, in the interface language.
  const InterfaceLanguage language = engine.machine.language->get();
  auto refused = [&](std::string_view key, MessagePlaceholders values = {}) {
    values.emplace_back("model", name);
    return std::unexpected(told_engine_error(lookup_message(language, key, values)));
  };
  if (entry == engine.model_table.end()) return std::unexpected(told_engine_error(lookup_message(language, "asr.unknownModel", {{"id", name}})));
  const WhisperModelStatus& status = entry->second.status;
  if (std::holds_alternative<ModelMissing>(status)) return refused("asr.whisperNotDownloaded");
  if (auto* downloading = std::get_if<ModelDownloading>(&status))
    return refused("asr.whisperDownloading", {{"percent", std::to_string(static_cast<unsigned>(downloading->progress))}});
  if (auto* error = std::get_if<ModelErrorStatus>(&status)) return refused("asr.whisperFailed", {{"error", error->text}});
  if (std::holds_alternative<ModelCorrupted>(status)) return refused("asr.whisperDamaged");
  if (std::holds_alternative<ModelCopying>(status)) return refused("asr.whisperCopying");
  const fs::path model_path = entry->second.path;

  std::optional<std::string> current;
  {
    std::shared_lock lock(engine.current_model_lock);
    current = engine.current_model;
  }
  if (current == name) {
    LOG_INFO(whisper_engine_log, "Model {} is already loaded, skipping reload", name);
    return {};
  }
  if (!current) return load_model_file(engine, name, model_path);
  // A file already damaged in its header costs the user nothing: the loaded model stays.
  if (auto checked = check_whisper_model_before_load(model_path); !checked)
    return std::unexpected(engine_error("Failed to load model " + name + ": " + checked.error()));
  // The loaded model is freed before the next one is read, so that two never share the memory;
  // when the next one fails, the one freed is loaded again, so that a broken file never leaves
  // the user without the model that worked.
  LOG_INFO(whisper_engine_log, "Unloading current model '{}' before loading '{}'", *current, name);
  unload_whisper_model(engine);
  auto loaded = load_model_file(engine, name, model_path);
  if (loaded) return loaded;
  auto previous = engine.model_table.find(*current);
  if (previous == engine.model_table.end()) {
    LOG_WARN(whisper_engine_log, "Model '{}' is no longer listed: nothing loaded after '{}' failed", *current, name);
    return loaded;
  }
  LOG_INFO(whisper_engine_log, "Loading '{}' again after '{}' failed to load", *current, name);
  if (auto restored = load_model_file(engine, *current, previous->second.path); !restored)
    LOG_WARN(whisper_engine_log, "Model '{}' did not load again: {}", *current, restored.error().full());
  return loaded;
}

bool unload_whisper_model(WhisperEngine& engine) {
  ModelSlot old;
  std::unique_lock slot(engine.model_slot_lock);
  old = std::exchange(engine.model_slot, std::monostate{});
  bool had = !std::holds_alternative<std::monostate>(old);
  old = std::monostate{};  // a helper whose last handle this was ends here
  if (had) LOG_INFO(whisper_engine_log, "📉Whisper model unloaded");
  std::unique_lock name(engine.current_model_lock);
  engine.current_model.reset();
  return had;
}

bool is_whisper_model_loaded(const WhisperEngine& engine) {
  std::shared_lock lock(engine.model_slot_lock);
  return !std::holds_alternative<std::monostate>(engine.model_slot);
}

std::optional<std::string> current_whisper_model_name(const WhisperEngine& engine) {
  std::shared_lock lock(engine.current_model_lock);
  return engine.current_model;
}

bool is_breeze_model_loaded(const WhisperEngine& engine) {
  auto name = current_whisper_model_name(engine);
  return name && name->starts_with("breeze-");
}

bool detach_failed_gpu_helper(WhisperEngine& engine, const std::shared_ptr<GpuHelper>& failed, ModelSlot replacement) {
  {
    std::unique_lock lock(engine.model_slot_lock);
    auto* helper = std::get_if<std::shared_ptr<GpuHelper>>(&engine.model_slot);
    if (helper && *helper == failed) {
      engine.model_slot = std::move(replacement);
      return true;
    }
  }
  return false;  // the replacement ends here
}

// ---- transcription ----------------------------------------------------------------------------

Json to_json(const WhisperJob& job) {
  Json out = Json::object();
  out["beam_size"] = job.beam_size;
  out["language"] = job.language ? Json(*job.language) : Json(nullptr);
  out["prompt"] = job.prompt ? Json(*job.prompt) : Json(nullptr);
  out["temperature"] = static_cast<double>(job.temperature);
  out["translate"] = job.translate;
  return out;
}

namespace {
bool is_taiwanese(const std::optional<std::string>& language) {
  return language && (is_zh_tw_language(language) || ascii_lowercase(*language) == "nan-tw");
}
}  // namespace

LanguageOption whisper_language_option(const std::optional<std::string>& language) {
  if (!language) return {std::nullopt, false};
  if (*language == "auto-translate") return {std::nullopt, true};
  if (*language == "auto") return {std::nullopt, false};
  if (is_taiwanese(language)) return {std::string("zh"), false};
  return {*language, false};
}

std::optional<std::string> build_whisper_prompt(const WhisperEngine& engine, const std::optional<std::string>& language) {
  bool taiwanese = is_taiwanese(language);
  bool breeze = is_breeze_model_loaded(engine);
  auto hint = join_glossary_hint_terms(engine.machine.hints ? engine.machine.hints->current_asr_glossary_hint() : nullptr,
                                       breeze || taiwanese);
  if (!taiwanese) return hint;
  return std::string(taiwanese_transcript_sentence) + hint.value_or("");
}

namespace {
// The library asks this at the end of every encoder and decoder run.
struct RunWatch {
  const std::atomic<bool>* cancel;
  WhisperRunCounts* counts;
  int model_runs = 0;
  int windows = 0;  // encoder passes of the current whisper_full call
};
bool watch_run(void* user) {
  auto* watch = static_cast<RunWatch*>(user);
  ++watch->model_runs;
  return watch->cancel && watch->cancel->load();
}
bool count_encoder_run(whisper_context*, whisper_state*, void* user) {
  auto* watch = static_cast<RunWatch*>(user);
  ++watch->windows;
  if (watch->counts) ++watch->counts->encoder_runs;
  return true;
}

// How sure the model is that the window the state encoded last holds no speech: the probability
// of its no-speech token right after the start-of-transcript token, where the model was taught to
// say it. The library's own figure is read after the language and task tokens, where the model
// never says it: it is 0 whenever the language is given. None when the decoder step fails.
std::optional<float> no_speech_probability(const WhisperContext& context, whisper_state* state, int threads) {
  const WhisperApi& api = context.library().api;
  const whisper_token start = api.token_sot(context.get());
  if (api.decode_with_state(context.get(), state, &start, 1, 0, threads) != 0) return std::nullopt;
  const float* logits = api.get_logits_from_state(state);
  const int vocabulary = api.n_vocab(context.get());
  const whisper_token no_speech = api.token_nosp(context.get());
  if (!logits || no_speech < 0 || no_speech >= vocabulary) return std::nullopt;
  const float top = *std::max_element(logits, logits + vocabulary);
  double sum = 0;
  for (int i = 0; i < vocabulary; ++i) sum += std::exp(static_cast<double>(logits[i] - top));
  return static_cast<float>(std::exp(static_cast<double>(logits[no_speech] - top)) / sum);
}
// Fewer words than this in a window the model takes for one without speech are a made-up line.
constexpr std::size_t least_words_of_speech = 8;

// The words of the run's first `segments` segments, in any writing: a Chinese or Japanese
// sentence has no spaces to count.
std::size_t written_words(const WhisperApi& api, whisper_state* state, int segments) {
  std::string texts;
  for (int i = 0; i < segments; ++i)
    if (const char* text = api.full_get_segment_text_from_state(state, i)) texts.append(text).push_back(' ');
  return spoken_word_count(texts);
}

// Where the library began each 30-s window, in hundredths of the run's samples, rounded down.
void note_window_start(whisper_context*, whisper_state*, int percent, void* user) {
  if (percent < 100) static_cast<std::vector<int>*>(user)->push_back(percent);
}

// The shortest rest of a run's samples heard again after the library skipped it: a word said
// alone, with the pause before it, takes about a second.
constexpr std::size_t shortest_skipped_rest = 16000;

// Whether the samples from `from` on hold sound: a third of a second of 10-ms frames at least a
// tenth as loud as the loud frames of all of them (what their loudest twentieth reach). A rest of
// silence after the last words is not heard again: the tiny model heard "you." in the silence
// after "See you.".
bool rest_holds_sound(std::span<const float> samples, std::size_t from) {
  constexpr std::size_t enough = 33;
  const FrameLoudness loudness = frame_loudness(samples);
  std::size_t loud = 0;
  for (std::size_t f = from / 160; f < loudness.levels.size(); ++f)
    if (loudness.loud(f)) ++loud;
  return loud >= enough;
}

bool is_word_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A letter of a writing without spaces between its words (Chinese, Japanese, Thai, ...), not a mark on one.
bool unspaced_letter(char32_t c) { return written_without_spaces(c) && !is_mark(c); }

// One word of a text as a repeat is found in it: `compared` as two segments' words are compared,
// and where it ends in the text.
struct RepeatWord {
  std::string compared;
  std::size_t end = 0;
};

// A text's words: split at blanks, so that "Plan." said again as "plan" is the same word; in a
// writing without spaces each letter is one, with its marks, and the punctuation after it goes
// with it ("了。" said again as "了").
std::vector<RepeatWord> repeat_words(std::string_view text) {
  std::vector<RepeatWord> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_word_gap(text[at])) ++at;
    if (at == text.size()) break;
    const std::size_t begin = at;
    const bool unspaced = unspaced_letter(next_code_point(text, at).value_or(replacement_character));
    std::size_t letter_end = at;
    for (std::size_t next = at; at < text.size() && !is_word_gap(text[at]); at = next) {
      const char32_t c = next_code_point(text, next).value_or(replacement_character);
      if (unspaced_letter(c) || (unspaced && (is_word_character(c) || is_cjk(c)))) break;
      if (unspaced && is_mark(c)) letter_end = next;
    }
    words.push_back({unspaced ? std::string(text.substr(begin, letter_end - begin))
                              : compared_words(text.substr(begin, at - begin)),
                     at});
  }
  return words;
}

// The text without its first `count` words (words as repeat_words splits them).
std::string without_leading_words(std::string_view text, std::size_t count) {
  const auto words = repeat_words(text);
  if (count == 0) return std::string(trim_whitespace(text));
  const std::size_t at = count <= words.size() ? words[count - 1].end : text.size();
  return std::string(trim_whitespace(text.substr(at)));
}

// Drops from the start of `segments` `count` words, whole segments and sentences first.
void drop_leading_words(std::vector<HeardSegment>& segments, std::size_t count) {
  while (count > 0 && !segments.empty()) {
    HeardSegment& first = segments.front();
    const std::size_t words = repeat_words(first.text).size();
    if (words <= count) {
      count -= words;
      segments.erase(segments.begin());
      continue;
    }
    first.text = without_leading_words(first.text, count);
    drop_leading_words(first.sentences, count);
    if (!first.sentences.empty()) first.start_ms = first.sentences.front().start_ms;
    if (first.sentences.size() < 2) first.sentences.clear();
    count = 0;
  }
}

}  // namespace

void drop_repeated_words(const std::vector<HeardSegment>& heard, std::vector<HeardSegment>& run) {
  if (heard.empty() || run.empty()) return;
  constexpr std::size_t most = 200;
  std::vector<std::string> before, after;
  auto compared = [](std::string_view text) {
    std::vector<std::string> words;
    for (RepeatWord& word : repeat_words(text)) words.push_back(std::move(word.compared));
    return words;
  };
  for (auto it = heard.rbegin(); it != heard.rend() && before.size() < most; ++it) {
    auto words = compared(it->text);
    before.insert(before.begin(), words.begin(), words.end());
  }
  for (const HeardSegment& segment : run) {
    if (after.size() >= most) break;
    auto words = compared(segment.text);
    after.insert(after.end(), words.begin(), words.end());
  }
  for (std::size_t k = std::min(before.size(), after.size()); k > 0; --k) {
    if (!std::equal(before.end() - static_cast<std::ptrdiff_t>(k), before.end(), after.begin())) continue;
    // Two words said again, as many as a word takes in its writing: three Chinese characters.
    std::string said;
    for (std::size_t i = 0; i < k; ++i) said.append(after[i]).push_back(' ');
    if (spoken_word_count(said) >= 2 || k == after.size()) drop_leading_words(run, k);
    return;
  }
}

namespace {

// The language a run asks the library for, in a form the library knows. whisper.cpp takes a
// language it does not know as language -1 and decodes with the start token in its place: a
// German file imported with "zh-CN" became one line "L" over 17 s, reported as heard. A code
// with a region ("zh-CN", "pt_BR") is taken by its language, in any letter case; one the library
// knows in no form ("Auto", "xx") is detected, as "auto" is.
std::optional<std::string> language_for_library(const WhisperApi& api, const std::optional<std::string>& language) {
  if (!language || language->empty() || *language == "auto") return std::nullopt;
  if (api.lang_id(language->c_str()) >= 0) return language;
  std::string primary = ascii_lowercase(std::string_view(*language).substr(0, language->find_first_of("-_")));
  if (!primary.empty() && primary != "auto" && api.lang_id(primary.c_str()) >= 0) return primary;
  LOG_WARN(whisper_engine_log, "whisper.cpp knows no language '{}': the language is detected", *language);
  return std::nullopt;
}

// An English-only model (a ".en" file, whose vocabulary has no language tokens) hears every
// language as English: asked for Spanish it wrote English sentences never said, which became the
// Spanish meeting's transcript. A run in another language is refused with the sentence that says
// the model cannot hear it; English and a detected language are heard.
std::optional<EngineError> refuse_language_of_english_only_model(const WhisperContext& context,
                                                                 const std::optional<std::string>& language,
                                                                 InterfaceLanguage interface_language) {
  constexpr int multilingual_vocabulary = 51865;
  const WhisperApi& api = context.library().api;
  if (api.n_vocab(context.get()) >= multilingual_vocabulary) return std::nullopt;
  const auto asked = language_for_library(api, language);
  if (!asked || ascii_lowercase(std::string_view(*asked).substr(0, asked->find_first_of("-_"))) == "en") return std::nullopt;
  LOG_WARN(whisper_engine_log, "The loaded model knows English only; a run in '{}' is refused", *asked);
  return told_engine_error(lookup_message(interface_language, "asr.language"));
}

std::optional<EngineError> refuse_short_audio(std::span<const float> samples) {
  if (samples.size() >= min_whisper_samples) return std::nullopt;
  EngineError refused = engine_error("Audio too short: " + std::to_string(samples.size()) + " samples (minimum " +
                                     std::to_string(min_whisper_samples) + ")");
  refused.short_audio = samples.size();
  return refused;
}
}  // namespace

namespace {

// The model's text without the bytes that form no character: its tokens are bytes, and a small
// model may write a piece of a character without the rest, which would read as U+FFFD.
std::string whole_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    if (next_code_point(text, at)) out.append(text.substr(from, at - from));
  }
  return out;
}

// Segment `i` cut after each of its sentences, each from its first token's time to its last's,
// the first from the segment's start and the last to its end; empty when it holds one sentence.
// Token times are the decoder's own estimate (token_timestamps), coarser than the timestamps it
// ends segments with, but within the words they belong to. `language` is the run's (empty for
// none), whose ordinal numbers may end in a full stop ("am 14. April" is one sentence).
std::vector<HeardSegment> segment_sentences(const WhisperContext& context, whisper_state* state, int i, double t0,
                                            double t1, std::string_view language) {
  const WhisperApi& api = context.library().api;
  const whisper_token end_of_text = api.token_eot(context.get());
  std::vector<HeardSegment> sentences;
  std::string text;
  // The first spoken token's start, and where the text so far ends a sentence unless the next
  // piece goes on in the same word. Flags rather than optionals: gcc 12 warns that optionals the
  // lambda reads may be used uninitialized.
  bool started = false, ended = false;
  double from = t0, ended_at = t0;
  auto cut = [&] {
    sentences.push_back({std::string(trim_whitespace(whole_characters(text))), started ? from : ended_at, ended_at});
    text.clear();
    started = ended = false;
  };
  const int tokens = api.full_n_tokens_from_state(state, i);
  for (int j = 0; j < tokens; ++j) {
    const TokenData token = api.full_get_token_data_from_state(state, i, j);
    if (token.id >= end_of_text) continue;  // timestamps and the other special tokens
    const char* piece = api.full_get_token_text_from_state(context.get(), state, i, j);
    if (!piece) continue;
    // A closing quote or "?!" ends the sentence with it; "$768." and then "00." goes on in the same
    // word, the full stop was a decimal point.
    if (ended && !ends_sentence(text + piece, language)) {
      if (std::isalnum(static_cast<unsigned char>(piece[0]))) ended = false;
      else cut();
    }
    const double start = std::clamp(static_cast<double>(token.t0) * 10.0, t0, t1);
    if (!started && !trim_whitespace(piece).empty()) {
      started = true;
      from = start;
    }
    text += piece;
    if (ends_sentence(text, language)) {
      ended = true;
      ended_at = std::clamp(static_cast<double>(token.t1) * 10.0, start, t1);
    }
  }
  if (ended) cut();
  text = whole_characters(text);
  if (!trim_whitespace(text).empty()) sentences.push_back({std::string(trim_whitespace(text)), started ? from : t1, t1});
  if (sentences.size() < 2) return {};
  sentences.front().start_ms = t0;
  sentences.back().end_ms = t1;
  return sentences;
}

}  // namespace

EngineResult<std::vector<HeardSegment>> run_whisper_full(const WhisperContext& context, const WhisperJob& job,
                                                         std::span<const float> samples, WhisperRunControl control) {
  const auto* cancel = control.cancel;
  auto* counts = control.counts;
  const WhisperApi& api = context.library().api;
  if (auto refused = refuse_short_audio(samples)) return std::unexpected(std::move(*refused));
  if (samples.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(engine_error("the chunk is too long for one whisper run"));
  std::vector<whisper_token> prompt_tokens;
  if (job.prompt && !job.prompt->empty()) {
    prompt_tokens.resize(256);
    int count = api.tokenize(context.get(), job.prompt->c_str(), prompt_tokens.data(), 256);
    prompt_tokens.resize(count > 0 && count <= 256 ? static_cast<std::size_t>(count) : 0);
  }
  FullParams params = api.full_default_params(sampling_beam_search);
  params.beam_search.beam_size = job.beam_size;
  params.beam_search.patience = 1.0f;
  const auto language = language_for_library(api, job.language);
  params.language = language ? language->c_str() : "auto";
  params.translate = job.translate;
  // whisper.cpp ends the process on a thread count below 1.
  if (control.threads) params.n_threads = *control.threads;
  params.n_threads = std::max(1, params.n_threads);
  RunWatch watch{cancel, counts};
  if (cancel || counts) {
    params.abort_callback = &watch_run;
    params.abort_callback_user_data = &watch;
  }
  if (counts) *counts = WhisperRunCounts{};
  params.encoder_begin_callback = &count_encoder_run;
  params.encoder_begin_callback_user_data = &watch;
  if (!prompt_tokens.empty()) {
    params.prompt_tokens = prompt_tokens.data();
    params.prompt_n_tokens = static_cast<int>(prompt_tokens.size());
  }
  // The decoder keeps its timestamp tokens: whisper.cpp moves on through the audio by them. Without
  // them a model that ends its text after the first sentence of a 30-s window loses the rest of
  // the window (real models do: the tiny model heard 2 of 8 lines of a 36-s meeting). The texts
  // handed back carry no timestamps either way.
  params.no_timestamps = false;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = true;
  params.max_len = control.word_segments ? 1 : 200;
  params.split_on_word = control.word_segments;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.temperature = job.temperature;
  params.max_initial_ts = 1.0f;
  params.entropy_thold = 2.4f;
  params.logprob_thold = -1.0f;
  params.no_speech_thold = 0.55f;

  // Non-finite samples make whisper.cpp run for seconds and answer junk.
  std::vector<float> cleaned;
  const float* data = samples.data();
  if (std::any_of(samples.begin(), samples.end(), [](float s) { return !std::isfinite(s); })) {
    cleaned.assign(samples.begin(), samples.end());
    for (float& s : cleaned)
      if (!std::isfinite(s)) s = 0.0f;
    data = cleaned.data();
  }

  whisper_state* state = control.kept_state ? context.take_kept_state() : nullptr;
  if (!state) state = api.init_state(context.get());
  if (!state) return std::unexpected(engine_error("failed to create the whisper state"));
  // whisper.cpp frees the state itself where it fails to make the decoders' cache.
  constexpr int state_freed_by_library = -7;
  int code = 0;
  struct FreeState {
    const WhisperContext& context;
    whisper_state* state;
    bool keep;
    const int& code;
    ~FreeState() {
      if (code == state_freed_by_library) return;
      if (keep)
        context.keep_state(state);
      else
        context.library().api.free_state(state);
    }
  } free_state{context, state, control.kept_state, code};
  // whisper.cpp takes a text that ends on one timestamp, with no second one after it, for the end
  // of what is said in its 30-s window and skips the rest of the window as silence. The model does
  // so before speech as well: the tiny model, on two people's sentences 0.7 s apart in one stretch
  // of speech, ended its text after the first, and an imported meeting lost its last line. Where
  // the caller asks for it, a rest of a second or more that no window began in, and that holds
  // sound, is heard again in a run of its own, from where the last segment ends, until a run hears
  // nothing new or leaves less. A model whose text ended before the sound did (its last timestamp
  // early, or a scripted model's text) says those words again at the start of the rest: words
  // that repeat the end of what was heard are dropped.
  std::vector<int> window_starts;
  if (control.hear_skipped_rest) {
    params.progress_callback = &note_window_start;
    params.progress_callback_user_data = &window_starts;
  }
  std::vector<HeardSegment> heard;
  for (std::size_t from = 0;;) {
    const std::size_t length = samples.size() - from;
    window_starts.clear();
    watch.windows = 0;
    code = api.full_with_state(context.get(), state, params, data + from, static_cast<int>(length));
    if (counts) counts->decoder_runs = watch.model_runs - counts->encoder_runs;
    if (cancel && cancel->load()) return std::unexpected(engine_error("Transcription cancelled"));
    if (code != 0) return std::unexpected(engine_error("whisper_full failed with code " + std::to_string(code)));
    const double offset_ms = static_cast<double>(from) / 16.0;
    const double length_ms = static_cast<double>(length) / 16.0;
    std::optional<double> heard_until;
    std::vector<HeardSegment> run;
    int segments = api.full_n_segments_from_state(state);
    // Over room noise, clicks or breathing the models write what their training's subtitles said
    // over silence ("Thank you.", "you", "Copyright WDR 2021", "謝謝大家收看"), sure of every
    // word, so the text's own probability does not give it away; the model's judgement of the
    // window does. Measured with the tiny and base models: 0.78 to 0.96 for such windows, at most
    // 0.41 for a short answer said alone ("Yes.", "Okay.", "Ja."), quietly or over a fan. Only a
    // run of one window is judged: the state holds the last window's sound alone. A live chunk is
    // kept as heard: no made-up line was seen live, where the check could only cost a short turn.
    // The made-up lines are a short phrase of a subtitle's credits, six words at most ("Sous-titres
    // réalisés para la communauté d'Amara.org"); clear synthetic speech gave the base model the same
    // judgement (0.58 to 0.69 on eleven seconds of French sentences spoken by espeak-ng, as MP3 at
    // 8 to 22.05 kHz, AAC and 16-kHz WAV), and its four or five sentences are kept: a window of
    // sentences is not a credit line.
    if (control.hear_skipped_rest && segments > 0 && watch.windows == 1) {
      const auto no_speech = no_speech_probability(context, state, params.n_threads);
      const std::size_t words = written_words(api, state, segments);
      LOG_DEBUG(whisper_engine_log, "Window of {} segments, {} words: no-speech probability {:.2f}", segments, words,
                no_speech.value_or(-1.0f));
      if (no_speech && *no_speech > params.no_speech_thold && words < least_words_of_speech) {
        LOG_DEBUG(whisper_engine_log, "Dropped {} segments of a window without speech (no-speech probability {:.2f})",
                  segments, *no_speech);
        segments = 0;
      }
    }
    for (int i = 0; i < segments; ++i) {
      const char* text = api.full_get_segment_text_from_state(state, i);
      if (!text) continue;
      const std::string whole = whole_characters(text);
      std::string_view trimmed = trim_whitespace(whole);
      if (trimmed.empty()) continue;
      // Centiseconds from the start of the samples; a model may put its last timestamp past their end.
      const double t0 = std::clamp(static_cast<double>(api.full_get_segment_t0_from_state(state, i)) * 10.0, 0.0, length_ms);
      const double t1 = std::clamp(static_cast<double>(api.full_get_segment_t1_from_state(state, i)) * 10.0, t0, length_ms);
      auto sentences = segment_sentences(context, state, i, t0, t1, language.value_or(""));
      for (HeardSegment& sentence : sentences) {
        sentence.start_ms = *sentence.start_ms + offset_ms;
        sentence.end_ms = *sentence.end_ms + offset_ms;
      }
      run.push_back({std::string(trimmed), t0 + offset_ms, t1 + offset_ms, std::move(sentences)});
      heard_until = t1;
    }
    // A rest in which the model says nothing but what it said before holds nothing new for it.
    const bool heard_before = from > 0 && !run.empty();
    drop_repeated_words(heard, run);
    if (heard_before && run.empty()) break;
    std::move(run.begin(), run.end(), std::back_inserter(heard));
    if (!control.hear_skipped_rest || !heard_until) break;
    // A window that began at or after the end of the last segment heard the rest already.
    const int end_percent = static_cast<int>(*heard_until * 100.0 / length_ms);
    if (window_starts.empty() || window_starts.back() >= end_percent) break;
    const std::size_t next = from + static_cast<std::size_t>(*heard_until * 16.0);
    if (next <= from || next + shortest_skipped_rest > samples.size() ||
        !rest_holds_sound(std::span<const float>(data, samples.size()), next))
      break;
    from = next;
  }
  return heard;
}

// The threads of a run whose caller counted none: the usual count, while the threads spin at most
// the processors free now (records/compute_threads.hpp).
int threads_free_now() {
  return ComputeThreads::for_this_process(inference_thread_count()).next();
}

EngineResult<std::vector<HeardSegment>> transcribe_with_loaded_model(WhisperEngine& engine, std::span<const float> samples,
                                                                    const WhisperJob& job,
                                                                    const std::atomic<bool>* cancel,
                                                                    std::optional<int> threads, bool kept_state,
                                                                    bool word_segments, bool hear_skipped_rest) {
  if (auto refused = refuse_short_audio(samples)) return std::unexpected(std::move(*refused));
  bool restart_allowed = true;
  for (;;) {
    std::shared_ptr<GpuHelper> helper;
    {
      std::shared_lock slot(engine.model_slot_lock);
      if (std::holds_alternative<std::monostate>(engine.model_slot))
        return std::unexpected(engine_error(std::string(no_model_loaded_error)));
      if (auto* context = std::get_if<std::shared_ptr<WhisperContext>>(&engine.model_slot)) {
        if (auto refused = refuse_language_of_english_only_model(**context, job.language, engine.machine.language->get()))
          return std::unexpected(std::move(*refused));
        return run_whisper_full(**context, job, samples,
                                {.threads = threads ? *threads : threads_free_now(),
                                 .cancel = cancel,
                                 .kept_state = kept_state,
                                 .word_segments = word_segments,
                                 .hear_skipped_rest = hear_skipped_rest});
      }
      helper = std::get<std::shared_ptr<GpuHelper>>(engine.model_slot);
    }
    auto result = gpu_helper_transcribe(*helper, job, samples);
    if (result) {
      std::vector<HeardSegment> heard;
      for (auto& text : *result) heard.push_back({std::move(text), std::nullopt, std::nullopt});
      return heard;
    }
    LOG_WARN(whisper_engine_log, "ossory (GPU) failed while transcribing: {}", result.error().full());

    std::unique_lock count(engine.gpu_restart_lock);
    {
      std::shared_lock slot(engine.model_slot_lock);
      auto* current = std::get_if<std::shared_ptr<GpuHelper>>(&engine.model_slot);
      if (!current || *current != helper) {
        restart_allowed = false;
        continue;
      }
    }
    stop_gpu_helper(*helper);
    if (restart_allowed && engine.gpu_restart_count <= 1) {
      ++engine.gpu_restart_count;
      auto restarted = start_gpu_helper(helper->program_path, helper->model_path, helper->gpu_index, helper->flash_attn,
                                        helper->language);
      if (restarted) {
        LOG_INFO(whisper_engine_log, "ossory (GPU) started again");
        detach_failed_gpu_helper(engine, helper, std::move(*restarted));
        restart_allowed = false;
        continue;
      }
      LOG_WARN(whisper_engine_log, "ossory (GPU) could not be started again: {}", restarted.error().full());
    }
    auto name = current_whisper_model_name(engine);
    if (!name) {
      restart_allowed = false;
      continue;
    }
    LOG_WARN(whisper_engine_log, "Whisper model {} continues on the CPU", *name);
    auto context = load_cpu_context(helper->model_path, engine.machine.engine_status.get());
    if (!context) {
      // A model file gone or spoilt since the helper loaded it is told with its place and the
      // next step in the interface language; the loader's own words go to the log.
      if (!whisper_library()) return std::unexpected(library_unavailable(engine.machine, *name, context.error()));
      LOG_WARN(whisper_engine_log, "Whisper model {} could not be loaded on the CPU: {}", *name, context.error().full());
      return std::unexpected(told_engine_error(lookup_message(engine.machine.language->get(), "asr.whisperFileUnreadable",
                                                         {{"model", *name}, {"path", path_text(helper->model_path)}})));
    }
    if (detach_failed_gpu_helper(engine, helper, std::move(*context))) {
      if (engine.machine.engine_status) engine.machine.engine_status->record({"cpu", std::nullopt, "gpu_failed", *name});
      if (engine.machine.gpu_fallback) engine.machine.gpu_fallback();
    }
    restart_allowed = false;
  }
}

std::vector<std::string> segment_texts(const std::vector<HeardSegment>& segments) {
  std::vector<std::string> texts;
  texts.reserve(segments.size());
  for (const HeardSegment& segment : segments) texts.push_back(segment.text);
  return texts;
}

std::string convert_chinese_output(const WhisperEngine& engine, std::string text,
                                   const std::optional<std::string>& language) {
  // Told the language "zh", whisper.cpp writes Mandarin in either script, at times both in one
  // line: a mainland meeting would read in Taiwan's characters.
  if (is_mainland_chinese_language(language)) return convert_to_simplified_characters(text);
  if (!is_zh_tw_language(language)) return text;
  if (is_breeze_model_loaded(engine)) return text;
  return convert_to_traditional_chinese(text);
}

}  // namespace tovrinax::whisper
