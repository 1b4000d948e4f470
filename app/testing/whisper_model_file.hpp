// For the engine's tests: a model file in the legacy layout whisper.cpp reads (a tiny multilingual
// model's header, mel filters, a short vocabulary with the single-space token the library needs and
// the 50 tensors of its one encoder and one decoder layer, each of 64 values), dated an hour back.
// A file larger than the model is filled out with vocabulary entries before the tensors, as the
// library reads it, and written without disk use; a smaller one is the model cut short at `size`.
// Without `header` the file holds zeros only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tovrinax::whisper::test_files {

inline constexpr std::uint64_t mib = 1048576;
// 7 + 15 for the encoder's one layer, 4 + 24 for the decoder's.
inline constexpr int whole_model_tensors = 50;
// Where the last tensor of write_model's file ends: a file cut before this is cut short.
inline constexpr std::uint64_t whole_model_bytes = 4 + 44 + 8 + 80 * 201 * 4 + 4 + (4 + 1) * 3 + (4 + 4) + 50 * (16 + 1 + 256);

inline void write_model(const std::filesystem::path& path, std::uint64_t size, bool header = true) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto i32 = [&](std::int32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); };
  if (header) {
    out.write("lmgg", 4);
    for (std::int32_t value : {51865, 1500, 64, 1, 1, 448, 64, 1, 1, 80, 1}) i32(value);
    i32(80);
    i32(201);
    std::string filters(80 * 201 * 4, '\0');
    out.write(filters.data(), static_cast<std::streamsize>(filters.size()));
    // Entries of at most 64 KiB, as the header check takes them, each a length and a hole.
    const std::uint64_t padding = size >= whole_model_bytes + 4 ? size - whole_model_bytes : 0;
    const std::uint64_t entries = (padding + 65539) / 65540;
    i32(static_cast<std::int32_t>(4 + entries));
    for (std::string_view token : {"!", "\"", " ", " the"}) {
      i32(static_cast<std::int32_t>(token.size()));
      out.write(token.data(), static_cast<std::streamsize>(token.size()));
    }
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
      const std::uint64_t bytes = padding / entries + (entry < padding % entries ? 1 : 0);
      i32(static_cast<std::int32_t>(bytes - 4));
      out.seekp(static_cast<std::streamoff>(bytes - 4), std::ios::cur);
    }
    const std::string weights(64 * 4, '\0');
    for (int tensor = 0; tensor < whole_model_tensors; ++tensor) {
      for (std::int32_t value : {1, 1, 0, 64}) i32(value);  // one dimension, a one-letter name, f32, 64 values
      out.write("t", 1);
      out.write(weights.data(), static_cast<std::streamsize>(weights.size()));
    }
  }
  out.close();
  std::filesystem::resize_file(path, size);
  // A file placed a while ago: one still being written is not judged yet.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace tovrinax::whisper::test_files
