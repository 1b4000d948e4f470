// Classifying one meeting: the meeting type from its title or shape, then the project by a
// calendar title rule, by scored evidence from the projects' earlier meetings, by the assistant
// model among the five best, or the best score. Reads only; projects the user refused for the
// meeting are never proposed.
#pragma once

#include "assistant/llm.hpp"
#include "classify/store.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::classify {

struct ClassifyContext {
  std::optional<std::filesystem::path> data_dir;
  meeting_search::LlmServices services;  // for the assistant model
  std::string output_language;           // the App's, for the prompts that do not follow the meeting's text
};

std::expected<ClassifyProposal, std::string> classify_meeting(const ClassifyContext& context,
                                                              database::ConnectionPool& pool,
                                                              std::string_view meeting_id, bool use_model);

// The finished summary and the head of the transcript, as the classification reads them; the
// failure in `language` (the classification's own are in its services' language).
std::expected<std::string, std::string> load_meeting_content(InterfaceLanguage language,
                                                             database::ConnectionPool& pool,
                                                             std::string_view meeting_id);

}  // namespace tovrinax::classify
