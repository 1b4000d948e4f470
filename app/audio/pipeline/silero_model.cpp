// The Silero voice activity model (v4: inputs "input", "sr", "h", "c"; outputs "output", "hn",
// "cn") run in ONNX Runtime, for one stream or for several at once (a row of the batch each, with
// its own recurrent state). The model file lies beside the program; it is read once per process.
// A recording's sources, heard in step, build a session of their own from those bytes; the batches
// of a file's detection share one.
#include "audio/pipeline/vad.hpp"

#include "core/onnx_runtime.hpp"
#include "platform/paths.hpp"

#include <array>
#include <memory>
#include <fstream>
#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tovrinax::audio {
namespace fs = std::filesystem;
using namespace ort;

namespace {

constexpr std::string_view model_file_name = "silero_vad.onnx";
constexpr std::array<const char*, 4> input_names{"input", "sr", "h", "c"};
constexpr std::array<const char*, 3> output_names{"output", "hn", "cn"};
// Measured with the pipeline benchmark: one thread costs least per window.
constexpr int vad_intra_op_threads = 1;

std::mutex model_bytes_mutex;
std::shared_ptr<const std::string> model_bytes;

std::expected<std::shared_ptr<const std::string>, std::string> read_model_bytes() {
  std::lock_guard lock(model_bytes_mutex);
  if (model_bytes) return model_bytes;
  auto program = platform::current_exe();
  if (program.empty()) return std::unexpected(std::string("the program's own path cannot be read"));
  auto path = program.parent_path() / model_file_name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("the voice activity model " + path.string() + " cannot be read");
  auto bytes = std::make_shared<std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes->empty()) return std::unexpected("the voice activity model " + path.string() + " is empty");
  model_bytes = bytes;
  return model_bytes;
}

// A session on the model bytes with its memory description, the model's inputs checked.
struct SileroSession {
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
};

// `shared`: several threads run the session at once. Its memory then comes from the system's
// allocator rather than the session's own arena, whose single lock they would otherwise queue on
// for every tensor of every call.
std::expected<SileroSession, std::string> open_silero_session(const Api& api, bool shared) {
  auto runtime = onnx_runtime_session();
  if (!runtime) return std::unexpected(std::string("ONNX Runtime is not loaded"));
  auto bytes = read_model_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  auto check = [&](OrtStatus* status) -> std::optional<std::string> {
    if (!status) return std::nullopt;
    std::string message = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return message;
  };

  OrtSessionOptions* options = nullptr;
  if (auto error = check(api.CreateSessionOptions(&options))) return std::unexpected(*error);
  std::optional<std::string> error = check(api.SetSessionGraphOptimizationLevel(options, graph_optimization_all));
  // One window is a few thousand multiply-adds: a second thread costs more to wake than it saves,
  // and a spinning one burns a core between windows.
  if (!error) error = check(api.SetIntraOpNumThreads(options, vad_intra_op_threads));
  if (!error) error = check(api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
  if (!error && shared) error = check(api.DisableCpuMemArena(options));
  OrtSession* session = nullptr;
  if (!error)
    error = check(api.CreateSessionFromArray(runtime->environment, (*bytes)->data(), (*bytes)->size(), options,
                                             &session));
  api.ReleaseSessionOptions(options);
  if (error) return std::unexpected(*error);

  OrtMemoryInfo* memory = nullptr;
  if (auto failed = check(api.CreateCpuMemoryInfo(arena_allocator, memory_type_default, &memory))) {
    api.ReleaseSession(session);
    return std::unexpected(*failed);
  }
  SileroSession opened{session, memory};
  auto fail = [&](std::string message) -> std::expected<SileroSession, std::string> {
    api.ReleaseSession(session);
    api.ReleaseMemoryInfo(memory);
    return std::unexpected(std::move(message));
  };

  // Another model in the file's place (a newer Silero with other inputs) is refused clearly.
  std::size_t count = 0;
  if (auto failed = check(api.SessionGetInputCount(session, &count))) return fail(*failed);
  OrtAllocator* allocator = nullptr;
  if (auto failed = check(api.GetAllocatorWithDefaultOptions(&allocator))) return fail(*failed);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto failed = check(api.SessionGetInputName(session, i, allocator, &name))) return fail(*failed);
    names.emplace_back(name);
    (void)check(api.AllocatorFree(allocator, name));
  }
  if (names != std::vector<std::string>(input_names.begin(), input_names.end())) {
    std::string found;
    for (const auto& name : names) found += (found.empty() ? "" : ", ") + name;
    return fail("the voice activity model has the inputs " + found + ", not input, sr, h, c");
  }
  return opened;
}

