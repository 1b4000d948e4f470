// What the speech engine's benchmarks share: espeak speech at 16 kHz, the float WAV files
// whisper-cli reads, whisper-cli's own settings for the engine's decoding, and the figures of
// repeated runs.
#pragma once

#include "platform/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `seconds` of speech at 16 kHz: one espeak paragraph repeated.
inline std::vector<float> speech_of(const std::filesystem::path& dir, std::size_t seconds) {
  std::filesystem::path wav = dir / "paragraph.wav", raw = dir / "paragraph.raw";
  tovrinax::platform::run_program_on_path(
      "espeak-ng", {"-w", wav.string(), "Good morning everyone. Today we look at the release plan, the open issues and "
                                        "the budget for the next quarter. Please keep your updates short."});
  tovrinax::platform::run_program_on_path("sox", {wav.string(), "-r", "16000", "-c", "1", "-b", "32", "-e",
                                                  "floating-point", "-t", "raw", raw.string()});
  std::string bytes = read_file(raw);
  std::vector<float> once(bytes.size() / 4);
  std::memcpy(once.data(), bytes.data(), once.size() * 4);
  std::vector<float> samples;
  while (!once.empty() && samples.size() < seconds * 16000) samples.insert(samples.end(), once.begin(), once.end());
  samples.resize(seconds * 16000);
  return samples;
}

// As 32-bit float WAV, so whisper-cli reads the very samples the engine gets.
inline void write_wav(const std::filesystem::path& path, const float* samples, std::size_t count) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<std::uint32_t>(count * 4);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(16000);
  u32(64000);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(data);
  out.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(data));
}

// whisper-cli with the engine's settings at `temperature`: beam of two (the engine's sampling at
// a temperature above 0 is one decoder, best-of -1), the same fall-back steps, token times with
// segments of at most 200 characters, non-speech tokens suppressed, the engine's no-speech
// threshold, no flash attention and no GPU (as the engine's context has it), no timestamps printed.
inline std::vector<std::string> whisper_cli_settings(int threads, const std::string& temperature) {
  return {"-t",  std::to_string(threads), "-bs", "2",    "-bo",  "-1",  "-tp", temperature, "-tpi", "0.2",
          "-ml", "200",                   "-sns", "-nth", "0.55", "-nfa", "-ng", "-nt"};
}

// Collapses the white space whisper-cli prints between and around its segments.
inline std::string words_of(const std::string& text) {
  std::string words;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = !words.empty();
      continue;
    }
    if (space) words += ' ';
    space = false;
    words += c;
  }
  return words;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Every run's time, then min, median and max.
inline std::string times_of(const std::vector<double>& seconds) {
  std::string list;
  for (double value : seconds) list += fmt::format("{}{:.3f}", list.empty() ? "" : " ", value);
  return fmt::format("{} s (min {:.3f}, median {:.3f}, max {:.3f})", list,
                     *std::min_element(seconds.begin(), seconds.end()), median(seconds),
                     *std::max_element(seconds.begin(), seconds.end()));
}

}  // namespace bench
