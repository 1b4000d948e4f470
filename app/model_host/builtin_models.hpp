// Comparing the paths of model files: the file a helper runs and the file a request wants.
#pragma once

#include <filesystem>

namespace tovrinax::model_host {

// Component by component: "a//b/./c" and "a/b/c" are the same path; letter case counts.
bool same_model_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tovrinax::model_host
