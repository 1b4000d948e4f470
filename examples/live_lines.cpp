// Samples in, lines out: the live transcription of the desktop program on a sound file, with
// nothing else of the program around it.
//
//   live_lines SPEECH.wav MODEL.bin
//
// reads the file (any format FFmpeg decodes, brought to 16 kHz mono), cuts it into 10-s chunks,
// hears them with the whisper model on the processor and prints each line with its times.
#include "audio/decode/decoder.hpp"
#include "core/channel.hpp"
#include "transcription/live_transcription.hpp"
#include "whisper_engine/whisper_engine.hpp"
#include "whisper_engine/whisper_library.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tx = tovrinax::transcription;
namespace whisper = tovrinax::whisper;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: live_lines SPEECH.wav MODEL.bin\n");
    return 2;
  }
  auto audio = tovrinax::audio::decode_audio_file(argv[1]);
  if (!audio) return std::fprintf(stderr, "live_lines: %s\n", audio.error().c_str()), 1;
  const std::filesystem::path model = argv[2];
  whisper::prepare_whisper_environment();
  auto engine = whisper::new_whisper_engine(model.parent_path(), whisper::default_machine_services());
  if (!engine) return std::fprintf(stderr, "live_lines: %s\n", engine.error().full().c_str()), 1;
  auto context = whisper::load_cpu_context(model);
  if (!context) return std::fprintf(stderr, "live_lines: %s\n", context.error().full().c_str()), 1;
  (*engine)->model_slot = *context;

  auto [sender, receiver] = tovrinax::make_channel<tx::SpeechChunk>();
  tx::WorkerQueue queue(std::move(receiver));
  tx::WorkerCounters counters;
  {
    // The queue closes when its last sender goes: the loop below ends after the last chunk.
    auto chunks = std::move(sender);
    const std::vector<float>& samples = audio->samples;
    constexpr std::size_t chunk_samples = 10 * 16000;
    for (std::size_t at = 0; at < samples.size(); at += chunk_samples) {
      const auto end = std::min(at + chunk_samples, samples.size());
      chunks.send({.samples = std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                 samples.begin() + static_cast<std::ptrdiff_t>(end)),
                   .time = static_cast<double>(at) / 16000.0,
                   .chunk_id = counters.queued_count++});
    }
  }

  tx::LiveTranscriptionParams params{.engine = {.whisper = *engine}};
  params.on_line = [](const tx::LiveLine& line) {
    std::printf("[%7.2f - %7.2f] %s\n", line.start, line.end, line.text.c_str());
  };
  params.on_error = [](const tx::TranscriptionError& error) {
    std::fprintf(stderr, "live_lines: %s\n", tx::format_transcription_error(error).c_str());
  };
  tx::transcribe_live(params, queue, counters);
  return 0;
}
