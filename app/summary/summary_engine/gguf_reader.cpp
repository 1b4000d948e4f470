#include "summary/summary_engine/gguf_reader.hpp"

#include "models/ggml_types.hpp"
#include "platform/regular_file.hpp"
#include "records/text_basics.hpp"
#include "summary/summary_engine/turn_tokens.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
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

// A file is never believed to describe more than this: anything beyond is a header that lies, not a
// file that was cut.
constexpr std::uint64_t largest_plausible = std::uint64_t(1) << 42;

bool is_wanted_number(std::string_view key) {
  static constexpr std::string_view suffixes[] = {".block_count", ".context_length", ".embedding_length",
                                                  ".attention.head_count", ".attention.head_count_kv",
                                                  ".pooling_type"};
  return std::any_of(std::begin(suffixes), std::end(suffixes), [&](std::string_view s) { return key.ends_with(s); });
}

// One pass over a header and, when asked, its tensor table. Every failure is named: bytes missing
// where the header says there are more is a cut, a value nothing can be is a lying header.
class Parser {
 public:
  Parser(ByteSource& source, std::uint64_t file_size) : source_(source), file_size_(file_size) {}

  // `part`: a later part of a split model, whose header holds the split's keys and no architecture.
  GgufFileCheck run(bool tensors, bool part = false) {
    GgufFileCheck check;
    char magic[4];
    std::uint32_t version = 0;
    std::uint64_t tensor_count = 0, pairs = 0;
    if (!source_.read(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0) {
      check.damage = damage(models::ModelFileProblem::not_a_model, "no GGUF magic");
      return check;
    }
    if (!read_le(source_, version)) return cut(check, "inside the version");
    if (version < 2) return bad(check, "version " + std::to_string(version) + " is not read");
    if (!read_le(source_, tensor_count) || !read_le(source_, pairs)) return cut(check, "inside the counts");
    if (pairs > max_pairs) return bad(check, std::to_string(pairs) + " key-value pairs");
    if (tensor_count > largest_plausible / min_tensor_info) return bad(check, std::to_string(tensor_count) + " tensors");
    if (!read_pairs(pairs)) return fail(check);
    if (!part && (!architecture_ || architecture_->empty())) return bad(check, "no architecture");
    if (architecture_ && !architecture_->empty()) check.metadata = metadata();
    if (tensors && !read_tensors(tensor_count)) return fail(check);
    return check;
  }

 private:
  static constexpr std::uint64_t min_tensor_info = 8 + 4 + 4 + 8;  // name length, dimensions, type, offset
  static constexpr std::uint64_t longest_turn_token = 32;

  models::ModelFileDamage damage(models::ModelFileProblem problem, std::string detail, std::uint64_t described = 0) const {
    return {problem, described, std::move(detail)};
  }
  GgufFileCheck& cut(GgufFileCheck& check, std::string where) {
    check.damage = damage(models::ModelFileProblem::cut, "the file ends " + where);
    return check;
  }
  GgufFileCheck& bad(GgufFileCheck& check, std::string what) {
    check.damage = damage(models::ModelFileProblem::bad_header, std::move(what));
    return check;
  }
  GgufFileCheck& fail(GgufFileCheck& check) {
    check.damage = failure_;
    return check;
  }
  bool set_cut(std::string where, std::uint64_t described = 0) {
    failure_ = damage(models::ModelFileProblem::cut, "the file ends " + where, described);
    return false;
  }
  bool set_bad(std::string what) {
    failure_ = damage(models::ModelFileProblem::bad_header, std::move(what));
    return false;
  }
  // A claimed length: beyond the end of the file a cut, beyond any file a lie.
  bool claim(std::uint64_t bytes, const char* where) {
    if (bytes > largest_plausible) return set_bad(std::string("a length beyond any file ") + where);
    if (bytes > source_.remaining()) return set_cut(where);
    return true;
  }

  // A length-prefixed string of at most 1 MiB. With `keep` none its bytes are skipped.
  bool read_string(std::string* keep, const char* where) {
    std::uint64_t length = 0;
    if (!read_le(source_, length)) return set_cut(where);
    if (length > max_string) return set_bad(std::string("a string over 1 MiB ") + where);
    if (!claim(length, where)) return false;
    if (!keep) return source_.skip(length);
    std::string raw(static_cast<std::size_t>(length), '\0');
    if (!source_.read(raw.data(), raw.size())) return set_cut(where);
    *keep = utf8_lossy(raw);
    return true;
  }

  // An array, skipped; with `turn_tokens` (for the vocabulary) an array of strings sets it to those
  // that open a chat turn. Those are short, so only strings of their lengths are read.
  bool skip_array(std::optional<std::vector<std::string>>* turn_tokens = nullptr) {
    std::uint32_t type = 0;
    std::uint64_t count = 0;
    if (!read_le(source_, type) || !read_le(source_, count)) return set_cut("inside an array");
    if (type == 9 || type > 12) return set_bad("an array of type " + std::to_string(type));
    if (type == 8) {
      // Each string needs at least its 8-byte length, so a count beyond that is a cut or a lie.
      if (count > largest_plausible / 8) return set_bad("an array beyond any file");
      if (count > source_.remaining() / 8) return set_cut("inside an array of strings");
      if (turn_tokens) turn_tokens->emplace();
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t length = 0;
        if (!read_le(source_, length)) return set_cut("inside an array of strings");
        if (!claim(length, "inside an array of strings")) return false;
        if (turn_tokens && length <= longest_turn_token) {
          std::array<char, longest_turn_token> bytes;
          if (!source_.read(bytes.data(), static_cast<std::size_t>(length))) return set_cut("inside an array of strings");
          std::string_view token(bytes.data(), static_cast<std::size_t>(length));
          if (is_family_turn_token(token)) (*turn_tokens)->emplace_back(token);
        } else if (!source_.skip(length)) {
          return false;
        }
      }
      return true;
    }
    auto size = element_size(type);
    if (count > largest_plausible / size) return set_bad("an array beyond any file");
    return claim(count * size, "inside an array") && source_.skip(count * size);
  }

