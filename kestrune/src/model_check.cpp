/*
 * Checks ONNX files before the speech library opens them, by walking the top level of the protobuf
 * message without parsing the network. read_onnx_metadata collects the key and value entries
 * through WireReader and parse_entry, and insists on a graph field. check_model_file compares
 * those entries with the keys a model kind needs, and the speaker and segmentation checks supply
 * the key lists. The checks return a message for the first fault found, or nothing when the file
 * passes.
 */
#include "model_check.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <fstream>

namespace kestrune {
namespace {

// Field numbers of the ONNX ModelProto and its StringStringEntryProto.
constexpr std::uint64_t model_graph_field = 7;
constexpr std::uint64_t model_metadata_field = 14;

class WireReader {
 public:
  explicit WireReader(std::istream& in) : in_(in) {}

  bool at_end() { return in_.peek() == std::char_traits<char>::eof(); }

  // Reads seven bits per byte, lowest group first, while the high bit says that more follow. The
  // bytes AC 02 give 44 + (2 << 7) = 300. End of file, or a tenth byte that still asks for more,
  // returns nothing.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      int byte = in_.get();
      if (byte == std::char_traits<char>::eof()) return std::nullopt;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
  }

  // Moves on without reading, so a large graph takes no memory. A file stream may seek past its
  // end without failing, so true does not prove that the bytes exist.
  bool skip(std::uint64_t bytes) {
    in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    return static_cast<bool>(in_);
  }

  std::optional<std::string> bytes(std::uint64_t count) {
    // The count comes from the file and sets the size of the allocation below, so it is limited to
    // 64 MiB.
    if (count > (1u << 26)) return std::nullopt;
    std::string out(count, '\0');
    if (!in_.read(out.data(), static_cast<std::streamsize>(count))) return std::nullopt;
    return out;
  }

 private:
  std::istream& in_;
};

// key (1) and value (2) of one metadata entry.
std::optional<std::pair<std::string, std::string>> parse_entry(const std::string& entry) {
  std::pair<std::string, std::string> out;
  std::size_t i = 0;
  auto varint = [&]() -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && i < entry.size(); shift += 7) {
      auto byte = static_cast<unsigned char>(entry[i++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
  };
  while (i < entry.size()) {
    auto tag = varint();
    // The low three bits are the wire type, and 2 means length-delimited, the only type accepted
    // here. Tag 10 is field 1 with type 2, the key; tag 18 is field 2, the value.
    if (!tag || (*tag & 7) != 2) return std::nullopt;
    auto length = varint();
    // Compared with the bytes left, not added to i, so a huge length cannot overflow.
    if (!length || *length > entry.size() - i) return std::nullopt;
    std::string text = entry.substr(i, *length);
    i += *length;
    if ((*tag >> 3) == 1) out.first = std::move(text);
    if ((*tag >> 3) == 2) out.second = std::move(text);
  }
  return out;
}

}  // namespace

std::variant<ModelMetadata, std::string> read_onnx_metadata(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::format("cannot read {}", path.string());
  WireReader reader(in);
  ModelMetadata metadata;
  bool has_graph = false;
  auto not_a_model = [&] { return fmt::format("{} is not an ONNX model", path.string()); };
  while (!reader.at_end()) {
    auto tag = reader.varint();
    if (!tag) return not_a_model();
    std::uint64_t field = *tag >> 3;
    // Each wire type tells how far to move to reach the next field. Tag 58 is field 7 with type 2,
    // the graph; tag 114 is field 14 with type 2, a metadata entry.
    switch (*tag & 7) {
      case 0:
        if (!reader.varint()) return not_a_model();
        break;
      case 1:
        if (!reader.skip(8)) return not_a_model();
        break;
      case 5:
        if (!reader.skip(4)) return not_a_model();
        break;
      case 2: {
        auto length = reader.varint();
        if (!length) return not_a_model();
        if (field == model_metadata_field) {
          auto entry = reader.bytes(*length);
          auto parsed = entry ? parse_entry(*entry) : std::nullopt;
          if (!parsed) return not_a_model();
          // When a key occurs twice, the later value wins.
          metadata.insert_or_assign(parsed->first, parsed->second);
        } else {
          if (field == model_graph_field) has_graph = true;
          if (!reader.skip(*length)) return not_a_model();
        }
        break;
      }
      default: return not_a_model();
    }
  }
  // A seek past the end only shows as a short file here.
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  // The seek by 0 is needed because at_end has set the end-of-file flag, which would make tellg
  // fail; seekg clears it. In a file of 500 bytes, a field that claims to end at 900 leaves the
  // position at 900 and is rejected.
  if (error || !in.seekg(0, std::ios::cur) || static_cast<std::uintmax_t>(in.tellg()) > size) return not_a_model();
  if (!has_graph) return not_a_model();
  return metadata;
}

std::optional<std::string> check_model_file(const std::filesystem::path& path,
                                            const std::vector<std::string_view>& required,
                                            const std::vector<std::pair<std::string_view, std::string_view>>& expected) {
  auto read = read_onnx_metadata(path);
  if (auto* fault = std::get_if<std::string>(&read)) return *fault;
  const auto& metadata = std::get<ModelMetadata>(read);
  // These keys need only be present; their values are compared just for the pairs in expected.
  for (auto key : required) {
    if (!metadata.contains(key)) return fmt::format("{} lacks the model metadata \"{}\"", path.string(), key);
  }
  for (auto [key, value] : expected) {
    auto found = metadata.find(key);
    if (found == metadata.end()) return fmt::format("{} lacks the model metadata \"{}\"", path.string(), key);
    if (found->second != value) {
      return fmt::format("{} has the model metadata {}=\"{}\", expected \"{}\"", path.string(), key, found->second,
                         value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_speaker_embedding_model(const std::filesystem::path& path) {
  auto read = read_onnx_metadata(path);
  if (auto* fault = std::get_if<std::string>(&read)) return *fault;
  const auto& metadata = std::get<ModelMetadata>(read);
  // The library crashes on a framework it does not know, and each framework has keys of its own.
  auto framework = metadata.find("framework");
  // Reported apart from an unknown value, since the key list to check depends on this entry.
  if (framework == metadata.end()) return fmt::format("{} lacks the model metadata \"framework\"", path.string());
  if (framework->second == "nemo") {
    return check_model_file(path,
                            {"output_dim", "feat_dim", "sample_rate", "window_size_ms", "window_stride_ms", "language"});
  }
  if (framework->second == "wespeaker" || framework->second == "3d-speaker") {
    return check_model_file(path, {"output_dim", "sample_rate", "normalize_samples", "language"});
  }
  return fmt::format("{} has the model metadata framework=\"{}\", expected wespeaker, 3d-speaker or nemo",
                     path.string(), framework->second);
}

std::optional<std::string> check_segmentation_model(const std::filesystem::path& path) {
  return check_model_file(path, {"sample_rate", "window_size", "receptive_field_size", "receptive_field_shift",
                                 "num_speakers", "powerset_max_classes", "num_classes"});
}

}  // namespace kestrune
