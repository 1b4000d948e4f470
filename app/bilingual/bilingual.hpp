// Translating a meeting's summary (and its notes section) into the other language: the setting
// that runs it after every finished summary, the stored translation with its status and source
// fingerprint, the run in the background section by section, and the commands of the meeting page.
#pragma once

#include "core/event_names.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tovrinax {
class App;
class CommandTable;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::bilingual {

inline constexpr std::string_view settings_file = "bilingual_settings.json";

// "autoTranslate" of the file; false whenever the file cannot be used.
bool read_auto_translate(std::string_view text);
bool load_auto_translate(const std::optional<std::filesystem::path>& config_dir);
std::string bilingual_settings_text(bool auto_translate);

struct SummaryTranslation {
  std::string language;
  std::string content;
  std::optional<std::string> notes_content;
  std::string status;
  std::optional<std::string> error;
  std::string source_hash;
  bool edited = false;
  std::string updated_at;
};
// Written with `error` as the page shows it (rendered in the interface language).
constexpr auto record_layout(std::type_identity<SummaryTranslation>) {
  using T = SummaryTranslation;
  return record<T>("SummaryTranslation", field<&T::language>("language"), field<&T::content>("content"),
                   field<&T::notes_content>("notesContent"), field<&T::status>("status"), field<&T::error>("error"),
                   field<&T::source_hash>("sourceHash"), field<&T::edited>("edited"),
                   field<&T::updated_at>("updatedAt"));
}

// The finished summary and the notes section; "這場會議還沒有摘要" without a summary.
std::expected<std::pair<std::string, std::optional<std::string>>, std::string> prepare_summary_translation(
    InterfaceLanguage language, database::ConnectionPool& pool, const std::string& meeting_id);
// A status write: a new row, or the status, error and time of the existing one; the meeting's
// rows in other languages go.
struct TranslationStatus {
  std::string meeting_id;
  std::string language;
  std::string status;
  std::optional<std::string> error;
};
std::expected<void, std::string> save_summary_translation(database::ConnectionPool& pool,
                                                          const TranslationStatus& row);
std::expected<std::optional<SummaryTranslation>, std::string> load_summary_translation(database::ConnectionPool& pool,
                                                                                       const std::string& meeting_id);

// The run: blocking; its outcome goes to the stored row, the events and the log. The error text
// of a run that did not complete.
std::expected<void, std::string> translate_summary_bilingual(App& app, database::ConnectionPool& pool,
                                                             const std::string& meeting_id);
// After a finished summary: the translation when "autoTranslate" is on; its failure is only
// logged. Blocking.
void auto_translate_summary(App& app, database::ConnectionPool& pool, const std::string& meeting_id);

void register_bilingual_commands(CommandTable& table);

// How a summary's translation goes: "summary-translation-updated", `status` "running", "failed"
// or "completed", with the pieces translated of all.
struct TranslationProgress {
  std::string meeting_id;
  std::string status;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
};
constexpr auto record_layout(std::type_identity<TranslationProgress>) {
  using T = TranslationProgress;
  return record<T>("SummaryTranslationProgress", field<&T::meeting_id>("meetingId"), field<&T::status>("status"),
                   field<&T::done>("done"), field<&T::total>("total"));
}

}  // namespace tovrinax::bilingual

namespace tovrinax {
template <> struct EventPayload<"summary-translation-updated"> : Carries<bilingual::TranslationProgress> {};
}  // namespace tovrinax
