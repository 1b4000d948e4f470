// The Silero voice activity model (v4: inputs "input", "sr", "h", "c"; outputs "output", "hn",
// "cn") run in ONNX Runtime. The model file lies beside the program; it is read once per process
// and every detector builds its own session from those bytes.
#include "audio/vad.hpp"

#include "core/onnx_runtime.hpp"
#include "platform/paths.hpp"

#include <array>
#include <fstream>
#include <mutex>

namespace tovrinax::audio {
namespace fs = std::filesystem;
using namespace ort;

namespace {

constexpr std::string_view model_file_name = "silero_vad.onnx";
// The order matters twice: inputs_[i] is passed under input_names[i], and the loader compares this
// list with the model's own inputs position by position.
constexpr std::array<const char*, 4> input_names{"input", "sr", "h", "c"};
// Fixes the meaning of the outputs by index: 0 is the speech probability, 1 and 2 are the next h
// and c.
constexpr std::array<const char*, 3> output_names{"output", "hn", "cn"};
// 128 floats, the product of the state shape {2, 1, 64} in bind_inputs; the two must change
// together.
constexpr std::size_t state_size = 2 * 1 * 64;
// Measured with the pipeline benchmark: one thread costs least per window.
constexpr int vad_intra_op_threads = 1;

std::mutex model_bytes_mutex;
std::shared_ptr<const std::string> model_bytes;

std::expected<std::shared_ptr<const std::string>, std::string> read_model_bytes() {
  // Held across the file read, so detectors created at the same moment wait for one read instead
  // of each doing their own.
  std::lock_guard lock(model_bytes_mutex);
  // Only a successful read is stored; after a failure the next call tries the file again.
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

// Owns its session, memory description and input values, and carries the recurrent state of one
// audio stream, so two streams need two objects. Calls on one object must not overlap, since each
// rewrites the shared buffers.
class SileroModel final : public SpeechModel {
 public:
  // Takes over both handles. The object can run only after bind_inputs has succeeded.
  SileroModel(Api api, OrtSession* session, OrtMemoryInfo* memory) : api_(api), session_(session), memory_(memory) {}
  ~SileroModel() override {
    // Entries are null when bind_inputs never ran or stopped partway. Releasing a value does not
    // free the buffer it wraps, which is a member of this object.
    for (OrtValue* value : inputs_)
      if (value) api_.ReleaseValue(value);
    if (session_) api_.ReleaseSession(session_);
    if (memory_) api_.ReleaseMemoryInfo(memory_);
  }
  // A copy would release the same handles twice, and its tensors would still point into the first
  // object's buffers. Declaring these also rules out implicit moves.
  SileroModel(const SileroModel&) = delete;
  SileroModel& operator=(const SileroModel&) = delete;

  // The input values wrap this object's own buffers, so they are made once and reused per frame.
  std::expected<void, std::string> bind_inputs() {
    // Lengths are passed in bytes and shapes in elements: the frame is 480 floats, 1920 bytes,
    // shaped {1, 480}; each state is 128 floats, 512 bytes.
    const std::int64_t frame_shape[] = {1, static_cast<std::int64_t>(frame_.size())};
    const std::int64_t state_shape[] = {2, 1, 64};
    if (auto error = check(api_.CreateTensorWithDataAsOrtValue(memory_, frame_.data(), frame_.size() * sizeof(float),
                                                               frame_shape, 2, element_float, &inputs_[0])))
      return std::unexpected(*error);
    // The sample rate is a scalar, hence no shape and zero dimensions.
    if (auto error = check(api_.CreateTensorWithDataAsOrtValue(memory_, &sample_rate_, sizeof sample_rate_, nullptr,
                                                               0, element_int64, &inputs_[1])))
      return std::unexpected(*error);
    if (auto error = check(api_.CreateTensorWithDataAsOrtValue(memory_, h_.data(), h_.size() * sizeof(float),
                                                               state_shape, 3, element_float, &inputs_[2])))
      return std::unexpected(*error);
    if (auto error = check(api_.CreateTensorWithDataAsOrtValue(memory_, c_.data(), c_.size() * sizeof(float),
                                                               state_shape, 3, element_float, &inputs_[3])))
      return std::unexpected(*error);
    return {};
  }

  std::expected<float, std::string> probability(std::span<const float> frame) override {
    // Checked before the copy, because a longer frame would run past frame_. At 16000 samples per
    // second, 480 samples are 30 ms.
    if (frame.size() != frame_.size()) return std::unexpected(std::string("a frame must hold 480 samples"));
    std::copy(frame.begin(), frame.end(), frame_.begin());
    // Null entries ask the runtime to allocate the outputs; this call then owns them and must
    // release them on each way out.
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
    // These pointers lead into the output values, so everything needed is copied out before
    // release runs.
    void* data[3] = {};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (auto error = check(api_.GetTensorMutableData(outputs[i], &data[i]))) {
        release();
        return std::unexpected(*error);
      }
    }
    float p = *static_cast<const float*>(data[0]);
    // The new state goes into the buffers that inputs_ already wraps, so the next call sees it
    // without binding again. It is written only after all three outputs could be read, so a failed
    // call leaves the previous state in place.
    std::copy_n(static_cast<const float*>(data[1]), state_size, h_.begin());
    std::copy_n(static_cast<const float*>(data[2]), state_size, c_.begin());
    release();
    return p;
  }

  std::optional<std::string> check(OrtStatus* status) const {
    if (!status) return std::nullopt;
    // The text belongs to the status, so it is copied before the status is released. A null status
    // means success.
    std::string message = api_.GetErrorMessage(status);
    api_.ReleaseStatus(status);
    return message;
  }

 private:
  Api api_;
  OrtSession* session_;
  OrtMemoryInfo* memory_;
  std::array<float, 480> frame_{};
  std::int64_t sample_rate_ = 16000;
  std::array<float, state_size> h_{};  // the model's recurrent state, carried from frame to frame
  std::array<float, state_size> c_{};
  // Filled by bind_inputs in the order of input_names, pointing at the four buffers above.
  std::array<OrtValue*, 4> inputs_{};
};

}  // namespace

// Acquires things in dependency order: runtime, model bytes, options, session, memory description,
// then the model that owns the last two. A model is returned only after its input names match and
// its buffers are bound.
std::expected<std::unique_ptr<SpeechModel>, std::string> load_silero_model() {
  auto runtime = onnx_runtime_session();
  if (!runtime) return std::unexpected(std::string("ONNX Runtime is not loaded"));
  auto bytes = read_model_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  const Api& api = runtime->api;
  // Does the same as SileroModel::check, needed here because errors occur before a model exists.
  auto check = [&](OrtStatus* status) -> std::optional<std::string> {
    if (!status) return std::nullopt;
    std::string message = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return message;
  };

  OrtSessionOptions* options = nullptr;
  if (auto error = check(api.CreateSessionOptions(&options))) return std::unexpected(*error);
  // From here failures are collected in `error` rather than returned, so that the options are
  // released at one place whether or not the session was made.
  std::optional<std::string> error = check(api.SetSessionGraphOptimizationLevel(options, graph_optimization_all));
  // One window is a few thousand multiply-adds: a second thread costs more to wake than it saves,
  // and a spinning one burns a core between windows.
  if (!error) error = check(api.SetIntraOpNumThreads(options, vad_intra_op_threads));
  if (!error) error = check(api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
  OrtSession* session = nullptr;
  if (!error)
    error = check(api.CreateSessionFromArray(runtime->environment, (*bytes)->data(), (*bytes)->size(), options,
                                             &session));
  api.ReleaseSessionOptions(options);
  if (error) return std::unexpected(*error);

  OrtMemoryInfo* memory = nullptr;
  if (auto failed = check(api.CreateCpuMemoryInfo(arena_allocator, memory_type_default, &memory))) {
    // Nothing owns the session yet, so this path has to release it by hand.
    api.ReleaseSession(session);
    return std::unexpected(*failed);
  }
  // From here the model releases session and memory description, so the early returns below need
  // no cleanup.
  auto model = std::make_unique<SileroModel>(api, session, memory);

  // Another model in the file's place (a newer Silero with other inputs) is refused clearly.
  std::size_t count = 0;
  if (auto failed = check(api.SessionGetInputCount(session, &count))) return std::unexpected(*failed);
  // The runtime's shared default allocator; it is not ours to release, but each name it hands out
  // must be given back to it after copying.
  OrtAllocator* allocator = nullptr;
  if (auto failed = check(api.GetAllocatorWithDefaultOptions(&allocator))) return std::unexpected(*failed);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto failed = check(api.SessionGetInputName(session, i, allocator, &name))) return std::unexpected(*failed);
    names.emplace_back(name);
    (void)check(api.AllocatorFree(allocator, name));
  }
  // Count, order and spelling must all match. A model with input, state, sr is refused with
  // "input, state, sr" in the message.
  if (names != std::vector<std::string>(input_names.begin(), input_names.end())) {
    std::string found;
    for (const auto& name : names) found += (found.empty() ? "" : ", ") + name;
    return std::unexpected("the voice activity model has the inputs " + found + ", not input, sr, h, c");
  }
  // The tensors keep addresses inside the model object. Returning the unique_ptr moves only the
  // pointer, so those addresses stay valid.
  if (auto bound = model->bind_inputs(); !bound) return std::unexpected(bound.error());
  return model;
}

}  // namespace tovrinax::audio
