#include "summary/summary_engine/gguf_reader.hpp"

#include "platform/regular_file.hpp"
#include "records/text_basics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace tovrinax {
namespace {

constexpr std::uint64_t max_pairs = 100000;
constexpr std::uint64_t max_string = 1048576;
constexpr std::size_t buffer_size = 64 * 1024;

// Where the bytes come from: a file through a 64 KiB buffer, or memory. Both know how much is
// left, so no length is trusted beyond the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool read(void* into, std::size_t count) = 0;
  virtual bool skip(std::uint64_t count) = 0;
  virtual std::uint64_t remaining() const = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  bool read(void* into, std::size_t count) override {
    if (count > bytes_.size()) return false;
    std::memcpy(into, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return true;
  }
  bool skip(std::uint64_t count) override {
    if (count > bytes_.size()) return false;
    bytes_.remove_prefix(static_cast<std::size_t>(count));
    return true;
  }
  std::uint64_t remaining() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

class FileSource : public ByteSource {
 public:
  // Not waiting on a pipe or device that carries a model's name: only a regular file opens.
  explicit FileSource(const std::filesystem::path& path) {
    auto file = platform::RegularFile::open(path);
    size_ = file.size();
    fd_ = file.release();
  }
  ~FileSource() override { close(); }
  bool open() const { return fd_ >= 0; }

  bool read(void* into, std::size_t count) override {
    if (count > remaining()) return false;
    auto* out = static_cast<char*>(into);
    while (count > 0) {
      if (begin_ == end_ && !fill()) return false;
      std::size_t take = std::min(count, end_ - begin_);
      std::memcpy(out, buffer_.data() + begin_, take);
      begin_ += take;
      out += take;
      count -= take;
      position_ += take;
    }
    return true;
  }
  bool skip(std::uint64_t count) override {
    if (count > remaining()) return false;
    std::uint64_t buffered = end_ - begin_;
    if (count <= buffered) {
      begin_ += static_cast<std::size_t>(count);
    } else {
      begin_ = end_ = 0;
      file_offset_ = position_ + count;
    }
    position_ += count;
    return true;
  }
  std::uint64_t remaining() const override { return size_ - position_; }

 private:
  bool fill() {
    if (buffer_.empty()) buffer_.resize(buffer_size);
    ssize_t got;
    do {
      got = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(file_offset_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    file_offset_ += static_cast<std::uint64_t>(got);
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;     // of the next byte handed out
  std::uint64_t file_offset_ = 0;  // of the next byte the buffer reads
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

template <class T>
bool read_le(ByteSource& source, T& value) {
  unsigned char bytes[sizeof(T)];
  if (!source.read(bytes, sizeof bytes)) return false;
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) raw |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  value = static_cast<T>(raw);
  return true;
}

// A length-prefixed string of at most 1 MiB. With `keep` false its bytes are skipped.
bool read_string(ByteSource& source, std::string* keep) {
  std::uint64_t length = 0;
  if (!read_le(source, length) || length > max_string || length > source.remaining()) return false;
  if (!keep) return source.skip(length);
  std::string raw(static_cast<std::size_t>(length), '\0');
  if (!source.read(raw.data(), raw.size())) return false;
  *keep = utf8_lossy(raw);
  return true;
}

// Bytes per element of the fixed-size value types; 0 for strings and arrays.
std::uint64_t element_size(std::uint32_t type) {
  switch (type) {
    case 0: case 1: case 7: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: return 4;
    case 10: case 11: case 12: return 8;
    default: return 0;
  }
}

bool skip_array(ByteSource& source) {
  std::uint32_t type = 0;
  std::uint64_t count = 0;
  if (!read_le(source, type) || !read_le(source, count)) return false;
  if (type == 9 || type > 12) return false;  // nested arrays and unknown types end the read
  if (type == 8) {
    // Each string needs at least its 8-byte length, so a count beyond that is a lie.
    if (count > source.remaining() / 8) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t length = 0;
      if (!read_le(source, length) || !source.skip(length)) return false;
    }
    return true;
  }
  auto size = element_size(type);
  if (count > source.remaining() / size) return false;
  return source.skip(count * size);
}

bool is_wanted_number(std::string_view key) {
  static constexpr std::string_view suffixes[] = {".block_count", ".context_length", ".embedding_length",
                                                  ".attention.head_count", ".attention.head_count_kv",
                                                  ".pooling_type"};
  return std::any_of(std::begin(suffixes), std::end(suffixes), [&](std::string_view s) { return key.ends_with(s); });
}

std::optional<GgufMetadata> read_metadata(ByteSource& source) {
  char magic[4];
  std::uint32_t version = 0;
  std::uint64_t tensors = 0, pairs = 0;
  if (!source.read(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0) return std::nullopt;
  if (!read_le(source, version) || version < 2) return std::nullopt;
  if (!read_le(source, tensors) || !read_le(source, pairs) || pairs > max_pairs) return std::nullopt;

  std::optional<std::string> architecture, name, chat_template;
  // Only the integer pairs that can matter are kept, so a hostile header cannot fill memory.
  std::vector<std::pair<std::string, std::uint64_t>> numbers;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    std::string key;
    std::uint32_t type = 0;
    if (!read_string(source, &key) || !read_le(source, type)) return std::nullopt;
    std::uint64_t number = 0;
    bool integer = true;
    switch (type) {
      case 0: case 7: {
        std::uint8_t v;
        if (!read_le(source, v)) return std::nullopt;
        number = v;
        break;
      }
      case 1: {
        std::int8_t v;
        if (!read_le(source, v)) return std::nullopt;
        number = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        break;
      }
      case 2: {
        std::uint16_t v;
        if (!read_le(source, v)) return std::nullopt;
        number = v;
        break;
      }
      case 3: {
        std::int16_t v;
        if (!read_le(source, v)) return std::nullopt;
        number = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        break;
      }
      case 4: {
        std::uint32_t v;
        if (!read_le(source, v)) return std::nullopt;
        number = v;
        break;
      }
      case 5: {
        std::int32_t v;
        if (!read_le(source, v)) return std::nullopt;
        number = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        break;
      }
      case 10: case 11:
        if (!read_le(source, number)) return std::nullopt;
        break;
      case 6: case 12:
        integer = false;
        if (!source.skip(element_size(type))) return std::nullopt;
        break;
      case 8: {
        integer = false;
        bool wanted = key == "general.name" || key == "general.architecture" || key == "tokenizer.chat_template";
        std::string value;
        if (!read_string(source, wanted ? &value : nullptr)) return std::nullopt;
        if (key == "general.name") name = std::move(value);
        else if (key == "general.architecture") architecture = std::move(value);
        else if (key == "tokenizer.chat_template") chat_template = std::move(value);
        break;
      }
      case 9:
        integer = false;
        if (!skip_array(source)) return std::nullopt;
        break;
      default:
        return std::nullopt;  // unknown type
    }
    if (integer && is_wanted_number(key)) numbers.emplace_back(std::move(key), number);
  }
  if (!architecture || architecture->empty()) return std::nullopt;

  GgufMetadata metadata;
  metadata.architecture = *architecture;
  metadata.name = name;
  metadata.chat_template = std::move(chat_template);
  auto lookup = [&](std::string_view suffix) -> std::optional<std::uint64_t> {
    std::string key = *architecture + "." + std::string(suffix);
    for (const auto& [k, v] : numbers)
      if (k == key) return v;
    return std::nullopt;
  };
  metadata.block_count = lookup("block_count");
  metadata.context_length = lookup("context_length");
  metadata.embedding_length = lookup("embedding_length");
  metadata.head_count = lookup("attention.head_count");
  metadata.head_count_kv = lookup("attention.head_count_kv");
  if (lookup("pooling_type")) {
    metadata.is_embedding = true;
  } else if (name) {
    std::string lower = *name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    metadata.is_embedding = lower.find("embedding") != std::string::npos;
  }
  return metadata;
}

}  // namespace

std::optional<GgufMetadata> read_gguf_metadata(const std::filesystem::path& path) {
  FileSource source(path);
  if (!source.open()) return std::nullopt;
  return read_metadata(source);
}

std::optional<GgufMetadata> read_gguf_metadata_bytes(std::string_view bytes) {
  MemorySource source(bytes);
  return read_metadata(source);
}

}  // namespace tovrinax
