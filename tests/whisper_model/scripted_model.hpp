// Whisper model files made on the spot, in the legacy ggml layout whisper.cpp reads: a "scripted"
// model whose decoder emits a fixed transcript whatever the audio, so that tests and benchmarks run
// the real library on speech and know the words it must give back.
//
// How: every attention weight is zero, so a decoder step sees only its own input token; the script's
// tokens get orthonormal, zero-mean embeddings and all other tokens none; and the first layer's MLP
// is a lookup table with one unit per rule "after token A comes token B (or C when the library
// suppresses B, e.g. a timestamp under no_timestamps)". The encoder is all zeros, so the audio does
// not matter, and every 30-s window yields the same segments.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tovrinax::testing {

struct ScriptedModelShape {
  int state = 64;        // n_audio_state = n_text_state
  int heads = 1;
  int audio_layers = 1;
  int text_layers = 1;
  int mels = 80;
  int vocabulary = 51865;  // multilingual, 99 languages
  // The file is padded (with never used vocabulary entries) to at least this many bytes:
  // the engine takes a file smaller than its catalogue row's size for a broken download.
  std::uint64_t at_least_bytes = 0;
  bool all_f32 = false;  // weight type f32 (ftype 0) instead of f16
  // The model takes every window for one without speech: after the start of the transcript it says
  // the no-speech token, where it otherwise names its language (the script still follows the
  // language and task tokens).
  bool hears_no_speech = false;
};

// The dimensions of the real "tiny" model (its files hold the same tensors, in f16).
inline constexpr ScriptedModelShape tiny_model_shape{384, 6, 4, 4, 80, 51865};
// The smallest shape, padded to the size of the real tiny model's file (ggml-tiny.bin): quick to run.
inline constexpr ScriptedModelShape tiny_sized_shape{64, 1, 1, 1, 80, 51865, 77691713};

// Writes the model to `path`. `script` lists words and timestamps in seconds, e.g.
// "[0.00] one two [1.00] [1.20] three four five [2.50]"; the words become the transcript (each with
// a leading space, as the real vocabulary has them). `language` is what language detection reports.
// Errors: a script the shape cannot hold, or the file cannot be written.
std::expected<void, std::string> write_scripted_whisper_model(const std::filesystem::path& path, const std::string& script,
                                                              const std::string& language = "en",
                                                              const ScriptedModelShape& shape = {});

}  // namespace tovrinax::testing
