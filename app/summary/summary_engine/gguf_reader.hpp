// The metadata header of a GGUF model file, read safely from files of any origin: every length
// and count is checked against what is left of the file before it is used, strings are limited to
// 1 MiB, the pair count to 100000, and values the program does not need are skipped, not read.
// The check of a file as a model goes on through its tensor table, still without the weights.
#pragma once

#include "models/model_file_damage.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {

struct GgufMetadata {
  std::optional<std::uint64_t> block_count;       // <architecture>.block_count
  std::optional<std::uint64_t> context_length;    // <architecture>.context_length
  std::optional<std::uint64_t> embedding_length;  // <architecture>.embedding_length
  std::optional<std::uint64_t> head_count;        // <architecture>.attention.head_count
  std::optional<std::uint64_t> head_count_kv;     // <architecture>.attention.head_count_kv
  std::string architecture;                       // general.architecture, never empty
  std::optional<std::string> name;                // general.name
  std::optional<std::string> chat_template;       // tokenizer.chat_template
  // The tokens of tokenizer.ggml.tokens that open a turn in one of the built-in chat formats; none
  // when the file has no token list.
  std::optional<std::vector<std::string>> turn_tokens;
  bool is_embedding = false;
};

// A file as the model helper would find it: its header, and what is wrong with it when its header
// or its tensor table cannot be read, or describes data beyond the end of the file. The metadata
// is there whenever the header itself could be read, a damaged table notwithstanding.
struct GgufFileCheck {
  std::optional<GgufMetadata> metadata;
  std::optional<models::ModelFileDamage> damage;
};
GgufFileCheck check_gguf_file(const std::filesystem::path& path);
// The same for a later part of a split model, whose header holds no architecture (nor metadata).
GgufFileCheck check_gguf_part(const std::filesystem::path& path);
// The same over a whole file in memory.
GgufFileCheck check_gguf_bytes(std::string_view bytes);

// None for anything that is not a readable GGUF header of version 2 or later with an architecture.
std::optional<GgufMetadata> read_gguf_metadata(const std::filesystem::path& path);
// The same over bytes in memory (the start of a file).
std::optional<GgufMetadata> read_gguf_metadata_bytes(std::string_view bytes);

}  // namespace tovrinax
