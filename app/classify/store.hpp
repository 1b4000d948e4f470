// What classification keeps: the user's three switches in "classify_settings.json", a meeting's
// classification row, its tags, and the proposal record the batch gathers.
#pragma once

#include "core/event_names.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::database {
class Connection;
class ConnectionPool;
}  // namespace tovrinax::database

namespace tovrinax::classify {

inline constexpr std::string_view settings_file_name = "classify_settings.json";

struct ClassifySettings {
  bool auto_classify = true;
  bool auto_tags = true;
  bool only_existing_tags = false;
  friend bool operator==(const ClassifySettings&, const ClassifySettings&) = default;
};
// The written form; reading goes through `read_classify_settings`, which names its faults.
constexpr auto record_layout(std::type_identity<ClassifySettings>) {
  using S = ClassifySettings;
  return record<S>("ClassifySettings", field<&S::auto_classify>("autoClassify"), field<&S::auto_tags>("autoTags"),
                   field<&S::only_existing_tags>("onlyExistingTags"));
}

// An object of the three flags (a missing one takes its default, others are ignored) or an array
// of up to three flags in that order; a repeated key or a value that is no boolean is refused, in
// `language`.
std::expected<ClassifySettings, std::string> read_classify_settings(InterfaceLanguage language, const Json& value);
std::expected<ClassifySettings, std::string> read_classify_settings_text(InterfaceLanguage language,
                                                                         std::string_view text);
// The file in `folder`; the defaults when there is no folder or the file is missing or invalid.
ClassifySettings load_classify_settings(const std::optional<std::filesystem::path>& folder);
// Indented by two spaces, no line feed at the end.
std::string serialize_classify_settings(const ClassifySettings& settings);
Json classify_settings_json(const ClassifySettings& settings);
std::expected<void, std::string> save_classify_settings(const std::filesystem::path& folder,
                                                        const ClassifySettings& settings);

struct ClassifyProposal {
  std::string meeting_id;
  std::string title;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::string confidence = "none";
  std::optional<std::string> source;
  std::string reason;
  std::optional<std::string> meeting_type;
  std::optional<std::string> type_source;
};
// Written with `reason` as the page shows it (see `shown_proposal`).
constexpr auto record_layout(std::type_identity<ClassifyProposal>) {
  using P = ClassifyProposal;
  return record<P>("ClassifyProposal", field<&P::meeting_id>("meetingId"), field<&P::title>("title"),
                   field<&P::project_id>("projectId"), field<&P::project_name>("projectName"),
                   field<&P::confidence>("confidence"), field<&P::source>("source"), field<&P::reason>("reason"),
                   field<&P::meeting_type>("meetingType"), field<&P::type_source>("typeSource"));
}

// The proposal with its stored reason rendered in `language`.
ClassifyProposal shown_proposal(InterfaceLanguage language, ClassifyProposal proposal);

// The batch classification as it goes: the answer of its commands and "classify-progress".
struct BatchState {
  bool running = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::vector<ClassifyProposal> proposals;
  // Every meeting without a project the batch was asked about, also those it could not weigh.
  std::vector<std::string> unfiled;
};
constexpr auto record_layout(std::type_identity<BatchState>) {
  using B = BatchState;
  return record<B>("ClassifyBatchState", field<&B::running>("running"), field<&B::done>("done"),
                   field<&B::total>("total"), field<&B::proposals>("proposals"), field<&B::unfiled>("unfiled"));
}

// "分類資料讀寫失敗：" and the database's text, in `language`.
std::string store_error_text(InterfaceLanguage language, std::string_view cause);

// What `work` returns, or the store's failure in `language` with the text of what it threw.
template <class F>
auto store_call(InterfaceLanguage language, F&& work) -> std::expected<decltype(work()), std::string> {
  return caught(std::forward<F>(work), [language](std::string_view what) { return store_error_text(language, what); });
}

// Writes the proposal as the meeting's classification: decided, as its filing; otherwise a
// project is only suggested. A type already on the row stays. Throws on a database failure.
void save_meeting_classification(database::Connection& connection, const ClassifyProposal& proposal, bool decided);

// (name, source) of the meeting's tags by name.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> list_meeting_tags(
    InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id);

// Trimmed (white space and invisible marks), leading "#" removed, trimmed again.
std::string clean_tag_name(std::string_view name);
// The id of the tag of that name (same_tag_name: ASCII case and full-width letters aside), other
// than `except`; none when no tag has it.
std::optional<std::string> find_tag(database::Connection& connection, std::string_view name,
                                    std::string_view except = {});
// The id of the tag of that name (as find_tag finds it), created when there is none. Throws, with a
// text in `language` when the tag is gone again at once.
std::string ensure_tag(InterfaceLanguage language, database::Connection& connection, std::string_view name);

// The readable text of the summary the meeting has (meeting_search::kept_summary_markdown); none
// without one.
std::expected<std::optional<std::string>, std::string> load_finished_summary_text(database::ConnectionPool& pool,
                                                                                  std::string_view meeting_id);

// "<prefix>" and a random UUID as 32 hexadecimal digits.
std::string compact_id(std::string_view prefix);

}  // namespace tovrinax::classify

namespace tovrinax {
template <> struct EventPayload<"classify-progress"> : Carries<classify::BatchState> {};
}  // namespace tovrinax
