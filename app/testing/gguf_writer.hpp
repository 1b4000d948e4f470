// Test fixture: GGUF headers written by hand, for the header reader and the external model scan.
//
//   GgufWriter gguf;
//   gguf.string("general.architecture", "llama").u32("llama.block_count", 32);
//   write_file(path, gguf.bytes(), 60 << 20);   // padded to 60 MiB without using the disk
//
// With tensors, bytes() ends where their data begins (the table padded to 32 bytes) and
// whole_size() is the size of the complete file; the data itself is the sparse tail write_file adds.
#pragma once


#include <cstdint>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovrinax::testing {

inline constexpr std::uint64_t mib = 1048576;

class GgufWriter {
 public:
  explicit GgufWriter(std::uint32_t version = 3, std::string magic = "GGUF") : version_(version), magic_(std::move(magic)) {}

  GgufWriter& string(const std::string& key, const std::string& value) {
    pair(key, 8);
    text(value);
    return *this;
  }
  GgufWriter& u32(const std::string& key, std::uint32_t value) {
    pair(key, 4);
    le(value);
    return *this;
  }
  GgufWriter& i32(const std::string& key, std::int32_t value) {
    pair(key, 5);
    le(static_cast<std::uint32_t>(value));
    return *this;
  }
  GgufWriter& u64(const std::string& key, std::uint64_t value) {
    pair(key, 10);
    le(value);
    return *this;
  }
  GgufWriter& f32(const std::string& key, float value) {
    pair(key, 6);
    std::uint32_t raw;
    static_assert(sizeof raw == sizeof value);
    std::memcpy(&raw, &value, sizeof raw);
    le(raw);
    return *this;
  }
  GgufWriter& boolean(const std::string& key, bool value) {
    pair(key, 7);
    body_ += static_cast<char>(value ? 1 : 0);
    return *this;
  }
  // An array of `count` 32-bit integers (type 4).
  GgufWriter& u32_array(const std::string& key, std::uint64_t count) {
    pair(key, 9);
    le(std::uint32_t(4));
    le(count);
    for (std::uint64_t i = 0; i < count; ++i) le(static_cast<std::uint32_t>(i));
    return *this;
  }
  GgufWriter& string_array(const std::string& key, const std::vector<std::string>& values) {
    pair(key, 9);
    le(std::uint32_t(8));
    le(static_cast<std::uint64_t>(values.size()));
    for (const auto& value : values) text(value);
    return *this;
  }
  // Bytes as they are, for headers that lie.
  GgufWriter& raw(const std::string& bytes) {
    body_ += bytes;
    return *this;
  }
  // The pair count written in the header; by default the number of pairs added.
  GgufWriter& claim_pairs(std::uint64_t count) {
    claimed_ = count;
    return *this;
  }
  // A tensor of f32 values (type 0) or another type, placed after the one before; `offset` moves it.
  GgufWriter& tensor(const std::string& name, std::vector<std::uint64_t> extents, std::uint32_t type = 0,
                     std::optional<std::uint64_t> offset = std::nullopt) {
    std::uint64_t values = 1;
    for (auto extent : extents) values *= extent;
    std::uint64_t bytes = type == 0 ? values * 4 : type == 1 ? values * 2 : values / 32 * 34;  // f32, f16, q8_0
    append_le(table_, static_cast<std::uint64_t>(name.size()));
    table_ += name;
    append_le(table_, static_cast<std::uint32_t>(extents.size()));
    for (auto extent : extents) append_le(table_, extent);
    append_le(table_, type);
    append_le(table_, offset.value_or(data_));
    last_end_ = offset.value_or(data_) + bytes;
    data_ += (bytes + 31) / 32 * 32;
    ++tensors_;
    return *this;
  }
  // The tensor count written in the header; by default the number of tensors added.
  GgufWriter& claim_tensors(std::uint64_t count) {
    claimed_tensors_ = count;
    return *this;
  }

  std::string bytes() const {
    std::string out = magic_;
    append_le(out, version_);
    append_le(out, claimed_tensors_ ? *claimed_tensors_ : tensors_);
    append_le(out, claimed_ ? *claimed_ : pairs_);
    out += body_ + table_;
    if (tensors_ > 0) out.resize((out.size() + 31) / 32 * 32, '\0');
    return out;
  }
  // The header, the table and the data of every tensor.
  std::uint64_t whole_size() const { return bytes().size() + last_end_; }

  template <class T>
  static void append_le(std::string& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
  }

 private:
  template <class T>
  void le(T value) {
    append_le(body_, value);
  }
  void text(const std::string& value) {
    le(static_cast<std::uint64_t>(value.size()));
    body_ += value;
  }
  void pair(const std::string& key, std::uint32_t type) {
    text(key);
    le(type);
    ++pairs_;
  }

  std::uint32_t version_;
  std::string magic_;
  std::string body_;
  std::uint64_t pairs_ = 0;
  std::optional<std::uint64_t> claimed_;
  std::string table_;
  std::uint64_t tensors_ = 0;
  std::uint64_t data_ = 0;      // the tensors' data so far, padded
  std::uint64_t last_end_ = 0;  // where the last tensor's bytes end
  std::optional<std::uint64_t> claimed_tensors_;
};

// Writes `bytes`, then extends the file to `size` bytes (a sparse tail: no disk used).
inline void write_file(const std::filesystem::path& path, const std::string& bytes, std::uint64_t size = 0) {
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
  if (size > bytes.size()) std::filesystem::resize_file(path, size);
}

}  // namespace tovrinax::testing