// A session with its memory description, released with the last model that runs on it.
struct OwnedSession {
  Api api;
  SileroSession opened;
  OwnedSession(Api api_, SileroSession opened_) : api(api_), opened(opened_) {}
  ~OwnedSession() {
    api.ReleaseSession(opened.session);
    api.ReleaseMemoryInfo(opened.memory);
  }
  OwnedSession(const OwnedSession&) = delete;
  OwnedSession& operator=(const OwnedSession&) = delete;
};

// Several streams in one session: row r of the batch is stream r, with its own recurrent state.
// The state lives in the model, not in the session, so several models may run on one session from
// their own threads at once. Each stream keeps its state apart, and a call packs the states of the
// rows it runs into the model's [2, rows, 64] inputs, so that a call may run fewer rows than the
// model has streams and streams may change rows.
class SileroBatchModel final : public BatchSpeechModel {
 public:
  SileroBatchModel(std::shared_ptr<const OwnedSession> owned, std::size_t streams)
      : owned_(std::move(owned)), api_(owned_->api), session_(owned_->opened.session), memory_(owned_->opened.memory),
        streams_(streams), frames_(streams * frame_length, 0.0f), states_(streams * state_length, 0.0f),
        h_(2 * streams * state_width, 0.0f), c_(2 * streams * state_width, 0.0f) {}
  ~SileroBatchModel() override { release_inputs(); }
  SileroBatchModel(const SileroBatchModel&) = delete;
  SileroBatchModel& operator=(const SileroBatchModel&) = delete;

  std::expected<void, std::string> bind_inputs(std::size_t rows) {
    if (rows == bound_rows_) return {};
    release_inputs();
    const auto count = static_cast<std::int64_t>(rows);
    const std::int64_t frame_shape[] = {count, static_cast<std::int64_t>(frame_length)};
    const std::int64_t state_shape[] = {2, count, static_cast<std::int64_t>(state_width)};
    const std::size_t state_bytes = 2 * rows * state_width * sizeof(float);
    if (auto error = check(api_.CreateTensorWithDataAsOrtValue(memory_, frames_.data(), rows * frame_length * sizeof(float),
                                                               frame_shape, 2, element_float, &inputs_[0])))
      return std::unexpected(*error);
    if (auto error = check(api_.CreateTensorWithDataAsOrtValue(memory_, &sample_rate_, sizeof sample_rate_, nullptr,
                                                               0, element_int64, &inputs_[1])))
      return std::unexpected(*error);
    if (auto error = check(api_.CreateTensorWithDataAsOrtValue(memory_, h_.data(), state_bytes, state_shape, 3,
                                                               element_float, &inputs_[2])))
      return std::unexpected(*error);
    if (auto error = check(api_.CreateTensorWithDataAsOrtValue(memory_, c_.data(), state_bytes, state_shape, 3,
                                                               element_float, &inputs_[3])))
      return std::unexpected(*error);
    bound_rows_ = rows;
    return {};
  }

  std::size_t streams() const override { return streams_; }
  std::span<float> frames() override { return frames_; }

  std::expected<std::span<const float>, std::string> run_rows(std::size_t rows) override {
    rows = std::min(rows, streams_);
    if (rows == 0) return std::span<const float>();
    if (auto bound = bind_inputs(rows); !bound) return std::unexpected(bound.error());
    pack(rows);
    std::array<OrtValue*, 3> outputs{};
    auto release = [&] {
      for (OrtValue* value : outputs)
        if (value) api_.ReleaseValue(value);
    };
    if (auto error = check(api_.Run(session_, nullptr, input_names.data(), inputs_.data(), inputs_.size(),
                                    output_names.data(), outputs.size(), outputs.data()))) {
      release();
      return std::unexpected(*error);
    }
    void* data[3] = {};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (auto error = check(api_.GetTensorMutableData(outputs[i], &data[i]))) {
        release();
        return std::unexpected(*error);
      }
    }
    probabilities_.assign(static_cast<const float*>(data[0]), static_cast<const float*>(data[0]) + rows);
    unpack(rows, static_cast<const float*>(data[1]), static_cast<const float*>(data[2]));
    release();
    return std::span<const float>(probabilities_);
  }

  void reset_stream(std::size_t row) override {
    std::fill_n(states_.begin() + static_cast<std::ptrdiff_t>(row * state_length), state_length, 0.0f);
  }
  void move_stream(std::size_t from, std::size_t to) override {
    if (from == to) return;
    std::copy_n(states_.begin() + static_cast<std::ptrdiff_t>(from * state_length), state_length,
                states_.begin() + static_cast<std::ptrdiff_t>(to * state_length));
  }

 private:
  static constexpr std::size_t frame_length = 480;
  static constexpr std::size_t state_width = 64;
  // A stream's state: h of both layers, then c of both layers.
  static constexpr std::size_t state_length = 4 * state_width;

  // The rows' states into the [2, rows, 64] inputs.
  void pack(std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r) {
      const float* state = states_.data() + r * state_length;
      for (std::size_t layer = 0; layer < 2; ++layer) {
        std::copy_n(state + layer * state_width, state_width, h_.data() + (layer * rows + r) * state_width);
        std::copy_n(state + (2 + layer) * state_width, state_width, c_.data() + (layer * rows + r) * state_width);
      }
    }
  }
  void unpack(std::size_t rows, const float* h, const float* c) {
    for (std::size_t r = 0; r < rows; ++r) {
      float* state = states_.data() + r * state_length;
      for (std::size_t layer = 0; layer < 2; ++layer) {
        std::copy_n(h + (layer * rows + r) * state_width, state_width, state + layer * state_width);
        std::copy_n(c + (layer * rows + r) * state_width, state_width, state + (2 + layer) * state_width);
      }
    }
  }

  void release_inputs() {
    for (OrtValue*& value : inputs_) {
      if (value) api_.ReleaseValue(value);
      value = nullptr;
    }
    bound_rows_ = 0;
  }

  std::optional<std::string> check(OrtStatus* status) const {
    if (!status) return std::nullopt;
    std::string message = api_.GetErrorMessage(status);
    api_.ReleaseStatus(status);
    return message;
  }

  std::shared_ptr<const OwnedSession> owned_;
  Api api_;
  OrtSession* session_;
  OrtMemoryInfo* memory_;
  std::size_t streams_;
  std::vector<float> frames_;
  std::int64_t sample_rate_ = 16000;
  std::vector<float> states_;  // per stream
  std::vector<float> h_, c_;   // the inputs of one call
  std::vector<float> probabilities_;
  std::array<OrtValue*, 4> inputs_{};
  std::size_t bound_rows_ = 0;
};