  template <class T>
  bool number(std::uint64_t& out) {
    T v;
    if (!read_le(source_, v)) return set_cut("inside a value");
    if constexpr (std::is_signed_v<T>) out = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    else out = v;
    return true;
  }

  bool read_pairs(std::uint64_t pairs) {
    for (std::uint64_t i = 0; i < pairs; ++i) {
      std::string key;
      std::uint32_t type = 0;
      if (!read_string(&key, "inside a key")) return false;
      if (!read_le(source_, type)) return set_cut("inside a key's type");
      std::uint64_t value = 0;
      bool integer = true;
      switch (type) {
        case 0: case 7: if (!number<std::uint8_t>(value)) return false; break;
        case 1: if (!number<std::int8_t>(value)) return false; break;
        case 2: if (!number<std::uint16_t>(value)) return false; break;
        case 3: if (!number<std::int16_t>(value)) return false; break;
        case 4: if (!number<std::uint32_t>(value)) return false; break;
        case 5: if (!number<std::int32_t>(value)) return false; break;
        case 10: case 11: if (!number<std::uint64_t>(value)) return false; break;
        case 6: case 12:
          integer = false;
          if (!source_.skip(element_size(type))) return set_cut("inside a value");
          break;
        case 8: {
          integer = false;
          bool wanted = key == "general.name" || key == "general.architecture" || key == "tokenizer.chat_template";
          std::string text;
          if (!read_string(wanted ? &text : nullptr, "inside a value")) return false;
          if (key == "general.name") name_ = std::move(text);
          else if (key == "general.architecture") architecture_ = std::move(text);
          else if (key == "tokenizer.chat_template") chat_template_ = std::move(text);
          break;
        }
        case 9:
          integer = false;
          if (!skip_array(key == "tokenizer.ggml.tokens" ? &turn_tokens_ : nullptr)) return false;
          break;
        default:
          return set_bad("a value of type " + std::to_string(type));
      }
      if (key == "general.alignment") {
        if (type != 4) return set_bad("an alignment of type " + std::to_string(type));
        alignment_ = value;
      }
      // Only the integer pairs that can matter are kept, so a hostile header cannot fill memory.
      if (integer && is_wanted_number(key)) numbers_.emplace_back(std::move(key), value);
    }
    return true;
  }

