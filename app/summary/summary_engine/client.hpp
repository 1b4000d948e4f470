// The built-in language model's client: one chat request answered by the helper program `brindle`
// on this computer.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrinax {

// The answer text of the built-in model, or the error the user sees. Blocking.
std::expected<std::string, std::string> run_builtin_generation(std::string_view model, std::string_view system_prompt,
                                                               std::string_view user_prompt,
                                                               std::optional<std::stop_token> cancel,
                                                               const std::filesystem::path& app_data_dir);

}  // namespace tovrinax
