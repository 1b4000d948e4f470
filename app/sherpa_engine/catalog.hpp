// The fixed catalogue of the built-in speech models that `kestrune` runs: their folders under the
// models root, where they are downloaded from, and the files each consists of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::sherpa {

struct AsrModelFile {
  std::string_view name;    // "tokenizer/vocab.json" lies in that subfolder of the model's folder
  std::string_view sha256;  // empty: not pinned by this build (the hub's published digest decides)
  std::uint64_t size = 0;
};

struct AsrCatalogEntry {
  std::string_view id;
  std::string_view folder;
  std::string_view repository;  // "<account>/<name>" on the model hub
  std::string_view revision;    // "main": a download takes the file from the commit the hub names for it
  std::string_view engine;      // the engine name "asr.load" takes
  std::string_view label;
  std::string_view hint;
  std::vector<AsrModelFile> files;
  bool int8 = false;

  std::uint64_t total_bytes() const;
};

// Every entry, in catalogue order.
const std::vector<AsrCatalogEntry>& sherpa_asr_catalog();
// The entry whose id equals `id` exactly, or none.
const AsrCatalogEntry* find_sherpa_asr_model(std::string_view id);
// Every file of the entry is a regular file (links followed) of exactly its listed size under
// root/folder; no content is read.
bool asr_model_files_complete(const std::filesystem::path& models_root, const AsrCatalogEntry& entry);

// The hub address of one file: base + "/" + repository + "/resolve/" + revision + "/" + name.
std::string asr_model_file_url(const AsrCatalogEntry& entry, const AsrModelFile& file);
// The file's pin: the built-in one, else the maintainer's pin for its address; none when neither
// is known (the download then checks the file against the digest the hub publishes).
std::optional<std::string> asr_model_file_sha256(const AsrCatalogEntry& entry, const AsrModelFile& file);

// The display name of a built-in model (speech or language model) in interface language 0 zh-TW,
// 1 en, 2 fr, 3 zh-CN; a number above 3 counts as 0. None for an unknown id.
std::optional<std::string_view> localized_model_label(std::string_view model_id, unsigned language);

// The retired provider "parakeet" (exactly) becomes "sherpa" with "sensevoice-int8".
std::pair<std::optional<std::string>, std::string> replace_parakeet_provider(std::optional<std::string> provider,
                                                                             std::string model);

}  // namespace tovrinax::sherpa