std::expected<std::shared_ptr<const OwnedSession>, std::string> own_session(bool shared = false) {
  auto runtime = onnx_runtime_session();
  if (!runtime) return std::unexpected(std::string("ONNX Runtime is not loaded"));
  auto opened = open_silero_session(runtime->api, shared);
  if (!opened) return std::unexpected(opened.error());
  return std::make_shared<const OwnedSession>(runtime->api, *opened);
}

// The session that the batch models of one detection share while any of them lives: building a
// session costs tens of milliseconds, which each worker of a long file's detection would otherwise
// pay in turn before it could start.
std::mutex shared_session_mutex;
std::weak_ptr<const OwnedSession> detection_session;

std::expected<std::shared_ptr<const OwnedSession>, std::string> share_session() {
  std::lock_guard lock(shared_session_mutex);
  if (auto living = detection_session.lock()) return living;
  auto owned = own_session(true);
  if (!owned) return std::unexpected(owned.error());
  detection_session = *owned;
  return owned;
}

std::expected<std::unique_ptr<SileroBatchModel>, std::string> open_batch(
    std::expected<std::shared_ptr<const OwnedSession>, std::string> owned, std::size_t streams) {
  if (!owned) return std::unexpected(owned.error());
  auto model = std::make_unique<SileroBatchModel>(std::move(*owned), std::max<std::size_t>(streams, 1));
  if (auto bound = model->bind_inputs(model->streams()); !bound) return std::unexpected(bound.error());
  return model;
}

// One stream: a batch of one row.
class SileroModel final : public SpeechModel {
 public:
  explicit SileroModel(std::unique_ptr<SileroBatchModel> batch) : batch_(std::move(batch)) {}

  std::expected<float, std::string> probability(std::span<const float> frame) override {
    auto row = batch_->frames();
    if (frame.size() != row.size()) return std::unexpected(std::string("a frame must hold 480 samples"));
    std::copy(frame.begin(), frame.end(), row.begin());
    auto probabilities = batch_->run();
    if (!probabilities) return std::unexpected(probabilities.error());
    return probabilities->front();
  }

 private:
  std::unique_ptr<SileroBatchModel> batch_;
};

}  // namespace

std::expected<std::unique_ptr<SpeechModel>, std::string> load_silero_model() {
  auto batch = open_batch(own_session(), 1);
  if (!batch) return std::unexpected(batch.error());
  return std::make_unique<SileroModel>(std::move(*batch));
}

std::expected<std::unique_ptr<BatchSpeechModel>, std::string> load_own_silero_batch_model(std::size_t streams) {
  auto batch = open_batch(own_session(), streams);
  if (!batch) return std::unexpected(batch.error());
  return std::unique_ptr<BatchSpeechModel>(std::move(*batch));
}

std::expected<std::unique_ptr<BatchSpeechModel>, std::string> load_silero_batch_model(std::size_t streams) {
  auto batch = open_batch(share_session(), streams);
  if (!batch) return std::unexpected(batch.error());
  return std::unique_ptr<BatchSpeechModel>(std::move(*batch));
}

}  // namespace tovrinax::audio
