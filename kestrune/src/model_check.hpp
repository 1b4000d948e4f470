// What can be checked about a model file before the speech library opens it. The library ends the
// whole process (exit status 255) when a model lacks metadata it requires, and crashes on a speaker
// model without any metadata, so the jobs refuse such files first with a reason of their own.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrune {

using ModelMetadata = std::map<std::string, std::string, std::less<>>;

// The metadata of an ONNX model file, or why the file is not a readable ONNX model.
std::variant<ModelMetadata, std::string> read_onnx_metadata(const std::filesystem::path& path);

// Why the model cannot be handed to the library, or nothing when it can. `required` keys must be
// present; `expected` keys must be present with that value.
std::optional<std::string> check_model_file(const std::filesystem::path& path,
                                            const std::vector<std::string_view>& required,
                                            const std::vector<std::pair<std::string_view, std::string_view>>& expected = {});

// The checks for the two speaker models.
std::optional<std::string> check_speaker_embedding_model(const std::filesystem::path& path);
std::optional<std::string> check_segmentation_model(const std::filesystem::path& path);

}  // namespace kestrune
