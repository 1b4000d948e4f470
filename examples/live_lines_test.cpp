#include "scripted_model.hpp"
#include "testing/piped_process.hpp"
#include "testing/slowdown.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tovrinax::testing::PipedProcess;
using tovrinax::testing::scaled;
using tovrinax::testing::TempDir;

// A 16-bit mono 16-kHz WAV file of a tone `seconds` long: the scripted model's encoder hears no
// audio, so any sound will do.
void write_tone(const fs::path& path, double seconds) {
  const auto count = static_cast<std::uint32_t>(seconds * 16000);
  std::ofstream out(path, std::ios::binary);
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  out << "RIFF";
  put(36 + count * 2, 4);
  out << "WAVEfmt ";
  put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
  out << "data";
  put(count * 2, 4);
  for (std::uint32_t i = 0; i < count; ++i)
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0))), 2);
}

// The three chunks of 23 s wait together and are heard in one run, each after half a second's gap:
// the script says a sentence at the start of each, which must come back as that chunk's line (the
// last one runs to the end of the run's 24 s, so that the library decodes no window after it).
TEST(LiveLines, a_file_comes_out_as_one_line_for_each_ten_second_chunk_with_its_times) {
  TempDir dir;
  const fs::path model = dir.path() / "ggml-scripted.bin";
  ASSERT_TRUE(tovrinax::testing::write_scripted_whisper_model(
      model, "[0.00] Good morning everyone. [2.00] [10.50] Today we look at the plan. [12.50] [21.00] Thank you. [24.00]"));
  write_tone(dir.path() / "speech.wav", 23);

  PipedProcess example(LIVE_LINES_BINARY, {(dir.path() / "speech.wav").string(), model.string()},
                       {std::string("TOVRINAX_WHISPER_DIR=") + WHISPER_CPP_LIBRARY_DIR});
  std::vector<std::string> lines;
  while (auto line = example.read_line(scaled(std::chrono::seconds(60)))) lines.push_back(*line);
  EXPECT_EQ(example.wait(), 0) << example.standard_error();
  EXPECT_EQ(lines, (std::vector<std::string>{"[   0.00 -   10.00] Good morning everyone.",
                                             "[  10.00 -   20.00] Today we look at the plan.",
                                             "[  20.00 -   23.00] Thank you."}))
      << example.standard_error();
}

}  // namespace
