// What the speech engine's benchmarks share: espeak speech at 16 kHz, the float WAV files
// whisper-cli reads, whisper-cli's own settings for the engine's decoding, and the figures of
// repeated runs.
#pragma once

#include "goals.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the speech of the benchmarks says, over and over.
inline constexpr const char* bench_paragraph =
    "Good morning everyone. Today we look at the release plan, the open issues and the budget for the next quarter. "
    "Please keep your updates short.";

// `once` over and over, cut at `seconds`.
inline std::vector<float> repeated(const std::vector<float>& once, std::size_t seconds) {
  std::vector<float> samples;
  while (!once.empty() && samples.size() < seconds * 16000) samples.insert(samples.end(), once.begin(), once.end());
  samples.resize(seconds * 16000);
  return samples;
}

// `seconds` of speech at 16 kHz: one espeak paragraph repeated.
inline std::vector<float> speech_of(const std::filesystem::path& dir, std::size_t seconds) {
  std::filesystem::path wav = dir / "paragraph.wav", raw = dir / "paragraph.raw";
  tovrinax::platform::run_program_on_path("espeak-ng", {"-w", wav.string(), bench_paragraph});
  tovrinax::platform::run_program_on_path("sox", {wav.string(), "-r", "16000", "-c", "1", "-b", "32", "-e",
                                                  "floating-point", "-t", "raw", raw.string()});
  std::string bytes = read_file(raw);
  std::vector<float> once(bytes.size() / 4);
  std::memcpy(once.data(), bytes.data(), once.size() * 4);
  return repeated(once, seconds);
}

// The paragraph of `speech_of` at 16 kHz in one of piper's voices (the test voices of
// scripts/test-models, spoken by tests/support/speak), once.
inline std::vector<float> piper_paragraph(const std::filesystem::path& dir, const std::filesystem::path& voice) {
  std::filesystem::path folder = dir / "voice";
  tovrinax::platform::ProcessCommand command;
  command.program = TOVRINAX_SOURCE_DIR "/tests/support/speak";
  command.arguments = {voice.string(), folder.string()};
  const std::string line = std::string(bench_paragraph) + "\n";
  auto spoken = tovrinax::platform::run_process(command, {.input = line});
  std::string bytes = read_file(folder / "0.wav");
  const std::size_t data = bytes.find("data");
  if (!spoken || !spoken->status.success() || data == std::string::npos)
    throw std::runtime_error("piper could not speak with " + voice.string());
  std::vector<float> once;
  for (std::size_t at = data + 8; at + 1 < bytes.size(); at += 2) {
    std::int16_t sample;
    std::memcpy(&sample, bytes.data() + at, 2);
    once.push_back(static_cast<float>(sample) / 32768.0f);
  }
  return once;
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
// a temperature above 0 is one decoder, best-of -1), the same fall-back steps, timestamp tokens
// decoded (whisper-cli's "-nt" would turn them off, which the engine no longer does), token times
// with segments of at most 200 characters, non-speech tokens suppressed, the engine's no-speech
// threshold, no flash attention and no GPU (as the engine's context has it).
inline std::vector<std::string> whisper_cli_settings(int threads, const std::string& temperature) {
  return {"-t",  std::to_string(threads), "-bs", "2",    "-bo",  "-1",  "-tp", temperature, "-tpi", "0.2",
          "-ml", "200",                   "-sns", "-nth", "0.55", "-nfa", "-ng"};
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

// The text whisper-cli printed, without the times it puts before each segment
// ("[00:00:00.000 --> 00:00:02.000]  Good morning."), its white space collapsed.
inline std::string cli_text(const std::string& output) {
  std::string text;
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + from, end - from);
    if (line.starts_with('[') && line.find("-->") != std::string_view::npos && line.find(']') != std::string_view::npos)
      line.remove_prefix(line.find(']') + 1);
    text.append(line).push_back('\n');
    from = end + 1;
  }
  return words_of(text);
}

// Lower-case words without punctuation.
inline std::vector<std::string> words_in(const std::string& text) {
  std::vector<std::string> found;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      found.push_back(word);
      word.clear();
    }
  }
  return found;
}

// The share of the words said that `heard` gets wrong (substituted, left out or added).
inline double word_error_rate(const std::vector<std::string>& said, const std::string& heard) {
  const auto b = words_in(heard);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= said.size(); ++i) {
    std::vector<std::size_t> next(b.size() + 1);
    next[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (said[i - 1] == b[j - 1] ? 0 : 1)});
    row = std::move(next);
  }
  return static_cast<double>(row.back()) / static_cast<double>(std::max<std::size_t>(said.size(), 1));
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