  // The tensor table, and where its data lies: each tensor right after the one before (padded to
  // the alignment), all of it inside the file.
  bool read_tensors(std::uint64_t count) {
    std::uint64_t alignment = alignment_.value_or(32);
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return set_bad("an alignment of " + std::to_string(alignment));
    std::uint64_t data_size = 0;  // of the tensors so far, padded
    std::uint64_t data_end = 0;   // where the last one's bytes end
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!read_string(nullptr, "inside the tensor table")) return false;
      std::uint32_t dims = 0;
      if (!read_le(source_, dims)) return set_cut("inside the tensor table");
      if (dims > 4) return set_bad("a tensor of " + std::to_string(dims) + " dimensions");
      std::uint64_t elements = 1, row = 1;
      bool overflow = false;
      for (std::uint32_t d = 0; d < dims; ++d) {
        std::uint64_t extent = 0;
        if (!read_le(source_, extent)) return set_cut("inside the tensor table");
        if (extent > static_cast<std::uint64_t>(INT64_MAX)) return set_bad("a negative tensor extent");
        if (d == 0) row = extent;
        if (extent != 0 && elements > static_cast<std::uint64_t>(INT64_MAX) / extent) overflow = true;
        elements *= extent;
      }
      if (overflow) return set_bad("a tensor larger than any file");
      std::uint32_t type = 0;
      std::uint64_t offset = 0;
      if (!read_le(source_, type) || !read_le(source_, offset)) return set_cut("inside the tensor table");
      const auto [block, block_bytes] = models::ggml_type(type);
      if (block == 0) return set_bad("a tensor of type " + std::to_string(type));
      if (row % block != 0) return set_bad("a tensor row that does not fill its blocks");
      std::uint64_t bytes = elements / block;
      if (bytes > largest_plausible / block_bytes) return set_bad("a tensor larger than any file");
      bytes *= block_bytes;
      if (offset != data_size) return set_bad("a tensor that does not follow the one before it");
      data_end = data_size + bytes;
      data_size += (bytes + alignment - 1) / alignment * alignment;
      if (data_size > largest_plausible) return set_bad("tensors larger than any file");
    }
    if (count == 0) return true;
    std::uint64_t header = file_size_ - source_.remaining();
    std::uint64_t described = (header + alignment - 1) / alignment * alignment + data_end;
    if (described > file_size_) return set_cut("before the data its tensor table describes", described);
    return true;
  }

  GgufMetadata metadata() const {
    GgufMetadata metadata;
    metadata.architecture = *architecture_;
    metadata.name = name_;
    metadata.chat_template = chat_template_;
    metadata.turn_tokens = turn_tokens_;
    auto lookup = [&](std::string_view suffix) -> std::optional<std::uint64_t> {
      std::string key = *architecture_ + "." + std::string(suffix);
      for (const auto& [k, v] : numbers_)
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
    } else if (name_) {
      metadata.is_embedding = ascii_lowercase(*name_).find("embedding") != std::string::npos;
    }
    return metadata;
  }

  ByteSource& source_;
  std::uint64_t file_size_;
  std::optional<std::string> architecture_, name_, chat_template_;
  std::optional<std::vector<std::string>> turn_tokens_;
  std::optional<std::uint64_t> alignment_;
  std::vector<std::pair<std::string, std::uint64_t>> numbers_;
  models::ModelFileDamage failure_;
};

}  // namespace

GgufFileCheck check_gguf_file(const std::filesystem::path& path) {
  FileSource source(path);
  if (!source.open()) return {std::nullopt, models::ModelFileDamage{models::ModelFileProblem::not_a_model, 0, "not a readable file"}};
  return Parser(source, source.remaining()).run(true);
}

GgufFileCheck check_gguf_part(const std::filesystem::path& path) {
  FileSource source(path);
  if (!source.open()) return {std::nullopt, models::ModelFileDamage{models::ModelFileProblem::not_a_model, 0, "not a readable file"}};
  return Parser(source, source.remaining()).run(true, true);
}

GgufFileCheck check_gguf_bytes(std::string_view bytes) {
  MemorySource source(bytes);
  return Parser(source, bytes.size()).run(true);
}

std::optional<GgufMetadata> read_gguf_metadata(const std::filesystem::path& path) {
  FileSource source(path);
  if (!source.open()) return std::nullopt;
  return Parser(source, source.remaining()).run(false).metadata;
}

std::optional<GgufMetadata> read_gguf_metadata_bytes(std::string_view bytes) {
  MemorySource source(bytes);
  return Parser(source, bytes.size()).run(false).metadata;
}

}  // namespace tovrinax
