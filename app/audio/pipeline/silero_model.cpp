// The Silero voice activity model (v4: inputs "input", "sr", "h", "c"; outputs "output", "hn",
// "cn") for one stream or for several at once (a row of the batch each, with its own recurrent
// state), computed by silero_v4.cpp. The model file lies beside the program; it is read once per
// process and its weights are shared by every model made from it, on any thread.
#include "audio/pipeline/silero_v4.hpp"
#include "audio/pipeline/vad.hpp"

#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/whole_file.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tovrinax::audio {
namespace {

constexpr std::string_view model_file_name = "silero_vad.onnx";

// The model read from the file beside the program, once per process (the weights are read-only).
std::expected<std::shared_ptr<const SileroV4>, std::string> shared_model() {
  static std::mutex mutex;
  static std::shared_ptr<const SileroV4> loaded;
  std::lock_guard lock(mutex);
  if (loaded) return loaded;
  auto program = platform::current_exe();
  if (program.empty()) return std::unexpected(std::string("the program's own path cannot be read"));
  auto path = program.parent_path() / model_file_name;
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected("the voice activity model " + path.string() + " cannot be read");
  if (bytes->empty()) return std::unexpected("the voice activity model " + path.string() + " is empty");
  auto model = TRY(SileroV4::load(*bytes));
  loaded = model;
  return loaded;
}

// Several streams: row r of the batch is stream r, with its own recurrent state, so a call may
// run fewer rows than the model has streams and streams may change rows.
class SileroBatchModel final : public BatchSpeechModel {
 public:
  SileroBatchModel(std::shared_ptr<const SileroV4> model, std::size_t streams)
      : model_(std::move(model)), frames_(streams * SileroV4::frame_length, 0.0f),
        states_(streams * SileroV4::state_length, 0.0f), probabilities_(streams, 0.0f), scratch_(streams),
        given_(streams, nullptr), gains_(streams, 1.0f) {}

  std::size_t streams() const override { return probabilities_.size(); }
  std::span<float> frames() override { return frames_; }

  std::expected<std::span<const float>, std::string> run_rows(std::size_t rows) override {
    rows = std::min(rows, streams());
    model_->run(rows, frames_.data(), states_.data(), probabilities_.data(), scratch_, given_.data(), gains_.data());
    std::fill(given_.begin(), given_.end(), nullptr);
    std::fill(gains_.begin(), gains_.end(), 1.0f);
    return std::span<const float>(probabilities_).first(rows);
  }

  std::size_t encoding_length() const override { return SileroV4::encoding_length; }
  void give_encoding(std::size_t row, const float* encoding) override { given_[row] = encoding; }
  std::span<const float> encoding(std::size_t row) const override { return SileroV4::encoding(scratch_, row); }
  bool takes_gains() const override { return true; }
  void give_gain(std::size_t row, float gain) override { gains_[row] = gain; }

  void reset_stream(std::size_t row) override {
    std::fill_n(states_.begin() + static_cast<std::ptrdiff_t>(row * SileroV4::state_length), SileroV4::state_length,
                0.0f);
  }
  void move_stream(std::size_t from, std::size_t to) override {
    if (from == to) return;
    std::copy_n(states_.begin() + static_cast<std::ptrdiff_t>(from * SileroV4::state_length), SileroV4::state_length,
                states_.begin() + static_cast<std::ptrdiff_t>(to * SileroV4::state_length));
  }

 private:
  std::shared_ptr<const SileroV4> model_;
  std::vector<float> frames_;
  std::vector<float> states_;  // per stream
  std::vector<float> probabilities_;
  SileroV4::Scratch scratch_;
  std::vector<const float*> given_;  // the next call's given encodings, by row
  std::vector<float> gains_;         // the next call's gains, by row
};

// One stream: a batch of one row.
class SileroModel final : public SpeechModel {
 public:
  explicit SileroModel(std::shared_ptr<const SileroV4> model) : batch_(std::move(model), 1) {}

  std::expected<float, std::string> probability(std::span<const float> frame) override {
    auto row = batch_.frames();
    if (frame.size() != row.size()) return std::unexpected(std::string("a frame must hold 480 samples"));
    std::copy(frame.begin(), frame.end(), row.begin());
    auto probabilities = TRY(batch_.run());
    return probabilities.front();
  }

 private:
  SileroBatchModel batch_;
};

}  // namespace

std::expected<std::unique_ptr<SpeechModel>, std::string> load_silero_model() {
  auto model = TRY(shared_model());
  return std::make_unique<SileroModel>(std::move(model));
}

std::expected<std::unique_ptr<BatchSpeechModel>, std::string> load_silero_batch_model(std::size_t streams) {
  auto model = TRY(shared_model());
  return std::make_unique<SileroBatchModel>(std::move(model), std::max<std::size_t>(streams, 1));
}

}  // namespace tovrinax::audio
